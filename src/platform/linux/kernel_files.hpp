#pragma once
// What the Linux file facilities share: the record getdents64 writes, and the Windows code and
// kind a failed call is described by, the same words on both systems since callers quote them.

#include <cerrno>
#include <cstdint>

#include "platform/windows_files.hpp"

namespace ondra::platform::linux_files {

// The layout the kernel writes for getdents64.
struct KernelDirent {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short record_length;
  unsigned char type;
  char name[1];
};

inline bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

inline FileFailure failure_of(int error) {
  switch (error) {
    case 0:
      return {};
    case EACCES:
    case EPERM:
      return {kFileErrorAccessDenied, "permission denied"};
    case ENOENT:
      return {kFileErrorNotFound, "entity not found"};
    case ENOTDIR:
      return {kFileErrorPathNotFound, "not a directory"};
    case EBUSY:
      return {kFileErrorSharingViolation, "resource busy"};
    case ENOTEMPTY:
    case EEXIST:
      return {kFileErrorDirectoryNotEmpty, "directory not empty"};
    case EROFS:
      return {19, "read-only filesystem or storage medium"};
    default:
      return {static_cast<std::uint32_t>(error), "other error"};
  }
}

}  // namespace ondra::platform::linux_files
