#pragma once
// The system's file calls that core/files stands on: whole-file reads and writes, flushing,
// replacing one file by another, folders private to the user, and where the user's data
// lives. Built into ondra_core, since every module writes files through core.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace ondra::platform {

core::Result<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the file private to the user (or truncates it) and writes all of `bytes`; with
// `flush`, they are on the disk before it returns.
core::Status write_whole_file(const std::filesystem::path& path, std::string_view bytes, bool flush);

// Renames `from` over `to`, replacing an existing `to` in one step.
core::Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates the folder and its missing parents; each folder made here is private to the user.
core::Status create_private_folders(const std::filesystem::path& folder);

// Where the program's data folder goes when LOCALAPPDATA is not set: a folder of the user's
// own, never one that other users of the machine share.
std::filesystem::path default_data_root();

}  // namespace ondra::platform
