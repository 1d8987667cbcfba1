// The deletion routine. Where a path starts for it, on either system; and on Linux the routine
// against real trees in a temporary folder. Every such run happens in a child process: it
// drops to an ordinary user when the tests run as root (so permissions mean what they mean
// for a user), has mount namespaces of its own, and holds the descriptors the test opened.
// The child hashes the whole tree before and after and reports what changed.

#include "platform/tree_removal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "platform/directory_listing.hpp"
#include "tree_hash.hpp"
#endif

namespace ondra::platform {
namespace {

// One path to split. An expected value of nullopt means the path must be refused, not split some
// other way.
struct TargetCase {
  std::string_view anchor;  // empty: from the root
  std::string_view path;
  std::optional<RemovalTarget> expected;
};

void expect_targets(const std::vector<TargetCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.anchor) + " | " + std::string(c.path));
    const auto got = c.anchor.empty() ? removal_target_from_root(c.path) : removal_target_below(c.anchor, c.path);
    // Ends the whole table at the first case that is accepted or refused wrongly, and so guards
    // the reads of both optionals below.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->anchor, c.expected->anchor);
    EXPECT_EQ(got->levels, c.expected->levels);
  }
}

TEST(RemovalTarget, PathsSplitIntoAnchorAndLevels) {
  using Levels = std::vector<std::string>;
#ifdef _WIN32
  expect_targets({
      {"", R"(C:\Users\u\AppData\Local)", RemovalTarget{R"(C:\)", Levels{"Users", "u", "AppData", "Local"}}},
      {"", "d:/Jogos//Acme/", RemovalTarget{R"(d:\)", Levels{"Jogos", "Acme"}}},
      {"", R"(C:\)", RemovalTarget{R"(C:\)", Levels{}}},
      {"", R"(\\?\C:\Program Files\Acme)", RemovalTarget{R"(\\?\C:\)", Levels{"Program Files", "Acme"}}},
      {"", R"(\\server\share\Acme)", RemovalTarget{R"(\\server\share\)", Levels{"Acme"}}},
      {"", "C:", std::nullopt},
      {"", R"(Users\u)", std::nullopt},
      {"", R"(C:\Program Files\Tool\..\..\Users\u)", std::nullopt},
      {"", R"(C:\Users\.\u)", std::nullopt},
      {R"(C:\Users\u)", R"(C:\Users\u\AppData\Roaming\Acme)",
       RemovalTarget{R"(C:\Users\u)", Levels{"AppData", "Roaming", "Acme"}}},
      {R"(C:\)", R"(C:\Temp)", RemovalTarget{R"(C:\)", Levels{"Temp"}}},
      {R"(C:\Users\u\)", R"(C:\Users\u)", RemovalTarget{R"(C:\Users\u\)", Levels{}}},
      {R"(C:\Users\u)", R"(C:\Users\user\x)", std::nullopt},
      {R"(C:\Users\u)", R"(C:\Users\u\..\v)", std::nullopt},
  });
#else
  // Being below an anchor is decided by whole names: "/home/user/x" begins with the text "/home/u"
  // but is not below it. Dots are refused rather than resolved, and a path equal to its anchor
  // gives no levels, with the anchor's trailing slash kept as it was given.
  expect_targets({
      {"", "/home/u/.cache/thumbnails", RemovalTarget{"/", Levels{"home", "u", ".cache", "thumbnails"}}},
      {"", "//home//u/", RemovalTarget{"/", Levels{"home", "u"}}},
      {"", "/", RemovalTarget{"/", Levels{}}},
      {"", "", std::nullopt},
      {"", "home/u", std::nullopt},
      {"", "/home/u/../v", std::nullopt},
      {"", "/home/./u", std::nullopt},
      {"/home/u", "/home/u/.cache/x", RemovalTarget{"/home/u", Levels{".cache", "x"}}},
      {"/home/u/", "/home/u", RemovalTarget{"/home/u/", Levels{}}},
      {"/", "/etc", RemovalTarget{"/", Levels{"etc"}}},
      {"/home/u", "/home/user/x", std::nullopt},
      {"/home/u", "/home/u/../v", std::nullopt},
      {"/home/u", "/other", std::nullopt},
      {"/home/u", "", std::nullopt},
  });
#endif
}

