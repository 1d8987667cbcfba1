#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/system_errors.hpp"  // system_error_text, for the callers of the file helpers

namespace ondra::core {

// The program's data folder: LOCALAPPDATA (an empty value included) joined with "Ondra".
// Without LOCALAPPDATA, the platform's folder of the user's own (on Windows the user's
// temporary folder; elsewhere XDG_DATA_HOME or the home's .local/share), never a folder
// that other users share. It is not created here: each writer creates it.
std::filesystem::path app_data_dir();

// Paths and UTF-8 text meet only through these two: on Windows a path built straight from a
// narrow string would read it in the ANSI code page. Elsewhere a path's bytes pass as they are.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

// What a read takes: at most `max_bytes`, and only a regular file, so that a FIFO, a device or
// a folder in a file's place never blocks a read nor feeds it without end.
inline constexpr std::uint64_t kReadCapBytes = 64ull * 1024 * 1024;
struct ReadRules {
  std::uint64_t max_bytes = kReadCapBytes;
  // A file of the data folder is never read through a link put in its place.
  bool follow_link = true;
  // A hint on the buffer, sized for the whole file, before it is filled (large pages).
  void (*prepare_buffer)(void* data, std::size_t size) = nullptr;
};
inline constexpr ReadRules kDataFileRules{kReadCapBytes, false, nullptr};

inline constexpr std::string_view kNotARegularFileText = "O caminho não é um arquivo comum e não foi lido.";
inline constexpr std::string_view kFileTooLargeText = "O arquivo é grande demais para ser lido.";

// The one reader of files: every file the program reads goes through it. A file inside the
// data folder is never read through a link, whatever `follow_link` asks.
Result<std::string> read_file(const std::filesystem::path& path, const ReadRules& rules = {});
// A file of the data folder: as read_file, never through a link.
Result<std::string> read_data_file(const std::filesystem::path& path);

// Lines of a file that can be damaged (a log, the history), read one at a time through a
// bounded buffer, never the whole file: a line longer than `max_line_bytes` is read on and
// dropped, handed over only as cut. Checked as read_file checks a file.
struct LineRules {
  std::uint64_t max_line_bytes = 0;
  // How far into the file lines are read; the rest is not read.
  std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
  // When not 0, only the file's last `tail_bytes` are read, from the first line that begins
  // within them.
  std::uint64_t tail_bytes = 0;
  bool follow_link = true;
};
struct LinesRead {
  bool from_start = true;           // every line of the file was reached (no tail was cut off)
  bool ends_with_line_feed = true;  // the last byte read is a line feed (or nothing was read)
};
// `each` takes a line without its line feed or a carriage return before it, and whether it was
// cut at the cap (then empty); it answers false to stop.
using EachLine = std::function<bool(std::string_view line, bool cut)>;
Result<LinesRead> read_lines(const std::filesystem::path& path, const LineRules& rules, const EachLine& each);

// Creates the folder and its missing parents, each made private to the user.
Status create_folders(const std::filesystem::path& folder);

// Replaces the file's content in place (truncate, write); a new file is private to the user.
// Not for the data folder's files: a crash between the truncation and the write leaves the
// file empty. Those go through write_file_atomic.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

// The one save of the data folder's files: writes the whole content to a new temporary
// sibling (`path` + ".tmp"; whatever file or link lay there is unlinked, never followed, and a
// folder or anything else that cannot be unlinked is set aside as append_file sets aside a
// planted file), flushes it and renames it
// over `path`, so a reader (and the next start after a crash) sees the old file or the new
// one, never half of one, and a link or FIFO in the file's place is replaced, never written
// through. The file put in place is always one created here, private to the user; a failure
// leaves no temporary file. The folder must be a real folder of the user's own (made private
// when others may open it); one that is a link or is another user's fails the save with
// data_folder_is_link_text or data_folder_not_ours_text. Saves of one path from several
// threads take turns.
// A caller that words its own failures gives the text put before the system's for the writing
// (the folder's refusal included) and for the rename, and may keep the temporary file after a
// failed rename.
struct SaveSteps {
  std::string_view writing_failed;
  std::string_view renaming_failed;
  bool keep_temporary_after_failed_rename = false;
};
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, const SaveSteps& steps = {});

// Adds `bytes` at the end of the file, only when it is a regular file of the user's own
// (made private when others may read it). A missing file is created whole, as
// write_file_atomic does; anything else in its place (a link, a FIFO, another user's file) is
// set aside under a sibling name ("<name>.posto-de-lado-<time>"), never followed nor deleted,
// and the file begins anew with `bytes`.
Status append_file(const std::filesystem::path& path, std::string_view bytes);

// The save's refusals of a data folder that is not the user's to write into.
std::string data_folder_is_link_text(const std::filesystem::path& folder);
std::string data_folder_not_ours_text(const std::filesystem::path& folder);

}  // namespace ondra::core
