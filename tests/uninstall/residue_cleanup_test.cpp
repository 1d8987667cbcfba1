// Residue removal over an emulated registry and a drive map onto a temporary folder: every
// check before anything is deleted, the removal through the deletion routine with what stays
// and what it freed, the deadline. Each removal hashes the whole drive before and after, so
// nothing outside the selection may change.
#include "uninstall/residue_cleanup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "drive_c.hpp"
#include "platform/registry_emulated.hpp"
#include "tree_hash.hpp"

namespace ondra::uninstall {
namespace {

namespace fs = std::filesystem;
using test_support::changed_entries;
using test_support::only_below;
using test_support::tree_state;
using testing::DriveC;

// Runs `body` without the permissions a superuser has beyond them, so an unreadable folder
// is one: in a child that gives up root when the test runs as root. The body's text comes
// back through a pipe.
// Every folder of the tree is made writable to all first, the unreadable one (mode 0) left.
std::string run_unprivileged(const fs::path& tree, const fs::path& unreadable,
                             const std::function<std::string()>& body) {
  // The walk comes before the chmod to mode 0, or the loop would hand the unreadable folder its
  // 0777 back. Links are skipped because chmod follows them and would change the mode of the
  // target.
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(tree, ignored))
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) ::chmod(entry.path().c_str(), 0777);
  ::chmod(tree.c_str(), 0777);
  ::chmod(unreadable.c_str(), 0);
  // Without root, mode 0 already binds and the body runs in this process. With root it runs in a
  // child, so what it assigns in memory, such as report_ and snapshot_, is lost when the child
  // ends, while its changes on disk stay.
  if (::geteuid() != 0) return body();
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    // The group is given up before the user, since a process that has left root may no longer
    // change its group. The body runs only when both calls succeed.
    std::string text = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? body() : "could not drop root";
    // Leaving through _exit skips the destructors and exit handlers the child copied from the test
    // process, which must run once, in the parent.
    [[maybe_unused]] const auto written = ::write(channel[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  // The parent has closed its own write end by now; with it open, read would never report the end
  // of the text. Reading comes before waiting, because a child blocked on a full pipe could not
  // exit.
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that dies before it writes leaves this empty, which then fails the caller's comparison
  // with the expected message.
  return text;
}

// Fills in the id and leaves the other fields at their defaults, which is all the direct calls to
// remove_residue_key in these tests pass.
RegistryResidue key_with_id(std::string id) {
  RegistryResidue key;
  key.id = std::move(id);
  return key;
}

// These strings are built from top to bottom at start-up, so kU has to stay above kApp, which is
// joined from it.
const std::string kU = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// An id has three parts split by bars: the root, the path below it and the registry view. The
// registry calls take the same key as root, backslash and path, without the view.
const std::string kApp = "HKLM|" + kU + "\\Foo|64";
const std::string kInstall = "C:\\Program Files\\Foo";
const std::string kRoaming = "C:\\Users\\ana\\AppData\\Roaming\\Foo Studio";
const std::string kDocuments = "C:\\Users\\ana\\Documents";

// Every test gets a new drive and registry, seeded and analysed once by SetUp. A test then decides
// how stale the report is: a change made after analyse() is one the cleanup has to notice, a
// change made before it belongs to the baseline.
class Cleanup : public ::testing::Test {
 protected:
  // Bar lives inside Foo's folder, so Foo is a vendor level the two share: what the name
  // "Foo" alone leads to is never offered, what "Foo Studio" leads to is.
  void SetUp() override {
    registry_.set_string("HKLM\\" + kU + "\\Foo", "DisplayName", "Foo Studio");
    registry_.set_string("HKLM\\" + kU + "\\Foo", "InstallLocation", kInstall);
    registry_.set_string("HKLM\\" + kU + "\\Bar", "DisplayName", "Bar");
    registry_.set_string("HKLM\\" + kU + "\\Bar", "InstallLocation", "C:\\Program Files\\Foo\\Bar");
    registry_.add_key("HKLM\\SOFTWARE\\Foo Studio\\Settings");
    drive_.file(kInstall + "\\foo.exe", 1000);
    drive_.file(kInstall + "\\readme.txt", 20);
    // A link inside the install folder leads to data outside it, so a walk that followed links
    // would show up as a change under C:\Shared.
    drive_.link(kInstall + "\\shared", "C:\\Shared\\Data");
    drive_.file("C:\\Shared\\Data\\keep.txt", 5);
    drive_.file(kRoaming + "\\settings.ini", 300);
    drive_.file(kRoaming + "\\cache\\a.bin", 4000);
    // The same relative path and size as the file in the Roaming folder, so a removal that hit the
    // wrong folder would show in the drive state although the byte count looked right.
    drive_.file(kDocuments + "\\cache\\a.bin", 4000);
    analyse();
  }

  // Report and snapshot are taken together from the same state, because the cleanup compares the
  // present state with the snapshot for the items the report lists. It has to run last in SetUp,
  // after all the seeding.
  void analyse() {
    InstalledApp app;
    app.id = kApp;
    app.display_name = "Foo Studio";
    app.install_location = kInstall;
    report_ = analyze_residue(registry_, app, machine());
    snapshot_ = snapshot_residue_targets(registry_, machine(), report_);
  }
  ResidueMachine machine() {
    return ResidueMachine{&drive_.files(),
                          [](std::string_view name) -> std::optional<std::string> {
                            // Variables other than these two are unset here, so the environment
                            // leads to the Roaming folder and the user's profile and to nothing
                            // else.
                            if (name == "APPDATA") return "C:\\Users\\ana\\AppData\\Roaming";
                            if (name == "USERPROFILE") return "C:\\Users\\ana";
                            return std::nullopt;
                          },
                          {}};
  }
  // Passes on whatever report_ and snapshot_ hold at the moment, with a machine built anew for
  // each call, and analyses nothing itself.
  core::Result<ResidueCleanupOutcome> clean(const std::vector<std::string>& keys,
                                            const std::vector<std::string>& folders,
                                            const CleanupClock& clock = core::monotonic_now) {
    return cleanup_residue(registry_, machine(), report_, snapshot_, keys, folders, clock);
  }

  DriveC drive_;
  platform::EmulatedRegistry registry_;
  ResidueReport report_;
  ResidueSnapshot snapshot_;
};

TEST_F(Cleanup, TheAnalysisFindsTheKeysAndFoldersItWillCheck) {
  std::vector<std::string> keys, folders;
  for (const auto& key : report_.registry_keys) keys.push_back(key.id);
  for (const auto& folder : report_.folders) folders.push_back(folder.path + " " + folder.blocked_reason.value_or("-"));
  // Other tests rely on this order: the Foo Studio key and the Roaming folder are both at index 1,
  // which is where the snapshot is erased or read later.
  EXPECT_EQ(keys, (std::vector<std::string>{kApp, "HKLM|SOFTWARE\\Foo Studio|64"}));
  // The install location holds another program's folder; it is listed but blocked.
  EXPECT_EQ(folders, (std::vector<std::string>{kInstall + " Usada também por Bar", kRoaming + " -"}));
}

TEST_F(Cleanup, OneRefusedItemRefusesTheWholeRequestAndNothingIsRemoved) {
  const std::string key = "HKLM|SOFTWARE\\Foo Studio|64";
  // Each row holds the requested items and the expected refusal. The text quotes a path as it was
  // asked for, so the lower-case row expects lower case back. A folder named twice is refused,
  // unlike a key named twice, which the next test accepts.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{key, "HKLM|SOFTWARE\\Other|64"}, "A chave HKLM|SOFTWARE\\Other|64 não faz parte desta sessão de desinstalação"},
      {{"C:\\Elsewhere\\Foo"}, "C:\\Elsewhere\\Foo não pertence a nenhum item analisado nesta sessão"},
      {{kInstall}, kInstall + ": Usada também por Bar"},
      {{kRoaming + "\\cache"},
       kRoaming + "\\cache está dentro de um item já analisado; marque a pasta raiz para remover a subárvore"},
      {{"c:\\users\\ana\\appdata\\roaming\\foo studio"},
       "c:\\users\\ana\\appdata\\roaming\\foo studio está dentro de um item já analisado; marque a pasta raiz para "
       "remover a "
       "subárvore"},
      {{kRoaming, kRoaming}, kRoaming + " mudou depois da varredura; revise a lista antes de remover"},
  };
  const auto before = drive_.state();
  for (const auto& [items, text] : refusals) {
    std::vector<std::string> keys, folders;
    // A Windows path cannot contain a bar and a key id has two, so that character alone sorts the
    // items.
    for (const auto& item : items) (item.find('|') != std::string::npos ? keys : folders).push_back(item);
    // A row of one kind is joined by a removable item of the other kind: rows of keys get the
    // Roaming folder, rows of folders get the Foo Studio key. That valid item must survive the
    // refusal too.
    if (!keys.empty())
      folders.push_back(kRoaming);
    else
      keys.push_back(key);
    auto outcome = clean(keys, folders);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), text);
    EXPECT_TRUE(registry_.key_exists("HKLM\\SOFTWARE\\Foo Studio"));
    EXPECT_EQ(drive_.state(), before) << text;
  }
  // Drops the Foo Studio key's record while the report still lists the key, which leads to a
  // different refusal from that of a key the report never had.
  snapshot_.registry.erase(snapshot_.registry.begin() + 1);
  EXPECT_EQ(clean({key}, {}).error(), "A chave " + key + " não foi registrada na varredura desta sessão");
}

