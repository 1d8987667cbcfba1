// Residue removal over an emulated registry and Windows files held in memory: every check
// before anything is deleted, the deletion chain with its failures, the deadline.
#include "uninstall/residue_cleanup.hpp"

#include <gtest/gtest.h>

#include "fake_windows_files.hpp"
#include "platform/registry_emulated.hpp"

namespace ondra::uninstall {
namespace {

using testing::FakeWindowsFiles;

RegistryResidue key_with_id(std::string id) {
  RegistryResidue key;
  key.id = std::move(id);
  return key;
}

const std::string kU = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kApp = "HKLM|" + kU + "\\Foo|64";
const std::string kInstall = "C:\\Program Files\\Foo";
const std::string kRoaming = "C:\\Users\\ana\\AppData\\Roaming\\Foo";

class Cleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.set_string("HKLM\\" + kU + "\\Foo", "DisplayName", "Foo");
    registry_.set_string("HKLM\\" + kU + "\\Foo", "InstallLocation", kInstall);
    registry_.set_string("HKLM\\" + kU + "\\Bar", "DisplayName", "Bar");
    registry_.set_string("HKLM\\" + kU + "\\Bar", "InstallLocation", "C:\\Program Files\\Foo\\Bar");
    registry_.add_key("HKLM\\SOFTWARE\\Foo\\Settings");
    files_.file(kInstall + "\\foo.exe", 1000);
    files_.file(kInstall + "\\readme.txt", 20);
    files_.at(kInstall + "\\readme.txt").read_only = true;
    files_.junction(kInstall + "\\shared", "C:\\Shared\\Data");
    files_.file("C:\\Shared\\Data\\keep.txt", 5);
    files_.file(kRoaming + "\\settings.ini", 300);
    files_.file(kRoaming + "\\cache\\a.bin", 4000);
    analyse();
  }

  void analyse() {
    InstalledApp app;
    app.id = kApp;
    app.display_name = "Foo";
    app.install_location = kInstall;
    report_ = analyze_residue(registry_, installed_, app, machine());
    snapshot_ = snapshot_residue_targets(registry_, machine(), report_);
  }
  ResidueMachine machine() {
    return ResidueMachine{&files_, [](std::string_view name) -> std::optional<std::string> {
                            if (name == "APPDATA") return "C:\\Users\\ana\\AppData\\Roaming";
                            if (name == "USERPROFILE") return "C:\\Users\\ana";
                            return std::nullopt;
                          }};
  }
  core::Result<ResidueCleanupOutcome> clean(const std::vector<std::string>& keys,
                                            const std::vector<std::string>& folders,
                                            const CleanupClock& clock = core::monotonic_now) {
    return cleanup_residue(registry_, installed_, machine(), report_, snapshot_, keys, folders, clock);
  }

  platform::EmulatedRegistry registry_;
  InstalledAppsCache installed_;
  FakeWindowsFiles files_;
  ResidueReport report_;
  ResidueSnapshot snapshot_;
};

TEST_F(Cleanup, TheAnalysisFindsTheKeysAndFoldersItWillCheck) {
  std::vector<std::string> keys, folders;
  for (const auto& key : report_.registry_keys) keys.push_back(key.id);
  for (const auto& folder : report_.folders) folders.push_back(folder.path + " " + folder.blocked_reason.value_or("-"));
  EXPECT_EQ(keys, (std::vector<std::string>{kApp, "HKLM|SOFTWARE\\Foo|64"}));
  // The install location holds another program's folder; it is listed but blocked.
  EXPECT_EQ(folders, (std::vector<std::string>{kInstall + " Contém a instalação de outro programa", kRoaming + " -"}));
}

