/*
 * Shared helpers of the provider probes: sending HTTP requests, running bounded child processes,
 * reaching into WSL distributions, and turning loosely formatted output, JSON and dates into
 * values. Most helpers report failure as an empty optional, a null pointer or an empty list, so a
 * probe can move on to its next source. The WSL functions all go through `run_wsl`, which charges
 * each run to a budget shared by the copies of one probe's bounds. Text from tools is decoded
 * first, then cleaned or split, and numbers are read last.
 */
#include "usage/probe_toolkit.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#include "core/child_process.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace ondra::usage {

using core::Json;

core::Result<HttpClientHandle> HttpClientSlot::get() {
  {
    std::lock_guard lock(mutex_);
    if (client_) return client_;
  }
  // Built without the lock, so a slow build does not hold up other callers. Two threads may then
  // both build: the first to store fills the slot, and the other uses its own client for this
  // call. A failed build stores nothing, so the next call tries again.
  auto built = build_();
  if (!built) return built;
  std::lock_guard lock(mutex_);
  if (!client_) client_ = *built;
  return *built;
}

core::Result<HttpClientHandle> usage_http_client() {
  static HttpClientSlot slot([] { return platform::make_http_client(platform::HttpClientOptions{}); });
  return slot.get();
}

std::string refused_status_reason(long status) {
  return "A fonte oficial recusou a consulta (HTTP " + std::to_string(status) + ").";
}

SentRequest send_request(platform::HttpClient& client, const platform::HttpRequest& request) {
  platform::HttpFailure kind = platform::HttpFailure::other;
  auto answer = client.send_telling(request, kind);
  if (answer) return {std::move(*answer), {}};
  switch (kind) {
    case platform::HttpFailure::secure_connection:
      return {std::nullopt, kSecureConnectionFailed};
    case platform::HttpFailure::connection:
      return {std::nullopt, kConnectionFailed};
    // A timeout and an unclassified failure share the general text returned below.
    case platform::HttpFailure::timed_out:
    case platform::HttpFailure::other:
      break;
  }
  return {std::nullopt, kNoAnswerWithinLimit};
}

