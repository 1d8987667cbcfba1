#include "core/files.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>

#include "core/os/environment.hpp"
#include "core/os/file_system.hpp"
#include "core/text.hpp"

namespace ondra::core {

namespace fs = std::filesystem;

fs::path app_data_dir() {
  if (auto local = os::environment_variable("LOCALAPPDATA")) return path_from_utf8(*local) / "Ondra";
  return os::default_data_root() / "Ondra";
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

namespace {

// A file of the data folder is read as it is saved, never through a link put in its place,
// whichever reader a caller picked: a planted link could otherwise feed it another file (a
// "debug-mode" that turns debug mode on, settings of someone else's).
bool may_follow_link(const fs::path& path, bool asked) {
  if (!asked) return false;
  const fs::path data = app_data_dir().lexically_normal();
  const fs::path relative = path.lexically_normal().lexically_relative(data);
  return relative.empty() || *relative.begin() == "..";
}

}  // namespace

Result<std::string> read_file(const fs::path& path, const ReadRules& rules) {
  return os::read_whole_file(path, rules.max_bytes, may_follow_link(path, rules.follow_link), rules.prepare_buffer);
}

Result<std::string> read_data_file(const fs::path& path) { return read_file(path, kDataFileRules); }

namespace {

// Splits pieces into lines, keeping at most one capped line at a time.
class LineSplitter {
 public:
  LineSplitter(const LineRules& rules, const EachLine& each, bool skip_first)
      : rules_(rules), each_(each), skipping_(skip_first) {}

  // False once the caller stopped or the bytes allowed are read.
  bool take(std::string_view piece) {
    if (read_ + piece.size() > rules_.max_bytes) piece = piece.substr(0, rules_.max_bytes - read_);
    read_ += piece.size();
    if (!piece.empty()) last_ = piece.back();
    while (!piece.empty()) {
      const std::size_t end = piece.find('\n');
      const std::string_view part = piece.substr(0, end);
      if (!skipping_) add(part);
      if (end == std::string_view::npos) break;
      piece.remove_prefix(end + 1);
      if (skipping_) {
        skipping_ = false;
        continue;
      }
      if (!hand_over()) return false;
    }
    return read_ < rules_.max_bytes;
  }
  void finish() {
    if (!skipping_ && (cut_ || !line_.empty())) (void)hand_over();
  }
  bool ends_with_line_feed() const { return read_ == 0 || last_ == '\n'; }

 private:
  void add(std::string_view part) {
    if (cut_) return;
    if (line_.size() + part.size() > rules_.max_line_bytes) {
      cut_ = true;
      line_.clear();
      line_.shrink_to_fit();
      return;
    }
    line_.append(part);
  }
  bool hand_over() {
    std::string_view line = line_;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const bool going_on = each_(cut_ ? std::string_view() : line, cut_);
    line_.clear();
    cut_ = false;
    return going_on;
  }

  const LineRules& rules_;
  const EachLine& each_;
  std::string line_;
  std::uint64_t read_ = 0;
  char last_ = '\n';
  bool cut_ = false;
  bool skipping_ = false;
};

}  // namespace

Result<LinesRead> read_lines(const fs::path& path, const LineRules& rules, const EachLine& each) {
  // A tail is read from one byte before it, so that a line beginning exactly at its start is
  // known to begin there (the byte before is a line feed) and is not taken for a cut one.
  const std::uint64_t from_end = rules.tail_bytes > 0 ? rules.tail_bytes + 1 : 0;
  std::optional<LineSplitter> splitter;
  auto started = os::read_file_pieces(path, may_follow_link(path, rules.follow_link), from_end,
                                      [&](std::string_view piece, std::uint64_t offset) {
                                        if (!splitter) splitter.emplace(rules, each, offset > 0);
                                        return splitter->take(piece);
                                      });
  if (!started) return fail(started.error());
  if (splitter) splitter->finish();
  return LinesRead{*started == 0, !splitter || splitter->ends_with_line_feed()};
}

Status create_folders(const fs::path& folder) { return os::create_private_folders(folder); }

Status write_file(const fs::path& path, std::string_view bytes) { return os::write_whole_file(path, bytes); }

std::string data_folder_is_link_text(const fs::path& folder) {
  return "A pasta de dados \"" + path_to_utf8(folder) +
         "\" é um link para outro lugar; por segurança, nada foi gravado nela.";
}

std::string data_folder_not_ours_text(const fs::path& folder) {
  return "A pasta de dados \"" + path_to_utf8(folder) +
         "\" pertence a outro usuário; por segurança, nada foi gravado nela.";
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

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view bytes, const SaveSteps& steps) {
  PathTurn turn(path);
  return os::save_whole_file(path, bytes, steps);
}

Status append_file(const fs::path& path, std::string_view bytes) {
  PathTurn turn(path);
  return os::append_to_file(path, bytes);
}

}  // namespace ondra::core