TEST_F(Cleanup, RemovesExactlyTheSelectionAndReportsFreedBytes) {
  const auto before = drive_.state();
  auto outcome = clean({"HKLM|SOFTWARE\\Foo Studio|64", "HKLM|SOFTWARE\\Foo Studio|64"}, {kRoaming});
  ASSERT_TRUE(outcome) << outcome.error();
  const auto& result = outcome->result;
  // Selected counts requests and removed counts keys, so the repeated key gives 2 and 1. Each
  // request still has its own item, which puts the folder at index 2.
  EXPECT_EQ(result.registry_selected, 2u);
  EXPECT_EQ(result.registry_removed, 1u);  // one key, however often it is asked for
  EXPECT_EQ(result.folder_removed, 1u);
  // 300 bytes of settings.ini plus 4000 of cache\a.bin.
  EXPECT_EQ(result.freed_bytes, 4300u);
  ASSERT_EQ(result.items.size(), 3u);
  EXPECT_EQ(result.items[0].message, "Chave removida");
  EXPECT_EQ(result.items[0].path, "HKLM\\SOFTWARE\\Foo Studio");
  EXPECT_EQ(result.items[2].message, "Pasta removida");
  EXPECT_EQ(result.items[2].freed_bytes, 4300u);
  EXPECT_FALSE(registry_.key_exists("HKLM\\SOFTWARE\\Foo Studio"));
  EXPECT_TRUE(registry_.key_exists("HKLM\\" + kU + "\\Foo"));
  const auto changed = changed_entries(before, drive_.state());
  // Two halves of one check: the folder itself did change, and nothing outside it did.
  EXPECT_TRUE(changed.contains(DriveC::relative(kRoaming)));
  EXPECT_TRUE(only_below(changed, {DriveC::relative(kRoaming)}));
  EXPECT_FALSE(outcome->snapshot.registry[1].present);
  EXPECT_FALSE(outcome->snapshot.folders[1].present);

  // The outcome brings a snapshot taken after the removal. With it adopted, the folder is recorded
  // as absent while report_ still lists it, and asking for it again is refused as changed.
  snapshot_ = outcome->snapshot;
  EXPECT_EQ(clean({}, {kRoaming}).error(), kRoaming + " mudou depois da varredura; revise a lista antes de remover");
  // An empty request is a success with no items and still carries a finishing time.
  const auto empty = clean({}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->result.items.empty());
  EXPECT_GT(empty->result.finished_at_unix_ms, 0u);
}