TEST_F(Cleanup, OneRefusedItemRefusesTheWholeRequestAndNothingIsRemoved) {
  const std::string key = "HKLM|SOFTWARE\\Foo|64";
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{key, "HKLM|SOFTWARE\\Other|64"}, "A chave HKLM|SOFTWARE\\Other|64 não faz parte desta sessão de desinstalação"},
      {{"C:\\Elsewhere\\Foo"}, "C:\\Elsewhere\\Foo não pertence a nenhum item analisado nesta sessão"},
      {{kInstall}, kInstall + ": Contém a instalação de outro programa"},
      {{kRoaming + "\\cache"},
       kRoaming + "\\cache está dentro de um item já analisado; marque a pasta raiz para remover a subárvore"},
      {{"c:\\users\\ana\\appdata\\roaming\\foo"},
       "c:\\users\\ana\\appdata\\roaming\\foo está dentro de um item já analisado; marque a pasta raiz para remover a "
       "subárvore"},
      {{kRoaming, kRoaming}, kRoaming + " mudou depois da varredura; revise a lista antes de remover"},
  };
  for (const auto& [items, text] : refusals) {
    std::vector<std::string> keys, folders;
    for (const auto& item : items) (item.find('|') != std::string::npos ? keys : folders).push_back(item);
    if (!keys.empty())
      folders.push_back(kRoaming);
    else
      keys.push_back(key);
    auto outcome = clean(keys, folders);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), text);
    EXPECT_TRUE(registry_.key_exists("HKLM\\SOFTWARE\\Foo"));
    EXPECT_TRUE(files_.has(kRoaming + "\\settings.ini"));
  }
  snapshot_.registry.erase(snapshot_.registry.begin() + 1);
  EXPECT_EQ(clean({key}, {}).error(), "A chave " + key + " não foi registrada na varredura desta sessão");
}

TEST_F(Cleanup, RemovesExactlyTheSelectionAndReportsFreedBytes) {
  auto outcome = clean({"HKLM|SOFTWARE\\Foo|64", "HKLM|SOFTWARE\\Foo|64"}, {kRoaming});
  ASSERT_TRUE(outcome) << outcome.error();
  const auto& result = outcome->result;
  EXPECT_EQ(result.registry_selected, 2u);
  EXPECT_EQ(result.registry_removed, 2u);  // the second finds the key already gone
  EXPECT_EQ(result.folder_removed, 1u);
  EXPECT_EQ(result.freed_bytes, 4300u);
  ASSERT_EQ(result.items.size(), 3u);
  EXPECT_EQ(result.items[0].message, "Chave removida");
  EXPECT_EQ(result.items[0].path, "HKLM\\SOFTWARE\\Foo");
  EXPECT_EQ(result.items[2].message, "Pasta removida");
  EXPECT_EQ(result.items[2].freed_bytes, 4300u);
  EXPECT_FALSE(registry_.key_exists("HKLM\\SOFTWARE\\Foo"));
  EXPECT_TRUE(registry_.key_exists("HKLM\\" + kU + "\\Foo"));
  EXPECT_FALSE(files_.has(kRoaming));
  EXPECT_TRUE(files_.has(kInstall + "\\foo.exe"));
  EXPECT_FALSE(outcome->snapshot.registry[1].present);
  EXPECT_FALSE(outcome->snapshot.folders[1].present);

  snapshot_ = outcome->snapshot;
  EXPECT_EQ(clean({}, {kRoaming}).error(), kRoaming + " mudou depois da varredura; revise a lista antes de remover");
  const auto empty = clean({}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->result.items.empty());
  EXPECT_GT(empty->result.finished_at_unix_ms, 0u);
}

