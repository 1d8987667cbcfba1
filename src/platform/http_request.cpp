/*
 * Checks a request's headers, then its method, failing at the first fault with a fixed text.
 */
#include "platform/http.hpp"

namespace ondra::platform {

namespace {

// Length 3 takes in the literal's closing NUL, so NUL bytes match too.
bool holds_line_break(const std::string& text) { return text.find_first_of("\r\n", 0, 3) != std::string::npos; }

}  // namespace

core::Status check_http_request(const HttpRequest& request) {
  for (const auto& header : request.headers)
    if (holds_line_break(header.name) || holds_line_break(header.value) || header.name.find(':') != std::string::npos)
      return core::fail("cabeçalho inválido");
  if (request.method != "GET" && request.method != "POST") return core::fail("método não suportado");
  return core::ok_status();
}

}  // namespace ondra::platform
