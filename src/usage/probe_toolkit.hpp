#pragma once
// What the provider probes share: the one HTTP client, reset times in their many forms, the
// decoding of what wsl.exe prints, the WSL distributions (listing, running a command, the
// Windows paths of a file in each home), the cleaning of an assistant tool's "/usage" page
// and numbers written with a decimal comma.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/http.hpp"
#include "usage/probe_context.hpp"

namespace re2 {
class RE2;
}

namespace ondra::usage {

// Failure texts of the official HTTP requests.
inline constexpr std::string_view kHttpClientUnavailable = "Cliente HTTP indisponível.";
inline constexpr std::string_view kNoAnswerWithinLimit = "A fonte oficial não respondeu dentro do limite de 4s.";
inline constexpr std::string_view kInvalidOfficialAnswer = "Resposta oficial inválida.";
inline constexpr std::string_view kSecureConnectionFailed = "A conexão segura (TLS) com a fonte oficial falhou.";
inline constexpr std::string_view kConnectionFailed = "Não foi possível conectar à fonte oficial.";
inline constexpr std::string_view kTokenWithControlCharacters =
    "O token local contém caracteres de controle e não foi enviado.";

// "A fonte oficial recusou a consulta (HTTP <status>)."
std::string refused_status_reason(long status);

// A request's answer, or the reason to show for the failure that kept it: a time limit, a
// TLS failure and a failed connection each say what happened.
struct SentRequest {
  std::optional<platform::HttpAnswer> answer;
  std::string_view failure_reason;
};
SentRequest send_request(platform::HttpClient& client, const platform::HttpRequest& request);

// A control character (C0, DEL, or C1 written as UTF-8). No token or key holds one; one that
// does is damage, or text around the secret, and is never sent nor stored.
bool has_control_character(std::string_view text);

using HttpClientHandle = std::shared_ptr<platform::HttpClient>;
using HttpClientBuilder = std::function<core::Result<HttpClientHandle>()>;

// A once-cell for the HTTP client: empty until the first successful build, never replaced
// afterwards. A failed build stores nothing, so the next call builds again; two threads that
// build at the same moment each use their own client for their request and the first one
// stored is kept.
class HttpClientSlot {
 public:
  explicit HttpClientSlot(HttpClientBuilder build) : build_(std::move(build)) {}
  core::Result<HttpClientHandle> get();

 private:
  HttpClientBuilder build_;
  std::mutex mutex_;  // held only to copy or store the handle, never across a build
  HttpClientHandle client_;
};

// The process-wide client: 2 s to connect, 4 s per request, the system's certificates.
core::Result<HttpClientHandle> usage_http_client();

// A text read as a floating-point number exactly as it stands: no trimming, no decimal
// comma; "inf" and "nan" are read too (callers check finiteness).
std::optional<double> parse_float_exact(std::string_view text);

// The value of the first of `keys` that the object holds, whatever that value is; nothing
// when `value` is not an object or holds none of them.
const core::Json* first_member(const core::Json& value, std::initializer_list<std::string_view> keys);

// An object's members in byte order of their keys.
std::vector<std::pair<std::string_view, const core::Json*>> members_by_key(const core::Json& object);

// The member's text trimmed, when it is a string that is not blank; nothing otherwise.
std::optional<std::string> trimmed_text(const core::Json* value);

// A JSON number, or a JSON string read by `parse_float_exact`; anything else is nothing.
std::optional<double> json_loose_number(const core::Json& value);

// A reset time as Unix seconds: a number, a string holding a number, or an RFC 3339 text
// (trimmed). A number up to 1e10 in magnitude is seconds; a larger one is milliseconds when
// that reading lies within 20 years of `now_ms`, and seconds otherwise (a far-ahead "no end"
// value). Null, booleans, arrays and objects give nothing.
std::optional<std::int64_t> parse_reset_time(const core::Json* value, std::int64_t now_ms);

// What a child printed as text: UTF-16 little-endian when the bytes look like it (even
// length, at least a quarter of them zero at odd positions), UTF-8 otherwise; invalid parts
// become U+FFFD.
std::string decode_tool_output(std::string_view bytes);

// A probe's tool run (wsl.exe, where.exe): bounded by `bounds.tool_run`, never started once
// the probe was given up, and killed at the next poll when it is given up while it runs.
core::Result<core::ChildOutput> run_probe_tool(const core::HiddenCommand& command, const ChildBounds& bounds);

// The WSL distributions, sorted by byte value, each once; empty when wsl.exe is missing,
// fails or exceeds its bound.
std::vector<std::string> list_wsl_distros(const ChildBounds& bounds);

struct WslRun {
  std::string distro;
  std::string output;
};

// Runs `script` through a login shell in each distribution in list order and answers the
// first run that ends with exit code 0 within its bound; the later ones are never started.
std::optional<WslRun> run_in_wsl_distro(std::string_view script, const ChildBounds& bounds);

// The Windows paths (\\wsl.localhost\..., then \\wsl$\...) of a file given relative to the
// home folder, for every distribution whose shell reports an absolute home. Existence is not
// checked.
std::vector<std::string> wsl_home_paths(std::string_view relative_path, const ChildBounds& bounds);

// Terminal escape sequences removed, carriage returns made line feeds, control characters
// removed.
std::string clean_cli_output(std::string_view text);

// Keeps tabs and line feeds; removes every other character below U+0020, U+007F and
// U+0080 to U+009F.
std::string strip_control_chars(std::string_view text);

// "12,5" and "12.5" are 12.5; a text that does not read whole, or a value that is not
// finite, gives nothing.
std::optional<double> parse_decimal_number(std::string_view text);

// Lines split at line feeds, a carriage return at a line's end removed; empty lines kept.
std::vector<std::string_view> split_lines(std::string_view text);

// A control sequence or an operating-system command of a terminal.
const re2::RE2& ansi_escape_pattern();
// A number, optional blanks, then "%"; the number is capture group 1.
const re2::RE2& percent_pattern();

// The first number of `percent_pattern` in `line`, read by `parse_decimal_number`.
std::optional<double> first_percentage(std::string_view line);

// A JSON document from outside (an answer, a file, a line of a tool): read strictly, so a
// duplicate key, a byte-order mark or trailing content counts as not JSON.
std::optional<core::Json> read_json_document(std::string_view text);

// A file's whole text as a JSON document; nothing when it is missing, unreadable, larger
// than `max_bytes`, not UTF-8 or not JSON.
std::optional<core::Json> read_json_file(const std::string& path, std::uintmax_t max_bytes = 1024 * 1024);

// A path that names a regular file itself (a folder, a link or anything else does not count).
bool is_plain_file(const std::string& path);

// The reset lies in the past or is exactly now: reset × 1000 is not later than `now_ms`.
bool reset_has_passed(std::int64_t reset_unix_seconds, std::int64_t now_ms);

// A share clamped to 0..100.
double clamp_percent(double value);

}  // namespace ondra::usage
