#pragma once
// What the Windows file facilities share: a handle closed with its owner, the kinds of the
// file errors as the callers quote them, and the deletion calls' declarations that mingw-w64
// keeps for later Windows versions than its own default.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/windows/system_error.hpp"
#include "platform/windows_files.hpp"

namespace ondra::platform::windows {

// Windows 10 has had these since 2018. The class follows the extended-directory ones in
// Windows' order.
inline constexpr DWORD kDispositionDelete = 0x1;
inline constexpr DWORD kDispositionPosixSemantics = 0x2;
inline constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
inline constexpr auto kFileDispositionInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(FileIdExtdDirectoryRestartInfo + 1);

// The attributes that can be set on an item; the others (directory, reparse point, ...) are
// the file system's own.
inline constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                             FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;

// The kinds as the callers quote them inside their texts, the same words for the same codes
// on every system.
inline std::string kind_of(DWORD code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "entity not found";
    case ERROR_DIRECTORY:
      return "not a directory";
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return "resource busy";
    case ERROR_DIR_NOT_EMPTY:
      return "directory not empty";
    case ERROR_WRITE_PROTECT:
      return "read-only filesystem or storage medium";
    default:
      return "other error";
  }
}

inline FileFailure failure_of(DWORD code) { return {static_cast<std::uint32_t>(code), kind_of(code)}; }

// A handle closed when its owner goes. The file calls answer INVALID_HANDLE_VALUE on failure,
// the native ones a null handle: neither is closed.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { close(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void close() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace ondra::platform::windows