TEST(FilesHeldOpen, ContainsFindsOnlyListedIdentities) {
  // The refused pairs {1, 3} and {2, 5} join a listed device with an index listed under the other
  // device, so a match on one half is not enough.
  const FilesHeldOpen held{{{1, 5}, {1, 9}, {2, 3}}};
  EXPECT_TRUE(held.contains({1, 9}));
  EXPECT_TRUE(held.contains({2, 3}));
  EXPECT_FALSE(held.contains({1, 3}));
  EXPECT_FALSE(held.contains({2, 5}));
  EXPECT_FALSE(FilesHeldOpen{}.contains({0, 0}));
}

}  // namespace
}  // namespace ondra::platform

#ifndef _WIN32
namespace ondra::platform {
namespace {

namespace fs = std::filesystem;
using test_support::changed_entries;
using test_support::only_below;
using test_support::tree_state;

// Exit status by which a child says that it could not get a mount namespace. It differs from the
// failure statuses 3 to 7, so the parent can skip the test instead of failing it.
constexpr int kSkipStatus = 77;
// Serves as both the user and the group number when a child gives up root.
constexpr uid_t kOrdinaryUser = 65534;

// These words travel from the child to the parent and are compared with the expected text in the
// tests, so a word changed here must change there too.
std::string reason_name(StayReason reason) {
  switch (reason) {
    case StayReason::unreadable:
      return "unreadable";
    case StayReason::link:
      return "link";
    case StayReason::mount_point:
      return "mount_point";
    case StayReason::changed:
      return "changed";
    case StayReason::in_use:
      return "in_use";
    case StayReason::refused:
      return "refused";
    case StayReason::out_of_time:
      return "out_of_time";
  }
  return "?";
}

// Turns {"sub", "b.txt"} into "sub/b.txt"; no names give an empty text, which stands for the
// target itself.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : "/") + name;
  return text;
}

// Creates the missing parent folders first, and replaces the content of a file that already
// exists.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// What a child run reports: the tally and the entries of the tree that changed.
struct Outcome {
  // Stays -1 when the pipe could not be made and no child ran, so a test that asserts status 0
  // fails instead of reading zeros as a result.
  int status = -1;
  std::uint64_t files = 0, bytes = 0, folders = 0, skipped = 0;
  bool found = false;
  std::string stay;   // reason name, or empty
  std::string where;  // the stay's relative names joined by "/"
  std::set<std::string> changed;
  std::string extra;  // free text a test body adds
};

// Writes the three leading lines that parse reads back by position: five numbers, the reason or
// "-", and the path. With b.txt held open they are "2 10 1 2 1", "in_use" and "sub/b.txt".
// Anything a body adds has to follow these lines and begin with "changed " or "extra ".
std::string describe(const RemovalTally& tally) {
  std::ostringstream out;
  out << tally.files_removed << ' ' << tally.bytes_freed << ' ' << tally.folders_removed << ' ' << tally.skipped << ' '
      << tally.target_found << '\n'
      << (tally.first_stay ? reason_name(tally.first_stay->reason) : "-") << '\n'
      << (tally.first_stay ? joined(tally.first_stay->relative) : "") << '\n';
  return out.str();
}

Outcome parse(int status, const std::string& text) {
  Outcome outcome;
  outcome.status = status;
  std::istringstream in(text);
  in >> outcome.files >> outcome.bytes >> outcome.folders >> outcome.skipped >> outcome.found;
  std::string line;
  // The numbers leave their line's end unread; taking it here lets the next read get the reason
  // and not an empty text.
  std::getline(in, line);
  std::getline(in, outcome.stay);
  if (outcome.stay == "-") outcome.stay.clear();
  std::getline(in, outcome.where);
  // The offsets 8 and 6 are the lengths of the two prefixes. Extra pieces are joined with nothing
  // between them, so a body that sends several ends each with its own separator.
  while (std::getline(in, line)) {
    if (line.starts_with("changed ")) outcome.changed.insert(line.substr(8));
    if (line.starts_with("extra ")) outcome.extra += line.substr(6);
  }
  return outcome;
}

// Gives the whole tree to an ordinary user and becomes that user, when running as root.
bool become_ordinary_user(const fs::path& tree) {
  // Without root the process already has the rights of a user, and the files it made are its own.
  if (::geteuid() != 0) return true;
  std::error_code error;
  ::lchown(tree.c_str(), kOrdinaryUser, kOrdinaryUser);
  // The walk does not go through links to folders, and lchown changes a link itself and not the
  // folder it points to.
  for (auto it = fs::recursive_directory_iterator(tree, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    ::lchown(it->path().c_str(), kOrdinaryUser, kOrdinaryUser);
  // The groups go first, while the process is still root: after setuid it would no longer be
  // allowed to change them.
  if (::setgroups(0, nullptr) != 0 || ::setgid(kOrdinaryUser) != 0 || ::setuid(kOrdinaryUser) != 0) return false;
  // A change of user makes /proc/self root's; the files held open are read from there.
  return ::prctl(PR_SET_DUMPABLE, 1) == 0;
}

// Runs `body` in a child process and returns what it wrote, with its exit status.
Outcome run_in_child(const std::function<std::string()>& body) {
  // The body runs after the fork on a copy of the test's memory. What it changes there, a failed
  // EXPECT included, is lost to the parent, so its findings must be in the text it returns.
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    const std::string text = body();
    // A write to a pipe may take just part of the text, so the next one goes on from where it
    // stopped.
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t wrote = ::write(channel[1], text.data() + at, text.size() - at);
      if (wrote <= 0) ::_exit(3);
      at += static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[4096];
  // The end of the pipe can be seen here because the parent has closed its own writing end.
  // Reading comes before waiting: a child with a report larger than the pipe holds would otherwise
  // block in write while the parent waits for it.
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = -1;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gets 128 plus the signal's number, 137 for signal 9, so a crash is
  // never taken for exit status 0.
  return parse(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text);
}

// Emptying leaves the target folder in place and removing takes it too, which is why the standard
// tree gives 2 folders for one and 3 for the other. Checking reports the first unreadable place
// and deletes nothing.
enum class Call { empty, remove, check };

// A scene: the tree below `root`, the target in it and the options of the run.
struct Scene {
  fs::path root;
  RemovalTarget target;
  RemovalOptions options;
  Call call = Call::empty;
  // Makes the child read the list of files held open and hand it to the run. When false,
  // options.held_open is left as the scene has it.
  bool read_held_open = false;
  // Opened by the parent and inherited through the fork. run_scene closes them but does not empty
  // the list, so a scene that holds descriptors serves for one run.
  std::vector<int> descriptors;  // held by the child while it runs
};

// Runs the scene's call in a child as an ordinary user, hashing the tree around it.
Outcome run_scene(Scene& scene, const std::function<void(Scene&)>& in_child = {}) {
  // The order matters: in_child runs while the child may still be root, since mounting needs that;
  // then the user changes; then the first hash is taken, so neither step counts as a change made
  // by the deletion.
  Outcome outcome = run_in_child([&] {
    if (in_child) in_child(scene);
    if (!become_ordinary_user(scene.root)) ::_exit(4);
    const auto before = tree_state(scene.root);
    // The options keep a pointer to this list, so it must live until the call below has returned.
    // The pointer is set in the child's copy of the scene and the parent never sees it.
    FilesHeldOpen held;
    if (scene.read_held_open) {
      held = read_files_held_open();
      scene.options.held_open = &held;
    }
    std::string text;
    // A check yields no tally, so its stay is put in an empty one and travels in the same format
    // with counts of zero.
    if (scene.call == Call::check) {
      const auto stay = check_tree_readable(scene.target);
      RemovalTally tally;
      tally.first_stay = stay;
      text = describe(tally);
    } else {
      text = describe(scene.call == Call::empty ? empty_folder(scene.target, scene.options)
                                                : remove_folder(scene.target, scene.options));
    }
    for (const auto& path : changed_entries(before, tree_state(scene.root))) text += "changed " + path + "\n";
    return text;
  });
  // Closed after the child has ended. These are the parent's copies; the child's went with its
  // process.
  for (int fd : scene.descriptors) ::close(fd);
  return outcome;
}

// Gives a test a new temporary folder and removes it afterwards, also when the test has left
// folders without permissions or handed the tree to another user.
class TreeRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char name[] = "/tmp/ondra-tree-removal-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
  }
  void TearDown() override {
    // Give back every permission the tests took away, then remove the tree.
    std::error_code error;
    ::chmod(root_.c_str(), 0700);
    // A folder is visited before the walk steps into it, so its permissions are back in time; one
    // of mode 0 would otherwise end the walk with an error. Links are left out because chmod would
    // act on what they point to.
    for (auto it = fs::recursive_directory_iterator(root_, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
      if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0700);
    fs::remove_all(root_, error);
  }

  // target/ holds three files and two folders (15 bytes); outside/ has the same names.
  Scene standard_scene() {
    // The bytes are 3 + 5 + 7. As outside/ has the same names, a deletion that wrongly went
    // through a link would find entries to delete there, and the hashes would show it.
    for (const fs::path& base : {root_ / "target", root_ / "outside"}) {
      write_file(base / "a.txt", "aaa");
      write_file(base / "sub" / "b.txt", "bbbbb");
      write_file(base / "sub" / "deeper" / "c.txt", "ccccccc");
    }
    Scene scene;
    scene.root = root_;
    scene.target = RemovalTarget{root_.string(), {"target"}};
    return scene;
  }

  fs::path root_;
};

// What the tally must say. The path is relative to the target, and a final "*" asks for a match of
// the part before it only.
struct Expected {
  std::uint64_t files, bytes, folders, skipped;
  std::string stay;
  std::string where;
};

// One row of the table: arrange changes the standard scene in the parent before the child starts,
// and the rest is compared with the child's report.
struct DeletionCase {
  const char* name;
  std::function<void(Scene&)> arrange;
  Expected expected;
  // The entries that may change, and those of them that must still be there unchanged.
  std::set<std::string> selected;
  std::set<std::string> unchanged_inside;
};

// Runs the rows one after another, each on a tree of its own, and checks both the tally and the
// hashes, so a wrong count and a wrong deletion are caught separately.
TEST_F(TreeRemovalTest, DeletionCasesChangeOnlyWhatWasSelected) {
  const std::set<std::string> inside = {"target/a.txt", "target/sub"};
  const std::vector<DeletionCase> cases = {
      {"plain tree emptied", [](Scene&) {}, {3, 15, 2, 0, "", ""}, inside, {}},
      {"whole folder removed", [](Scene& s) { s.call = Call::remove; }, {3, 15, 3, 0, "", ""}, {"target"}, {}},
      {"link kept",
       [](Scene& s) { fs::create_directory_symlink(s.root / "outside", s.root / "target" / "link"); },
       {3, 15, 2, 1, "link", "link"},
       {"target/a.txt", "target/sub", "target/link"},
       {"target/link"}},
      {"link removed as itself",
       [](Scene& s) {
         // A link removed as itself counts as one file of 0 bytes: 3 + 1 files, still 15 bytes,
         // and outside/ stays as it was.
         fs::create_directory_symlink(s.root / "outside", s.root / "target" / "link");
         s.options.links = LinkRule::remove_itself;
       },
       {4, 15, 2, 0, "", ""},
       {"target/a.txt", "target/sub", "target/link"},
       {}},
      {"folder swapped for a link before it is entered",
       [](Scene& s) {
         const fs::path root = s.root;
         s.options.after_listing = [root](const std::vector<std::string>& relative) {
           // The empty path is the target's own listing. The swap comes after sub was seen as a
           // folder and before it is entered, so just a.txt goes, 1 file of 3 bytes, and neither
           // the moved folder nor the link's target is touched.
           if (!relative.empty()) return;
           fs::rename(root / "target" / "sub", root / "target" / "sub.moved");
           fs::create_directory_symlink(root / "outside" / "sub", root / "target" / "sub");
         };
       },
       {1, 3, 0, 1, "changed", "sub"},
       {"target/a.txt", "target/sub", "target/sub.moved"},
       {}},
      {"folder swapped for a link while it is emptied",
       [](Scene& s) {
         const fs::path root = s.root;
         s.options.after_listing = [root](const std::vector<std::string>& relative) {
           // Here sub itself has been listed when its name is swapped. Its contents still go from
           // the moved folder, 3 files and deeper, but the name sub now belongs to a link, so that
           // entry is left and counted as skipped.
           if (relative != std::vector<std::string>{"sub"}) return;
           fs::rename(root / "target" / "sub", root / "target" / "sub.moved");
           fs::create_directory_symlink(root / "outside" / "sub", root / "target" / "sub");
         };
       },
       {3, 15, 1, 1, "changed", "sub"},
       {"target/a.txt", "target/sub", "target/sub.moved"},
       {}},
      {"level replaced by a link",
       [](Scene& s) {
         fs::create_directory_symlink(s.root / "outside", s.root / "level");
         // The link is a level above the target, not the target itself. The run stops there with
         // an empty path, and sub inside outside/ must not be reached.
         s.target.levels = {"level", "sub"};
       },
       {0, 0, 0, 1, "link", ""},
       {},
       {}},
      {"file held open",
       [](Scene& s) {
         s.read_held_open = true;
         // Leaves a.txt and c.txt to go, 3 + 7 bytes, and the folder deeper. The 2 skipped are
         // b.txt and sub, which cannot go while b.txt is in it.
         s.descriptors.push_back(::open((s.root / "target" / "sub" / "b.txt").c_str(), O_RDONLY | O_CLOEXEC));
       },
       {2, 10, 1, 2, "in_use", "sub/b.txt"},
       {"target/a.txt", "target/sub"},
       {"target/sub/b.txt"}},
      {"socket bound in the tree",
       [](Scene& s) {
         // read_held_open stays false in this row, so the socket has to be recognised as in use
         // without the list of files held open.
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = (s.root / "target" / "sock").string();
         // Copies one byte less than the field holds; the structure was zeroed, so the path always
         // ends in a zero.
         std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
         ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
         ::listen(fd, 1);
         s.descriptors.push_back(fd);
       },
       {3, 15, 2, 1, "in_use", "sock"},
       {"target/a.txt", "target/sub", "target/sock"},
       {"target/sock"}},
      {"read-only file and unwritable folder",
       [](Scene& s) {
         ::chmod((s.root / "target" / "a.txt").c_str(), 0444);
         ::chmod((s.root / "target" / "sub" / "deeper").c_str(), 0555);
         ::chmod((s.root / "target" / "sub").c_str(), 0555);
       },
       {3, 15, 2, 0, "", ""},
       inside,
       {}},
      {"unreadable folder",
       [](Scene& s) { ::chmod((s.root / "target" / "sub" / "deeper").c_str(), 0); },
       {2, 8, 0, 2, "unreadable", "sub/deeper"},
       inside,
       {"target/sub/deeper"}},
      {"deadline",
       [](Scene& s) {
         // One chain, so the place where the run stops does not hang on the listing order.
         fs::remove(s.root / "target" / "a.txt");
         fs::remove(s.root / "target" / "sub" / "b.txt");
         // As long as c.txt, so the row's 1 file and 7 bytes hold whichever of the two is listed
         // first. The expected path ends in "*" for the same reason.
         write_file(s.root / "target" / "sub" / "deeper" / "d.txt", "ddddddd");
         auto asked = std::make_shared<int>(0);
         // Answers no three times and yes from the fourth question on. The counter is shared, so
         // copies of this function go on with the same count. The 3 skipped are the other file,
         // deeper and sub.
         s.options.out_of_time = [asked] { return ++*asked > 3; };
       },
       {1, 7, 0, 3, "out_of_time", "sub/deeper/*"},
       inside,
       {}},
      {"missing target",
       [](Scene& s) {
         // A target that does not exist is no failure: nothing is counted and no stay is reported.
         s.target.levels = {"target", "nothing"};
       },
       {0, 0, 0, 0, "", ""},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture prepares one folder per test, not per row, so the loop renews it itself; a row
    // would otherwise meet what the one before it left.
    TearDown();
    SetUp();
    Scene scene = standard_scene();
    c.arrange(scene);
    const Outcome outcome = run_scene(scene);
    // Comes before the counts because a child that ended early sends no report, and its zeros
    // could match a row that expects nothing to happen.
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.files, c.expected.files);
    EXPECT_EQ(outcome.bytes, c.expected.bytes);
    EXPECT_EQ(outcome.folders, c.expected.folders);
    EXPECT_EQ(outcome.skipped, c.expected.skipped);
    EXPECT_EQ(outcome.stay, c.expected.stay);
    if (c.expected.where.ends_with('*'))
      EXPECT_TRUE(outcome.where.starts_with(c.expected.where.substr(0, c.expected.where.size() - 1))) << outcome.where;
    else
      EXPECT_EQ(outcome.where, c.expected.where);
    EXPECT_TRUE(only_below(outcome.changed, c.selected)) << "changed: " << ::testing::PrintToString(outcome.changed);
    // Looks up the exact path of an entry that had to stay, which the check above would let change
    // because it lies in the selection.
    for (const auto& kept : c.unchanged_inside) EXPECT_FALSE(outcome.changed.contains(kept)) << kept;
  }
}

// Three runs on one tree, each in a new child with its own first hash, so the file removed by the
// first run does not show as a change in the next.
TEST_F(TreeRemovalTest, TargetThatIsAFileOrALink) {
  write_file(root_ / "outside" / "keep.txt", "keep");
  write_file(root_ / "file.txt", "12345");
  fs::create_directory_symlink(root_ / "outside", root_ / "link");
  Scene scene;
  scene.root = root_;
  scene.call = Call::remove;
  scene.target = RemovalTarget{root_.string(), {"file.txt"}};
  Outcome file = run_scene(scene);
  EXPECT_EQ(file.files, 1u);
  EXPECT_EQ(file.bytes, 5u);
  EXPECT_EQ(file.changed, std::set<std::string>{"file.txt"});

  scene.target.levels = {"link"};
  Outcome kept = run_scene(scene);
  EXPECT_EQ(kept.skipped, 1u);
  EXPECT_EQ(kept.stay, "link");
  EXPECT_TRUE(kept.changed.empty());

  // The same link again, now with the rule that lets it go; keep.txt behind it must not appear
  // among the changes.
  scene.options.links = LinkRule::remove_itself;
  Outcome removed = run_scene(scene);
  EXPECT_EQ(removed.files, 1u);
  EXPECT_EQ(removed.changed, std::set<std::string>{"link"});
}

TEST_F(TreeRemovalTest, EachTopEntryIsReportedWithWhetherItWentWhole) {
  standard_scene();
  ::chmod((root_ / "target" / "sub" / "deeper").c_str(), 0);
  // The hook fills a set in the child's memory, so the set has to be turned into text there before
  // the child ends.
  const Outcome outcome = run_in_child([this] {
    if (!become_ordinary_user(root_)) ::_exit(4);
    // A set, so the order in which the folder is listed does not alter the text compared below.
    std::set<std::string> seen;
    RemovalOptions options;
    options.after_top_entry = [&](std::string_view name, bool whole) {
      seen.insert(std::string(name) + (whole ? "+" : "-"));
    };
    std::string text = describe(empty_folder(RemovalTarget{root_.string(), {"target"}}, options));
    for (const auto& entry : seen) text += "extra " + entry + ";\n";
    return text;
  });
  // sub is marked "-" because deeper could not be read and so keeps sub in place.
  EXPECT_EQ(outcome.extra, "a.txt+;sub-;");
}

TEST_F(TreeRemovalTest, UnreadableFolderIsFoundBeforeAnythingGoes) {
  Scene scene = standard_scene();
  scene.call = Call::check;
  // The same check on a readable tree first, so the stay found below can come only from the
  // permissions taken away in between.
  EXPECT_EQ(run_scene(scene).stay, "");
  ::chmod((root_ / "target" / "sub" / "deeper").c_str(), 0);
  const Outcome outcome = run_scene(scene);
  EXPECT_EQ(outcome.stay, "unreadable");
  EXPECT_EQ(outcome.where, "sub/deeper");
  EXPECT_TRUE(outcome.changed.empty());
}

// Builds deep/ with 1200 folders nested in it and a file of one byte beside each, then removes it
// in a child with a low limit on descriptors.
TEST_F(TreeRemovalTest, DeepTreeIsRemovedWithoutRunningOutOfStackOrDescriptors) {
  constexpr int kDepth = 1200;
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::mkdirat(fd, "deep", 0700), 0);
  int level = ::openat(fd, "deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(fd);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(::mkdirat(level, "d", 0700), 0);
    const int file = ::openat(level, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::write(file, "x", 1), 1);
    ::close(file);
    // Opens the next level from the current one and then closes the current one, so building the
    // chain needs few descriptors however deep it goes.
    const int next = ::openat(level, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(level);
    level = next;
  }
  ::close(level);
  Scene scene;
  scene.root = root_;
  scene.call = Call::remove;
  scene.target = RemovalTarget{root_.string(), {"deep"}};
  // Goes round run_scene, so no hashing of the tree runs under the low limit. The limit is set in
  // the child and leaves the parent's own as it was.
  const Outcome outcome = run_in_child([&] {
    if (!become_ordinary_user(root_)) ::_exit(4);
    // Fewer descriptors than levels: the walk must not keep one open per level.
    const rlimit limit{256, 256};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    return describe(remove_folder(scene.target, scene.options));
  });
  ASSERT_EQ(outcome.status, 0);
  // The 1200 nested folders and deep itself, 1201.
  EXPECT_EQ(outcome.folders, kDepth + 1u);
  EXPECT_EQ(outcome.files, static_cast<std::uint64_t>(kDepth));
  EXPECT_EQ(outcome.skipped, 0u);
  EXPECT_FALSE(fs::exists(root_ / "deep"));
}

// Mounts inside the tree, in a mount namespace of the child's own.
bool enter_private_mounts() {
  // Fails for a process without the privilege, which callers turn into kSkipStatus.
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // A new namespace can start with mounts that still share their changes with the old one. Making
  // them private, from the root down, keeps the test's mounts from appearing on the rest of the
  // machine; they go away with the child.
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

TEST_F(TreeRemovalTest, MountPointsAreNeverEnteredNorRemoved) {
  Scene scene = standard_scene();
  fs::create_directories(root_ / "target" / "tmp");
  fs::create_directories(root_ / "target" / "sub" / "bound");
  write_file(root_ / "shared" / "document.txt", "the user's own");
  const Outcome outcome = run_scene(scene, [this](Scene&) {
    if (!enter_private_mounts()) ::_exit(kSkipStatus);
    if (::mount("none", (root_ / "target" / "tmp").c_str(), "tmpfs", 0, "mode=0777") != 0) ::_exit(5);
    write_file(root_ / "target" / "tmp" / "in-tmpfs.txt", "tmpfs");
    // The bound folder is on the same file system as the tree, so its device number is the same
    // and cannot give the mount away; the tmpfs above covers the case where it differs.
    if (::mount((root_ / "shared").c_str(), (root_ / "target" / "sub" / "bound").c_str(), nullptr, MS_BIND, nullptr) !=
        0)
      ::_exit(6);
  });
  // Has to come before the assertion on the status, which would turn the skip into a failure.
  if (outcome.status == kSkipStatus) GTEST_SKIP() << "mount namespaces are refused here (unshare: EPERM)";
  ASSERT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.files, 3u);
  EXPECT_EQ(outcome.folders, 1u);  // sub/deeper; sub stays around the bind mount
  EXPECT_EQ(outcome.skipped, 3u);  // tmp, sub/bound and sub
  // The path is not compared: there are two mount points, and which is met first depends on the
  // listing order.
  EXPECT_EQ(outcome.stay, "mount_point");
  // The mounted contents are whole; only the ordinary entries went.
  EXPECT_EQ(outcome.changed, (std::set<std::string>{"target/a.txt", "target/sub/b.txt", "target/sub/deeper",
                                                    "target/sub/deeper/c.txt"}));
}

TEST_F(TreeRemovalTest, TargetBelowAMountIsNotReached) {
  Scene scene = standard_scene();
  write_file(root_ / "shared" / "target" / "document.txt", "the user's own");
  fs::create_directories(root_ / "mounted");
  // The mount is at the level above the target, so the run must stop on the way and leave
  // document.txt, which is visible through it, alone.
  scene.target = RemovalTarget{root_.string(), {"mounted", "target"}};
  const Outcome outcome = run_scene(scene, [this](Scene&) {
    if (!enter_private_mounts()) ::_exit(kSkipStatus);
    if (::mount((root_ / "shared").c_str(), (root_ / "mounted").c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(6);
  });
  if (outcome.status == kSkipStatus) GTEST_SKIP() << "mount namespaces are refused here (unshare: EPERM)";
  ASSERT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.stay, "mount_point");
  EXPECT_EQ(outcome.skipped, 1u);
  EXPECT_TRUE(outcome.changed.empty());
}

TEST_F(TreeRemovalTest, BindMountIsListedAsAMountPoint) {
  fs::create_directories(root_ / "scan" / "plain");
  fs::create_directories(root_ / "scan" / "bound");
  write_file(root_ / "shared" / "document.txt", "x");
  const Outcome outcome = run_in_child([this] {
    if (!enter_private_mounts()) ::_exit(kSkipStatus);
    if (::mount((root_ / "shared").c_str(), (root_ / "scan" / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
      ::_exit(6);
    std::vector<DirectoryEntry> entries;
    if (!system_directory_reader().list_directory((root_ / "scan").string(), entries, ListingBudget::whole()))
      ::_exit(7);
    // An empty tally supplies the leading lines that parse expects before the extra ones.
    std::string text = describe(RemovalTally{});
    for (const auto& entry : entries)
      text += "extra " + entry.name + (entry.metadata.is_name_surrogate() ? "=surrogate" : "=folder") +
              (entry.metadata.reparse_tag == kReparseTagMountPoint ? ",mount" : "") + ";\n";
    return text;
  });
  if (outcome.status == kSkipStatus) GTEST_SKIP() << "mount namespaces are refused here (unshare: EPERM)";
  ASSERT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.extra.find("bound=surrogate,mount;"), std::string::npos) << outcome.extra;
  // The semicolon right after "folder" shows that the plain folder did not get the mount mark
  // either.
  EXPECT_NE(outcome.extra.find("plain=folder;"), std::string::npos) << outcome.extra;
}

TEST(FilesHeldOpen, IncludesThisProcessesOwnFiles) {
  char name[] = "/tmp/ondra-held-XXXXXX";
  // The descriptor stays open while the list is read, which is what puts this file on it.
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fd, &info), 0);
  const FilesHeldOpen held = read_files_held_open();
  EXPECT_TRUE(held.contains({static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)}));
  // The order is by device first and then by index; with the check for equal neighbours below, an
  // identity can stand in the list just once, however many descriptors refer to it.
  EXPECT_TRUE(std::is_sorted(held.sorted.begin(), held.sorted.end(), [](const auto& a, const auto& b) {
    return std::tie(a.device, a.index) < std::tie(b.device, b.index);
  }));
  EXPECT_EQ(std::adjacent_find(held.sorted.begin(), held.sorted.end()), held.sorted.end());
  ::close(fd);
  ::unlink(name);
}

}  // namespace
}  // namespace ondra::platform
#endif
