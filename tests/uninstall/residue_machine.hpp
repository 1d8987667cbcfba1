/*
 * Lets a test register a program on a temporary drive and an emulated registry, run the residue
 * analysis and carry out the removals it offers. A test sets up a Machine, registers the program
 * through it and gives the returned app to the analysis, which builds the report first and then a
 * snapshot of the targets in that report. The cleanup needs both, and the same Machine, because it
 * changes the drive and registry that were analysed. The spelling helpers rewrite one plain path
 * in many forms, so a table of tests can repeat a check for each form.
 */
#pragma once
// An emulated Windows machine for the residue rules' family tables: drive C: on a temporary
// folder, an emulated registry, the user tester's environment, and the analysis and the
// cleanup of everything it offers, checked against a hash of the whole drive.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "drive_c.hpp"
#include "platform/registry_emulated.hpp"
#include "platform/text_case.hpp"
#include "uninstall/residue_cleanup.hpp"

namespace ondra::uninstall::family {

using test_support::changed_entries;
using test_support::only_below;
using testing::DriveC;
namespace fs = std::filesystem;

// Holds no hive, because the hive is joined with a backslash in registry paths and with a bar in
// program ids.
inline const std::string kU = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline const std::string kProgramFiles = "C:\\Program Files";

// A way of writing a path: the text, and the registry type it is stored with.
struct Spelling {
  std::string name;
  // Takes a plain path below kProgramFiles and returns the text to store in its place.
  std::function<std::string(const std::string&)> write;
  // Stays REG_SZ unless the spelling is meant to have its variables expanded.
  std::uint32_t type = platform::kRegSz;
};

// Drops the two characters of "C:" and keeps the separator, so "C:\Program Files\Acme" gives
// "\Program Files\Acme".
inline std::string after_drive(const std::string& path) { return path.substr(2); }
// Cuts by length without comparing, so the path has to begin with kProgramFiles.
inline std::string after_program_files(const std::string& path) { return path.substr(kProgramFiles.size()); }

// Changes only a to z. The bytes of UTF-8 letters outside ASCII pass through unchanged.
inline std::string ascii_upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// `level` of the path written with a suffix that Win32 drops ("Acme." or "Acme ").
inline std::string with_level_suffix(const std::string& path, std::size_t level, std::string_view suffix) {
  // Levels count from the drive as 0. For "C:\Program Files\Acme" and level 1 the search stops at
  // index 2, then at index 16, and the suffix "." gives "C:\Program Files.\Acme".
  std::size_t at = 0;
  for (std::size_t i = 0; i <= level; ++i) at = path.find('\\', at + 1);
  std::string written = path;
  // No separator follows the last level, so its suffix goes at the end of the text. The level has
  // to be one that the path has.
  written.insert(at == std::string::npos ? written.size() : at, suffix);
  return written;
}

// "file:///C:/Program%20Files/...".
inline std::string file_url(const std::string& path) {
  // Only separators and spaces are rewritten. Other characters are copied as they are, so a path
  // with "%" or "#" in it would not become a properly escaped URL.
  std::string url = "file:///";
  for (char c : path) {
    if (c == '\\')
      url += '/';
    else if (c == ' ')
      url += "%20";
    else
      url += c;
  }
  return url;
}

// Every spelling of a path below C:\Program Files.
inline std::vector<Spelling> spellings() {
  // An entry without a type is stored as REG_SZ. That is what separates the two %ProgramFiles%
  // entries: the same text, once marked for expansion and once not.
  return {
      {"as is", [](const std::string& p) { return p; }},
      {"%ProgramFiles% expandable", [](const std::string& p) { return "%ProgramFiles%" + after_program_files(p); },
       platform::kRegExpandSz},
      {"%ProgramFiles% plain text", [](const std::string& p) { return "%ProgramFiles%" + after_program_files(p); }},
      {"%SystemDrive%", [](const std::string& p) { return "%SystemDrive%" + after_drive(p); }, platform::kRegExpandSz},
      {"8.3 short name", [](const std::string& p) { return "C:\\PROGRA~1" + after_program_files(p); }},
      {"\\\\?\\", [](const std::string& p) { return "\\\\?\\" + p; }},
      {"\\??\\", [](const std::string& p) { return "\\??\\" + p; }},
      {"\\\\.\\", [](const std::string& p) { return "\\\\.\\" + p; }},
      {"quoted", [](const std::string& p) { return "\"" + p + "\""; }},
      {"trailing dot", [](const std::string& p) { return with_level_suffix(p, 1, "."); }},
      {"trailing spaces and dots", [](const std::string& p) { return with_level_suffix(p, 1, " . "); }},
      {"\\\\localhost\\C$", [](const std::string& p) { return "\\\\localhost\\C$" + after_drive(p); }},
      {"\\\\127.0.0.1\\c$", [](const std::string& p) { return "\\\\127.0.0.1\\c$" + after_drive(p); }},
      {"\\\\?\\UNC\\localhost\\C$", [](const std::string& p) { return "\\\\?\\UNC\\localhost\\C$" + after_drive(p); }},
      {"\\\\<computer>\\C$", [](const std::string& p) { return "\\\\ondra-pc\\C$" + after_drive(p); }},
      {"\\\\127.0.0.2\\C$", [](const std::string& p) { return "\\\\127.0.0.2\\C$" + after_drive(p); }},
      {"\\\\<computer's DNS name>\\C$",
       [](const std::string& p) { return "\\\\Ondra-PC.corp.example\\c$" + after_drive(p); }},
      {"file: URL", [](const std::string& p) { return file_url(p); }},
      {"lower case, forward slashes",
       [](const std::string& p) {
         std::string text = platform::lower_case_full(p);
         std::replace(text.begin(), text.end(), '\\', '/');
         return text;
       }},
      {"upper case", [](const std::string& p) { return ascii_upper(p); }},
      {"doubled separators and dot levels",
       [](const std::string& p) {
         // A folder may be written with a closing separator; a program's path never is.
         const std::string closing = p.ends_with(".exe") ? "" : "\\";
         // The + 1 skips the separator after Program Files, since the literal already ends with
         // one. "C:\Program Files\Acme" becomes "C:\\Program Files\.\Acme\". The path must go on
         // below Program Files.
         return "C:\\\\Program Files\\.\\" + p.substr(kProgramFiles.size() + 1) + closing;
       }},
  };
}

// One drive C: and registry of the emulated Windows, with the user tester.
struct Machine {
  // The value from residue() points into this drive, so the Machine has to outlive it.
  DriveC drive{"family"};
  platform::EmulatedRegistry registry{"S-1-5-21-1"};

