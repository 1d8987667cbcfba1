#pragma once
// The folders that hold the user's or the system's own files, and the one judgement of a folder
// against them: whether it is one of them, holds one, or lies inside one. Deleting asks for
// positive evidence, so a folder is judged by what it is on its volume (device and inode, or
// volume and file index) as well as by its names: a bind mount, a subst drive or a link onto
// one of these folders is that folder. Portable, so its rules are tested on both systems.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows_files.hpp"

namespace ondra::platform {

// What a path names on its volume, links followed; nothing when it cannot be read.
using IdentityOf = std::function<std::optional<FileIdentity>(const std::string& path)>;

struct ProtectedFolders {
  // Never emptied, never held by a folder that is, and nothing inside them is one unless it
  // lies in a temporary place below them: the home or profile, the known and XDG folders, the
  // home's dot-folders and source folders, the data folder, the system's folders. A root ("/",
  // "C:\") given here counts only as itself.
  std::vector<std::string> folders;

  // Places that hold temporary data by convention. With `itself` the place may be the folder
  // (~/tmp, %LOCALAPPDATA%\Temp); without, only a folder inside it (~/.cache/x, /tmp/x).
  struct TemporaryPlace {
    std::string folder;
    bool itself = false;
  };
  std::vector<TemporaryPlace> temporary_places;

  // Windows paths: "\" and "/" both separate, letter case is ignored, "C:\" and "\\host\share\"
  // are roots. Otherwise "/" alone separates and names compare byte for byte.
  bool windows_paths = false;
};

// Why `folder` may not be emptied as the user's temporary folder; nothing when it may. The
// folder (given absolute and with its links resolved, as the cleaning will open it) is refused
// when it is a root, is or holds a protected folder, or lies inside one without a temporary
// place between: each of its levels is compared with each protected folder by names and by
// identity, so a folder reached by another spelling, a bind mount or a mapped drive is caught.
std::optional<std::string> temporary_folder_refusal(std::string_view folder, const ProtectedFolders& rules,
                                                    const IdentityOf& identity);

// The names of the folders of a home or profile where people keep their own work (source code,
// projects), which no cleanup may empty.
const std::vector<std::string_view>& work_folder_names();

}  // namespace ondra::platform