TEST_F(Cleanup, AFolderChangedAfterTheAnalysisIsRefusedAndSurvives) {
  // The changes run one after another on the same drive. The last turns settings.ini into a
  // folder, so a row that writes it as a file has to come before that one.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"a file added", [&] { drive_.file(kRoaming + "\\added.txt"); }},
      {"a file rewritten at another size", [&] { drive_.file(kRoaming + "\\settings.ini", 301); }},
      {"a file rewritten at its size, later",
       [&] {
         drive_.file(kRoaming + "\\settings.ini", 300);
         // The time is moved a full hour, so the difference does not hang on how finely the file
         // system stores times.
         fs::last_write_time(drive_.native(kRoaming + "\\settings.ini"),
                             fs::last_write_time(drive_.native(kRoaming + "\\settings.ini")) + std::chrono::hours(1));
       }},
      {"a file replaced by a folder of its name",
       [&] {
         fs::remove(drive_.native(kRoaming + "\\settings.ini"));
         drive_.file(kRoaming + "\\settings.ini\\inner.txt");
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Takes a new baseline that includes the earlier rows' changes, so each refusal is caused by
    // its own row.
    analyse();
    change();
    const auto before = drive_.state();
    EXPECT_EQ(clean({}, {kRoaming}).error(), kRoaming + " mudou depois da varredura; revise a lista antes de remover");
    EXPECT_EQ(drive_.state(), before);
  }
  fs::create_directories(drive_.native(kRoaming + "\\many"));
  for (int i = 0; i < 20'000; ++i)
    ::close(::open((drive_.native(kRoaming + "\\many") / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644));
  // Analysed after the 20,000 files exist, so the snapshot agrees with the drive and the refusal
  // comes from the limit, not from a change.
  analyse();
  EXPECT_EQ(clean({}, {kRoaming}).error(), kRoaming +
                                               " tem conteúdo acima do limite de análise; o Ondra não apaga o que não "
                                               "conseguiu ver por completo");
}

// The folder holds a subfolder that cannot be read, at the analysis and at the cleanup alike,
// so the snapshot still matches: the request is refused before the readable files go.
TEST_F(Cleanup, AnUnreadableSubfolderRefusesTheRequestAndRemovesNothing) {
  drive_.file(kRoaming + "\\locked\\inside.txt", 7);
  const auto before = drive_.state();
  // Analysis and cleanup both run inside the body, so they meet the folder with the same missing
  // permission. Only the text comes back.
  const std::string text = run_unprivileged(drive_.root(), drive_.native(kRoaming + "\\locked"), [&] {
    analyse();
    auto outcome = clean({}, {kRoaming});
    return outcome ? std::string("removed") : outcome.error();
  });
  EXPECT_EQ(text, "Leitura falhou em " + kRoaming + "\\locked (permission denied)");
  ::chmod(drive_.native(kRoaming + "\\locked").c_str(), 0777);
  // The mode was restored just before, so that hashing can enter the folder when the test runs
  // without root.
  EXPECT_TRUE(changed_entries(before, drive_.state()).empty());
}

// A file held open stays, as Windows keeps it; the rest goes, and the answer counts it.
TEST_F(Cleanup, ARemovalThatStopsHalfwayReportsWhatItFreed) {
  // A plain POSIX unlink would take an open file, so the refusal comes from the drive map. The
  // descriptor has to stay open until clean() returns.
  const int held = ::open(drive_.native(kRoaming + "\\cache\\a.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const auto before = drive_.state();
  auto outcome = clean({}, {kRoaming});
  ::close(held);
  // A removal that stops halfway is still a successful outcome; the failure is told by the item.
  ASSERT_TRUE(outcome) << outcome.error();
  const auto& result = outcome->result;
  EXPECT_EQ(result.folder_removed, 0u);
  EXPECT_EQ(result.freed_bytes, 300u);
  ASSERT_EQ(result.items.size(), 1u);
  EXPECT_FALSE(result.items[0].removed);
  EXPECT_EQ(result.items[0].freed_bytes, 300u);
  EXPECT_EQ(result.items[0].message,
            "Arquivo protegido não pôde ser removido: " + kRoaming + "\\cache\\a.bin (resource busy)");
  // settings.ini is the one entry that changed: the cache folder stays with the held file in it,
  // and so does the folder above.
  EXPECT_EQ(changed_entries(before, drive_.state()),
            (std::set<std::string>{DriveC::relative(kRoaming + "\\settings.ini")}));
}

// A key is removed only as it was shown: one that gained or lost a subkey or a value since is
// refused and kept whole; one that is gone counts as removed.
TEST_F(Cleanup, AKeyChangedAfterTheAnalysisIsRefusedAndSurvives) {
  const std::string key = "HKLM|SOFTWARE\\Foo Studio|64";
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"a subkey written meanwhile", [&] { registry_.add_key("HKLM\\SOFTWARE\\Foo Studio\\OutroPrograma"); }},
      {"a subkey below a subkey", [&] { registry_.add_key("HKLM\\SOFTWARE\\Foo Studio\\Settings\\Deeper"); }},
      {"a value", [&] { registry_.set_string("HKLM\\SOFTWARE\\Foo Studio", "Caminho", "C:\\Outro"); }},
      {"a value of a subkey", [&] { registry_.set_dword("HKLM\\SOFTWARE\\Foo Studio\\Settings", "Versao", 2); }},
      {"a subkey removed",
       [&] { (void)remove_residue_key(registry_, key_with_id("HKLM|SOFTWARE\\Foo Studio\\Settings|64")); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // The round before ended by removing the whole key, so each change starts from the same plain
    // key and none piles up on another.
    registry_.add_key("HKLM\\SOFTWARE\\Foo Studio\\Settings");
    analyse();
    change();
    EXPECT_EQ(clean({key}, {}).error(), key + " mudou depois da varredura; revise a lista antes de remover");
    EXPECT_TRUE(registry_.key_exists("HKLM\\SOFTWARE\\Foo Studio"));
    (void)remove_residue_key(registry_, key_with_id(key));
  }
  registry_.add_key("HKLM\\SOFTWARE\\Foo Studio\\Settings");
  // The key disappears between this analysis and the cleanup. That is the one difference accepted
  // here, since the result asked for is already there.
  analyse();
  (void)remove_residue_key(registry_, key_with_id(key));
  const auto gone = clean({key}, {});
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(gone->result.registry_removed, 1u);
}

// The other programs are read again for the cleanup: one installed since the analysis
// protects its folder at once, a hidden one included.
TEST_F(Cleanup, AProgramInstalledAfterTheAnalysisProtectsItsFolder) {
  // The entry has no InstallLocation and no DisplayName: the folder is taken from the quoted
  // uninstaller path and the refusal names the key, Late. No such folder is created on the drive,
  // so the snapshot still matches and the registry alone causes the refusal.
  registry_.set_string("HKLM\\" + kU + "\\Late", "UninstallString", "\"" + kRoaming + "\\Late\\unins.exe\" /S");
  registry_.set_dword("HKLM\\" + kU + "\\Late", "SystemComponent", 1);
  const auto before = drive_.state();
  EXPECT_EQ(clean({}, {kRoaming}).error(), kRoaming + ": Usada também por Late");
  EXPECT_EQ(drive_.state(), before);
}

TEST_F(Cleanup, KeyFailuresAreItemsAndTheRestGoesOn) {
  registry_.add_key("HKLM\\SOFTWARE\\Foo Studio");
  // 5 is the Windows code for access denied and has its own message; another code, such as the
  // 1234 below, is quoted as a number.
  registry_.fail(platform::EmulatedRegistry::Operation::remove, "HKLM\\SOFTWARE\\Foo Studio", 5);
  const RegistryResidue residue = key_with_id("HKLM|SOFTWARE\\Foo Studio|64");
  EXPECT_EQ(remove_residue_key(registry_, residue).error(),
            "Permissão negada pelo Windows: HKLM exige o Ondra como administrador");
  registry_.fail(platform::EmulatedRegistry::Operation::remove, "HKLM\\SOFTWARE\\Foo Studio", 1234);
  EXPECT_EQ(remove_residue_key(registry_, residue).error(), "Falha ao remover a chave (código 1234)");
  EXPECT_EQ(remove_residue_key(registry_, key_with_id("junk")).error(), "Identificador de chave inválido");
  // A key that does not exist counts as removed, so repeating a removal does no harm.
  EXPECT_TRUE(remove_residue_key(registry_, key_with_id("HKLM|SOFTWARE\\Nowhere|64")));
}

// Calls the deletion routine directly, without report or snapshot, so these tests show what it
// refuses and keeps by itself.
class FolderRemoval : public ::testing::Test {
 protected:
  FolderRemovalOutcome remove(const std::string& path, const CleanupClock& clock = core::monotonic_now,
                              const AfterListing& after_listing = {}) {
    // Rules with no environment behind them. The system path check still holds, as the C:\Windows
    // row further down shows.
    const ResidueRules no_rules(ResidueMachine{&drive_.files(), {}, {}});
    // The clock is read once here to set the deadline, which matters to a test that counts its
    // calls.
    return remove_residue_folder(drive_.files(), path, clock() + kFolderRemovalDeadline, no_rules, clock,
                                 after_listing);
  }
  DriveC drive_;
};

TEST_F(FolderRemoval, ReadOnlyFilesGoLinksGoAsLinksAndTargetsAreKept) {
  drive_.file("C:\\A\\Foo\\ro.txt", 10);
  ::chmod(drive_.native("C:\\A\\Foo\\ro.txt").c_str(), 0444);
  drive_.file("C:\\A\\Foo\\deep\\er\\x.bin", 90);
  drive_.link("C:\\A\\Foo\\j", "C:\\Keep");
  drive_.link("C:\\A\\Foo\\l", "C:\\Keep\\k.txt");
  drive_.file("C:\\Keep\\k.txt", 1);
  const auto before = drive_.state();
  const auto removal = remove("C:\\A\\Foo");
  EXPECT_FALSE(removal.failure) << *removal.failure;
  // 10 bytes of ro.txt plus 90 of x.bin. The links add nothing, though one leads to a file of one
  // byte.
  EXPECT_EQ(removal.freed_bytes, 100u);
  EXPECT_FALSE(fs::exists(drive_.native("C:\\A\\Foo")));
  EXPECT_TRUE(only_below(changed_entries(before, drive_.state()), {"A/Foo"}));

  // Nothing to remove is neither a failure nor a start.
  const auto missing = remove("C:\\A\\Missing");
  EXPECT_FALSE(missing.failure);
  EXPECT_FALSE(missing.started);
}

TEST_F(FolderRemoval, RefusedBeforeAnythingIsTouched) {
  drive_.file("C:\\A\\Foo\\a.txt", 1);
  drive_.link("C:\\A\\Link", "C:\\A\\Foo");
  drive_.link("C:\\Linked", "C:\\A");
  drive_.file("C:\\Windows\\Foo\\w.txt");
  const auto before = drive_.state();
  // In the second row Foo is a real folder and its parent is the link, so the whole path has to be
  // checked and not just its last part.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\A\\Link", "A pasta virou link simbólico após a varredura"},
      {"C:\\Linked\\Foo", "A pasta virou link simbólico após a varredura"},
      {"C:\\Windows\\Foo", "Remoção bloqueada: Caminho do sistema (windows)"},
  };
  for (const auto& [path, text] : cases) {
    const auto removal = remove(path);
    EXPECT_EQ(removal.failure, text) << path;
    EXPECT_FALSE(removal.started);
  }
  EXPECT_EQ(drive_.state(), before);
}

// A subfolder renamed and replaced by a link to a folder with the same names, after its
// parent was listed: the removal never goes through the link.
TEST_F(FolderRemoval, AFolderSwappedForALinkDuringTheRemovalLeavesTheLinkTargetWhole) {
  drive_.file("C:\\A\\Foo\\sub\\a.bin", 4);
  drive_.file("C:\\A\\Foo\\top.txt", 2);
  drive_.file("C:\\Docs\\a.bin", 4);
  const auto before = drive_.state();
  const auto removal = remove("C:\\A\\Foo", core::monotonic_now, [&](const std::vector<std::string>& relative) {
    // The callback gets the path of the folder just listed, relative to the root of the removal;
    // empty means the root itself. The swap therefore happens once, when sub is already known as a
    // folder.
    if (!relative.empty()) return;
    fs::rename(drive_.native("C:\\A\\Foo\\sub"), drive_.native("C:\\A\\Foo\\moved"));
    drive_.link("C:\\A\\Foo\\sub", "C:\\Docs");
  });
  EXPECT_EQ(removal.failure, "A pasta virou link simbólico após a varredura");
  // Unlike the refusals above, this one comes after the work began, so changes inside A/Foo are
  // allowed.
  EXPECT_TRUE(removal.started);
  const auto changed = changed_entries(before, drive_.state());
  EXPECT_TRUE(only_below(changed, {"A/Foo"}));
  EXPECT_TRUE(fs::exists(drive_.native("C:\\Docs\\a.bin")));
}

TEST_F(FolderRemoval, TheDeadlineStopsBetweenEntries) {
  // One byte a file, so the freed bytes equal the number of files removed.
  for (int i = 0; i < 60; ++i) drive_.file("C:\\A\\Slow\\f" + std::to_string(100 + i), 1);
  core::Instant now = core::monotonic_now();
  int calls = 0;
  const CleanupClock clock = [&] {
    // Time stands still for 40 calls, the first of which sets the deadline, and then jumps at each
    // call, so the limit passes partway through the folder.
    if (++calls > 40) now += std::chrono::seconds(10);  // past the first entries, each takes ten seconds
    return now;
  };
  const auto removal = remove("C:\\A\\Slow", clock);
  EXPECT_EQ(removal.failure, "Tempo limite de remoção atingido");
  const auto left = static_cast<std::uint64_t>(
      std::distance(fs::directory_iterator(drive_.native("C:\\A\\Slow")), fs::directory_iterator()));
  // Together with the last check this proves a real partial stop: some files are left and some are
  // gone. With 25 left, for example, 35 bytes must be reported.
  EXPECT_GT(left, 0u);
  EXPECT_EQ(removal.freed_bytes, 60u - left);
  EXPECT_GT(removal.freed_bytes, 0u);
}

}  // namespace
}  // namespace ondra::uninstall
