#pragma once
// ondra-cli as a child of the test, spoken to one request at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

extern char** environ;

namespace ondra::uninstall::testing {

using ondra::core::Json;

// ondra-cli as a child, asked one request at a time, or sent requests and read line by line
// as its reply stream is; its standard error goes to `error_file` when one is given.
class Cli {
 public:
  explicit Cli(const std::vector<std::string>& extra_env, const std::string& error_file = {}) {
    int to_child[2], from_child[2];
    EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    std::vector<std::string> env(extra_env);
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!error_file.empty()) ::dup2(::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      char* argv[] = {const_cast<char*>(ONDRA_CLI_PATH), nullptr};
      ::execve(ONDRA_CLI_PATH, argv, envp.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~Cli() {
    ::close(in_);
    ::close(out_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  Json call(const std::string& command, Json args = Json::object()) {
    const int id = ++last_id_;
    send(id, command, std::move(args));
    for (;;) {
      const auto reply_line = line(std::chrono::steady_clock::time_point::max());
      if (!reply_line) return Json{{"ok", false}, {"value", "host ended"}};
      Json reply = Json::parse(*reply_line);
      if (reply.contains("id") && reply["id"] == id) return reply;
    }
  }

  void send(int id, const std::string& command, Json args) {
    const std::string request = Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump() + "\n";
    EXPECT_EQ(::write(in_, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  }

  // The next whole line of the reply stream, or nothing once `until` has passed or the stream
  // ended.
  std::optional<std::string> line(std::chrono::steady_clock::time_point until) {
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string whole = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return whole;
      }
      if (until != std::chrono::steady_clock::time_point::max()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{out_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      }
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int last_id_ = 0;
  std::string buffer_;
};

}  // namespace ondra::uninstall::testing