  ResidueMachine residue() {
    return ResidueMachine{&drive.files(),
                          [](std::string_view name) -> std::optional<std::string> {
                            // Keys are in lower case because the lookup folds the name it is asked
                            // for. The computer name and DNS domain have to agree with the
                            // "ondra-pc" and "Ondra-PC.corp.example" entries in spellings(), apart
                            // from case.
                            static const std::map<std::string, std::string> kEnvironment = {
                                {"programfiles", "C:\\Program Files"},
                                {"programfiles(x86)", "C:\\Program Files (x86)"},
                                {"programdata", "C:\\ProgramData"},
                                {"localappdata", "C:\\Users\\tester\\AppData\\Local"},
                                {"appdata", "C:\\Users\\tester\\AppData\\Roaming"},
                                {"userprofile", "C:\\Users\\tester"},
                                {"windir", "C:\\Windows"},
                                {"computername", "ONDRA-PC"},
                                {"userdnsdomain", "CORP.EXAMPLE"}};
                            const auto found = kEnvironment.find(platform::lower_case_full(name));
                            // A variable outside the table counts as not set.
                            if (found == kEnvironment.end()) return std::nullopt;
                            return found->second;
                          },
                          {}};
  }

  // A program registered in HKLM's 64-bit Uninstall key.
  InstalledApp program(const std::string& key, const std::string& name, std::optional<std::string> location,
                       std::optional<std::string> uninstaller) {
    // The same key is written in two forms here: "HKLM\...\key" for the registry and
    // "HKLM|...\key|64" for the id. Both must name one key, or the analysis would look for an
    // entry that was not registered.
    const std::string entry = "HKLM\\" + kU + "\\" + key;
    registry.set_string(entry, "DisplayName", name);
    if (location) registry.set_string(entry, "InstallLocation", *location);
    if (uninstaller) registry.set_string(entry, "UninstallString", *uninstaller);
    InstalledApp app;
    app.id = "HKLM|" + kU + "\\" + key + "|64";
    app.display_name = name;
    // The optionals are moved only now, after the registry values have been written from them.
    app.install_location = std::move(location);
    app.uninstall_string = std::move(uninstaller);
    return app;
  }
};

// Keeps the report together with the snapshot taken from it, since the cleanup is given both.
struct Analysed {
  ResidueReport report;
  ResidueSnapshot snapshot;
};

inline Analysed analyse(Machine& machine, const InstalledApp& app) {
  Analysed analysed;
  analysed.report = analyze_residue(machine.registry, app, machine.residue());
  analysed.snapshot = snapshot_residue_targets(machine.registry, machine.residue(), analysed.report);
  return analysed;
}

// Compares the text exactly and looks at top-level folders only, not their children. The pointer
// goes into the report and is valid only as long as the report is.
inline const ResidueFolderNode* top_folder(const ResidueReport& report, const std::string& path) {
  for (const auto& node : report.folders)
    if (node.path == path) return &node;
  return nullptr;
}

// Expects the full id with hive, path and view, such as "HKLM|SOFTWARE\Acme|64", not the key's
// path.
inline const RegistryResidue* key_found(const ResidueReport& report, const std::string& id) {
  for (const auto& key : report.registry_keys)
    if (key.id == id) return &key;
  return nullptr;
}

// Removes everything the analysis offers unblocked and answers what changed on the drive.
// Everything changed must lie in a removed folder.
inline void clean_what_is_offered(Machine& machine, const Analysed& analysed) {
  std::vector<std::string> keys, folders;
  std::set<std::string> selected;
  // The report can hold keys that are not in the registry, so existence is checked as well as the
  // block.
  for (const auto& key : analysed.report.registry_keys)
    if (!key.blocked_reason && key.exists) keys.push_back(key.id);
  for (const auto& node : analysed.report.folders)
    if (!node.blocked_reason) {
      folders.push_back(node.path);
      // The cleanup takes full Windows paths, while the comparison of drive states works with
      // relative ones.
      selected.insert(DriveC::relative(node.path));
    }
  // Taken just before the cleanup, so that changes made while the test was being set up do not
  // count.
  const auto before = machine.drive.state();
  const auto cleaned =
      cleanup_residue(machine.registry, machine.residue(), analysed.report, analysed.snapshot, keys, folders);
  // A failed ASSERT leaves only this helper. The calling test goes on unless it checks for a fatal
  // failure itself.
  ASSERT_TRUE(cleaned) << cleaned.error();
  // The check below only says where changes may lie. This count is what shows that each offered
  // folder was removed.
  EXPECT_EQ(cleaned->result.folder_removed, folders.size());
  const auto changed = changed_entries(before, machine.drive.state());
  EXPECT_TRUE(only_below(changed, selected));
}

}  // namespace ondra::uninstall::family
