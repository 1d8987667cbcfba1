// The single-instance facility of this machine, against a temporary folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "platform/file_manager.hpp"
#include "platform/single_instance.hpp"
#include "shell/data_folder.hpp"
#include "test_environment.hpp"

namespace ondra::platform {
namespace {

class FacilitiesTest : public shell::testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  }

  // The running instance's socket, listening with a queue of one; -1 when it cannot be made.
  int listen_as_the_instance() const {
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (root_ / "Ondra_Test_Instance.sock").string();
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (listening < 0 || ::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 1) != 0)
      return -1;
    return listening;
  }
};

// Counts the show requests the running instance receives, on the guard's own thread.
struct ShowRequests {
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;

  std::function<void()> counter() {
    return [this] {
      std::lock_guard lock(mutex);
      ++count;
      arrived.notify_all();
    };
  }
  bool wait_for(int wanted) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return count >= wanted; });
  }
};

TEST_F(FacilitiesTest, ASecondGuardAsksTheFirstForItsWindow) {
  GuardOutcome first = single_instance_guard("Local\\Ondra_Test_Instance");
  ASSERT_TRUE(first.acquired());
  ShowRequests requests;
  first.guard->serve_show_requests(requests.counter());

  for (int start = 1; start <= 2; ++start) {
    GuardOutcome later = single_instance_guard("Local\\Ondra_Test_Instance");
    EXPECT_FALSE(later.acquired());
    EXPECT_TRUE(later.other_instance_exists);
    EXPECT_TRUE(requests.wait_for(start));
  }

  first.guard.reset();
  EXPECT_TRUE(single_instance_guard("Local\\Ondra_Test_Instance").acquired());
}

