#pragma once

#include <filesystem>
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

Result<std::string> read_file(const std::filesystem::path& path);

// Creates the folder and its missing parents, each made private to the user.
Status create_folders(const std::filesystem::path& folder);

// Replaces the file's content in place (truncate, write); a new file is private to the user.
// Not for the data folder's files: a crash between the truncation and the write leaves the
// file empty. Those go through write_file_atomic.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

// As write_file, and flushed to the disk before it returns, for a file that is about to be
// renamed over another.
Status write_file_flushed(const std::filesystem::path& path, std::string_view bytes);

// Writes the whole content to the sibling `path` + ".tmp", flushes it and renames it over
// `path`, so a reader (and the next start after a crash) sees the old file or the new one,
// never half of one. The file put in place is always one created here, private to the user;
// a failure leaves no temporary file. Saves of one path from several threads take turns.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Adds `bytes` at the end of the file. A missing file is created whole (as write_file_atomic
// does), so it is private to the user from its first byte; an existing one that others may
// read is made private.
Status append_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ondra::core
