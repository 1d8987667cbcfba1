// HTTPS through libcurl, verifying the server with the system's certificate store.

#include "platform/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "core/system_errors.hpp"
#include "platform/linux/lazy_library.hpp"

namespace ondra::platform {

namespace {

// clang-format off
#define CURL_CALLS(X) \
  X(curl_global_init) \
  X(curl_easy_init) \
  X(curl_easy_cleanup) \
  X(curl_easy_setopt) \
  X(curl_easy_perform) \
  X(curl_easy_getinfo) \
  X(curl_slist_append) \
  X(curl_slist_free_all)
// clang-format on

struct CurlCalls {
  // The list expands here to one null pointer per function and again in the binding below, so a
  // function added to CURL_CALLS is both declared and looked up, while one left out cannot be
  // called through curl().
  CURL_CALLS(ONDRA_LIBRARY_CALL)
};

// Opened at the first client, with the global init done once after it; a process that never
// sends a request never loads libcurl and its TLS stack.
const CurlCalls* curl_ready() {
  static LazyLibrary<CurlCalls> library("libcurl.so.4",
                                        [](LibrarySymbols& symbols, CurlCalls& calls) { CURL_CALLS(ONDRA_BIND_CALL) });
  // Initialised once even when threads race here, and a null result is kept too: after a failed
  // load or global init, later calls answer null without another attempt.
  static const CurlCalls* const ready = [] {
    const CurlCalls* calls = library.get();
    return calls && calls->curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? calls : nullptr;
  }();
  return ready;
}

// Only reached once a client exists, that is once curl_ready() answered the calls.
const CurlCalls& curl() { return *curl_ready(); }

// curl may call this many times per answer, with `sink` being the string set as CURLOPT_WRITEDATA.
// A body of exactly kMaxHttpAnswerBytes is accepted; one byte more makes the returned count differ
// from `bytes`, which curl reports as CURLE_WRITE_ERROR.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* sink) {
  auto* body = static_cast<std::string*>(sink);
  const std::size_t bytes = size * count;
  if (body->size() + bytes > kMaxHttpAnswerBytes) return 0;  // ends the transfer with an error
  body->append(data, bytes);
  return bytes;
}

// Owns one request's handle and header list, so every early return in send_telling() frees both; a
// null list is fine to free.
struct EasyHandle {
  CURL* handle = curl().curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    curl().curl_slist_free_all(headers);
    if (handle) curl().curl_easy_cleanup(handle);
  }
};

// curl's failures in the program's words with curl's code after them, as the Windows client
// words WinHTTP's (curl_easy_strerror answers English).
std::string transport_failure(CURLcode code) {
  using F = core::SystemFailure;
  std::optional<F> failure;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      failure = F::invalid_argument;
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      failure = F::host_not_found;
      break;
    case CURLE_COULDNT_CONNECT:
      failure = F::connection_refused;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      failure = F::timed_out;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      failure = F::secure_connection_failed;
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      failure = F::connection_closed;
      break;
    case CURLE_OUT_OF_MEMORY:
      failure = F::out_of_memory;
      break;
    // An answer over the size limit ends here, through collect_body().
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      failure = F::cancelled;
      break;
    default:
      break;
  }
  // A time-out, curl's code 28, gives the timed_out text followed by " (código 28)"; a code
  // without a case above gets the general text and still shows its number.
  const std::string_view text = failure ? core::failure_text(*failure) : "Falha na conexão";
  return std::string(text) + " (código " + std::to_string(static_cast<int>(code)) + ")";
}

// Coarser than transport_failure(): an unresolved host and a refused connection have different
// texts but are both `connection`, while a malformed URL or an oversized answer is `other`.
HttpFailure failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::timed_out;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return HttpFailure::secure_connection;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return HttpFailure::connection;
    default:
      return HttpFailure::other;
  }
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpClientOptions options) : options_(std::move(options)) {}

  core::Result<HttpAnswer> send(const HttpRequest& request) override {
    HttpFailure kind = HttpFailure::other;
    return send_telling(request, kind);
  }

  core::Result<HttpAnswer> send_telling(const HttpRequest& request, HttpFailure& kind) override {
    // Set before any return, so a request refused before the transfer never leaves the caller's
    // earlier value in place.
    kind = HttpFailure::other;
    if (auto checked = check_http_request(request); !checked) return core::fail(checked.error());
    EasyHandle easy;
    if (!easy.handle) return core::fail("não foi possível preparar a requisição");
    CURL* h = easy.handle;
    for (const auto& header : request.headers) {
      const std::string line = header.name + ": " + header.value;
      // curl copies the line, so the local string may go. On failure the old list is untouched and
      // still owned by `easy`, hence the separate variable.
      curl_slist* grown = curl().curl_slist_append(easy.headers, line.c_str());
      if (!grown) return core::fail("não foi possível preparar a requisição");
      easy.headers = grown;
    }
    HttpAnswer answer;
    curl().curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Another scheme fails with CURLE_UNSUPPORTED_PROTOCOL. Redirects are not followed, curl's
    // default, so a 302 comes back as the answer.
    curl().curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // Keeps curl from using signals for time-outs, which would disturb a program with several
    // threads.
    curl().curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // curl_easy_setopt is variadic and converts nothing, so numeric options need the exact type
    // curl reads, here long.
    curl().curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl().curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    // This is the lowest version accepted; newer ones can still be negotiated.
    curl().curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl().curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // The given file replaces the system's store: clearing CURLOPT_CAPATH as well keeps a default
    // certificate folder from being accepted beside it.
    if (options_.trusted_ca_file) {
      curl().curl_easy_setopt(h, CURLOPT_CAINFO, options_.trusted_ca_file->c_str());
      curl().curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl().curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    curl().curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
    curl().curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
    if (request.method == "POST") {
      curl().curl_easy_setopt(h, CURLOPT_POST, 1L);
      // With the size given, a body containing zero bytes goes out whole instead of being measured
      // as a C string. curl does not copy the body, so `request` must stay unchanged until
      // curl_easy_perform returns.
      curl().curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl().curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    // Blocks until the transfer ends. An HTTP error such as 404 is still CURLE_OK and reaches the
    // caller as an answer with that status.
    const CURLcode code = curl().curl_easy_perform(h);
    // The failure's kind (time-out, TLS, resolution), never the request's headers or body.
    if (code != CURLE_OK) {
      kind = failure_kind(code);
      return core::fail(transport_failure(code));
    }
    curl().curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
  }

 private:
  // Not changed by a send; each request has its own handle, so no connection is carried from one
  // to the next.
  HttpClientOptions options_;
};

}  // namespace

core::Result<std::shared_ptr<HttpClient>> make_http_client(const HttpClientOptions& options) {
  // This check is what lets curl() dereference its pointer without testing it.
  if (!curl_ready()) return core::fail("libcurl indisponível");
  return std::shared_ptr<HttpClient>(std::make_shared<CurlClient>(options));
}

}  // namespace ondra::platform
