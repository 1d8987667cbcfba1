// HTTPS through WinHTTP, which verifies the server against the system's certificate store.
// One session for the client, a connection and a request per send, synchronous; redirects are
// not followed, so a header meant for one server never reaches another.

#include "platform/http.hpp"

// winhttp.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/windows/system_error.hpp"

namespace ondra::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a WinHTTP handle, closing it at scope exit; copying is deleted because two owners
// would close the same handle twice. In `send` the request handle is declared after the
// connection, so it closes first.
struct InternetHandle {
  HINTERNET handle = nullptr;
  explicit InternetHandle(HINTERNET owned) : handle(owned) {}
  ~InternetHandle() {
    if (handle) ::WinHttpCloseHandle(handle);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

// The kind of the last failure worded on this thread, for `send_telling`: every WinHTTP
// failure of a request is worded here, on the thread that sends it.
thread_local HttpFailure last_failure_kind = HttpFailure::other;

// Groups WinHTTP's codes into the few kinds a caller can act on. A code not listed here is `other`
// even when `transport_failure` has its own words for it, such as an invalid server response.
HttpFailure failure_kind(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return HttpFailure::timed_out;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return HttpFailure::connection;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return HttpFailure::secure_connection;
    default:
      return HttpFailure::other;
  }
}

// The failure's kind in our words; WinHTTP's codes have no system message to borrow.
std::string transport_failure(DWORD code) {
  // Recorded before the text is chosen, because the default branch below reads it back. An
  // untrusted authority, for instance, has no case of its own: it is recorded as
  // `secure_connection` and so gets the TLS wording with its number.
  last_failure_kind = failure_kind(code);
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "tempo limite esgotado";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "não foi possível resolver o nome do servidor";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "não foi possível conectar ao servidor";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "a conexão com o servidor foi interrompida";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "resposta inválida do servidor";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "endereço inválido";
    default:
      if (last_failure_kind == HttpFailure::secure_connection)
        return "falha na verificação TLS do servidor (código " + std::to_string(code) + ")";
      return "falha do WinHTTP (código " + std::to_string(code) + ")";
  }
}

// Call it directly after the failed WinHTTP call: another API call in between may replace the
// thread's last error.
core::Error last_transport_failure() { return core::fail(transport_failure(::GetLastError())); }

struct UrlParts {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path_and_query;
};

// Accepts only an HTTPS address with a host. Path and extra info are joined again, since WinHTTP
// takes them as one object name: `/a` and `?b=1` become `/a?b=1`.
core::Result<UrlParts> split_url(const std::string& url) {
  const std::wstring text = windows::wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // A null pointer with a nonzero length asks for a pointer into `text` instead of a copy; with
  // zero the part would not be returned. The pointers are not NUL-terminated, hence the counted
  // assigns below, and `text` must outlive them.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts) || parts.dwHostNameLength == 0)
    return core::fail("endereço inválido");
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return core::fail("somente endereços HTTPS são aceitos");
  UrlParts split;
  split.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  split.port = parts.nPort;
  if (parts.lpszUrlPath) split.path_and_query.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) split.path_and_query.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (split.path_and_query.empty()) split.path_and_query = L"/";
  return split;
}

// WinHTTP reads a zero timeout as no limit at all, so time that has run out must become the
// shortest wait instead: both 0 and -250 give 1. The upper bound is the largest value an int
// holds.
int milliseconds(std::chrono::milliseconds span) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(span.count(), 1, 0x7fffffff));
}

