#pragma once
// A folder that only the program and the tools it starts write into: made fresh for one use
// under a name nobody can guess or plant beforehand, private to the user, and removed after.
// For files a Windows tool writes for the program (reg.exe's export): a link put at a
// guessable name could otherwise make the tool overwrite a file elsewhere.

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace ondra::core::os {

// Creates a new folder in `parent` named `prefix` and random letters, exclusively (a name
// that exists, as a link or anything else, is never taken), with access for the user alone
// (0700; on Windows an access list that grants the user alone, inherited by what is made in
// it). Answers its path.
core::Result<std::filesystem::path> create_private_folder(const std::filesystem::path& parent, std::string_view prefix);

// Removes `file` inside a folder made so and then the folder itself; a link is removed as a
// link, never followed, and a folder that still holds anything else is left as it is.
void remove_private_folder(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace ondra::core::os
