#include "shell/headless_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <streambuf>
#include <thread>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "shell/command_table.hpp"
#include "shell/data_folder.hpp"

namespace ondra::shell {
namespace {

using core::Json;

TEST(HeadlessHost, TakesTheCallingWindowFromEachLine) {
  const std::string refused = R"("ok":false,"value":"invalid request line: \"window\" is \"main\" or \"tray-flyout\"")";
  struct Case {
    std::string window;  // the line's "window" member, as written
    std::string reply;   // after the id
  } cases[] = {
      {R"(,"window":"tray-flyout")", R"("ok":true,"value":"tray-flyout")"},
      {"", R"("ok":true,"value":"main")"},
      {R"(,"window":5)", refused},
      {R"(,"window":"Main")", refused},
      {R"(,"window":null)", refused},
  };
  std::string lines;
  std::string expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = std::to_string(i + 1);
    lines += R"({"id":)" + id + R"(,"cmd":"get_current_window_label")" + cases[i].window + "}\n";
    expected += R"({"id":)" + id + "," + cases[i].reply + "}\n";
  }
  std::istringstream input(lines);
  std::ostringstream output;
  EXPECT_EQ(run_headless_host(input, output), 0);
  EXPECT_EQ(output.str(), expected);
}

// A request line is bounded before it is parsed: up to the cap it is read and answered, past
// it refused with the table's text, and the lines after it are answered as before.
TEST(HeadlessHost, RefusesALineLongerThanTheCapAndGoesOn) {
  const std::string head = R"({"id":1,"cmd":"get_current_window_label","args":{"pad":")";
  const std::string tail = R"("}})";
  const auto line_of = [&](std::size_t bytes) {
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
  };
  const std::string refused = R"({"id":null,"ok":false,"value":"invalid request: longer than 1048576 bytes"})";
  const std::string answered = R"({"id":1,"ok":true,"value":"main"})";
  const std::string next = R"({"id":2,"cmd":"get_current_window_label"})";
  struct Case {
    std::size_t bytes;
    const char* ending;
    bool taken;
  } cases[] = {
      {kMostRequestBytes - 1, "\n", true},   {kMostRequestBytes, "\n", true},
      {kMostRequestBytes + 1, "\n", false},  {kMostRequestBytes, "\r\n", false},  // the carriage return counts
      {12 * kMostRequestBytes, "\n", false}, {kMostRequestBytes + 1, "", false},  // the input's last line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
    const std::string after = *c.ending ? next + "\n" : std::string();
    std::istringstream input(line_of(c.bytes) + c.ending + after);
    std::ostringstream output;
    EXPECT_EQ(run_headless_host(input, output), 0);
    std::string expected = (c.taken ? answered : refused) + "\n";
    if (!after.empty())
      expected += R"({"id":2,"ok":true,"value":"main"})"
                  "\n";
    EXPECT_EQ(output.str(), expected);
  }
}

// Hands out its text one line per read, a little slower than a pipe would, so the host's
// reads and the task workers' replies overlap.
class TrickleInput : public std::streambuf {
 public:
  explicit TrickleInput(std::string text) : text_(std::move(text)) {}

 protected:
  int_type underflow() override {
    if (next_ >= text_.size()) return traits_type::eof();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    const std::size_t end = std::min(text_.size(), text_.find('\n', next_) + 1);
    char* begin = text_.data() + next_;
    setg(begin, begin, text_.data() + end);
    next_ = end;
    return traits_type::to_int_type(*begin);
  }

 private:
  std::string text_;
  std::size_t next_ = 0;
};

class HeadlessHostFiles : public testing::DataFolderTest {};

// Task replies come from worker threads while the host still reads. An input tied to the
// output (as standard input is to standard output) must not flush it behind the writer's
// back, and a second run must write to its own stream.
TEST_F(HeadlessHostFiles, AnswersEachOfManyConcurrentTasksExactlyOnce) {
  constexpr int kRequests = 300;
  std::string lines;
  for (int id = 0; id < kRequests; ++id) {
    lines += R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_performance_details"})" + "\n";
  }
  for (int run = 0; run < 2; ++run) {
    const auto path = root_ / ("replies-" + std::to_string(run) + ".txt");
    {
      std::ofstream output(path);
      TrickleInput source(lines);
      std::istream input(&source);
      input.tie(&output);
      ASSERT_EQ(run_headless_host(input, output), 0);
    }
    std::ifstream written(path);
    std::map<long long, int> answers;
    std::string line;
    int unreadable = 0;
    while (std::getline(written, line)) {
      const auto reply = core::parse_json(line);
      if (reply && reply->is_object() && (*reply)["id"].is_number_integer()) {
        ++answers[(*reply)["id"].get<long long>()];
      } else {
        ++unreadable;
      }
    }
    EXPECT_EQ(unreadable, 0) << "run " << run;
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kRequests)) << "run " << run;
    for (const auto& [id, count] : answers) EXPECT_EQ(count, 1) << "id " << id << ", run " << run;
  }
}

#ifndef _WIN32
// A tool still running when the input ends (a probe's, given up on) is ended with the host,
// whatever it started in its group too.
TEST_F(HeadlessHostFiles, EndsTheChildrenStillRunningWhenTheInputEnds) {
  const auto pid_file = root_ / "tool.pid";
  auto run = std::async(std::launch::async, [&] {
    return core::run_hidden_with_deadline(
        core::hidden_command("sh", {"-c", "echo $$ > '" + pid_file.string() + "'; exec sleep 120"}),
        std::chrono::seconds(180), std::chrono::milliseconds(10), core::kMessageOutputCap);
  });
  for (int tries = 0; tries < 6000 && !std::filesystem::exists(pid_file); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::istringstream input("");
  std::ostringstream output;
  EXPECT_EQ(run_headless_host(input, output), 0);
  auto out = run.get();  // answers at once: the tool was ended, not waited for
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->exit_code, std::nullopt);
}
#endif

}  // namespace
}  // namespace ondra::shell
