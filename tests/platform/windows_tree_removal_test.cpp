// The deletion routine against the real file system, in a temporary folder of the test's own:
// every case reads the whole tree before and after and checks that only the chosen items
// changed.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <utility>

#include "core/files.hpp"
#include "platform/process_id.hpp"
#include "platform/tree_removal.hpp"
#include "tree_hash.hpp"

namespace ondra::platform {
namespace {

namespace fs = std::filesystem;
using test_support::changed_entries;
using test_support::only_below;
using test_support::tree_state;

class WindowsTreeRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-tree-removal-" + std::to_string(current_process_id()));
    fs::remove_all(root_);
    write("alvo\\a.txt", "12345");
    write("alvo\\pasta\\b.txt", "xy");
    write("alvo\\pasta\\funda\\ação.txt", "abc");
    write("alvo\\somente leitura.txt", "ro");
    ASSERT_TRUE(::SetFileAttributesW(native("alvo\\somente leitura.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    write("fora\\guardado.txt", "do usuário");
  }
  void TearDown() override {
    remove_unix_links();
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root_, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
      ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(root_, error);
  }

  fs::path native(const std::string& relative) const { return root_ / core::path_from_utf8(relative); }
  void write(const std::string& relative, const std::string& text) const {
    fs::create_directories(native(relative).parent_path());
    std::ofstream(native(relative), std::ios::binary) << text;
  }
  RemovalTarget target(std::vector<std::string> levels) const { return {core::path_to_utf8(root_), std::move(levels)}; }

  // A junction to `to`, made as Windows makes one (FSCTL_SET_REPARSE_POINT with a mount-point
  // record), when this system can hold one.
  bool junction(const std::string& relative, const std::string& to) const {
    if (!::CreateDirectoryW(native(relative).c_str(), nullptr)) return false;
    const std::wstring substitute = L"\\??\\" + native(to).wstring();
    const std::wstring print = native(to).wstring();
    const std::size_t names = (substitute.size() + print.size() + 2) * sizeof(wchar_t);
    struct Header {
      DWORD tag;
      USHORT length;
      USHORT reserved;
      USHORT substitute_offset;
      USHORT substitute_length;
      USHORT print_offset;
      USHORT print_length;
    };
    std::vector<unsigned char> buffer(sizeof(Header) + names);
    Header header{IO_REPARSE_TAG_MOUNT_POINT,
                  static_cast<USHORT>(8 + names),
                  0,
                  0,
                  static_cast<USHORT>(substitute.size() * sizeof(wchar_t)),
                  static_cast<USHORT>((substitute.size() + 1) * sizeof(wchar_t)),
                  static_cast<USHORT>(print.size() * sizeof(wchar_t))};
    std::memcpy(buffer.data(), &header, sizeof header);
    std::memcpy(buffer.data() + sizeof header, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + sizeof header + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    HANDLE folder = ::CreateFileW(native(relative).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    DWORD returned = 0;
    constexpr DWORD kSetReparsePoint = 0x000900A4;  // FSCTL_SET_REPARSE_POINT
    const bool made = ::DeviceIoControl(folder, kSetReparsePoint, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        nullptr, 0, &returned, nullptr) != 0;
    ::CloseHandle(folder);
    const DWORD attributes = ::GetFileAttributesW(native(relative).c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ::RemoveDirectoryW(native(relative).c_str());
      return false;
    }
    return true;
  }

  // A folder link, when this system lets the test make one. Wine 8's CreateSymbolicLinkW
  // answers success and makes nothing, so the link is looked for as well.
  bool folder_link(const std::string& relative, const std::string& to) const {
    const DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (!::CreateSymbolicLinkW(native(relative).c_str(), native(to).c_str(), flags)) return false;
    const DWORD attributes = ::GetFileAttributesW(native(relative).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }

  // Under Wine, a link as Wine itself shows one: a symbolic link of the Unix file system
  // below, made by the Unix ln, which Wine lists as a reparse point without a tag. Wine opens
  // what it leads to even when asked for the link itself, so it cannot be removed as itself.
  bool unix_link(const std::string& relative, const std::string& to) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (!unix_name) return false;
    const auto unix_text = [&](const fs::path& path) {
      std::unique_ptr<char, void (*)(char*)> name(unix_name(path.c_str()),
                                                  [](char* text) { ::HeapFree(::GetProcessHeap(), 0, text); });
      return name ? std::string(name.get()) : std::string();
    };
    const std::string folder = unix_text(native(relative).parent_path());
    const std::string target = unix_text(native(to));
    if (folder.empty() || target.empty()) return false;
    const std::string link = folder + "/" + core::path_to_utf8(native(relative).filename());
    if (!run_unix(L"Z:\\bin\\ln", "ln -s \"" + target + "\" \"" + link + "\"")) return false;
    // Wine answers for a Unix program before it has run: the link is waited for.
    for (int i = 0; i < 500; ++i) {
      const DWORD attributes = ::GetFileAttributesW(native(relative).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES) {
        unix_links_.emplace_back(link, relative);
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      }
      ::Sleep(10);
    }
    return false;
  }

  static bool run_unix(const wchar_t* program, const std::string& command) {
    std::wstring line = core::path_from_utf8(command).wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
      return false;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
  }

  // Wine cannot remove a Unix link as itself either: the Unix rm does, before the tree goes.
  void remove_unix_links() {
    for (const auto& [unix_path, relative] : unix_links_) {
      run_unix(L"Z:\\bin\\rm", "rm -f \"" + unix_path + "\"");
      for (int i = 0; i < 500 && ::GetFileAttributesW(native(relative).c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
        ::Sleep(10);
    }
    unix_links_.clear();
  }

  enum class Link { none, windows, unix_below };

  // A link of any kind at `relative` leading to `to`, when this system can make one.
  Link any_link(const std::string& relative, const std::string& to) {
    if (junction(relative, to) || folder_link(relative, to)) return Link::windows;
    if (unix_link(relative, to)) return Link::unix_below;
    return Link::none;
  }

  std::vector<std::pair<std::string, std::string>> unix_links_;  // the Unix path, the relative one
  fs::path root_;
};

struct Counts {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t folders = 0;
  std::uint64_t skipped = 0;
  bool found = true;
};

void expect_counts(const RemovalTally& tally, const Counts& counts) {
  EXPECT_EQ(tally.files_removed, counts.files);
  EXPECT_EQ(tally.bytes_freed, counts.bytes);
  EXPECT_EQ(tally.folders_removed, counts.folders);
  EXPECT_EQ(tally.skipped, counts.skipped);
  EXPECT_EQ(tally.target_found, counts.found);
}

struct Case {
  const char* name;
  bool emptying;
  std::vector<std::string> levels;
  Counts counts;
  std::set<std::string> changed;  // exactly what the run changes, as tree_state names it
  std::optional<StayReason> stay = std::nullopt;
};

TEST_F(WindowsTreeRemovalTest, RemovesWhatIsChosenAndCountsIt) {
  const std::set<std::string> contents = {"alvo/a.txt",
                                          "alvo/pasta",
                                          "alvo/pasta/b.txt",
                                          "alvo/pasta/funda",
                                          "alvo/pasta/funda/ação.txt",
                                          "alvo/somente leitura.txt"};
  std::set<std::string> whole = contents;
  whole.insert("alvo");
  const Case cases[] = {
      // The read-only file goes with the others, and the emptied folder stays.
      {"empty", true, {"alvo"}, {4, 12, 2, 0}, contents},
      {"remove", false, {"alvo"}, {4, 12, 3, 0}, whole},
      {"remove a file", false, {"alvo", "pasta", "b.txt"}, {1, 2, 0, 0}, {"alvo/pasta/b.txt"}},
      {"remove a deeper folder",
       false,
       {"alvo", "pasta"},
       {2, 5, 2, 0},
       {"alvo/pasta", "alvo/pasta/b.txt", "alvo/pasta/funda", "alvo/pasta/funda/ação.txt"}},
      // Levels named in another case than the folders have, as Windows paths often are.
      {"another case",
       true,
       {"ALVO", "Pasta"},
       {2, 5, 1, 0},
       {"alvo/pasta/b.txt", "alvo/pasta/funda", "alvo/pasta/funda/ação.txt"}},
      {"missing", false, {"alvo", "nada"}, {0, 0, 0, 0, false}, {}},
      {"below a file", true, {"alvo", "a.txt", "x"}, {0, 0, 0, 0, false}, {}},
      // Names that are not one level: a stream of a file, a way out of the anchor, a pattern.
      {"a stream", false, {"alvo", "a.txt:x"}, {0, 0, 0, 1}, {}, StayReason::refused},
      {"a way out", true, {"alvo", ".."}, {0, 0, 0, 1}, {}, StayReason::refused},
      {"a pattern", false, {"alvo", "*"}, {0, 0, 0, 1}, {}, StayReason::refused},
      {"the anchor itself", false, {}, {0, 0, 0, 1}, {}, StayReason::refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const auto before = tree_state(root_);
    std::vector<std::pair<std::string, bool>> top;
    RemovalOptions options;
    options.after_top_entry = [&](std::string_view name, bool whole_entry) { top.emplace_back(name, whole_entry); };
    const RemovalTally tally =
        c.emptying ? empty_folder(target(c.levels), options) : remove_folder(target(c.levels), options);
    expect_counts(tally, c.counts);
    EXPECT_EQ(tally.first_stay ? std::optional(tally.first_stay->reason) : std::nullopt, c.stay);
    EXPECT_EQ(changed_entries(before, tree_state(root_)), c.changed);
    if (c.levels == std::vector<std::string>{"alvo"} && c.emptying) {
      std::set<std::pair<std::string, bool>> seen(top.begin(), top.end());
      EXPECT_EQ(seen, (std::set<std::pair<std::string, bool>>{
                          {"a.txt", true}, {"pasta", true}, {"somente leitura.txt", true}}));
    }
  }
}

TEST_F(WindowsTreeRemovalTest, AFileHeldOpenWithoutSharedDeletionStays) {
  const auto before = tree_state(root_);
  HANDLE held = ::CreateFileW(native("alvo\\pasta\\b.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const RemovalTally tally = empty_folder(target({"alvo"}), {});
  ::CloseHandle(held);

  // The file and the folder holding it stay; everything else goes.
  expect_counts(tally, {3, 10, 1, 2});
  ASSERT_TRUE(tally.first_stay);
  EXPECT_TRUE(tally.first_stay->reason == StayReason::in_use || tally.first_stay->reason == StayReason::refused);
  EXPECT_EQ(tally.first_stay->relative, (std::vector<std::string>{"pasta", "b.txt"}));
  EXPECT_NE(tally.first_stay->failure.code, 0u);
  EXPECT_EQ(changed_entries(before, tree_state(root_)),
            (std::set<std::string>{"alvo/a.txt", "alvo/pasta/funda", "alvo/pasta/funda/ação.txt",
                                   "alvo/somente leitura.txt"}));
}

TEST_F(WindowsTreeRemovalTest, ALinkInsideIsKeptOrRemovedAsItselfAndItsTargetStays) {
  const Link made = any_link("alvo\\ligação", "fora");
  if (made == Link::none) GTEST_SKIP() << "this system made no junction, folder link or Unix link";
  const auto outside = tree_state(native("fora"));
  for (const LinkRule rule : {LinkRule::keep, LinkRule::remove_itself}) {
    SCOPED_TRACE(rule == LinkRule::keep ? "keep" : "remove itself");
    const auto before = tree_state(root_);
    RemovalOptions options;
    options.links = rule;
    const RemovalTally tally = empty_folder(target({"alvo"}), options);
    const auto changed = changed_entries(before, tree_state(root_));
    EXPECT_TRUE(only_below(changed, {"alvo/a.txt", "alvo/pasta", "alvo/somente leitura.txt", "alvo/ligação"}));
    EXPECT_EQ(tree_state(native("fora")), outside);
    const bool kept = rule == LinkRule::keep || made == Link::unix_below;
    if (kept) {
      // Wine opens what a Unix link leads to, which is not the entry it listed: left as changed.
      expect_counts(tally, {rule == LinkRule::keep ? 4u : 0u, rule == LinkRule::keep ? 12u : 0u,
                            rule == LinkRule::keep ? 2u : 0u, 1});
      ASSERT_TRUE(tally.first_stay);
      EXPECT_EQ(tally.first_stay->reason, rule == LinkRule::keep ? StayReason::link : StayReason::changed);
      EXPECT_EQ(tally.first_stay->relative, std::vector<std::string>{"ligação"});
      EXPECT_NE(::GetFileAttributesW(native("alvo\\ligação").c_str()), INVALID_FILE_ATTRIBUTES);
    } else {
      expect_counts(tally, {1, 0, 0, 0});
      EXPECT_FALSE(tally.first_stay);
      EXPECT_TRUE(changed.contains("alvo/ligação"));
      EXPECT_EQ(::GetFileAttributesW(native("alvo\\ligação").c_str()), INVALID_FILE_ATTRIBUTES);
    }
  }
}

TEST_F(WindowsTreeRemovalTest, ALinkInThePlaceOfALevelIsNeverEntered) {
  if (any_link("ligação", "fora") == Link::none)
    GTEST_SKIP() << "this system made no junction, folder link or Unix link";
  const auto before = tree_state(root_);
  for (const bool emptying : {true, false}) {
    const RemovalTally tally =
        emptying ? empty_folder(target({"ligação"}), {}) : remove_folder(target({"ligação", "guardado.txt"}), {});
    expect_counts(tally, {0, 0, 0, 1});
    ASSERT_TRUE(tally.first_stay);
    EXPECT_EQ(tally.first_stay->reason, StayReason::link);
    EXPECT_TRUE(tally.first_stay->relative.empty());
  }
  const auto found = check_tree_readable(target({"ligação"}));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->reason, StayReason::link);
  EXPECT_TRUE(changed_entries(before, tree_state(root_)).empty());
}

// Between the listing of the target and the removal of its entries, one of them is renamed
// away and another item of the same name takes its place, holding files the user never chose.
TEST_F(WindowsTreeRemovalTest, AnEntrySwappedAfterTheListingIsLeft) {
  struct Swap {
    const char* entry;
    bool folder;
    Counts counts;
  };
  const Swap swaps[] = {
      {"pasta", true, {2, 7, 0, 1}},
      {"a.txt", false, {3, 7, 2, 1}},
  };
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.entry);
    TearDown();
    SetUp();
    const std::string entry = std::string("alvo\\") + swap.entry;
    test_support::TreeState before;
    RemovalOptions options;
    options.after_listing = [&](const std::vector<std::string>& relative) {
      if (!relative.empty()) return;
      ASSERT_TRUE(::MoveFileW(native(entry).c_str(), native("movida").c_str()));
      write(swap.folder ? entry + "\\do usuário.txt" : entry, "não escolhido");
      before = tree_state(root_);
    };
    const RemovalTally tally = empty_folder(target({"alvo"}), options);
    expect_counts(tally, swap.counts);
    ASSERT_TRUE(tally.first_stay);
    EXPECT_EQ(tally.first_stay->reason, StayReason::changed);
    EXPECT_EQ(tally.first_stay->relative, std::vector<std::string>{swap.entry});
    // Only the entries that were listed and are still the same went; the newcomer and the
    // renamed original are untouched.
    std::set<std::string> gone = {"alvo/a.txt",
                                  "alvo/pasta",
                                  "alvo/pasta/b.txt",
                                  "alvo/pasta/funda",
                                  "alvo/pasta/funda/ação.txt",
                                  "alvo/somente leitura.txt"};
    if (swap.folder) {
      gone = {"alvo/a.txt", "alvo/somente leitura.txt"};
    } else {
      gone.erase("alvo/a.txt");
    }
    EXPECT_EQ(changed_entries(before, tree_state(root_)), gone);
  }
}

TEST_F(WindowsTreeRemovalTest, ReadsTheWholeTreeWithoutChangingIt) {
  const auto before = tree_state(root_);
  EXPECT_EQ(check_tree_readable(target({"alvo"})), std::nullopt);
  EXPECT_EQ(check_tree_readable(target({"nada"})), std::nullopt);
  const auto refused = check_tree_readable(target({".."}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, StayReason::refused);
  EXPECT_TRUE(changed_entries(before, tree_state(root_)).empty());
}

// A name that is not valid UTF-16 (a lone surrogate) is still removed by the name the file
// system holds, and reported with a replacement character.
TEST_F(WindowsTreeRemovalTest, ANameThatIsNotValidUtf16IsRemovedAsItIs) {
  const std::wstring name = native("alvo").wstring() + L"\\x\xD800.txt";
  HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this system cannot hold a name that is not valid UTF-16";
  ::CloseHandle(file);
  std::vector<std::string> top;
  RemovalOptions options;
  options.after_top_entry = [&](std::string_view entry, bool) { top.emplace_back(entry); };
  const RemovalTally tally = empty_folder(target({"alvo"}), options);
  expect_counts(tally, {5, 12, 2, 0});
  EXPECT_NE(std::find(top.begin(), top.end(), "x\xEF\xBF\xBD.txt"), top.end());
  EXPECT_EQ(::GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(fs::exists(native("fora\\guardado.txt")));
}

}  // namespace
}  // namespace ondra::platform
