#pragma once
// HTTPS requests with the system's certificate verification and fixed time limits. The
// client is safe to use from several threads at once.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace ondra::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent only with POST
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// What kind of failure kept a request from its answer, for callers that word each kind
// differently to the user.
enum class HttpFailure {
  other,              // not built, not sent, or a kind the client does not tell
  timed_out,          // the connect or total time limit passed
  secure_connection,  // TLS: the handshake or the certificate's verification failed
  connection,         // the host was not found, refused or dropped the connection
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // The answer of any status, or the transport's failure (not built, not sent, time limit,
  // connection, name resolution, TLS). A header whose name or value holds a line break or a
  // NUL is never sent: the request fails as not built. Failure texts never carry a header
  // or a body, so a token cannot reach them.
  virtual core::Result<HttpAnswer> send(const HttpRequest& request) = 0;

  // The same, and on a failure its kind in `kind`. A client that cannot tell says `other`.
  virtual core::Result<HttpAnswer> send_telling(const HttpRequest& request, HttpFailure& kind) {
    kind = HttpFailure::other;
    return send(request);
  }
};

// Quota answers are a few kilobytes; a larger body is refused rather than held in memory.
inline constexpr std::size_t kMaxHttpAnswerBytes = 4 * 1024 * 1024;

// What both systems' clients refuse before anything goes out: a method other than GET and
// POST, a header whose name or value holds a line break or a NUL, a name with a colon.
core::Status check_http_request(const HttpRequest& request);

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{2000};
  std::chrono::milliseconds total_timeout{4000};  // from sending to having read the whole answer
  // Trust only this certificate authority instead of the system's store; tests only, so a
  // local server with a certificate of its own can be reached with verification on. The
  // Windows client has no such mode and refuses to be built with it.
  std::optional<std::filesystem::path> trusted_ca_file;
};

core::Result<std::shared_ptr<HttpClient>> make_http_client(const HttpClientOptions& options);

}  // namespace ondra::platform
