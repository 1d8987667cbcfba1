// The system's HTTPS client on what it must refuse or report without reaching any server:
// nothing here leaves the machine.

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <winsock2.h>
#endif

#include "platform/http.hpp"

namespace ondra::platform {
namespace {

constexpr std::string_view kToken = "segredo-que-nunca-aparece";

// Nothing here waits for a limit: they are long enough that a busy machine never reaches
// them before the refusal or the closed port answers.
std::shared_ptr<HttpClient> client() {
  HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(30);
  options.total_timeout = std::chrono::seconds(60);
  auto made = make_http_client(options);
  EXPECT_TRUE(made) << (made ? "" : made.error());
  return made ? *made : nullptr;
}

// Port 9 (discard) on this machine's loopback, where nothing listens.
HttpRequest request_to_closed_port() {
  return {"GET", "https://127.0.0.1:9/api", {{"Authorization", "Bearer " + std::string(kToken)}}, ""};
}

TEST(HttpClient, AHeaderThatCouldSplitTheRequestIsNeverSent) {
  auto http = client();
  ASSERT_TRUE(http);
  const std::vector<HttpHeader> refused = {
      {"Authorization", "Bearer abc\r\nX-Injected: 1"},
      {"Authorization", "Bearer abc\nX-Injected: 1"},
      {"Authorization", std::string("Bearer abc\0def", 14)},
      {"X-Name\r\nX-Injected", "1"},
      {std::string("X-Na\0me", 7), "1"},
      {"X-Name: X-Injected", "1"},
  };
  for (const auto& header : refused) {
    HttpRequest request = request_to_closed_port();
    request.headers.push_back(header);
    auto sent = http->send(request);
    ASSERT_FALSE(sent) << header.name;
    EXPECT_EQ(sent.error(), "cabeçalho inválido") << header.name;
  }
}

TEST(HttpClient, RefusesOtherMethodsAndPlainHttp) {
  auto http = client();
  ASSERT_TRUE(http);
  HttpRequest request = request_to_closed_port();
  request.method = "DELETE";
  auto sent = http->send(request);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "método não suportado");
  request = request_to_closed_port();
  request.url = "http://127.0.0.1:9/api";
  EXPECT_FALSE(http->send(request));
}

TEST(HttpClient, AFailedConnectionIsReportedWithoutTheRequestsHeadersOrBody) {
  auto http = client();
  ASSERT_TRUE(http);
  HttpRequest request = request_to_closed_port();
  request.method = "POST";
  request.body = "{\"key\": \"corpo-que-nunca-aparece\"}";
  auto sent = http->send(request);
  ASSERT_FALSE(sent);
  EXPECT_FALSE(sent.error().empty());
#ifndef _WIN32
  EXPECT_EQ(sent.error(), "Conexão recusada (código 7)");
#endif
  EXPECT_EQ(sent.error().find(kToken), std::string::npos) << sent.error();
  EXPECT_EQ(sent.error().find("corpo-que-nunca-aparece"), std::string::npos) << sent.error();
}

#ifdef _WIN32
// A server on this machine that takes the connection and never answers: the request ends
// within its time limit rather than at WinHTTP's own limits (90 s for the answer's headers).
TEST(HttpClient, TheWindowsClientGivesUpOnAServerThatNeverAnswers) {
  WSADATA winsock;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &winsock), 0);
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int size = sizeof(address);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);

  HttpClientOptions options;
  options.connect_timeout = std::chrono::milliseconds(1000);
  options.total_timeout = std::chrono::milliseconds(300);
  auto made = make_http_client(options);
  ASSERT_TRUE(made) << made.error();
  const std::string url = "https://127.0.0.1:" + std::to_string(::ntohs(address.sin_port)) + "/api";
  auto sent = (*made)->send({"GET", url, {}, ""});
  ::closesocket(listener);
  ::WSACleanup();
  // Which step's limit ends it (the handshake's, here) decides the words; ending is the point.
  EXPECT_FALSE(sent);
}

TEST(HttpClient, TheWindowsClientRefusesACertificateAuthorityOfItsOwn) {
  HttpClientOptions options;
  options.trusted_ca_file = "C:\\ca.pem";
  auto made = make_http_client(options);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "o cliente HTTPS do Windows confia apenas no repositório do sistema");
}
#endif

}  // namespace
}  // namespace ondra::platform
