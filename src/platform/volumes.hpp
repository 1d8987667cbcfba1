#pragma once
// The drives of the machine as a Windows drive list describes them: a root, the short name
// shown in labels ("C:" on Windows, the mount point on Linux), the kind of drive, the volume
// label and the sizes. Queries that fail leave their field empty.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ondra::platform {

enum class DriveKind { unknown, removable, fixed, remote, optical, ram };

struct VolumeSpace {
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;  // all free bytes, not only those within the user's quota
};

struct LogicalDrive {
  std::string root;
  std::string short_name;
  DriveKind kind = DriveKind::unknown;
  std::optional<std::string> label;  // empty when the query failed
  std::optional<VolumeSpace> space;  // empty when the query failed
};

class VolumeSource {
 public:
  virtual ~VolumeSource() = default;
  // Every drive the system reports, in the order it should be shown.
  virtual std::vector<LogicalDrive> logical_drives() = 0;
  // Roots worth probing when the system reports no usable drive (root and short name only).
  virtual std::vector<LogicalDrive> fallback_roots() = 0;
  // The root's metadata can be read.
  virtual bool root_exists(const std::string& root) = 0;
};

VolumeSource& system_volume_source();

}  // namespace ondra::platform