bool has_control_character(std::string_view text) {
  // Covers U+0000 to U+001F, U+007F and U+0080 to U+009F; the last group is C2 followed by 80 to
  // 9F in UTF-8. Tab and newline count here, whereas `strip_control_chars` keeps them.
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && at + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[at + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::optional<double> parse_float_exact(std::string_view text) {
  // A leading plus sign is allowed, as in the readers of the tools' own languages.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // The plus sign is already gone, so without this check "+-5" would be read as -5.
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  // The whole text must be consumed: "12px" and "12 " are refused. `from_chars` also accepts "inf"
  // and "nan", so callers that need a finite value have to test for it.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    // from_chars refuses values beyond the double range; they read as infinities elsewhere.
    if (error == std::errc::result_out_of_range && end == text.data() + text.size())
      return text.starts_with('-') ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return std::nullopt;
  }
  return value;
}

const Json* first_member(const Json& value, std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return nullptr;
  // The order of `keys` decides, not the order in the object. A key that is present with a null
  // value still wins over later keys. The pointer leads into `value`, which must outlive it.
  for (auto key : keys) {
    auto it = value.find(std::string(key));
    if (it != value.end()) return &*it;
  }
  return nullptr;
}

std::vector<std::pair<std::string_view, const Json*>> members_by_key(const Json& object) {
  std::vector<std::pair<std::string_view, const Json*>> members;
  if (!object.is_object()) return members;
  // The views and pointers refer to `object`, so it must stay alive and unchanged while the list
  // is used. Sorting by key bytes makes the result independent of the object's own order.
  for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return members;
}

std::optional<std::string> trimmed_text(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto trimmed = core::trim(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<double> json_loose_number(const Json& value) {
  // Strings are not trimmed here, so " 5" gives nothing.
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return parse_float_exact(value.get_ref<const std::string&>());
  return std::nullopt;
}

namespace {

// Above this magnitude a number may be seconds or milliseconds.
constexpr double kSecondsOnlyUpTo = 1e10;
// A reset lies within weeks of now; read as milliseconds, a value is taken as such only when
// it lands within this span of now. Beyond it, the seconds reading is the plausible one: the
// "no end" value 9999-12-31T23:59:59Z in seconds would read as milliseconds of 1978.
constexpr double kMillisecondsSpanSeconds = 20.0 * 365 * 86'400;

// With now at 1,760,000,000 s, 1,760,003,600,000 is beyond 1e10; divided by 1000 it lies 3,600 s
// from now and is taken as milliseconds. The value 253,402,300,799 would become 253,402,300.8,
// some 1.5 billion seconds away and beyond the span of 630,720,000, so it stays in seconds.
double reset_seconds_of_number(double x, std::int64_t now_ms) {
  if (std::fabs(x) <= kSecondsOnlyUpTo) return x;
  const double as_milliseconds = x / 1000.0;
  const double now_seconds = static_cast<double>(now_ms) / 1000.0;
  return std::fabs(as_milliseconds - now_seconds) <= kMillisecondsSpanSeconds ? as_milliseconds : x;
}

}  // namespace

std::optional<std::int64_t> parse_reset_time(const Json* value, std::int64_t now_ms) {
  if (!value || !(value->is_number() || value->is_string())) return std::nullopt;
  // Numbers are tried before dates, which is harmless for a date: "2030-01-01T00:00:00Z" stops the
  // number reader after 2030, it refuses the rest, and the text goes on to the RFC 3339 reader.
  // Huge finite numbers saturate instead of overflowing the conversion.
  if (auto number = json_loose_number(*value); number && std::isfinite(*number))
    return core::saturating_i64(reset_seconds_of_number(*number, now_ms));
  if (!value->is_string()) return std::nullopt;
  auto instant = core::parse_rfc3339(core::trim(value->get_ref<const std::string&>()));
  if (!instant) return std::nullopt;
  return instant->unix_seconds;
}

std::string decode_tool_output(std::string_view bytes) {
  // Windows tools may write UTF-16LE, where ASCII text has a zero in every second byte. "Ubuntu"
  // is then 12 bytes with 6 zeros at odd places, over the threshold of 3, and is decoded as
  // UTF-16. Other output is read as UTF-8 with invalid bytes replaced.
  std::size_t zeros_at_odd = 0;
  for (std::size_t i = 1; i < bytes.size(); i += 2)
    if (bytes[i] == '\0') ++zeros_at_odd;
  if (bytes.size() >= 2 && bytes.size() % 2 == 0 && zeros_at_odd >= bytes.size() / 4) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return core::utf16_to_utf8(units);
  }
  return core::utf8_lossy(bytes);
}

core::Result<core::ChildOutput> run_probe_tool(const core::HiddenCommand& command, const ChildBounds& bounds) {
  // The stop request is passed along too, so a probe that was given up on need not wait for the
  // tool's full time limit.
  return core::run_hidden_until(command, bounds.tool_run, bounds.tool_poll, core::kToolPageOutputCap,
                                [&bounds] { return bounds.stopped(); });
}

namespace {

// wsl.exe with the given arguments, bounded like every child of a probe and by what the
// probe's earlier wsl.exe runs left of their shared budget; nothing when it could not start,
// exceeded its bound, ended with another code than 0, or no budget is left.
std::optional<std::string> run_wsl(std::vector<std::string> args, const ChildBounds& bounds) {
  using std::chrono::milliseconds;
  const milliseconds spent(bounds.wsl_spent ? bounds.wsl_spent->milliseconds.load() : 0);
  if (spent >= bounds.wsl_total) return std::nullopt;
  ChildBounds run_bounds = bounds;
  // With 20,000 ms spent of 30,000, the run gets 10,000 ms instead of the usual 15,000. Only this
  // copy's limit changes; the spent counter is still the shared one.
  run_bounds.tool_run = std::min(bounds.tool_run, bounds.wsl_total - spent);
  const auto started = core::monotonic_now();
  auto output = run_probe_tool(core::hidden_command("wsl.exe", std::move(args)), run_bounds);
  // Charged before the outcome is looked at, so that timed-out and failed runs use up the budget
  // as well.
  if (bounds.wsl_spent)
    bounds.wsl_spent->milliseconds += std::chrono::duration_cast<milliseconds>(core::monotonic_now() - started).count();
  if (!output || output->timed_out || !output->succeeded()) return std::nullopt;
  return std::move(output->stdout_bytes);
}

std::vector<std::string> in_distro(const std::string& distro, std::string_view script) {
  // The script travels as a single argument to a login shell, which reads the user's profile
  // first, so variables and paths set there are available.
  return {"-d", distro, "--", "sh", "-lc", std::string(script)};
}

// U+0000 and U+FEFF at both ends of a listing line.
std::string_view strip_nul_and_bom(std::string_view line) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // Repeated until a pass removes nothing, because the marks can be mixed: a NUL in front of a BOM
  // takes two passes.
  for (bool changed = true; changed;) {
    changed = false;
    if (line.starts_with('\0') || line.starts_with(kBom)) {
      line.remove_prefix(line.starts_with('\0') ? 1 : kBom.size());
      changed = true;
    }
    if (line.ends_with('\0') || line.ends_with(kBom)) {
      line.remove_suffix(line.ends_with('\0') ? 1 : kBom.size());
      changed = true;
    }
  }
  return line;
}

}  // namespace

std::vector<std::string> list_wsl_distros(const ChildBounds& bounds) {
  auto output = run_wsl({"-l", "-q"}, bounds);
  if (!output) return {};
  const std::string text = decode_tool_output(*output);
  std::vector<std::string> distros;
  for (std::string_view line : split_lines(text)) {
    // The marks go first: a NUL or BOM at the edge could otherwise shield white space from the
    // trim.
    const auto name = core::trim(strip_nul_and_bom(line));
    if (!name.empty()) distros.emplace_back(name);
  }
  std::sort(distros.begin(), distros.end());
  distros.erase(std::unique(distros.begin(), distros.end()), distros.end());
  return distros;
}

std::optional<WslRun> run_in_wsl_distro(std::string_view script, const ChildBounds& bounds) {
  // Distributions are tried in sorted order, and the first whose script ends with code 0 supplies
  // the answer; the rest are not started.
  for (const auto& distro : list_wsl_distros(bounds)) {
    if (auto output = run_wsl(in_distro(distro, script), bounds)) return WslRun{distro, decode_tool_output(*output)};
  }
  return std::nullopt;
}

std::vector<std::string> wsl_home_paths(std::string_view relative_path, const ChildBounds& bounds) {
  // Leading separators go, since one is added when the path is joined. If nothing else is left,
  // the position is npos and is limited to the size, as `substr` throws beyond it.
  std::string relative(relative_path.substr(std::min(relative_path.find_first_not_of("/\\"), relative_path.size())));
  std::replace(relative.begin(), relative.end(), '/', '\\');
  std::vector<std::string> paths;
  for (const auto& distro : list_wsl_distros(bounds)) {
    auto output = run_wsl(in_distro(distro, R"(printf %s "$HOME")"), bounds);
    if (!output) continue;
    const std::string decoded = decode_tool_output(*output);
    std::string home(core::trim(decoded));
    if (!home.starts_with('/')) continue;
    std::replace(home.begin(), home.end(), '/', '\\');
    home.erase(0, home.find_first_not_of('\\'));
    for (const char* share : {R"(\\wsl.localhost)", R"(\\wsl$)"}) {
      std::string path = std::string(share) + "\\" + distro + "\\" + home + "\\" + relative;
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
    }
  }
  return paths;
}

const re2::RE2& ansi_escape_pattern() {
  // Matches colour and cursor sequences (ESC [ up to a final byte) and title-like ones (ESC ] up
  // to BEL or ESC \). Compiled once, at the first call.
  static const re2::RE2 pattern(R"re(\x1b(?:\[[0-?]*[ -/]*[@-~]|\][^\x07]*(?:\x07|\x1b\\)))re");
  return pattern;
}

const re2::RE2& percent_pattern() {
  static const re2::RE2 pattern(R"re((?i)(\d+(?:[.,]\d+)?)\s*%)re");
  return pattern;
}

std::string clean_cli_output(std::string_view text) {
  std::string cleaned(text);
  // The order matters. Escapes go while their ESC byte is still there, or "[32m" would remain as
  // text; carriage returns become newlines before the control characters are dropped, or lines
  // that a tool redraws in place would run together.
  re2::RE2::GlobalReplace(&cleaned, ansi_escape_pattern(), "");
  std::replace(cleaned.begin(), cleaned.end(), '\r', '\n');
  return strip_control_chars(cleaned);
}

std::string strip_control_chars(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F) continue;
    // U+0080 to U+009F are the two-byte sequences C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    kept.push_back(static_cast<char>(byte));
  }
  return kept;
}

