/*
 * Turns the many spellings of a Windows path into one comparable text, and asks the file system
 * for an identity where text is not enough. `plain` runs its steps in a fixed order: variables are
 * expanded, a file URL or alias prefix is removed, the result is normalised and its levels
 * trimmed, and a path still holding a ~ goes through `long_path`. `key` lower-cases that result,
 * and `key_within` and `key_inside` compare two such keys as prefixes. `identity` uses the same
 * lower-case text to index a map that the object fills as questions come in.
 */
#include "uninstall/path_identity.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "platform/text_case.hpp"
#include "platform/windows_path.hpp"

namespace ondra::uninstall {

namespace {

bool is_drive(std::string_view text) {
  return text.size() == 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// 127.0.0.0/8: every address of it is this machine.
bool is_loopback_address(std::string_view host) {
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t at = 0;
  while (at <= host.size()) {
    const std::size_t dot = std::min(host.find('.', at), host.size());
    const std::string_view part = host.substr(at, dot - at);
    // At most three digits and nothing else, so the `stoi` below can neither throw nor overflow.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    at = dot + 1;
  }
  return parts == 4;
}

// The computer's own name, alone or as its DNS name (the name and the domain the machine
// belongs to, "pc.corp.example"), given as "name|dns-name".
bool names_this_computer(std::string_view host, std::string_view computer_names) {
  // Only the listed names are lower-cased here, so `host` must arrive in lower case. An empty list
  // matches nothing.
  std::size_t at = 0;
  while (at < computer_names.size()) {
    const std::size_t bar = std::min(computer_names.find('|', at), computer_names.size());
    if (core::to_lower_ascii(computer_names.substr(at, bar - at)) == host) return true;
    at = bar + 1;
  }
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "file:///C:/x", "file://localhost/C:/x" or "file://server/share/x" as the path it names, its
// %XX escapes decoded; any other text unchanged.
std::string without_file_url(std::string_view text) {
  if (text.size() < 7 || core::to_lower_ascii(text.substr(0, 7)) != "file://") return std::string(text);
  std::string rest;
  for (std::size_t i = 7; i < text.size(); ++i) {
    // An escape needs two hex digits; "%4" at the end or "%zz" is copied as it stands. "%20" gives
    // 2 * 16 + 0 = 32, a space. Decoded bytes are appended raw, so a UTF-8 letter spread over
    // several escapes comes back whole.
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      rest += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      rest += text[i];
    }
  }
  // Done after the decoding, so an escaped slash (%2F) becomes a separator as well.
  std::replace(rest.begin(), rest.end(), '/', '\\');
  // "\C:\x" (no host) and "localhost\C:\x" name a local drive.
  for (std::string_view host : {"", "localhost"}) {
    const std::string prefix = std::string(host) + "\\";
    if (core::to_lower_ascii(rest).starts_with(prefix) && rest.size() >= prefix.size() + 2 &&
        rest[prefix.size() + 1] == ':')
      return rest.substr(prefix.size());
  }
  return "\\\\" + rest;
}

// "\\host\c$" for this machine's host names: the drive C:.
std::optional<std::string> drive_of_admin_share(std::string_view host, std::string_view share,
                                                std::string_view computer_name) {
  // The share must be one drive letter and "$": "C$" is tested as "C:", while "ADMIN$" fails on
  // its length and stays a share.
  if (share.size() != 2 || share[1] != '$' || !is_drive(std::string(1, share[0]) + ":")) return std::nullopt;
  const std::string lower = core::to_lower_ascii(host);
  constexpr std::array<std::string_view, 3> kThisMachine = {"localhost", "[::1]", "::1"};
  const bool named =
      std::find(kThisMachine.begin(), kThisMachine.end(), lower) != kThisMachine.end() || is_loopback_address(lower);
  const bool this_machine = named || names_this_computer(lower, computer_name);
  if (!this_machine) return std::nullopt;
  return std::string(1, share[0]) + ":";
}

// "\\host\share\rest" with the drive in place of an admin share of this machine.
std::string share_as_drive(std::string_view unc, std::string_view computer_name) {
  // `unc` begins with two backslashes.
  const std::size_t host_end = unc.find('\\', 2);
  if (host_end == std::string_view::npos) return std::string(unc);
  const std::size_t share_end = std::min(unc.find('\\', host_end + 1), unc.size());
  const auto drive = drive_of_admin_share(unc.substr(2, host_end - 2),
                                          unc.substr(host_end + 1, share_end - host_end - 1), computer_name);
  if (!drive) return std::string(unc);
  // A bare "C:" would mean the current folder of that drive, so a share with nothing after it gets
  // a backslash: "\\localhost\C$" becomes "C:\", and "\\localhost\C$\x" becomes "C:\x".
  return *drive + std::string(share_end < unc.size() ? unc.substr(share_end) : "\\");
}

// Removes one prefix at most; the caller learns that there was one from the shorter length.
std::string_view after_device_prefix(std::string_view path) {
  for (std::string_view prefix : {"\\\\?\\", "\\??\\", "\\\\.\\"})
    if (path.starts_with(prefix)) return path.substr(prefix.size());
  return path;
}

}  // namespace

std::string expand_windows_variables(std::string_view text, const EnvironmentLookup& environment) {
  std::string expanded;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('%', at);
    const std::size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    expanded.append(text.substr(at, open - at));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    // In "%UNSET%%SET%", "%UNSET" is copied and the scan resumes on its closing %. That one pairs
    // with the next % as an empty name and is copied alone, then %SET% is read whole. An inserted
    // value is not scanned again, so a % inside it stays.
    const auto value = name.empty() || !environment ? std::nullopt : environment(name);
    if (value) {
      expanded += *value;
      at = close + 1;
    } else {
      // The closing % may open the next reference ("%UNSET%%SET%").
      expanded.append(text.substr(open, close - open));
      at = close;
    }
  }
  expanded.append(text.substr(std::min(at, text.size())));
  return expanded;
}

std::string without_alias_prefix(std::string_view path, std::string_view computer_name) {
  std::string text(core::trim(path));
  // Quotes go before the tests below, which look at the start of the text and would miss a quoted
  // URL or prefix.
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  text = without_file_url(text);
  std::replace(text.begin(), text.end(), '/', '\\');
  const std::string_view rest = after_device_prefix(text);
  if (rest.size() != text.size()) {
    // "\\?\UNC\localhost\C$\x" is "UNC\localhost\C$\x" by now; two backslashes in place of "UNC\"
    // make it an ordinary share path, which can still become "C:\x".
    if (rest.size() >= 4 && core::to_lower_ascii(rest.substr(0, 4)) == "unc\\")
      return share_as_drive("\\\\" + std::string(rest.substr(4)), computer_name);
    return std::string(rest);
  }
  if (text.starts_with("\\\\")) return share_as_drive(text, computer_name);
  return text;
}

std::string without_trailing_dots_and_spaces(std::string_view normalized) {
  const platform::WindowsPath parsed = platform::parse_windows_path(normalized);
  std::string joined = parsed.prefix;
  // A path rooted without a drive or share has an empty prefix, so its leading backslash is put
  // back by hand.
  if (parsed.has_root && joined.empty()) joined = "\\";
  for (std::string level : parsed.levels) {
    while (!level.empty() && (level.back() == '.' || level.back() == ' ')) level.pop_back();
    if (level.empty()) continue;
    joined = joined.empty() ? level : platform::join_windows_path(joined, level);
  }
  return joined;
}

bool key_within(std::string_view inner, std::string_view outer) { return inner == outer || key_inside(inner, outer); }

bool key_inside(std::string_view inner, std::string_view outer) {
  // The character after the common part must be a backslash, or "c:\app2" would count as lying
  // inside "c:\app".
  return !outer.empty() && inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '\\';
}

PathIdentity::PathIdentity(platform::WindowsFiles& files, EnvironmentLookup environment)
    : files_(&files), environment_(std::move(environment)) {
  // The computer's names, as an admin share may be reached through them: its NetBIOS name and
  // its DNS name in the domain it belongs to.
  const std::string name = core::to_lower_ascii(variable("COMPUTERNAME").value_or(""));
  const std::string domain = core::to_lower_ascii(variable("USERDNSDOMAIN").value_or(""));
  // "pc" in "corp.example" gives "pc|pc.corp.example", the list `names_this_computer` splits.
  // Without a name the list stays empty, and only localhost and loopback hosts count as this
  // machine.
  if (!name.empty()) computer_name_ = domain.empty() ? name : name + "|" + name + "." + domain;
}

// A variable set to empty text counts as unset. With WINDIR as "D:\Windows", an unset SystemDrive
// answers "D:".
std::optional<std::string> PathIdentity::variable(std::string_view name) const {
  auto value = environment_ ? environment_(name) : std::nullopt;
  if (value && !value->empty()) return value;
  if (core::to_lower_ascii(name) == "systemdrive") {
    const auto windows = environment_ ? environment_("WINDIR") : std::nullopt;
    return windows && windows->size() >= 2 && (*windows)[1] == ':' ? windows->substr(0, 2) : std::string("C:");
  }
  return std::nullopt;
}

std::string PathIdentity::plain(std::string_view path) const {
  // Expansion comes first because a variable's value may itself carry quotes, a prefix or forward
  // slashes for the later steps to remove.
  const std::string expanded = expand_windows_variables(path, [this](std::string_view name) { return variable(name); });
  const std::string unaliased = without_alias_prefix(expanded, computer_name_);
  const std::string trimmed = without_trailing_dots_and_spaces(platform::normalize_windows_path(unaliased));
  // Generated short names contain a ~, so a path without one is spared the `long_path` call.
  if (trimmed.find('~') == std::string::npos) return trimmed;
  return platform::normalize_windows_path(files_->long_path(trimmed));
}

std::string PathIdentity::key(std::string_view path) const { return platform::lower_case_full(plain(path)); }

std::optional<platform::FileIdentity> PathIdentity::identity(std::string_view path) const {
  const std::string plain_path = plain(path);
  // Built from `plain_path` because calling `key` would run all of `plain` a second time.
  const std::string cache_key = platform::lower_case_full(plain_path);
  if (const auto known = identities_.find(cache_key); known != identities_.end()) return known->second;
  // "X:" alone names the current folder of that drive; its root is "X:\\".
  const bool drive = plain_path.size() == 2 && plain_path[1] == ':';
  auto found = files_->identity(drive ? plain_path + "\\" : plain_path);
  // A missing item is remembered too, so one created or deleted later goes unnoticed by this
  // object; a new PathIdentity looks afresh. The map is written from a const method without a
  // lock.
  identities_.emplace(cache_key, found);
  return found;
}

}  // namespace ondra::uninstall
