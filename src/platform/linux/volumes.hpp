#pragma once
// How this machine's mount table becomes a drive list; the parts that read no system state
// are here so tests can feed them recorded tables.

#include <string>
#include <string_view>
#include <vector>

#include "platform/volumes.hpp"

namespace ondra::platform {

struct MountEntry {
  std::string source;
  std::string mount_point;
  std::string fs_type;
};

// The lines of /proc/self/mounts, octal escapes decoded.
std::vector<MountEntry> parse_mount_table(std::string_view text);

// Mounts still visible: of several mounts on one point only the last remains.
std::vector<MountEntry> visible_mounts(const std::vector<MountEntry>& mounts);

// Disk-backed file systems are fixed or removable; memory, network and optical file systems
// have their own kinds; pseudo file systems and system folders are unknown.
DriveKind drive_kind_for_mount(const MountEntry& mount, bool removable_device);

// A name of /dev/disk/by-label, whose special bytes udev writes as \x and two hex digits.
std::string decode_udev_label(std::string_view escaped);

}  // namespace ondra::platform
