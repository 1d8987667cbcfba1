#include "core/files.hpp"

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <type_traits>

#include "core/text.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"

namespace ondra::core {

namespace fs = std::filesystem;

fs::path app_data_dir() {
  if (auto local = platform::environment_variable("LOCALAPPDATA")) return path_from_utf8(*local) / "Ondra";
  return platform::default_data_root() / "Ondra";
}

namespace {

// Where paths are UTF-16 (Windows) the conversion is core's own codec, which replaces what
// cannot be converted rather than throwing; elsewhere a path is the system's bytes as they
// are. Templates, so that only the branch for this system's paths is compiled.
template <class Native>
Native native_from_utf8(std::string_view utf8) {
  if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
    const std::u16string wide = utf8_to_utf16(utf8);
    return Native(wide.begin(), wide.end());
  } else {
    return Native(utf8);
  }
}

template <class Native>
std::string utf8_from_native(const Native& native) {
  if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
    return utf16_to_utf8(std::u16string(native.begin(), native.end()));
  } else {
    return native;
  }
}

}  // namespace

fs::path path_from_utf8(std::string_view utf8) { return native_from_utf8<fs::path::string_type>(utf8); }

std::string path_to_utf8(const fs::path& path) { return utf8_from_native(path.native()); }

Result<std::string> read_file(const fs::path& path) { return platform::read_whole_file(path); }

Status create_folders(const fs::path& folder) { return platform::create_private_folders(folder); }

Status write_file(const fs::path& path, std::string_view bytes) {
  return platform::write_whole_file(path, bytes, false);
}

Status write_file_flushed(const fs::path& path, std::string_view bytes) {
  return platform::write_whole_file(path, bytes, true);
}

namespace {

// Two saves of one file would share its temporary sibling: the second would truncate the
// sibling while the first flushes and renames it, and the file put in place would be a mix.
// Saves of one path therefore take turns; saves of different files never wait for each other.
class PathTurns {
 public:
  void take(const fs::path& path) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !busy_.contains(path.native()); });
    busy_.insert(path.native());
  }
  void give_back(const fs::path& path) {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(path.native());
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::set<fs::path::string_type> busy_;
};

// Never destroyed: a save on another thread while the process exits must still find it.
PathTurns& path_turns() {
  static PathTurns& turns = *new PathTurns;
  return turns;
}

class PathTurn {
 public:
  explicit PathTurn(const fs::path& path) : path_(path) { path_turns().take(path_); }
  ~PathTurn() { path_turns().give_back(path_); }
  PathTurn(const PathTurn&) = delete;
  PathTurn& operator=(const PathTurn&) = delete;

 private:
  const fs::path& path_;
};

Status replace_whole(const fs::path& path, std::string_view bytes) {
  fs::path temporary = path;
  temporary += ".tmp";
  std::error_code ignored;
  // A sibling left behind by a crash is not reused: its permissions are whatever it was made
  // with, and the file renamed into place must be one created private here.
  fs::remove(temporary, ignored);
  Status written = write_file_flushed(temporary, bytes);
  if (written) written = platform::replace_file(temporary, path);
  if (!written) fs::remove(temporary, ignored);
  return written;
}

bool others_may_open(const fs::path& path) {
  std::error_code error;
  const fs::perms permissions = fs::status(path, error).permissions();
  return !error && (permissions & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none;
}

int last_errno_or_io_error() { return errno != 0 ? errno : EIO; }

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
  PathTurn turn(path);
  return replace_whole(path, bytes);
}

Status append_file(const fs::path& path, std::string_view bytes) {
  PathTurn turn(path);
  std::error_code error;
  if (fs::status(path, error).type() == fs::file_type::not_found) return replace_whole(path, bytes);
  {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) return fail(system_error_text(last_errno_or_io_error()));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return fail(system_error_text(last_errno_or_io_error()));
  }
  // A file made by an older version (or re-created between the look and the open) may be
  // readable by others; the data folder's files are the user's alone.
  if (others_may_open(path)) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, error);
  return ok_status();
}

}  // namespace ondra::core
