/*
 * Turns the kernel's mount table into the drive list, sorted by root. logical_drives reads
 * /proc/self/mounts and passes the text through parse_mount_table, visible_mounts and
 * drives_from_mounts, which take and return plain values. What must be asked of the running system
 * goes through the MountQueries callbacks. Hidden mounts have to go before the drives are built,
 * because folder and space are asked by path and would answer for the mount on top.
 */
#include "platform/linux/volumes.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/linux/sysfs_hardware.hpp"

namespace ondra::platform {

namespace fs = std::filesystem;

namespace {

// /proc/mounts writes a space, tab, line feed and backslash in a field as \ and three octal
// digits.
std::string decode_mount_field(std::string_view field) {
  std::string decoded;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        decoded += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    decoded += field[i];
  }
  return decoded;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool starts_with_folder(std::string_view path, std::string_view folder) {
  // The slash test keeps /media from matching /mediaserver; `folder` must come without a trailing
  // slash.
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// Folders of the system itself, never a place a user keeps files.
bool is_system_mount_point(std::string_view mount_point) {
  // Must come first: desktop systems mount sticks below /run/media, which the /run test would
  // otherwise reject.
  if (starts_with_folder(mount_point, "/run/media")) return false;
  return starts_with_folder(mount_point, "/proc") || starts_with_folder(mount_point, "/sys") ||
         starts_with_folder(mount_point, "/dev") || starts_with_folder(mount_point, "/run") ||
         starts_with_folder(mount_point, "/snap");
}

// A USB stick, a card reader's card or a memory card, by its device's (or its disk's) flags.
bool block_device_is_removable(const std::string& source) {
  std::error_code error;
  // Follows links such as those of /dev/disk/by-uuid to the kernel's own device name, since /sys
  // is searched by that last part.
  const fs::path device = fs::canonical(source, error);
  if (error) return false;
  return linux_sysfs::is_removable_block_device("/sys", device.filename().string());
}

// Keyed by the resolved device path, so a mount's source must be resolved the same way before the
// lookup.
std::map<std::string, std::string> labels_by_device() {
  std::map<std::string, std::string> labels;
  std::error_code error;
  // increment(error) reports a failure where ++ would throw; the loop then ends with the labels
  // found so far. A broken link sets only `ignored`, so it costs one entry and not the rest.
  for (fs::directory_iterator it("/dev/disk/by-label", error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    const fs::path device = fs::canonical(it->path(), ignored);
    if (!ignored) labels[device.string()] = decode_udev_label(it->path().filename().string());
  }
  return labels;
}

std::optional<VolumeSpace> volume_space(const std::string& mount_point) {
  struct statvfs info {};
  if (::statvfs(mount_point.c_str(), &info) != 0) return std::nullopt;
  // The cast comes first so the product is 64 bits wide: 262144 blocks of 4096 bytes are
  // 1073741824. f_bfree also counts blocks reserved for root.
  return VolumeSpace{static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize,
                     static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize};
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class LinuxVolumeSource final : public VolumeSource {
 public:
  std::vector<LogicalDrive> logical_drives() override {
    auto table = core::read_file("/proc/self/mounts");
    if (!table) return {};
    const auto labels = labels_by_device();
    MountQueries queries;
    queries.removable_device = [](const MountEntry& mount) {
      // Sources such as tmpfs or server:/share are no local paths, and canonical would look for
      // them in the working directory.
      return mount.source.starts_with("/dev/") && block_device_is_removable(mount.source);
    };
    queries.label = [&labels](const MountEntry& mount) {
      std::error_code error;
      const auto device = fs::canonical(mount.source, error);
      const auto label = error ? labels.end() : labels.find(device.string());
      return label == labels.end() ? std::string() : label->second;
    };
    queries.is_directory = is_directory;
    queries.space = volume_space;
    return drives_from_mounts(visible_mounts(parse_mount_table(*table)), queries);
  }

  std::vector<LogicalDrive> fallback_roots() override { return {LogicalDrive{"/", "/", DriveKind::fixed, {}, {}}}; }

  bool root_exists(const std::string& root) override {
    struct stat info {};
    return ::stat(root.c_str(), &info) == 0;
  }
};

}  // namespace

std::vector<MountEntry> parse_mount_table(std::string_view text) {
  std::vector<MountEntry> mounts;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // Skips the line feed too; the min matters on a last line without one, where end + 1 would
    // pass the end.
    text.remove_prefix(std::min(end + 1, text.size()));
    std::array<std::string_view, 3> fields;
    std::size_t found = 0;
    while (found < fields.size()) {
      const std::size_t start = line.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const std::size_t stop = std::min(line.find_first_of(" \t"), line.size());
      fields[found++] = line.substr(0, stop);
      line.remove_prefix(stop);
    }
    // Escapes are decoded after splitting, so a mount point written /mnt/My\040Disk stays one
    // field. Lines with fewer than three fields are dropped.
    if (found == fields.size())
      mounts.push_back(
          MountEntry{decode_mount_field(fields[0]), decode_mount_field(fields[1]), std::string(fields[2])});
  }
  return mounts;
}

std::vector<MountEntry> visible_mounts(const std::vector<MountEntry>& mounts) {
  // A later mount on the same point hides the earlier one.
  std::vector<MountEntry> visible;
  for (const MountEntry& mount : mounts) {
    // The survivor also takes the later mount's place in the order: /, /data, / leaves /data, /.
    std::erase_if(visible, [&](const MountEntry& shown) { return shown.mount_point == mount.mount_point; });
    visible.push_back(mount);
  }
  return visible;
}

std::vector<LogicalDrive> drives_from_mounts(const std::vector<MountEntry>& mounts, const MountQueries& queries) {
  std::vector<LogicalDrive> drives;
  for (const MountEntry& mount : mounts) {
    LogicalDrive drive;
    drive.root = mount.mount_point;
    drive.short_name = mount.mount_point;
    drive.kind = drive_kind_for_mount(mount, queries.removable_device(mount));
    if (drive.kind == DriveKind::removable || drive.kind == DriveKind::fixed) {
      if (!queries.is_directory(mount.mount_point)) continue;  // a single bind-mounted file
      drive.label = queries.label(mount);
      drive.space = queries.space(mount.mount_point);
    }
    drives.push_back(std::move(drive));
  }
  std::stable_sort(drives.begin(), drives.end(),
                   [](const LogicalDrive& a, const LogicalDrive& b) { return a.root < b.root; });
  return drives;
}

DriveKind drive_kind_for_mount(const MountEntry& mount, bool removable_device) {
  const std::string_view type = mount.fs_type;
  // Comes before the type tests, so a tmpfs on /run or /dev/shm is unknown and not a RAM drive.
  if (is_system_mount_point(mount.mount_point)) return DriveKind::unknown;
  if (is_one_of(type, {"tmpfs", "ramfs"})) return DriveKind::ram;
  if (is_one_of(type, {"iso9660", "udf"})) return DriveKind::optical;
  if (is_one_of(type, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "ceph", "glusterfs", "davfs", "fuse.sshfs",
                       "sshfs", "fuse.rclone", "fuse.s3fs", "fuse.glusterfs"}))
    return DriveKind::remote;
  // A container's root is the user's whole system; other overlays are other containers.
  if (type == "overlay") return mount.mount_point == "/" ? DriveKind::fixed : DriveKind::unknown;
  // The /dev/ test takes in types not named here, such as vfat on a stick; the names take in
  // sources without a device path, such as a ZFS pool.
  const bool on_disk = mount.source.starts_with("/dev/") ||
                       is_one_of(type, {"zfs", "btrfs", "bcachefs", "ext2", "ext3", "ext4", "xfs", "f2fs"});
  // squashfs images are often mounted from a loop device under /dev/, so the source alone would
  // pass them as disks.
  if (!on_disk || type == "squashfs") return DriveKind::unknown;
  // External disks can report themselves as not removable, so the folder counts too: ext4 from
  // /dev/sdb1 on /media/disk is removable even with a false flag.
  const bool media_folder =
      starts_with_folder(mount.mount_point, "/media") || starts_with_folder(mount.mount_point, "/run/media");
  return removable_device || media_folder ? DriveKind::removable : DriveKind::fixed;
}

std::string decode_udev_label(std::string_view escaped) {
  std::string label;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    // \x20 takes four characters and gives 2 * 16 + 0 = 32, a space; an incomplete or invalid
    // escape is kept as written.
    if (escaped[i] == '\\' && i + 3 < escaped.size() && escaped[i + 1] == 'x') {
      const int high = hex_value(escaped[i + 2]);
      const int low = hex_value(escaped[i + 3]);
      if (high >= 0 && low >= 0) {
        label += static_cast<char>(high * 16 + low);
        i += 3;
        continue;
      }
    }
    label += escaped[i];
  }
  // Converted only once whole, since one character may come from several escapes: \xc3\xa9 is the
  // two bytes of é.
  return core::utf8_lossy(label);
}

VolumeSource& system_volume_source() {
  static LinuxVolumeSource source;
  return source;
}

}  // namespace ondra::platform
