/*
 * Produces the quota windows of a Claude subscription from one of two sources, tried in a fixed
 * order. The first runs the usage command inside a WSL distro and parses its text; the second
 * sends a local OAuth token to the usage endpoint and parses the JSON. Whatever stops the first is
 * dropped silently and hands over to the second, so a failure that reaches the caller carries the
 * second one's reason. Both build on the same blank entry and give their windows the same ids,
 * whichever source answered.
 */
#include "usage/probes/claude_probe.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/text.hpp"
#include "usage/probe_toolkit.hpp"

namespace ondra::usage {

using core::Json;

namespace {

constexpr std::string_view kCredentialsFile = ".claude/.credentials.json";
constexpr std::string_view kUsageCommand = "claude -p '/usage' --output-format text";
constexpr std::string_view kCliSource = "Claude Code CLI · /usage";
constexpr std::string_view kOfficialSource = "Anthropic OAuth · /api/oauth/usage";

constexpr std::string_view kNoCredential = "Credencial local não encontrada no Windows nem nas distros WSL.";
constexpr std::string_view kExpiredNoRefresh = "A credencial local expirou; autentique novamente no Claude Code.";
constexpr std::string_view kExpiredWithRefresh =
    "O access token local expirou; abra o Claude Code para renovar a sessão e atualize as cotas.";
constexpr std::string_view kNoWindows = "A resposta não expôs janelas de assinatura.";

// Both tables share this shape, so a window keeps its id, label and length whichever source it
// came from. The lengths are in minutes: 300 is five hours, 10080 is seven days.
struct WindowRow {
  const char* key;  // of the official answer, or the marker of a page line
  const char* id;
  const char* label;
  std::uint64_t minutes;
};

constexpr WindowRow kOfficialWindows[] = {{"five_hour", "session", "Sessão", 300},
                                          {"seven_day", "weekly", "Semanal", 10080},
                                          {"seven_day_sonnet", "sonnet", "Sonnet", 10080}};
// The keys must stay in lower case, since they are searched for in a lowered copy of the line. The
// week key has no colon, so it also matches when more words stand between "week" and the colon.
constexpr WindowRow kPageWindows[] = {{"current session:", "session", "Sessão", 300},
                                      {"current week", "weekly", "Semanal", 10080}};

// The provider row is dereferenced unchecked, so "claude" must stay in the provider table. The
// entry starts out as a failure: a reader that succeeds has to set the status and clear the reason
// itself.
ProviderUsage claude_entry(std::string_view source, std::string_view reason) {
  const ProviderRow& row = *find_provider("claude");
  return blank_provider_usage(row.id, row.provider, row.subtitle, source, reason);
}

ProviderUsage unavailable(std::string_view reason) { return claude_entry(kOfficialSource, reason); }

std::optional<std::string> string_member(const Json& object, std::initializer_list<std::string_view> keys) {
  return trimmed_text(first_member(object, keys));
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// A page line's reset text: what follows the first middle dot, trimmed.
std::optional<std::string> reset_text_after_dot(std::string_view line) {
  // The middle dot takes two bytes in UTF-8, hence the step of 2 past it. A line ending in "42%
  // used · resets 3pm" gives "resets 3pm".
  const auto dot = line.find("\xC2\xB7");
  if (dot == std::string_view::npos) return std::nullopt;
  const auto rest = core::trim(line.substr(dot + 2));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// Nothing here is an error to the caller: no login file, a command that did not run and a page
// without windows all return nothing, which leads to the official source.
std::optional<ProviderUsage> read_from_cli(const ProbeContext& context) {
  bool login_in_wsl = false;
  for (const auto& path : wsl_home_paths(kCredentialsFile, context.bounds))
    if (is_plain_file(path)) {
      login_in_wsl = true;
      break;
    }
  // The command is started only when some WSL home holds a login file.
  if (!login_in_wsl) return std::nullopt;
  auto run = run_in_wsl_distro(kUsageCommand, context.bounds);
  if (!run) return std::nullopt;
  auto windows = parse_claude_usage_page(run->output);
  if (windows.empty()) return std::nullopt;
  ProviderUsage usage = claude_entry(kCliSource, "");
  usage.status = kStatusAvailable;
  usage.unavailable_reason.reset();
  usage.windows = std::move(windows);
  usage.environment = "WSL " + run->distro + " · Claude Code local";
  // The page parser reads no plan, so it is taken from the local credential; without one the
  // windows are still returned, with the plan unset.
  if (auto credential = claude_credential_candidates(context)) usage.plan = credential->plan;
  usage.sampled_at_unix_ms = context.now_unix_ms();
  return usage;
}

// A window that is missing, is not an object or has no finite utilization is left out, and the
// other windows still count. The utilization is already a percentage: 37.5 means 37.5 used and
// 62.5 remaining.
std::optional<QuotaWindow> official_window(const Json& answer, const WindowRow& row, std::int64_t now_ms) {
  auto it = answer.find(row.key);
  if (it == answer.end() || !it->is_object()) return std::nullopt;
  auto utilization_it = it->find("utilization");
  if (utilization_it == it->end()) return std::nullopt;
  auto utilization = json_loose_number(*utilization_it);
  if (!utilization || !std::isfinite(*utilization)) return std::nullopt;
  QuotaWindow window;
  window.id = row.id;
  window.label = row.label;
  window.window_minutes = row.minutes;
  auto reset_it = it->find("resets_at");
  window.resets_at_unix_seconds = parse_reset_time(reset_it == it->end() ? nullptr : &*reset_it, now_ms);
  // Once the reset time has passed, the utilization belongs to a finished cycle. An answer of 80
  // is then shown as 0 used and 100 remaining, with a text saying that the cycle was renewed.
  if (window.resets_at_unix_seconds && reset_has_passed(*window.resets_at_unix_seconds, now_ms)) {
    window.used_percent = 0.0;
    window.remaining_percent = 100.0;
    window.reset_description = std::string(kCycleRenewed);
  } else {
    window.used_percent = clamp_percent(*utilization);
    window.remaining_percent = clamp_percent(100.0 - *utilization);
  }
  return window;
}

std::optional<double> finite_member(const Json& object, std::initializer_list<std::string_view> keys) {
  const Json* value = first_member(object, keys);
  if (!value) return std::nullopt;
  auto number = json_loose_number(*value);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

// The remainder is set only when it cannot be negative. A total of 50 with 12 used leaves 38, and
// with no used value it leaves 50; with 60 used the remainder stays unset while both raw values
// are kept.
void read_extra_usage(const Json& answer, ProviderUsage& usage) {
  auto it = answer.find("extra_usage");
  if (it == answer.end() || !it->is_object()) return;
  const auto used = finite_member(*it, {"used_credits", "usedCredits"});
  const auto total = finite_member(*it, {"total_credits", "totalCredits"});
  usage.credits_used = used;
  usage.credits_total = total;
  if (total && (!used || *total >= *used)) usage.credits_remaining = *total - used.value_or(0.0);
}

ProviderUsage read_official(const ProbeContext& context) {
  auto credential = claude_credential_candidates(context);
  if (!credential) return unavailable(kNoCredential);
  auto client = context.http_client();
  if (!client) return unavailable(kHttpClientUnavailable);
  // The token goes into a header line, so one with control characters is refused before the
  // request is built.
  if (has_control_character(credential->access_token)) return unavailable(kTokenWithControlCharacters);
  const platform::HttpRequest request{"GET",
                                      context.endpoints.claude + "/api/oauth/usage",
                                      {{"Authorization", "Bearer " + credential->access_token},
                                       {"anthropic-beta", "oauth-2025-04-20"},
                                       {"Accept", "application/json"}},
                                      ""};
  auto sent = send_request(**client, request);
  if (!sent.answer) return unavailable(sent.failure_reason);
  const auto& answer = sent.answer;
  // One clock reading serves the expiry check, the reset times and the sample time, so they agree
  // with each other.
  const std::int64_t now = context.now_unix_ms();
  if (answer->status < 200 || answer->status > 299) {
    // A refusal is blamed on the login for 401 and 403, and for other failing statuses when the
    // token is at or near its expiry. The refresh token only picks the message; it is never used
    // here to renew the session.
    if (answer->status == 401 || answer->status == 403 || expires_within_grace(*credential, now))
      return unavailable(credential->refresh_token ? kExpiredWithRefresh : kExpiredNoRefresh);
    return unavailable(refused_status_reason(answer->status));
  }
  auto document = read_json_document(answer->body);
  if (!document) return unavailable(kInvalidOfficialAnswer);
  ProviderUsage usage = unavailable("");
  if (document->is_object()) {
    for (const auto& row : kOfficialWindows)
      if (auto window = official_window(*document, row, now)) usage.windows.push_back(std::move(*window));
  }
  // An answer that is not an object also ends here, since it adds no windows. Past this point the
  // document is known to be an object.
  if (usage.windows.empty()) return unavailable(kNoWindows);
  read_extra_usage(*document, usage);
  usage.status = kStatusAvailable;
  usage.unavailable_reason.reset();
  usage.plan = credential->plan;
  usage.environment = "Windows/WSL · OAuth local";
  usage.sampled_at_unix_ms = now;
  return usage;
}

}  // namespace

// Returns at most one window per id, in the order the page prints them, and an empty list when no
// line fits.
std::vector<QuotaWindow> parse_claude_usage_page(std::string_view output) {
  const std::string cleaned = clean_cli_output(output);
  std::vector<QuotaWindow> windows;
  for (std::string_view line : split_lines(cleaned)) {
    // Only the marker search uses the lowered copy; the percentage and the reset text come from
    // the original line, so the reset text keeps its case.
    const std::string lowered = core::to_lower_ascii(line);
    const WindowRow* row = nullptr;
    for (const auto& candidate : kPageWindows)
      if (lowered.find(candidate.key) != std::string::npos) {
        row = &candidate;
        break;
      }
    if (!row) continue;
    auto used = first_percentage(line);
    // A marker line without a percentage does not use up its window: a later line with the same
    // marker can still fill it.
    if (!used) continue;
    const bool taken =
        std::any_of(windows.begin(), windows.end(), [&](const QuotaWindow& w) { return w.id == row->id; });
    // The first line wins, so a second "current week" line, such as one for a single model, does
    // not replace the first.
    if (taken) continue;
    QuotaWindow window;
    window.id = row->id;
    window.label = row->label;
    window.used_percent = clamp_percent(*used);
    window.remaining_percent = clamp_percent(100.0 - *window.used_percent);
    window.window_minutes = row->minutes;
    // The page's reset is kept as text only; no reset timestamp is set for these windows.
    window.reset_description = reset_text_after_dot(line);
    windows.push_back(std::move(window));
  }
  return windows;
}

std::optional<LocalCredential> read_claude_credential_file(const std::string& path) {
  auto document = read_json_file(path);
  if (!document) return std::nullopt;
  // The login may sit under a wrapper key or at the top level, so the document itself is the
  // fallback. Without an access token the file counts as no credential; the plan, refresh token
  // and expiry are optional.
  const Json* login = &*document;
  if (document->is_object()) {
    if (const Json* nested = first_member(*document, {"claudeAiOauth"}))
      login = nested;
    else if (const Json* snake = first_member(*document, {"claude_ai_oauth"}))
      login = snake;
  }
  if (!login->is_object()) return std::nullopt;
  auto token = string_member(*login, {"accessToken", "access_token"});
  if (!token) return std::nullopt;
  LocalCredential credential;
  credential.access_token = std::move(*token);
  credential.plan = string_member(*login, {"subscriptionType", "subscription_type"});
  credential.refresh_token = string_member(*login, {"refreshToken", "refresh_token"});
  if (const Json* expiry = first_member(*login, {"expiresAt", "expires_at"}))
    credential.expiry_unix_ms = expiry_unix_ms_from_json(*expiry);
  return credential;
}

// A usable environment token wins outright and no file is read. It carries no plan, refresh token
// or expiry, so a 401 on it gives the message that asks for a new login.
std::optional<LocalCredential> claude_credential_candidates(const ProbeContext& context) {
  // A token with a line break could never be sent as a header; it counts as not set.
  if (auto token = context.environment_text("CLAUDE_CODE_OAUTH_TOKEN");
      token && !core::trim(*token).empty() && !has_line_break(*token))
    return LocalCredential{*token, std::nullopt, std::nullopt, std::nullopt};
  std::vector<std::string> paths;
  for (const char* home : {"USERPROFILE", "HOME"})
    if (auto folder = context.environment(home))
      paths.push_back((std::filesystem::path(*folder) / ".claude" / ".credentials.json").string());
  for (auto& path : wsl_home_paths(kCredentialsFile, context.bounds)) paths.push_back(std::move(path));
  std::vector<LocalCredential> found;
  // Files that are absent or hold no token are skipped, so one bad file does not hide a good
  // credential in another home.
  for (const auto& path : paths)
    if (auto credential = read_claude_credential_file(path)) found.push_back(std::move(*credential));
  return choose_local_credential(found, context.now_unix_ms());
}

ProviderUsage read_claude_usage(const ProbeContext& context) {
  if (auto from_cli = read_from_cli(context)) return std::move(*from_cli);
  return read_official(context);
}

}  // namespace ondra::usage
