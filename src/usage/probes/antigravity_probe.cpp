/*
 * Builds one usage entry for the provider, first from the page that a command prints inside a WSL
 * distribution, then from an HTTP quota service. The command path answers nothing on any problem,
 * which hands control to the HTTP path; that one turns its own failures into an entry with a
 * reason. The HTTP path gathers credentials from the store and from files, picks one, asks two
 * endpoints in turn and renews the token at most once. Both paths end in a list of quota windows
 * holding used and remaining shares that add up to 100. Nothing is kept between calls: clock,
 * environment, time bounds and endpoints come from the context.
 */
#include "usage/probes/antigravity_probe.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "usage/probe_toolkit.hpp"

namespace ondra::usage {

using core::Json;

namespace {

constexpr std::string_view kTokenFile = ".gemini/antigravity-cli/antigravity-oauth-token";
constexpr std::string_view kUsageCommand = "agy -p '/usage' --output-format text";
constexpr std::string_view kCliSource = "Antigravity CLI · /usage";
constexpr std::string_view kOfficialSource = "Google Cloud Code · retrieveUserQuotaSummary";
constexpr std::string_view kQuotaPath = "/v1internal:retrieveUserQuotaSummary";
constexpr std::string_view kKeyringMarker = "go-keyring-base64:";
// Applies to the HTTP answer alone, after sorting; the windows of the printed page are not cut.
constexpr std::size_t kMaxWindows = 6;
// Deeper documents than this are not searched; no token store nests that far.
constexpr int kMaxSearchDepth = 64;

constexpr std::string_view kNoCredential = "Credencial local não encontrada no Credential Manager nem nas distros WSL.";
constexpr std::string_view kExpired = "A credencial local expirou; abra o Antigravity/agy para autenticar novamente.";
// Chosen over the plain expiry text when a refresh token exists but the OAuth client is not set in
// the environment.
constexpr std::string_view kExpiredClientMissing =
    "O login local foi encontrado, mas o access token expirou; abra o Antigravity/agy no WSL para renovar a sessão e "
    "atualize as cotas.";
constexpr std::string_view kNoQuota = "A resposta não expôs uma cota confirmada.";

// The provider table must hold this id, because the lookup result is dereferenced without a test.
ProviderUsage antigravity_entry(std::string_view source, std::string_view reason) {
  const ProviderRow& row = *find_provider("antigravity");
  return blank_provider_usage(row.id, row.provider, row.subtitle, source, reason);
}

// Successful HTTP readings start from this entry too, with an empty reason that is cleared
// afterwards.
ProviderUsage unavailable(std::string_view reason) { return antigravity_entry(kOfficialSource, reason); }

// Only `a` is lowered, so `b` must be passed in lower case already.
bool equals_ascii_case(std::string_view a, std::string_view b) { return core::to_lower_ascii(a) == b; }

// Tokens of a line split at Unicode white space.
std::vector<std::string> white_space_tokens(std::string_view line) {
  std::vector<std::string> tokens;
  std::string current;
  for (std::size_t pos = 0; pos < line.size();) {
    // Takes in the UTF-8 continuation bytes, so a blank such as U+00A0 (bytes C2 A0) is tested as
    // one character and not as two broken halves.
    std::size_t end = pos + 1;
    while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
    const auto character = line.substr(pos, end - pos);
    // A character that trims to nothing is a separator. Several in a row give no empty tokens,
    // since a token is stored only when `current` holds text.
    if (!core::trim(character).empty()) {
      current += character;
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      current.clear();
    }
    pos = end;
  }
  // A line that ends without a blank still has its last token pending here.
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

// Joins the first `count` tokens with single spaces; `count` must not exceed the number of tokens.
std::string joined(const std::vector<std::string>& tokens, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ' ';
    text += tokens[i];
  }
  return text;
}

// Reads a line backwards from the word "remaining". In "Model A weekly limit remaining 62,5%" that
// word is token 4, token 2 is "weekly", tokens 0 and 1 form the model name, and the window gets
// 62.5 remaining and 37.5 used. A line that does not fit gives nothing and is skipped by the
// caller.
std::optional<QuotaWindow> page_window(const std::vector<std::string>& tokens, std::size_t taken, std::int64_t now_ms) {
  auto remaining_at = std::find_if(tokens.begin(), tokens.end(),
                                   [](const std::string& t) { return equals_ascii_case(t, "remaining"); });
  if (remaining_at == tokens.end()) return std::nullopt;
  const auto i = static_cast<std::size_t>(remaining_at - tokens.begin());
  // Keeps the unsigned `i - 2` below from wrapping around.
  if (i < 2) return std::nullopt;
  std::string model, suffix;
  std::uint64_t minutes = 0;
  // The word between the period and "remaining" (token `i - 1`) may be anything; it is neither
  // checked nor shown.
  if (equals_ascii_case(tokens[i - 2], "weekly")) {
    model = joined(tokens, i - 2);
    suffix = "Semanal";
    minutes = 10080;
  } else if (i >= 3 && equals_ascii_case(tokens[i - 3], "five") && equals_ascii_case(tokens[i - 2], "hour")) {
    model = joined(tokens, i - 3);
    suffix = "5 horas";
    minutes = 300;
  } else {
    return std::nullopt;
  }
  // The sign must be attached to the number: "62%" is accepted, while "62 %" becomes two tokens
  // and the line is dropped.
  if (i + 1 >= tokens.size() || !tokens[i + 1].ends_with('%')) return std::nullopt;
  auto remaining = parse_decimal_number(std::string_view(tokens[i + 1]).substr(0, tokens[i + 1].size() - 1));
  if (!remaining) return std::nullopt;
  QuotaWindow window;
  // `taken` counts the windows accepted so far, so rejected lines leave no gaps in the ids.
  window.id = "agy-" + std::to_string(taken);
  window.label = model + " · " + suffix;
  window.window_minutes = minutes;
  // The reset is optional. A missing token, or one that is not an RFC 3339 time, leaves the window
  // without a reset but keeps its percentages.
  if (i + 2 < tokens.size())
    if (auto reset = core::parse_rfc3339(tokens[i + 2])) window.resets_at_unix_seconds = reset->unix_seconds;
  // Once the reset has passed, the printed share describes a cycle that is over, so the window is
  // shown as full again instead.
  if (window.resets_at_unix_seconds && reset_has_passed(*window.resets_at_unix_seconds, now_ms)) {
    window.used_percent = 0.0;
    window.remaining_percent = 100.0;
    window.reset_description = std::string(kCycleRenewed);
  } else {
    window.remaining_percent = clamp_percent(*remaining);
    window.used_percent = 100.0 - *window.remaining_percent;
  }
  return window;
}

std::optional<ProviderUsage> read_from_cli(const ProbeContext& context) {
  const auto paths = wsl_home_paths(kTokenFile, context.bounds);
  // A look at the token files comes first, so the command is not started in any distribution when
  // no home holds one.
  if (std::none_of(paths.begin(), paths.end(), is_plain_file)) return std::nullopt;
  auto run = run_in_wsl_distro(kUsageCommand, context.bounds);
  if (!run) return std::nullopt;
  // A run that ended well but printed no recognizable window counts as no reading, and the HTTP
  // path takes over.
  auto windows = parse_agy_usage_page(run->output, context.now_unix_ms());
  if (windows.empty()) return std::nullopt;
  ProviderUsage usage = antigravity_entry(kCliSource, "");
  usage.status = kStatusAvailable;
  usage.unavailable_reason.reset();
  usage.windows = std::move(windows);
  usage.environment = "WSL " + run->distro + " · agy local";
  usage.sampled_at_unix_ms = context.now_unix_ms();
  return usage;
}

// The credential store's text: unwrapped when the keyring wrote it in Base64 (padded or not,
// in either alphabet), then read as JSON, or kept as a bare token text. A marked value that
// does not unwrap gives nothing: taken whole as a token, it would carry the refresh token
// inside it to the quota host.
std::optional<Json> keyring_value(const ProbeContext& context) {
  if (!context.credentials) return std::nullopt;
  auto secret = context.credentials->read_secret("gemini", "antigravity");
  if (!secret) return std::nullopt;
  std::string text(core::trim(*secret));
  if (text.size() >= kKeyringMarker.size() && text.starts_with(kKeyringMarker)) {
    auto decoded = core::decode_base64_any_form(core::trim(std::string_view(text).substr(kKeyringMarker.size())));
    // Lossy decoding changes the text only where it is not valid UTF-8, so a difference means that
    // the unwrapped bytes are not text.
    if (!decoded || core::utf8_lossy(*decoded) != *decoded) return std::nullopt;
    text = std::move(*decoded);
  }
  if (auto document = read_json_document(text)) return document;
  // Text that is not JSON is wrapped as a JSON string, the form that
  // `antigravity_credential_from_value` takes as a bare token.
  return Json(text);
}

// Candidates come in a fixed order: the store, the two home variables, then the WSL homes. Nothing
// removes duplicates, so a file reached through both variables yields two equal candidates.
// Sources that are missing or hold no token are skipped, and an empty list is a valid result.
std::vector<LocalCredential> token_candidates(const ProbeContext& context) {
  std::vector<Json> values;
  if (auto value = keyring_value(context)) values.push_back(std::move(*value));
  std::vector<std::string> paths;
  for (const char* home : {"USERPROFILE", "HOME"})
    if (auto folder = context.environment(home))
      paths.push_back(
          (std::filesystem::path(*folder) / ".gemini" / "antigravity-cli" / "antigravity-oauth-token").string());
  for (auto& path : wsl_home_paths(kTokenFile, context.bounds)) paths.push_back(std::move(path));
  // Unlike the store's text, a file must parse as JSON to count.
  for (const auto& path : paths)
    if (auto document = read_json_file(path)) values.push_back(std::move(*document));
  std::vector<LocalCredential> credentials;
  for (const auto& value : values)
    if (auto credential = antigravity_credential_from_value(value)) credentials.push_back(std::move(*credential));
  return credentials;
}

// Finds the first expiry member depth first, an object's own keys before its children. The pointer
// refers into `value` and is valid only as long as that document lives.
const Json* find_expiry(const Json& value, int depth) {
  if (depth > kMaxSearchDepth) return nullptr;
  if (value.is_array()) {
    for (const auto& element : value)
      if (const Json* found = find_expiry(element, depth + 1)) return found;
    return nullptr;
  }
  if (!value.is_object()) return nullptr;
  // The mere presence of a key ends the search, even if its value is null or of an unexpected
  // type.
  if (const Json* found = first_member(value, {"expiry", "expiry_date", "expiresAt", "expires_at"})) return found;
  for (const auto& [key, member] : members_by_key(value))
    if (const Json* found = find_expiry(*member, depth + 1)) return found;
  return nullptr;
}

// A key whose value is blank or not a string does not stop the search. In {"token":
// {"access_token": "abc"}} the outer "token" is an object, so the walk goes on into it and finds
// "abc".
std::optional<std::string> find_text(const Json& value, std::initializer_list<std::string_view> keys, int depth) {
  if (depth > kMaxSearchDepth) return std::nullopt;
  if (value.is_array()) {
    for (const auto& element : value)
      if (auto found = find_text(element, keys, depth + 1)) return found;
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  for (auto key : keys) {
    auto it = value.find(std::string(key));
    if (it != value.end())
      if (auto text = trimmed_text(&*it)) return text;
  }
  for (const auto& [key, member] : members_by_key(value))
    if (auto found = find_text(*member, keys, depth + 1)) return found;
  return std::nullopt;
}

// Carries the nearest object key down as a fallback name. For {"models": {"m1":
// {"remainingFraction": 0.25}}} the inner object is visited with the name "m1" and gives a window
// labelled "m1" with 25 remaining and 75 used. Array elements inherit the name of the array that
// holds them.
void walk_model_quotas(const Json& value, std::string_view default_name, std::vector<QuotaWindow>& windows,
                       std::int64_t now_ms, int depth) {
  if (depth > kMaxSearchDepth) return;
  if (value.is_array()) {
    for (const auto& element : value) walk_model_quotas(element, default_name, windows, now_ms, depth + 1);
    return;
  }
  if (!value.is_object()) return;
  if (const Json* fraction_value = first_member(value, {"remainingFraction"})) {
    auto fraction = json_loose_number(*fraction_value);
    // Numbers may arrive as strings, and "nan" or "inf" would be read as such; these are left out
    // because clamping cannot make a share of them.
    if (fraction && std::isfinite(*fraction)) {
      QuotaWindow window;
      // Numbered in the order found, before the caller sorts, so the ids do not follow the final
      // display order.
      window.id = "agy-" + std::to_string(windows.size());
      const Json* name = first_member(value, {"modelId"});
      // The label is consulted only when "modelId" is absent; a "modelId" that is present but
      // blank leads straight to the fallback name.
      if (!name) name = first_member(value, {"label"});
      const bool usable = name && name->is_string() && !core::trim(name->get_ref<const std::string&>()).empty();
      window.label = usable ? name->get<std::string>() : std::string(default_name);
      window.remaining_percent = clamp_percent(*fraction * 100.0);
      window.used_percent = 100.0 - *window.remaining_percent;
      window.resets_at_unix_seconds = parse_reset_time(first_member(value, {"resetTime"}), now_ms);
      windows.push_back(std::move(window));
    }
  }
  // Members are searched even below an object that has just given a window, so nested quotas are
  // found as well.
  for (const auto& [key, member] : members_by_key(value)) walk_model_quotas(*member, key, windows, now_ms, depth + 1);
}

// Percent-encodes every byte outside letters, digits and "-._~". A "+" becomes "%2B"; left as it
// is, a form decoder would read it as a space.
std::string form_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // The character functions need an unsigned value, and the shift needs one too: a negative
    // `char` would index outside the digit table.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

// The OAuth client the user supplied; a blank value counts as not set, so no token request
// ever goes out with empty credentials.
struct OAuthClient {
  std::string id;
  std::string secret;
};

// Both variables must be set. Trimming serves only the blank test; the values themselves are
// passed on as written.
std::optional<OAuthClient> oauth_client(const ProbeContext& context) {
  auto secret = context.environment_text("GOOGLE_CLIENT_SECRET");
  auto id = context.environment_text("GOOGLE_CLIENT_ID");
  if (!secret || !id || core::trim(*secret).empty() || core::trim(*id).empty()) return std::nullopt;
  return OAuthClient{std::move(*id), std::move(*secret)};
}

// Trades the refresh token for a new access token. Each failure, from a missing client to an
// unreadable answer, gives nothing, which the caller reports as an expired login. The new token
// lives only in this call's result and is not written back to the store or the files.
std::optional<std::string> refreshed_token(const ProbeContext& context, platform::HttpClient& client,
                                           const LocalCredential& credential) {
  auto oauth = oauth_client(context);
  if (!credential.refresh_token || !oauth) return std::nullopt;
  const std::string body = "client_id=" + form_encoded(oauth->id) + "&client_secret=" + form_encoded(oauth->secret) +
                           "&refresh_token=" + form_encoded(*credential.refresh_token) + "&grant_type=refresh_token";
  auto answer = client.send({"POST",
                             context.endpoints.google_oauth + "/token",
                             {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
                             body});
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  auto document = read_json_document(answer->body);
  if (!document) return std::nullopt;
  auto token = trimmed_text(first_member(*document, {"access_token"}));
  // The new token goes into an Authorization header, so it passes the same test as the stored one.
  if (token && has_control_character(*token)) return std::nullopt;
  return token;
}

ProviderUsage read_official(const ProbeContext& context) {
  auto credential = choose_local_credential(token_candidates(context), context.now_unix_ms());
  if (!credential) return unavailable(kNoCredential);
  if (has_control_character(credential->access_token)) return unavailable(kTokenWithControlCharacters);
  auto client = context.http_client();
  if (!client) return unavailable(kHttpClientUnavailable);
  std::string token = credential->access_token;
  bool refreshed = false;
  std::optional<Json> answer;
  // Without an answer, the entry says what the last request met.
  std::string failure(kNoAnswerWithinLimit);
  // The daily endpoint is asked before the production one, each at most once. A failed connection,
  // an error status or a body that is not JSON moves on to the next.
  for (const std::string* base : {&context.endpoints.antigravity_daily, &context.endpoints.antigravity_production}) {
    auto sent = send_request(
        **client,
        {"POST",
         *base + std::string(kQuotaPath),
         {{"Authorization", "Bearer " + token}, {"User-Agent", "antigravity"}, {"Content-Type", "application/json"}},
         "{}"});
    if (!sent.answer) {
      failure = sent.failure_reason;
      continue;
    }
    const auto& reply = sent.answer;
    if (reply->status == 401 || reply->status == 403) {
      // `refreshed` limits renewal to one per reading: a refusal after a renewal ends it with the
      // expiry reason.
      auto renewed = refreshed ? std::nullopt : refreshed_token(context, **client, *credential);
      if (!renewed)
        return unavailable(credential->refresh_token && !oauth_client(context) ? kExpiredClientMissing : kExpired);
      // Later requests in the loop use the renewed token; the endpoint that refused is not asked
      // again.
      token = std::move(*renewed);
      refreshed = true;
      failure = refused_status_reason(reply->status);
      continue;
    }
    if (reply->status < 200 || reply->status > 299) {
      failure = refused_status_reason(reply->status);
      continue;
    }
    // The first body that parses ends the loop, even if it turns out to hold no quota.
    if ((answer = read_json_document(reply->body))) break;
    failure = kInvalidOfficialAnswer;
  }
  if (!answer) return unavailable(failure);
  std::vector<QuotaWindow> windows;
  parse_model_quotas(*answer, "Modelo", windows, context.now_unix_ms());
  // The scarcest quotas go first, so the cut below drops those with the most left. Equal shares
  // keep the order in which they were found.
  std::stable_sort(windows.begin(), windows.end(), [](const QuotaWindow& a, const QuotaWindow& b) {
    return a.remaining_percent.value_or(100.0) < b.remaining_percent.value_or(100.0);
  });
  if (windows.size() > kMaxWindows) windows.resize(kMaxWindows);
  if (windows.empty()) return unavailable(kNoQuota);
  ProviderUsage usage = unavailable("");
  usage.status = kStatusAvailable;
  usage.unavailable_reason.reset();
  usage.windows = std::move(windows);
  // Searches the whole answer, not just its top level, and stays empty when no such text exists.
  usage.plan = find_text_by_keys(*answer, {"name", "displayName"});
  usage.environment = "Windows/WSL · OAuth local";
  usage.sampled_at_unix_ms = context.now_unix_ms();
  return usage;
}

}  // namespace

std::optional<std::string> find_text_by_keys(const Json& value, std::initializer_list<std::string_view> keys) {
  return find_text(value, keys, 0);
}

void parse_model_quotas(const Json& answer, std::string_view default_name, std::vector<QuotaWindow>& windows,
                        std::int64_t now_ms) {
  walk_model_quotas(answer, default_name, windows, now_ms, 0);
}

// A bare token comes back without refresh token or expiry, so it cannot be renewed later.
std::optional<LocalCredential> antigravity_credential_from_value(const Json& value) {
  LocalCredential credential;
  if (auto bare = trimmed_text(&value)) {
    credential.access_token = std::move(*bare);
    return credential;
  }
  auto token = find_text_by_keys(value, {"access_token", "accessToken", "token", "bearerToken"});
  // A separate second search, so an identity token near the top of the document cannot win over an
  // access token nested deeper.
  if (!token) token = find_text_by_keys(value, {"id_token", "idToken"});
  if (!token) return std::nullopt;
  credential.access_token = std::move(*token);
  credential.refresh_token = find_text_by_keys(value, {"refresh_token", "refreshToken"});
  if (const Json* expiry = find_expiry(value, 0)) credential.expiry_unix_ms = expiry_unix_ms_from_json(*expiry);
  return credential;
}

// Cleaning has to come before splitting: an escape sequence stuck to "remaining" would keep the
// word from matching. The lines are views into `cleaned`, which must outlive the loop.
std::vector<QuotaWindow> parse_agy_usage_page(std::string_view output, std::int64_t now_unix_ms) {
  const std::string cleaned = clean_cli_output(output);
  std::vector<QuotaWindow> windows;
  for (std::string_view line : split_lines(cleaned))
    if (auto window = page_window(white_space_tokens(line), windows.size(), now_unix_ms))
      windows.push_back(std::move(*window));
  return windows;
}

ProviderUsage read_antigravity_usage(const ProbeContext& context) {
  if (auto from_cli = read_from_cli(context)) return std::move(*from_cli);
  return read_official(context);
}

}  // namespace ondra::usage
