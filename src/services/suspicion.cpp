/*
 * Sorts a Windows service by origin and gathers the reasons for flagging it. classify_service cuts
 * the executable out of the stored command line, tests its folder, file name and publisher, and
 * combines that with the account and the start mode. Paths are normalised before they are
 * compared, so the folder constants and the folder list passed in must already be in that form:
 * lower case with backslashes. user_writable_folders builds such a list, and no state is kept
 * between calls.
 */
#include "services/suspicion.hpp"

#include <algorithm>
#include <array>

#include "core/files.hpp"
#include "core/os/environment.hpp"
#include "core/text.hpp"
#include "platform/known_folders.hpp"
#include "platform/text_case.hpp"

namespace ondra::services {

namespace {

// Compared with a file name already in lower case, so new entries must be lower case too.
constexpr std::array<std::string_view, 12> kSystemExecutables = {
    "svchost.exe", "services.exe", "lsass.exe",     "csrss.exe",   "winlogon.exe", "smss.exe",
    "wininit.exe", "spoolsv.exe",  "taskhostw.exe", "conhost.exe", "dwm.exe",      "lsm.exe",
};

// The backslash at both ends makes whole folder names match: "\windows\system32x\" does not count.
constexpr std::array<std::string_view, 2> kSystemFolders = {"\\windows\\system32\\", "\\windows\\syswow64\\"};

// These lie below AppData, so the writable-folder test would flag them. The exemption lifts that
// sign alone; the name test still runs on executables found here.
constexpr std::array<std::string_view, 3> kExemptFolders = {
    "\\appdata\\local\\programs\\",
    "\\appdata\\local\\microsoft\\windowsapps\\",
    "\\appdata\\local\\packages\\",
};

constexpr std::string_view kNoPublisherReason =
    "Executável fora das pastas do Windows sem fabricante declarado nos recursos de versão";
constexpr std::string_view kAutomaticSystemReason =
    "Inicia automaticamente com conta de sistema, o que amplia o impacto do sinal acima";
constexpr std::string_view kAutomaticUserReason = "Inicia automaticamente na inicialização do Windows";
constexpr std::string_view kPerUserReason = "Serviço por usuário do Windows (nome com o identificador da sessão)";
constexpr std::uint32_t kAutomaticStart = 2;

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& fragments) {
  return std::any_of(fragments.begin(), fragments.end(),
                     [&](std::string_view fragment) { return text.find(fragment) != std::string_view::npos; });
}

// Absent and white-space-only texts count the same.
bool is_blank(std::optional<std::string_view> text) { return !text || core::trim(*text).empty(); }

// Optimal string alignment: insertions, deletions, substitutions and swaps of two neighbours,
// each costing 1, no part edited twice.
std::size_t osa_distance(const std::u32string& a, const std::u32string& b) {
  // d[i][j] is the cost of turning the first i characters of a into the first j of b; row 0 and
  // column 0 are pure insertions or deletions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Lets a swap cost 1 instead of two substitutions. For "scvhost.exe" against "svchost.exe",
      // i = j = 3 takes d[1][1] + 1 = 1, which keeps the name within the lookalike limit.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::optional<std::string> environment_text(const char* name) {
  const auto value = core::os::environment_variable(name);
  if (!value) return std::nullopt;
  return core::utf8_lossy(*value);
}

std::optional<std::string> folder_text(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  return core::utf8_lossy(core::path_to_utf8(*folder));
}

}  // namespace

// Keeps the text up to and including the first ".exe", in its original case: "\"C:\My App\a.exe\"
// -k run" gives "C:\My App\a.exe". Text without ".exe" comes back whole, arguments included, and
// blank or quotes-only text comes back empty.
std::string executable_from_image_path(std::string_view image_path) {
  std::string_view text = core::trim(image_path);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (text.empty()) return {};
  // Lowering ASCII letters leaves the length unchanged, so the offset found in the copy is valid
  // in the original.
  const auto at = core::to_lower_ascii(text).find(".exe");
  return std::string(at == std::string::npos ? text : text.substr(0, at + 4));
}

// Slashes are unified before the trailing ones are cut, so "C:/Temp/" becomes "c:\temp". A lone
// backslash is kept.
std::string normalize_service_path(std::string_view path) {
  std::string text(core::trim(path));
  std::replace(text.begin(), text.end(), '/', '\\');
  text = platform::lower_case_full(text);
  while (text.size() > 1 && text.back() == '\\') text.pop_back();
  return text;
}

// Normalises the executable but not the folders, which must come from writable_folder_list. The
// first match wins, so the order of the list decides which folder the reason names.
std::optional<std::string> match_user_writable_folder(const std::vector<std::string>& folders,
                                                      std::string_view executable) {
  const std::string path = normalize_service_path(executable);
  for (const auto& folder : folders) {
    if (path == folder) return folder;
    // The character after the prefix must be a separator; otherwise "c:\temp" would also claim
    // "c:\temperature\a.exe".
    if (folder.size() < path.size() && path.starts_with(folder) && path[folder.size()] == '\\') return folder;
  }
  return std::nullopt;
}

bool is_exempt_user_path(std::string_view executable) {
  return contains_any(normalize_service_path(executable), kExemptFolders);
}