// Takes over the session and closes it when destroyed, so whoever constructs the client must not
// close it afterwards.
class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(HINTERNET session, HttpClientOptions options) : session_(session), options_(std::move(options)) {}

  core::Result<HttpAnswer> send_telling(const HttpRequest& request, HttpFailure& kind) override {
    // Failures such as a refused address or an oversized answer never pass through
    // `transport_failure`; without this reset they would report the kind left by an earlier
    // request on the thread.
    last_failure_kind = HttpFailure::other;
    auto answer = send(request);
    // Success also gives `other`, so the kind means something only when the answer is a failure.
    kind = answer ? HttpFailure::other : last_failure_kind;
    return answer;
  }

  core::Result<HttpAnswer> send(const HttpRequest& request) override {
    if (auto checked = check_http_request(request); !checked) return core::fail(checked.error());
    auto url = split_url(request.url);
    if (!url) return core::fail(url.error());
    // One fixed point for the whole request, handed to each later step so that time spent in one
    // is taken from the next. The steady clock keeps it unaffected by changes to the system time.
    const auto deadline = Clock::now() + options_.total_timeout;
    // This only names the server; the network is first used by `WinHttpSendRequest`, where
    // resolution, connection and TLS failures appear.
    InternetHandle connection(::WinHttpConnect(session_.handle, url->host.c_str(), url->port, 0));
    if (!connection.handle) return last_transport_failure();
    const std::wstring method = windows::wide(request.method);
    InternetHandle handle(::WinHttpOpenRequest(connection.handle, method.c_str(), url->path_and_query.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!handle.handle) return last_transport_failure();
    // Redirect policy, time limits and headers must be in place before the request is sent.
    if (auto prepared = prepare(handle.handle, request, deadline); !prepared) return core::fail(prepared.error());
    const bool post = request.method == "POST";
    // Only a POST carries its body; for another method the body is ignored. An empty POST passes
    // no data pointer and a length of zero.
    const DWORD body_size = post ? static_cast<DWORD>(request.body.size()) : 0;
    LPVOID body = post && body_size ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA;
    // The total length equals the length given here, so the whole body goes out in this call and
    // no further write is expected.
    if (!::WinHttpSendRequest(handle.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size, body_size, 0))
      return last_transport_failure();
    // Sending has used up part of the time, so the limits set in `prepare` are renewed: of 30 s
    // with 12 s spent, 18 s remain for the headers.
    if (auto waited = wait_within(handle.handle, deadline); !waited) return core::fail(waited.error());
    if (!::WinHttpReceiveResponse(handle.handle, nullptr)) return last_transport_failure();
    HttpAnswer answer;
    DWORD status = 0;
    DWORD status_size = sizeof(status);
    // The number flag makes WinHTTP write a DWORD instead of text. A 404 is still a successful
    // answer here; judging the status is left to the caller.
    if (!::WinHttpQueryHeaders(handle.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX))
      return last_transport_failure();
    answer.status = static_cast<long>(status);
    if (auto read = read_body(handle.handle, deadline, answer.body); !read) return core::fail(read.error());
    return answer;
  }

 private:
  core::Status prepare(HINTERNET request_handle, const HttpRequest& request, Clock::time_point deadline) {
    // With this policy a 3xx status comes back to the caller as the answer itself.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!::WinHttpSetOption(request_handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never)))
      return last_transport_failure();
    if (!limit_waits(request_handle, deadline)) return last_transport_failure();
    for (const auto& header : request.headers) {
      const std::wstring line = windows::wide(header.name + ": " + header.value);
      // This failure is worded without `transport_failure`, so `send_telling` reports it as
      // `other`.
      if (!::WinHttpAddRequestHeaders(request_handle, line.c_str(), static_cast<DWORD>(line.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD))
        return core::fail("não foi possível preparar a requisição");
    }
    return core::ok_status();
  }

  // WinHTTP's limits are per step; each wait gets what is left of the whole request's time,
  // so the total holds however the answer trickles in. The wait for the answer's headers has
  // a limit of its own (90 s unless set), apart from the receive limit.
  bool limit_waits(HINTERNET request_handle, Clock::time_point deadline) const {
    // Used twice below, as separate limits for resolving the name and for connecting; sending and
    // receiving get the time left.
    const int connect = milliseconds(options_.connect_timeout);
    const int left = milliseconds(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    DWORD headers_limit = static_cast<DWORD>(left);
    return ::WinHttpSetTimeouts(request_handle, connect, connect, left, left) &&
           ::WinHttpSetOption(request_handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers_limit,
                              sizeof(headers_limit));
  }

  // Before each wait: the time that is left, or the time-limit failure when none is.
  core::Status wait_within(HINTERNET request_handle, Clock::time_point deadline) const {
    // No WinHTTP call has failed at this point, so the code is supplied by hand; text and kind
    // then match a timeout that WinHTTP reports itself.
    if (Clock::now() >= deadline) return core::fail(transport_failure(ERROR_WINHTTP_TIMEOUT));
    if (!limit_waits(request_handle, deadline)) return last_transport_failure();
    return core::ok_status();
  }

  // Appends the answer block by block until WinHTTP reports zero bytes available, which marks the
  // end of the body. The deadline is checked anew before each block.
  core::Status read_body(HINTERNET request_handle, Clock::time_point deadline, std::string& body) const {
    for (;;) {
      if (auto waited = wait_within(request_handle, deadline); !waited) return waited;
      DWORD available = 0;
      if (!::WinHttpQueryDataAvailable(request_handle, &available)) return last_transport_failure();
      if (available == 0) return core::ok_status();
      // Checked before the buffer grows, so the body never exceeds the limit; a body of exactly
      // that size is accepted.
      if (body.size() + available > kMaxHttpAnswerBytes) return core::fail("resposta grande demais");
      const std::size_t start = body.size();
      body.resize(start + available);
      DWORD read = 0;
      if (!::WinHttpReadData(request_handle, body.data() + start, available, &read)) return last_transport_failure();
      // A read may deliver less than was announced, and the unused tail must go. With 1000 bytes
      // held, 500 available and 300 read, the body grows to 1500 and is cut to 1300.
      body.resize(start + read);
    }
  }

  InternetHandle session_;
  HttpClientOptions options_;
};

// TLS 1.2 at least, as on Linux; 1.3 where the system has it.
bool require_modern_tls(HINTERNET session) {
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  // A system that does not know the 1.3 flag rejects the whole set, so the second attempt asks for
  // 1.2 alone. If that fails too, no client is made.
  if (::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) return true;
  protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  return ::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols)) != FALSE;
}

}  // namespace

core::Result<std::shared_ptr<HttpClient>> make_http_client(const HttpClientOptions& options) {
  // Refused rather than ignored, so a caller never gets a client that disregards its own authority
  // file.
  if (options.trusted_ca_file) return core::fail("o cliente HTTPS do Windows confia apenas no repositório do sistema");
  // No agent name: like the Linux client, a request says who it is in its own headers.
  HINTERNET session =
      ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return core::fail("WinHTTP indisponível: " + transport_failure(::GetLastError()));
  if (!require_modern_tls(session)) {
    // Saved first, since closing the session may replace the last error.
    const DWORD code = ::GetLastError();
    ::WinHttpCloseHandle(session);
    return core::fail("WinHTTP indisponível: " + transport_failure(code));
  }
  // From here the client owns the session and keeps its own copy of the options.
  return std::shared_ptr<HttpClient>(std::make_shared<WinHttpClient>(session, options));
}

}  // namespace ondra::platform
