#pragma once
// How this machine's mount table becomes a drive list; the parts that read no system state
// are here so tests can feed them recorded tables.

#include <functional>
#include <optional>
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

// What a drive entry asks of the machine. The file-system queries (is_directory, space)
// block on a network mount whose server has gone, so they run only for the removable and
// fixed drives that a scan can use, as a Windows drive list asks only those for their
// label and space.
struct MountQueries {
  std::function<bool(const MountEntry&)> removable_device;
  std::function<std::string(const MountEntry&)> label;
  std::function<bool(const std::string&)> is_directory;
  std::function<std::optional<VolumeSpace>(const std::string&)> space;
};

// The drive list of the visible mounts, in root order; other kinds are listed without a
// label or space, and a single bind-mounted file is left out.
std::vector<LogicalDrive> drives_from_mounts(const std::vector<MountEntry>& mounts, const MountQueries& queries);

// A name of /dev/disk/by-label, whose special bytes udev writes as \x and two hex digits.
std::string decode_udev_label(std::string_view escaped);

}  // namespace ondra::platform
