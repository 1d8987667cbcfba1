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

// "\\host\c$" for this machine's host names: the drive C:.
std::optional<std::string> drive_of_admin_share(std::string_view host, std::string_view share,
                                                std::string_view computer_name) {
  if (share.size() != 2 || share[1] != '$' || !is_drive(std::string(1, share[0]) + ":")) return std::nullopt;
  const std::string lower = core::to_lower_ascii(host);
  constexpr std::array<std::string_view, 4> kThisMachine = {"localhost", "127.0.0.1", "[::1]", "::1"};
  const bool this_machine = std::find(kThisMachine.begin(), kThisMachine.end(), lower) != kThisMachine.end() ||
                            (!computer_name.empty() && lower == core::to_lower_ascii(computer_name));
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
  return *drive + std::string(share_end < unc.size() ? unc.substr(share_end) : "\\");
}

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
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  std::replace(text.begin(), text.end(), '/', '\\');
  const std::string_view rest = after_device_prefix(text);
  if (rest.size() != text.size()) {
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
  return !outer.empty() && inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '\\';
}

PathIdentity::PathIdentity(platform::WindowsFiles& files, EnvironmentLookup environment)
    : files_(&files), environment_(std::move(environment)) {
  computer_name_ = variable("COMPUTERNAME").value_or("");
}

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
  const std::string expanded = expand_windows_variables(path, [this](std::string_view name) { return variable(name); });
  const std::string unaliased = without_alias_prefix(expanded, computer_name_);
  const std::string trimmed = without_trailing_dots_and_spaces(platform::normalize_windows_path(unaliased));
  if (trimmed.find('~') == std::string::npos) return trimmed;
  return platform::normalize_windows_path(files_->long_path(trimmed));
}

std::string PathIdentity::key(std::string_view path) const { return platform::lower_case_full(plain(path)); }

std::optional<platform::FileIdentity> PathIdentity::identity(std::string_view path) const {
  const std::string plain_path = plain(path);
  const std::string cache_key = platform::lower_case_full(plain_path);
  if (const auto known = identities_.find(cache_key); known != identities_.end()) return known->second;
  auto found = files_->identity(plain_path);
  identities_.emplace(cache_key, found);
  return found;
}

}  // namespace ondra::uninstall