std::optional<double> parse_decimal_number(std::string_view text) {
  std::string dotted(text);
  // A decimal comma is accepted: "12,5" reads as 12.5.
  std::replace(dotted.begin(), dotted.end(), ',', '.');
  auto value = parse_float_exact(dotted);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Empty lines inside the text are kept, but a final newline adds none: "a\n\nb\r\n" gives "a",
  // "" and "b". The lines are views into `text`, which must outlive them.
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (end == std::string_view::npos) {
      if (!line.empty()) lines.push_back(line);
      break;
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::optional<double> first_percentage(std::string_view line) {
  std::string number;
  if (!re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), percent_pattern(), &number))
    return std::nullopt;
  return parse_decimal_number(number);
}

std::optional<Json> read_json_document(std::string_view text) {
  auto document = core::parse_json_strict(text);
  if (!document) return std::nullopt;
  return std::move(*document);
}

std::optional<Json> read_json_file(const std::string& path, std::uintmax_t max_bytes) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // The size is checked before reading, so an oversized file is not loaded into memory.
  if (error || size > max_bytes) return std::nullopt;
  auto text = core::read_file(path);
  // Lossy decoding changes only invalid UTF-8, so any difference means that the file is not valid
  // text.
  if (!text || core::utf8_lossy(*text) != *text) return std::nullopt;
  return read_json_document(*text);
}