// A data folder too deep for a local socket's path, and no runtime folder: the socket lives in
// a short folder of the user's own, and a later start still reaches the instance.
TEST_F(FacilitiesTest, ADeepDataFolderStillLetsALaterStartReachTheInstance) {
  ::unsetenv("XDG_RUNTIME_DIR");
  const auto deep = root_ / std::string(120, 'd');
  ::setenv("LOCALAPPDATA", deep.c_str(), 1);
  GuardOutcome first = single_instance_guard("Local\\Ondra_Test_Instance");
  ASSERT_TRUE(first.acquired());
  EXPECT_EQ(first.guard->channel_problem(), "");
  ShowRequests requests;
  first.guard->serve_show_requests(requests.counter());
  GuardOutcome later = single_instance_guard("Local\\Ondra_Test_Instance");
  EXPECT_TRUE(later.handed_over()) << later.failure;
  EXPECT_TRUE(requests.wait_for(1));
  struct stat folder {};
  ASSERT_EQ(::lstat(("/tmp/ondra-" + std::to_string(::geteuid())).c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// An instance that holds the lock but whose channel is gone: a later start says why instead
// of ending as if it had handed over.
TEST_F(FacilitiesTest, ALaterStartThatCannotReachTheInstanceSaysWhy) {
  const int lock_fd = ::open((root_ / "Ondra_Test_Instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  GuardOutcome later = single_instance_guard("Local\\Ondra_Test_Instance");
  EXPECT_TRUE(later.other_instance_exists);
  EXPECT_FALSE(later.handed_over());
  EXPECT_NE(later.failure.find("o Ondra já está em execução, mas não recebeu o pedido"), std::string::npos)
      << later.failure;
  ::close(lock_fd);
}

// The instance takes the lock and then opens its socket: a later start that comes in between
// finds no socket yet and asks again until the instance listens.
TEST_F(FacilitiesTest, ALaterStartReachesAnInstanceThatOpensItsSocketLate) {
  const int lock_fd = ::open((root_ / "Ondra_Test_Instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  auto later = std::async(std::launch::async, [] { return single_instance_guard("Local\\Ondra_Test_Instance"); });
  const int listening = listen_as_the_instance();
  ASSERT_GE(listening, 0);
  const int peer = ::accept(listening, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  char request[8] = {};
  EXPECT_EQ(::recv(peer, request, 5, MSG_WAITALL), 5);
  EXPECT_STREQ(request, "show\n");
  GuardOutcome outcome = later.get();
  EXPECT_TRUE(outcome.handed_over()) << outcome.failure;
  ::close(peer);
  ::close(listening);
  ::close(lock_fd);
}

TEST_F(FacilitiesTest, LaterStartsEndPromptlyWhenTheInstanceIsNotAccepting) {
  // An instance that holds the lock and listens but never accepts (its loop is stuck): each
  // later start must still answer, long after the socket's queue is full.
  const int lock_fd = ::open((root_ / "Ondra_Test_Instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  const int listening = listen_as_the_instance();
  ASSERT_GE(listening, 0);

  auto later_starts = std::async(std::launch::async, [] {
    int answered = 0;
    for (int start = 0; start < 12; ++start)
      if (single_instance_guard("Local\\Ondra_Test_Instance").other_instance_exists) ++answered;
    return answered;
  });
  ASSERT_EQ(later_starts.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a later start hung";
  EXPECT_EQ(later_starts.get(), 12);
  ::close(listening);
  ::close(lock_fd);
}

TEST_F(FacilitiesTest, ARuntimeFolderOthersCanWriteIsNotTrusted) {
  const auto shared = root_ / "shared-runtime";
  std::filesystem::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  ::setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
  GuardOutcome outcome = single_instance_guard("Local\\Ondra_Test_Instance");
  ASSERT_TRUE(outcome.acquired());
  EXPECT_FALSE(std::filesystem::exists(shared / "Ondra_Test_Instance.lock"));
  // The private folder of the user's own instead, with a socket only the user can reach.
  struct stat folder {
  }, socket_file{};
  ASSERT_EQ(::stat(data_folder().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((data_folder() / "Ondra_Test_Instance.sock").c_str(), &socket_file), 0);
  EXPECT_EQ(socket_file.st_mode & 0077, 0u);
}

TEST_F(FacilitiesTest, TheSocketIsPrivateUnderAPermissiveUmask) {
  const mode_t previous = ::umask(0);
  GuardOutcome outcome = single_instance_guard("Local\\Ondra_Test_Instance");
  ::umask(previous);
  ASSERT_TRUE(outcome.acquired());
  struct stat socket_file {};
  ASSERT_EQ(::stat((root_ / "Ondra_Test_Instance.sock").c_str(), &socket_file), 0);
  EXPECT_EQ(socket_file.st_mode & 0077, 0u);
}

TEST_F(FacilitiesTest, AGuardThatCannotBeCreatedIsNotAnotherInstance) {
  ASSERT_TRUE(core::write_file(root_ / "blocked", "x").ok());
  // Neither the runtime folder nor the private fallback in the data folder can be made.
  ::setenv("XDG_RUNTIME_DIR", (root_ / "blocked").c_str(), 1);
  ::setenv("LOCALAPPDATA", (root_ / "blocked").c_str(), 1);
  GuardOutcome outcome = single_instance_guard("Local\\Ondra_Test_Instance");
  EXPECT_FALSE(outcome.acquired());
  EXPECT_FALSE(outcome.other_instance_exists);
}

// The start that cannot take the object tells the user why: which folder failed, and how.
TEST_F(FacilitiesTest, AGuardThatCannotBeCreatedSaysWhy) {
  const auto open_root = root_ / "open";
  std::filesystem::create_directories(open_root / "Ondra");
  ::chmod((open_root / "Ondra").c_str(), 0777);
  ASSERT_TRUE(core::write_file(root_ / "blocked", "x").ok());
  struct Case {
    const char* runtime;  // nullptr: unset
    std::filesystem::path local;
    std::vector<std::string> said;
  } cases[] = {
      {nullptr,
       open_root,
       {"a variável XDG_RUNTIME_DIR não está definida",
        "a pasta de dados \"" + (open_root / "Ondra").string() + "\": outros usuários podem gravar nela"}},
      {"/nonexistent-ondra-runtime",
       root_ / "blocked",
       {"a pasta de execução \"/nonexistent-ondra-runtime\" (XDG_RUNTIME_DIR): ",
        "a pasta de dados \"" + (root_ / "blocked" / "Ondra").string() + "\": "}},
  };
  for (const Case& c : cases) {
    if (c.runtime)
      ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("LOCALAPPDATA", c.local.c_str(), 1);
    GuardOutcome outcome = single_instance_guard("Local\\Ondra_Test_Instance");
    EXPECT_FALSE(outcome.acquired());
    EXPECT_FALSE(outcome.other_instance_exists);
    for (const std::string& piece : c.said)
      EXPECT_NE(outcome.failure.find(piece), std::string::npos) << outcome.failure;
  }
  EXPECT_FALSE(std::filesystem::exists(open_root / "Ondra" / "Ondra_Test_Instance.lock"));
}

// The file manager's tools as fakes on an otherwise empty search path; each writes its
// arguments, one a line, to a file named after it.
class FileManagerTest : public FacilitiesTest {
 protected:
  void SetUp() override {
    FacilitiesTest::SetUp();
    tools_ = root_ / "tools";
    std::filesystem::create_directories(tools_);
    path_.emplace("PATH", tools_.string());
    item_ = root_ / "pasta com espaço" / "relatório.txt";
    std::filesystem::create_directories(item_.parent_path());
    ASSERT_TRUE(core::write_file(item_, "x").ok());
  }
  void TearDown() override {
    path_.reset();
    FacilitiesTest::TearDown();
  }
  void tool(const std::string& name, int exit_code) {
    const auto file = tools_ / name;
    ASSERT_TRUE(core::write_file(file, "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s\\n' \"$@\" > '" +
                                           (root_ / (name + ".args")).string() + ".tmp'\nmv '" +
                                           (root_ / (name + ".args")).string() + ".tmp' '" +
                                           (root_ / (name + ".args")).string() + "'\nexit " +
                                           std::to_string(exit_code) + "\n")
                    .ok());
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
  // The arguments a tool was started with; a detached tool is waited for up to a minute.
  std::optional<std::string> arguments(const std::string& name) {
    for (int i = 0; i < 6000; ++i) {
      if (auto text = core::read_file(root_ / (name + ".args"))) return *text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  std::filesystem::path tools_;
  std::filesystem::path item_;
  std::optional<test_support::ScopedEnvironment> path_;
};

TEST_F(FileManagerTest, RevealingWithNoToolToStartFailsAsOpeningDoes) {
  const auto opened = open_item(item_.string());
  const auto revealed = reveal_item(item_.string());
  ASSERT_FALSE(opened.ok());
  ASSERT_FALSE(revealed.ok());
  EXPECT_EQ(revealed.error(), opened.error());

  tool("gdbus", 1);  // a bus without a file manager, and no handler to fall back on
  EXPECT_FALSE(reveal_item(item_.string()).ok());
}

TEST_F(FileManagerTest, RevealingAsksTheBusThenFallsBackToTheFolder) {
  tool("gdbus", 0);
  ASSERT_TRUE(reveal_item(item_.string()).ok());
  const auto asked = arguments("gdbus");
  ASSERT_TRUE(asked);
  EXPECT_NE(asked->find("org.freedesktop.FileManager1.ShowItems"), std::string::npos);
  EXPECT_NE(asked->find("['file://" + root_.string() + "/pasta%20com%20espa%C3%A7o/relat%C3%B3rio.txt']"),
            std::string::npos);

  tool("gdbus", 1);
  tool("xdg-open", 0);
  ASSERT_TRUE(reveal_item(item_.string()).ok());
  EXPECT_EQ(arguments("xdg-open"), item_.parent_path().string() + "\n");
}

}  // namespace
}  // namespace ondra::platform
