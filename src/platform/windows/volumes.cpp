/*
 * Builds the drive list from the system's bitmask of drive letters. Each set bit becomes a root
 * path that is classed by type; the kinds worth asking then have label and space read through it,
 * and a failed query leaves just that field empty instead of dropping the drive.
 */
#include "platform/volumes.hpp"

#include "core/files.hpp"
#include "platform/windows/system_error.hpp"

namespace ondra::platform {

namespace {

DriveKind kind_of(UINT type) {
  switch (type) {
    case DRIVE_REMOVABLE: return DriveKind::removable;
    case DRIVE_FIXED: return DriveKind::fixed;
    case DRIVE_REMOTE: return DriveKind::remote;
    case DRIVE_CDROM: return DriveKind::optical;
    case DRIVE_RAMDISK: return DriveKind::ram;
    default: return DriveKind::unknown;
  }
}

std::optional<std::string> volume_label(const std::wstring& root) {
  wchar_t label[MAX_PATH + 1] = {};
  // A volume without a name still succeeds and yields an empty label; nothing is returned only
  // when the call fails.
  if (!::GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
    return std::nullopt;
  return core::path_to_utf8(label);
}

std::optional<VolumeSpace> volume_space(const std::wstring& root) {
  ULARGE_INTEGER total{}, free{};
  // The argument passed as null is the space open to the caller. The free figure covers the whole
  // volume, so under disk quotas it can exceed what this user may write.
  if (!::GetDiskFreeSpaceExW(root.c_str(), nullptr, &total, &free)) return std::nullopt;
  return VolumeSpace{total.QuadPart, free.QuadPart};
}

class WindowsVolumeSource final : public VolumeSource {
 public:
  std::vector<LogicalDrive> logical_drives() override {
    std::vector<LogicalDrive> drives;
    // Zero on failure, which gives an empty list.
    const DWORD mask = ::GetLogicalDrives();
    for (int letter = 0; letter < 26; ++letter) {
      if (!(mask & (1u << letter))) continue;
      // Bit 2 gives "C:\", cut to "C:" for the second field; GetVolumeInformationW needs the
      // trailing backslash.
      const std::string root = std::string(1, static_cast<char>('A' + letter)) + ":\\";
      const std::wstring native = windows::wide(root);
      LogicalDrive drive{root, root.substr(0, 2), kind_of(::GetDriveTypeW(native.c_str())), {}, {}};
      // A lost network share or an empty optical drive can keep these waiting: only a drive a
      // scan can use is asked.
      if (drive.kind == DriveKind::fixed || drive.kind == DriveKind::removable || drive.kind == DriveKind::ram) {
        drive.label = volume_label(native);
        drive.space = volume_space(native);
      }
      drives.push_back(std::move(drive));
    }
    return drives;
  }

  std::vector<LogicalDrive> fallback_roots() override {
    return {LogicalDrive{"C:\\", "C:", DriveKind::fixed, {}, {}}};
  }

  bool root_exists(const std::string& root) override {
    return ::GetFileAttributesW(windows::wide(root).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

}  // namespace

VolumeSource& system_volume_source() {
  static WindowsVolumeSource source;
  return source;
}

}  // namespace ondra::platform
