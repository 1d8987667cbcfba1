#pragma once
// The system's file calls that core/files stands on: the one reader, the one whole-file save
// and the one append of the data folder, folders private to the user, and where the user's
// data lives. Core's own seam (core/os/<system>/), since every module writes files through core.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/files.hpp"
#include "core/result.hpp"

namespace ondra::core::os {

// Reads a regular file of at most `max_bytes`; anything else (a FIFO, a device, a folder, a
// link when `follow_link` is false) is refused without blocking. `prepare_buffer`, when
// given, sees the buffer sized for the whole file before it is filled.
core::Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes, bool follow_link,
                                          void (*prepare_buffer)(void* data, std::size_t size));

// Reads a regular file (refused as read_whole_file refuses) piece by piece, from `from_end`
// bytes before its end (0: from its start), handing each piece with its offset in the file to
// `each` until the end, or until `each` answers false. Nothing of the file is kept here.
// Answers the offset the read began at.
using EachPiece = std::function<bool(std::string_view piece, std::uint64_t offset)>;
core::Result<std::uint64_t> read_file_pieces(const std::filesystem::path& path, bool follow_link,
                                             std::uint64_t from_end, const EachPiece& each);

// Creates the file private to the user (or truncates it) and writes all of `bytes`.
core::Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// The data folder's save: in the folder holding `path` (which must be a real folder of the
// user's own, made private when others may open it), whatever lies at the temporary sibling
// `path` + ".tmp" is unlinked without being followed (or, when it cannot be, set aside under a
// sibling name), a new private temporary is created
// there exclusively, written, flushed and renamed over `path`. A link, FIFO or foreign file
// at `path` is replaced, never written through. Failures read as `steps` words them.
core::Status save_whole_file(const std::filesystem::path& path, std::string_view bytes, const core::SaveSteps& steps);

// Appends to `path` only when it is a regular file of the user's own with no other name;
// anything else there is set aside (renamed to a sibling, never followed nor deleted) and the
// file begins anew with `bytes`, as a save creates it. The folder is checked as for a save.
core::Status append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and its missing parents; each folder made here is private to the user.
core::Status create_private_folders(const std::filesystem::path& folder);

// Where the program's data folder goes when LOCALAPPDATA is not set: a folder of the user's
// own, never one that other users of the machine share.
std::filesystem::path default_data_root();

}  // namespace ondra::core::os