// Returns the system name that the file name equals or misses by one edit. An exact match counts
// as well, so the caller must first rule out the real system folders.
std::optional<std::string> find_lookalike_system_exe(std::string_view executable) {
  const auto slash = executable.rfind('\\');
  const auto file =
      core::to_lower_ascii(core::trim(slash == std::string_view::npos ? executable : executable.substr(slash + 1)));
  if (file.empty()) return std::nullopt;
  // Distance is measured on code points, so an accented letter in place of a plain one costs one
  // edit rather than one for each of its bytes.
  const std::u32string scalars = core::utf8_to_utf32(file);
  for (std::string_view name : kSystemExecutables) {
    if (osa_distance(scalars, core::utf8_to_utf32(name)) <= 1) return std::string(name);
  }
  return std::nullopt;
}

bool is_system_account(std::optional<std::string_view> account) {
  if (!account) return false;
  std::string_view rest;
  // `rest` is a view into this string, which therefore has to live until the comparison below.
  const std::string lowered = platform::lower_case_full(core::trim(*account));
  rest = lowered;
  // 13 is the length of the prefix with its backslash, so "NT AUTHORITY\System" is compared as
  // "system".
  if (rest.starts_with("nt authority\\")) rest.remove_prefix(13);
  return rest == "localsystem" || rest == "system" || rest == "localservice" || rest == "networkservice";
}

// A blank account is neither a user nor a system account.
bool is_user_account(std::optional<std::string_view> account) {
  return !is_blank(account) && !is_system_account(account);
}

bool is_per_user_service_name(std::string_view name) {
  const auto underscore = name.rfind('_');
  if (underscore == std::string_view::npos) return false;
  const auto tail = name.substr(underscore + 1);
  const auto all_of = [&](auto&& is_digit) { return std::all_of(tail.begin(), tail.end(), is_digit); };
  if (tail.size() <= 10 && all_of([](char c) { return c >= '0' && c <= '9'; })) return true;
  // Windows names each signed-in user's copy of a per-user service with the session's
  // locally unique id in hexadecimal (CDPUserSvc_4f2a1), so letters appear there too.
  return tail.size() >= 4 && tail.size() <= 8 &&
         all_of([](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// Strong signs alone decide "review"; the soft ones are dropped when there is no strong one, so
// the other categories carry no reasons. `folders` must be normalised.
Classification classify_service(const ServiceFacts& service, const std::vector<std::string>& folders) {
  const std::string executable = service.image_path ? executable_from_image_path(*service.image_path) : std::string();
  const bool has_executable = !executable.empty();
  // The name is consulted only when no account was given; a stated account outranks it.
  const bool per_user = !service.account && is_per_user_service_name(service.name);
  const bool user = is_user_account(service.account);
  const bool system = is_system_account(service.account);
  if (!has_executable && !service.account) return {{}, "unknown", false};

  std::vector<std::string> strong, soft;
  if (has_executable) {
    const bool in_system = contains_any(normalize_service_path(executable), kSystemFolders);
    if (auto folder = match_user_writable_folder(folders, executable); folder && !is_exempt_user_path(executable))
      strong.push_back("Executável em diretório gravável pelo usuário (" + *folder + ")");
    // Genuine components match their own names at distance 0, so inside the system folders the
    // name test would flag every one of them.
    if (!in_system) {
      if (auto imitated = find_lookalike_system_exe(executable))
        strong.push_back("Nome do executável muito parecido com um componente do Windows (" + *imitated + ")");
      if (is_blank(service.publisher)) soft.emplace_back(kNoPublisherReason);
    }
  }
  if (service.start_mode_code == kAutomaticStart && system) soft.emplace_back(kAutomaticSystemReason);
  if (service.start_mode_code == kAutomaticStart && (user || per_user)) soft.emplace_back(kAutomaticUserReason);
  if (per_user) soft.emplace_back(kPerUserReason);

  Classification result;
  // Set before the category is chosen, so a service under "review" still tells whether it belongs
  // to a user.
  result.is_user_service = user || per_user;
  if (!strong.empty()) {
    result.reasons = std::move(strong);
    result.reasons.insert(result.reasons.end(), soft.begin(), soft.end());
    result.category = "review";
  } else {
    // `user` and `system` exclude each other, and per_user requires an absent account, so the
    // order of these tests hides no conflict.
    result.category = result.is_user_service ? "user" : system ? "system" : "unknown";
  }
  return result;
}

std::vector<std::string> writable_folder_list(const std::vector<std::optional<std::string>>& entries) {
  std::vector<std::string> folders;
  for (const auto& entry : entries) {
    if (!entry) continue;
    std::string folder = normalize_service_path(*entry);
    // An empty folder or a lone backslash would match network paths, which start with two
    // backslashes.
    if (folder.empty() || folder == "\\") continue;
    // Duplicates are found after normalising, so TEMP and TMP with the same folder in different
    // spellings give one entry.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  return folders;
}

std::vector<std::string> user_writable_folders() {
  using platform::KnownFolder;
  // Kept because three entries derive from it; without a profile all three are left out.
  const auto profile = platform::known_folder(KnownFolder::profile);
  std::vector<std::optional<std::string>> entries = {
      folder_text(platform::known_folder(KnownFolder::local_app_data)),
      folder_text(platform::known_folder(KnownFolder::roaming_app_data)),
      folder_text(profile),
      folder_text(profile ? std::optional(*profile / "Downloads") : std::nullopt),
      folder_text(profile ? std::optional(*profile / "AppData") : std::nullopt),
      environment_text("TEMP"),
      environment_text("TMP"),
  };
  return writable_folder_list(entries);
}

}  // namespace ondra::services
