#pragma once
// The drives the program lists: the ones a scan can start from, and the volumes of the
// device view. Built from the volumes facility, portable, so that the storage tools and the
// system monitor share one list without reaching into each other.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "platform/volumes.hpp"

namespace ondra::platform {

struct SystemDrive {
  std::string path;
  std::string label;
  std::optional<std::uint64_t> total_bytes;  // both sizes are numbers or both null
  std::optional<std::uint64_t> free_bytes;
};
constexpr auto record_table(const SystemDrive*) {
  using R = SystemDrive;
  return core::record<R>("SystemDrive", core::field("path", &R::path), core::field("label", &R::label),
                         core::field("totalBytes", &R::total_bytes), core::field("freeBytes", &R::free_bytes));
}
using core::to_json;

// Removable and fixed drives with their labels and sizes; when there is none, every
// fallback root that exists, with the default label and no sizes.
std::vector<SystemDrive> list_system_drives(VolumeSource& volumes);
std::vector<SystemDrive> list_system_drives();

}  // namespace ondra::platform