TEST_F(Cleanup, AFolderChangedAfterTheAnalysisIsRefusedAndSurvives) {
  files_.file(kRoaming + "\\added.txt");
  EXPECT_EQ(clean({}, {kRoaming}).error(), kRoaming + " mudou depois da varredura; revise a lista antes de remover");
  EXPECT_TRUE(files_.has(kRoaming + "\\cache\\a.bin"));
  for (int i = 0; i < 20'000; ++i) files_.file(kRoaming + "\\many\\f" + std::to_string(i));
  analyse();
  EXPECT_EQ(clean({}, {kRoaming}).error(), kRoaming +
                                               " tem conteúdo acima do limite de análise; o Ondra não apaga o que não "
                                               "conseguiu ver por completo");
}

TEST_F(Cleanup, KeyFailuresAreItemsAndTheRestGoesOn) {
  registry_.add_key("HKLM\\SOFTWARE\\Foo");
  registry_.fail(platform::EmulatedRegistry::Operation::remove, "HKLM\\SOFTWARE\\Foo", 5);
  const RegistryResidue residue = key_with_id("HKLM|SOFTWARE\\Foo|64");
  EXPECT_EQ(remove_residue_key(registry_, residue).error(),
            "Permissão negada pelo Windows: HKLM exige o Ondra como administrador");
  registry_.fail(platform::EmulatedRegistry::Operation::remove, "HKLM\\SOFTWARE\\Foo", 1234);
  EXPECT_EQ(remove_residue_key(registry_, residue).error(), "Falha ao remover a chave (código 1234)");
  EXPECT_EQ(remove_residue_key(registry_, key_with_id("junk")).error(), "Identificador de chave inválido");
  EXPECT_TRUE(remove_residue_key(registry_, key_with_id("HKLM|SOFTWARE\\Nowhere|64")));
}

class FolderRemoval : public ::testing::Test {
 protected:
  core::Result<std::uint64_t> remove(const std::string& path, const CleanupClock& clock = core::monotonic_now) {
    return remove_residue_folder(files_, path, clock() + kFolderRemovalDeadline, {}, {}, clock);
  }
  FakeWindowsFiles files_;
};

TEST_F(FolderRemoval, ReadOnlyFilesGoLinksStayLinksAndTargetsAreKept) {
  files_.file("C:\\A\\Foo\\ro.txt", 10);
  files_.at("C:\\A\\Foo\\ro.txt").read_only = true;
  files_.file("C:\\A\\Foo\\deep\\er\\x.bin", 90);
  files_.junction("C:\\A\\Foo\\j", "C:\\Keep");
  files_.file_link("C:\\A\\Foo\\l", "C:\\Keep\\k.txt");
  files_.file("C:\\Keep\\k.txt", 1);
  auto freed = remove("C:\\A\\Foo");
  ASSERT_TRUE(freed) << freed.error();
  EXPECT_EQ(*freed, 100u);
  EXPECT_FALSE(files_.has("C:\\A\\Foo"));
  EXPECT_TRUE(files_.has("C:\\Keep\\k.txt"));
  EXPECT_EQ(*remove("C:\\A\\Missing"), 0u);
}

TEST_F(FolderRemoval, AFileInUseStopsTheFolderAndWhatWentStaysGone) {
  files_.file("C:\\A\\Foo\\a.txt", 1);
  files_.file("C:\\A\\Foo\\b.dll", 1);
  files_.at("C:\\A\\Foo\\b.dll").in_use = true;
  EXPECT_EQ(remove("C:\\A\\Foo").error(), "Arquivo protegido não pôde ser removido: C:\\A\\Foo\\b.dll (file in use)");
  EXPECT_FALSE(files_.has("C:\\A\\Foo\\a.txt"));
  EXPECT_TRUE(files_.has("C:\\A\\Foo\\b.dll"));

  files_.junction("C:\\A\\Link", "C:\\A\\Foo");
  EXPECT_EQ(remove("C:\\A\\Link").error(), "A pasta virou link simbólico após a varredura");
  files_.folder("C:\\Windows\\Foo");
  EXPECT_EQ(remove("C:\\Windows\\Foo").error(), "Remoção bloqueada: Caminho do sistema (windows)");
  files_.folder("C:\\A\\Locked");
  files_.at("C:\\A\\Locked").unlistable = true;
  EXPECT_EQ(remove("C:\\A\\Locked").error(), "Leitura falhou em C:\\A\\Locked (permission denied)");
}

TEST_F(FolderRemoval, TheDeadlineStopsBetweenEntries) {
  for (int i = 0; i < 60; ++i) files_.file("C:\\A\\Slow\\f" + std::to_string(100 + i));
  core::Instant now = core::monotonic_now();
  int calls = 0;
  const CleanupClock clock = [&] {
    if (++calls > 40) now += std::chrono::seconds(10);  // past the 38th entry, each takes ten seconds
    return now;
  };
  EXPECT_EQ(remove("C:\\A\\Slow", clock).error(), "Tempo limite de remoção atingido");
  EXPECT_TRUE(files_.has("C:\\A\\Slow\\f159"));
  EXPECT_FALSE(files_.has("C:\\A\\Slow\\f100"));
  EXPECT_GE(files_.yields, 1);
}

}  // namespace
}  // namespace ondra::uninstall