bool is_plain_file(const std::string& path) {
  std::error_code error;
  // `symlink_status` does not follow links, so a link to a regular file gives false, as does a
  // missing file.
  return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular;
}

bool reset_has_passed(std::int64_t reset_unix_seconds, std::int64_t now_ms) {
  // Compared in seconds so that a saturated reset cannot overflow: reset × 1000 <= now holds
  // exactly when reset <= floor(now / 1000).
  const std::int64_t now_seconds = now_ms >= 0 ? now_ms / 1000 : -((-now_ms + 999) / 1000);
  return reset_unix_seconds <= now_seconds;
}

double clamp_percent(double value) { return std::clamp(value, 0.0, 100.0); }

std::optional<std::string> ProbeContext::environment_text(std::string_view name) const {
  auto value = environment(name);
  if (!value || core::utf8_lossy(*value) != *value) return std::nullopt;
  return value;
}

ProbeContext system_probe_context(CredentialReader* credentials) {
  ProbeContext context;
  context.http_client = usage_http_client;
  context.environment = [](std::string_view name) -> std::optional<std::string> {
    // `getenv` needs a terminated string, which a view does not promise, hence the copy. A
    // variable that is set but empty comes back as an empty string, not as unset.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
  context.now_unix_ms = [] { return static_cast<std::int64_t>(core::now_unix_ms()); };
  // Only the pointer is kept, so the reader must outlive the context. Endpoints and bounds keep
  // their defaults, with no stop attached; a caller that wants to give up on the probe sets
  // `bounds.stop` itself.
  context.credentials = credentials;
  return context;
}

}  // namespace ondra::usage
