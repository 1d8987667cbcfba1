#pragma once
// ondra-cli as a child of the test, spoken to one request at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/json.hpp"

extern char** environ;

namespace ondra::uninstall::testing {

using ondra::core::Json;

// ondra-cli as a child, asked one request at a time.
class Cli {
 public:
  explicit Cli(const std::vector<std::string>& extra_env) {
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
    const std::string line = Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump() + "\n";
    EXPECT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end == std::string::npos) {
        char chunk[65536];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) return Json{{"ok", false}, {"value", "host ended"}};
        buffer_.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      Json reply = Json::parse(buffer_.substr(0, end));
      buffer_.erase(0, end + 1);
      if (reply.contains("id") && reply["id"] == id) return reply;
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
