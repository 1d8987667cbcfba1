// The other programs of the machine, as the residue rules see them: every place Windows
// records a program's folders, whether or not the program has an Uninstall entry.
#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "platform/text_case.hpp"
#include "uninstall/command_line.hpp"
#include "uninstall/residue.hpp"

namespace ondra::uninstall {

namespace {

// An install that puts many keys of its own below these reads them all; a machine with more
// than this many records of one kind is read up to it.
constexpr std::size_t kMostRecordsOfAKind = 50'000;

constexpr std::string_view kAppPathsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";
constexpr std::string_view kInstallerUserDataKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";
constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr std::array<std::string_view, 4> kRunKeys = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run"};
// What Windows installs as updates of another entry rather than as programs of their own.
constexpr std::array<std::string_view, 5> kUpdateReleaseTypes = {"update", "hotfix", "security update", "service pack",
                                                                 "update rollup"};
// The programs of Windows that an uninstall command hands a file to; the file, not the tool,
// names the program's folder.
constexpr std::array<std::string_view, 9> kSystemTools = {"rundll32", "msiexec", "isuninst",   "regsvr32", "cmd",
                                                          "wscript",  "cscript", "powershell", "unwise"};

bool in_a_users_hive(RegistryHive hive) { return hive != RegistryHive::hklm; }

std::string last_key_level(const std::string& path) {
  const std::size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_text(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return platform::lower_case_full(a.value_or("")) == platform::lower_case_full(b.value_or(""));
}

bool is_update_release(const std::optional<std::string>& release_type) {
  if (!release_type) return false;
  const std::string lower = platform::lower_case_full(core::trim(*release_type));
  return std::find(kUpdateReleaseTypes.begin(), kUpdateReleaseTypes.end(), lower) != kUpdateReleaseTypes.end();
}

// The program's own registered folders, as keys.
std::vector<std::string> own_footprint_keys(const InstalledApp& app, const PathIdentity& paths) {
  std::vector<std::string> keys;
  for (const auto& folder : registered_folders(app, paths)) keys.push_back(platform::lower_case_full(folder));
  return keys;
}

bool within_any(const std::string& key, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&key](const std::string& folder) { return key_within(key, folder); });
}

// The program's own entry, seen again: in a user's hive both registry views reach one key,
// and HKU lists the current user's HKCU once more. An entry that names it as its parent is
// part of it only when it is an update that keeps to the program's folders; a component
// with a place of its own is a program of its own.
bool is_own_entry(const InstalledApp& app, const UninstallEntry& entry, const PathIdentity& paths,
                  const std::vector<std::string>& own_folders) {
  if (entry.id == app.id) return true;
  const auto own = parse_registry_location(app.id);
  const auto theirs = parse_registry_location(entry.id);
  if (!own || !theirs) return false;
  const bool both_user_hives = in_a_users_hive(own->hive) && in_a_users_hive(theirs->hive);
  if (both_user_hives && own->hive == theirs->hive &&
      platform::lower_case_full(own->path) == platform::lower_case_full(theirs->path))
    return true;
  const std::string own_name = platform::lower_case_full(last_key_level(own->path));
  if (both_user_hives && own_name == platform::lower_case_full(entry.key_name) &&
      same_text(app.display_name, entry.display_name) && same_text(app.uninstall_string, entry.uninstall_string))
    return true;
  const bool same_hive = own->hive == theirs->hive || both_user_hives;
  const bool names_it_as_parent =
      same_hive && entry.parent_key_name && platform::lower_case_full(*entry.parent_key_name) == own_name;
  if (!names_it_as_parent || !is_update_release(entry.release_type)) return false;
  for (const auto& folder : entry_footprint(entry, paths))
    if (!within_any(platform::lower_case_full(folder), own_folders)) return false;
  return true;
}

// An icon is named as a file with an optional ",index".
std::string file_of_icon(std::string_view icon) {
  std::string file(core::trim(icon));
  file.erase(std::remove(file.begin(), file.end(), '"'), file.end());
  if (const std::size_t comma = file.rfind(','); comma != std::string::npos) {
    const std::string_view index = core::trim(std::string_view(file).substr(comma + 1));
    const bool number = !index.empty() && index.find_first_not_of("-0123456789") == std::string_view::npos;
    if (number) file.erase(comma);
  }
  return file;
}

// The folder of a file path written plainly; nothing for a bare file name or a drive.
std::optional<std::string> folder_of_file(const PathIdentity& paths, std::string_view file) {
  const std::string plain = paths.plain(file);
  const std::size_t slash = plain.rfind('\\');
  if (slash == std::string::npos || slash < 3) return std::nullopt;
  return plain.substr(0, slash);
}

std::string expanded(const PathIdentity& paths, std::string_view text) {
  return expand_windows_variables(text, [&paths](std::string_view name) { return paths.variable(name); });
}

bool is_system_tool(const std::string& program) {
  std::string name = core::to_lower_ascii(program);
  if (const std::size_t slash = name.find_last_of("\\/"); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return std::find(kSystemTools.begin(), kSystemTools.end(), name) != kSystemTools.end();
}

// A file named in a system tool's argument: `"C:\X\x.dll",Uninstall`, `-f"C:\X\Uninst.isu"`,
// `/x C:\X\setup.msi`. Only an argument that holds a drive or share path counts.
std::optional<std::string> file_in_argument(std::string_view argument) {
  std::string text(core::trim(argument));
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  std::size_t start = std::string::npos;
  for (std::size_t at = 0; at + 2 < text.size(); ++at) {
    const char c = text[at];
    const bool drive = ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && text[at + 1] == ':' &&
                       (text[at + 2] == '\\' || text[at + 2] == '/');
    const bool share = c == '\\' && text[at + 1] == '\\';
    if (drive || share) {
      start = at;
      break;
    }
  }
  if (start == std::string::npos) return std::nullopt;
  std::string file = text.substr(start);
  // rundll32's entry point follows the file after a comma.
  if (const std::size_t comma = file.find(','); comma != std::string::npos) file.erase(comma);
  return file;
}

// The folders a command line names: its program's, or for a system tool the files it is given.
std::vector<std::string> folders_of_command(const PathIdentity& paths, const std::string& command) {
  std::vector<std::string> folders;
  const std::string text = expanded(paths, command);
  const std::string program = program_of_command(text);
  if (!is_system_tool(program)) {
    if (auto folder = folder_of_file(paths, program)) folders.push_back(std::move(*folder));
    return folders;
  }
  std::vector<std::string> arguments;
  if (const auto split = split_command_line(text)) {
    arguments = split->arguments;
  } else {
    for (const auto piece : split_at_white_space(text)) arguments.emplace_back(piece);
  }
  for (const auto& argument : arguments)
    if (auto file = file_in_argument(argument))
      if (auto folder = folder_of_file(paths, *file)) folders.push_back(std::move(*folder));
  return folders;
}

InstalledApp as_installed_app(const UninstallEntry& entry) {
  InstalledApp app;
  app.id = entry.id;
  app.display_name = entry.display_name.value_or("");
  app.install_location = entry.install_location;
  app.uninstall_string = entry.uninstall_string;
  return app;
}

void add_unique(std::vector<std::string>& folders, std::optional<std::string> folder) {
  if (folder && !folder->empty() && std::find(folders.begin(), folders.end(), *folder) == folders.end())
    folders.push_back(std::move(*folder));
}

// What a program is known by once its folders are: its names and the vendor levels above
// them.
void complete_from_footprint(OtherProgram& other, const ResidueMachine& machine) {
  for (const auto& folder : other.footprint) {
    if (auto name = program_name_of_folder(folder)) add_name_candidate(other.names, *name);
    if (auto vendor = vendor_level_of_folder(folder)) add_unique(other.vendor_levels, std::move(*vendor));
  }
  other.folders = guessed_folders(machine, other.names);
}

// --- Programs known without an Uninstall entry ------------------------------------------------

// A record of the machine that names a program's file or folder, and what to call it.
struct Record {
  std::string id;
  std::string label;
  std::vector<std::string> folders;
};

// Each subkey of a key, bounded.
std::vector<std::string> subkeys_of(Registry& registry, RegistryHive hive, std::string_view path, RegistryView view) {
  auto opened = open_registry_key(registry, hive, path, view);
  if (!opened.key) return {};
  auto names = list_registry_subkeys(*opened.key).names;
  if (names.size() > kMostRecordsOfAKind) names.resize(kMostRecordsOfAKind);
  return names;
}

std::string record_id(RegistryHive hive, std::string_view path, RegistryView view) {
  return registry_location_id(hive, path, view);
}

// Each program of App Paths: its file (the default value) and its Path value.
void read_app_paths(Registry& registry, const PathIdentity& paths, std::vector<Record>& records) {
  for (const auto [hive, view] : kMachineAndUserViews)
    for (const auto& name : subkeys_of(registry, hive, kAppPathsKey, view)) {
      const std::string path = std::string(kAppPathsKey) + "\\" + name;
      auto key = open_registry_key(registry, hive, path, view);
      if (!key.key) continue;
      Record record{record_id(hive, path, view), name, {}};
      if (auto file = read_registry_string(*key.key, ""))
        add_unique(record.folders, folder_of_file(paths, expanded(paths, file_of_icon(*file))));
      if (auto folder = read_registry_string(*key.key, "Path")) add_unique(record.folders, paths.plain(*folder));
      records.push_back(std::move(record));
    }
}

// Each MSI product's own record of where it was installed, for every user that installed one.
void read_msi_products(Registry& registry, const PathIdentity& paths, std::vector<Record>& records) {
  for (const auto& sid : subkeys_of(registry, RegistryHive::hklm, kInstallerUserDataKey, RegistryView::bits64)) {
    const std::string products = std::string(kInstallerUserDataKey) + "\\" + sid + "\\Products";
    for (const auto& product : subkeys_of(registry, RegistryHive::hklm, products, RegistryView::bits64)) {
      const std::string path = products + "\\" + product + "\\InstallProperties";
      auto key = open_registry_key(registry, RegistryHive::hklm, path, RegistryView::bits64);
      if (!key.key) continue;
      Record record{record_id(RegistryHive::hklm, path, RegistryView::bits64),
                    read_registry_string(*key.key, "DisplayName").value_or(product),
                    {}};
      if (auto location = read_registry_string(*key.key, "InstallLocation"))
        add_unique(record.folders, paths.plain(*location));
      if (auto icon = read_registry_string(*key.key, "DisplayIcon"))
        add_unique(record.folders, folder_of_file(paths, expanded(paths, file_of_icon(*icon))));
      records.push_back(std::move(record));
    }
  }
}

// Each service's program.
void read_services(Registry& registry, const PathIdentity& paths, std::vector<Record>& records) {
  for (const auto& name : subkeys_of(registry, RegistryHive::hklm, kServicesKey, RegistryView::bits64)) {
    const std::string path = std::string(kServicesKey) + "\\" + name;
    auto key = open_registry_key(registry, RegistryHive::hklm, path, RegistryView::bits64);
    if (!key.key) continue;
    const auto image = read_registry_string(*key.key, "ImagePath");
    if (!image) continue;
    Record record{record_id(RegistryHive::hklm, path, RegistryView::bits64),
                  read_registry_string(*key.key, "DisplayName").value_or(name), folders_of_command(paths, *image)};
    records.push_back(std::move(record));
  }
}

// Each program the Run keys start at sign-in.
void read_run_values(Registry& registry, const PathIdentity& paths, std::vector<Record>& records) {
  for (const auto [hive, view] : kMachineAndUserViews)
    for (auto run : kRunKeys) {
      auto key = open_registry_key(registry, hive, run, view);
      if (!key.key) continue;
      for (const auto& value : list_registry_value_names(*key.key).names) {
        const auto command = read_registry_string(*key.key, value);
        if (!command) continue;
        records.push_back({record_id(hive, run, view) + "|" + value, value.empty() ? std::string(run) : value,
                           folders_of_command(paths, *command)});
      }
    }
}

// Each registered COM server and shell extension: its in-process library or its program.
void read_com_servers(Registry& registry, const PathIdentity& paths, std::vector<Record>& records) {
  for (const auto [hive, view] : kMachineAndUserViews) {
    const std::string classes = "SOFTWARE\\Classes\\CLSID";
    for (const auto& clsid : subkeys_of(registry, hive, classes, view)) {
      const std::string path = classes + "\\" + clsid;
      std::vector<std::string> folders;
      // An in-process server is named as a file, a local server as a command line.
      if (auto key = open_registry_key(registry, hive, path + "\\InprocServer32", view); key.key)
        if (auto file = read_registry_string(*key.key, ""))
          add_unique(folders, folder_of_file(paths, expanded(paths, file_of_icon(*file))));
      if (auto key = open_registry_key(registry, hive, path + "\\LocalServer32", view); key.key)
        if (auto command = read_registry_string(*key.key, ""))
          for (auto& folder : folders_of_command(paths, *command)) add_unique(folders, std::move(folder));
      if (folders.empty()) continue;
      std::string label = clsid;
      if (auto key = open_registry_key(registry, hive, path, view); key.key)
        label = read_registry_string(*key.key, "").value_or(clsid);
      records.push_back({record_id(hive, path, view), std::move(label), std::move(folders)});
    }
  }
}

std::vector<Record> records_without_an_entry(Registry& registry, const PathIdentity& paths) {
  std::vector<Record> records;
  read_msi_products(registry, paths, records);
  read_app_paths(registry, paths, records);
  read_services(registry, paths, records);
  read_run_values(registry, paths, records);
  read_com_servers(registry, paths, records);
  return records;
}

// A record is the program's own only when it bears one of the program's names (its own
// service, its own Run value, its own MSI record): lying in the program's folder proves
// nothing, as one vendor's products live side by side there.
// A name that only begins the label (the program's vendor) is not enough: the label must be one
// of the program's names, or begin with its whole display name.
bool is_own_record(const Record& record, const InstalledApp& app, const std::vector<std::string>& own_names) {
  std::string label = record.label;
  if (core::to_lower_ascii(label).ends_with(".exe")) label.resize(label.size() - 4);
  const std::string loose_label = loose_name(label);
  if (loose_label.empty()) return false;
  const std::string display = folder_name_from_display_name(app.display_name);
  return level_leads_name(display, label) ||
         std::any_of(own_names.begin(), own_names.end(),
                     [&](const std::string& name) { return loose_name(name) == loose_label; });
}

}  // namespace

std::string program_of_command(std::string_view command) {
  command = core::trim(command);
  if (command.starts_with('"')) {
    const std::size_t close = command.find('"', 1);
    return std::string(command.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  const std::string lower = core::to_lower_ascii(command);
  for (std::string_view extension : {".exe", ".com", ".bat", ".cmd", ".msi", ".dll", ".sys"}) {
    for (std::size_t at = lower.find(extension); at != std::string::npos; at = lower.find(extension, at + 1)) {
      const std::size_t end = at + extension.size();
      if (end == lower.size() || core::is_white_space(static_cast<unsigned char>(lower[end])))
        return std::string(command.substr(0, end));
    }
  }
  const auto words = split_at_white_space(command);
  return words.empty() ? std::string() : std::string(words.front());
}

std::vector<std::string> entry_footprint(const UninstallEntry& entry, const PathIdentity& paths) {
  std::vector<std::string> folders;
  if (entry.install_location) add_unique(folders, paths.plain(*entry.install_location));
  for (const auto& command : {entry.uninstall_string, entry.quiet_uninstall_string})
    if (command)
      for (auto& folder : folders_of_command(paths, *command)) add_unique(folders, std::move(folder));
  if (entry.display_icon)
    add_unique(folders, folder_of_file(paths, expanded(paths, file_of_icon(*entry.display_icon))));
  return folders;
}

std::vector<std::string> registered_folders(const InstalledApp& app, const PathIdentity& paths) {
  UninstallEntry own;
  own.install_location = app.install_location;
  own.uninstall_string = app.uninstall_string;
  return entry_footprint(own, paths);
}

std::vector<OtherProgram> other_programs(Registry& registry, const PathIdentity& paths, const InstalledApp& app,
                                         const ResidueMachine& machine) {
  const auto own_folders = own_footprint_keys(app, paths);
  std::vector<OtherProgram> others;
  for (const auto& entry : read_every_uninstall_entry(registry)) {
    if (is_own_entry(app, entry, paths, own_folders)) continue;
    OtherProgram other;
    other.id = entry.id;
    other.display_name = entry.display_name.value_or(entry.key_name);
    other.publisher = entry.publisher;
    other.footprint = entry_footprint(entry, paths);
    other.names = collect_name_candidates(as_installed_app(entry));
    complete_from_footprint(other, machine);
    others.push_back(std::move(other));
  }
  const auto own_names = collect_name_candidates(app);
  for (auto& record : records_without_an_entry(registry, paths)) {
    if (record.folders.empty() || is_own_record(record, app, own_names)) continue;
    OtherProgram other;
    other.id = std::move(record.id);
    other.display_name = std::move(record.label);
    other.footprint = std::move(record.folders);
    complete_from_footprint(other, machine);
    others.push_back(std::move(other));
  }
  return others;
}

std::string used_by_text(const OtherProgram& other) { return "Usada também por " + other.display_name; }

}  // namespace ondra::uninstall
