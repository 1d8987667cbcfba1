/*
 * Checks the service classifier and the helpers it rests on, with Windows paths given as plain
 * text, so no real service or file is touched. A raw folder list is normalised once into a shared
 * constant, which the classification and folder matching tests then pass in. Classification
 * combines the image path, account, start value, service name and declared vendor into a category,
 * a per-user flag and an ordered list of Portuguese reasons. The remaining tests pin the single
 * steps: cutting the executable out of a command line, spotting near-copies of Windows names,
 * sorting accounts and recognising per-user service names.
 */
#include "services/suspicion.hpp"

#include <gtest/gtest.h>

namespace ondra::services {
namespace {

// The order matters, because matching reports the first entry that contains the path: Local and
// Roaming stand before the profile folder and win over it, while Downloads stands after it and is
// shadowed. The two Temp spellings differ only in case, slashes and a trailing separator, so seven
// inputs leave six entries.
const std::vector<std::string> kFolders = writable_folder_list({
    "C:\\Users\\usuario\\AppData\\Local",
    "C:\\Users\\usuario\\AppData\\Roaming",
    "C:\\Users\\usuario",
    "C:\\Users\\usuario\\Downloads",
    "C:\\Users\\usuario\\AppData",
    "C:\\Users\\usuario\\AppData\\Local\\Temp\\",
    "C:/Users/usuario/AppData/Local/Temp",
});

TEST(WritableFolders, AreNormalisedAndKeepTheirFirstPlace) {
  EXPECT_EQ(kFolders, (std::vector<std::string>{
                          "c:\\users\\usuario\\appdata\\local",
                          "c:\\users\\usuario\\appdata\\roaming",
                          "c:\\users\\usuario",
                          "c:\\users\\usuario\\downloads",
                          "c:\\users\\usuario\\appdata",
                          "c:\\users\\usuario\\appdata\\local\\temp",
                      }));
  // An absent value, an empty one, a lone separator and blanks all reduce to nothing and must be
  // dropped; an empty folder kept in the list could not name a real location.
  EXPECT_EQ(writable_folder_list({std::nullopt, "", "\\", "  "}), std::vector<std::string>{});
}

TEST(ClassifyService, FlagsAnImitatorInARoamingFolderWithEveryReasonInOrder) {
  // The file name svchosts.exe is one letter longer than svchost.exe, the path lies under Roaming
  // and no vendor is given, so three separate signs meet in one service. The trailing /run has to
  // be cut off before the name is compared.
  const auto result =
      classify_service({"EvilUpdater", "C:\\Users\\usuario\\AppData\\Roaming\\Updater\\svchosts.exe /run",
                        "LocalSystem", 2, std::nullopt},
                       kFolders);
  EXPECT_EQ(result.category, "review");
  EXPECT_FALSE(result.is_user_service);
  // Vectors compare element by element, so this fixes the order of the reasons as well as their
  // text. The folder is quoted in its normalised lower-case form, and the last reason depends on
  // both the start value 2 and the system account.
  EXPECT_EQ(result.reasons, (std::vector<std::string>{
                                "Executável em diretório gravável pelo usuário (c:\\users\\usuario\\appdata\\roaming)",
                                "Nome do executável muito parecido com um componente do Windows (svchost.exe)",
                                "Executável fora das pastas do Windows sem fabricante declarado nos recursos de versão",
                                "Inicia automaticamente com conta de sistema, o que amplia o impacto do sinal acima",
                            }));
}

// The rows cover how the category is chosen when nothing suspicious remains: a known account
// decides first, then a per-user name backed by an image path, and otherwise the result is
// unknown. A blank image path with LocalSystem is therefore still "system", while empty quotes
// without an account give "unknown".
TEST(ClassifyService, CategoriesWithoutStrongSigns) {
  struct Case {
    ServiceFacts facts;
    std::string category;
    bool user;
  } cases[] = {
      // An installed per-user program folder is exempt from the writable-folder rule.
      {{"Tool", "C:\\Users\\usuario\\AppData\\Local\\Programs\\Tool\\tool.exe", "LocalSystem", 2, "Tool Inc."},
       "system",
       false},
      {{"wuauserv", "C:\\Windows\\System32\\svchost.exe -k netsvcs", "LocalSystem", 3, std::nullopt}, "system", false},
      // Soft reasons alone are dropped.
      {{"Agent", "D:\\Apps\\agent.exe", ".\\usuario", 2, "Acme"}, "user", true},
      // A per-user instance without image path or account has nothing to go on.
      {{"CDPUserSvc_12345", std::nullopt, std::nullopt, 2, std::nullopt}, "unknown", false},
      {{"CDPUserSvc_12345", "C:\\Windows\\system32\\svchost.exe -k UnistackSvcGroup", std::nullopt, 2, std::nullopt},
       "user",
       true},
      {{"CDPUserSvc_4f2a1", "C:\\Windows\\system32\\svchost.exe -k UnistackSvcGroup", std::nullopt, 2, std::nullopt},
       "user",
       true},
      {{"Driver", "\"\"", std::nullopt, 1, std::nullopt}, "unknown", false},
      {{"Driver", "   ", "LocalSystem", 1, std::nullopt}, "system", false},
  };
  for (const auto& c : cases) {
    const auto result = classify_service(c.facts, kFolders);
    EXPECT_EQ(result.category, c.category) << c.facts.name;
    EXPECT_EQ(result.is_user_service, c.user) << c.facts.name;
    // This must hold for rows with start value 2 too, where the automatic start alone is not worth
    // reporting.
    EXPECT_TRUE(result.reasons.empty()) << c.facts.name;
  }
}

// The account is absent, so the _77 suffix alone makes this a user service. An empty vendor string
// counts the same as a missing one.
TEST(ClassifyService, PerUserServiceOutsideTheSystemFoldersGetsItsSoftReasons) {
  const auto result =
      classify_service({"Helper_77", "C:\\Users\\usuario\\Downloads\\helper.exe", std::nullopt, 2, ""}, kFolders);
  EXPECT_EQ(result.category, "review");
  EXPECT_TRUE(result.is_user_service);
  // Downloads is in the list as well, but the profile folder comes earlier and is the one named.
  // The last two reasons appear only because stronger ones accompany them; the CDPUserSvc rows
  // above have both traits and report nothing.
  EXPECT_EQ(result.reasons, (std::vector<std::string>{
                                "Executável em diretório gravável pelo usuário (c:\\users\\usuario)",
                                "Executável fora das pastas do Windows sem fabricante declarado nos recursos de versão",
                                "Inicia automaticamente na inicialização do Windows",
                                "Serviço por usuário do Windows (nome com o identificador da sessão)",
                            }));
}

TEST(ExecutableFromImagePath, TakesTheTextUpToExe) {
  // Outer blanks, the quotes and everything after the closing quote go; the space inside the
  // quoted path stays.
  EXPECT_EQ(executable_from_image_path("  \"C:\\Program Files\\App\\svc.exe\" -k run "),
            "C:\\Program Files\\App\\svc.exe");
  // The extension is found whatever its case, and the returned text keeps its original spelling.
  EXPECT_EQ(executable_from_image_path("C:\\Apps\\Tool.EXE /x"), "C:\\Apps\\Tool.EXE");
  // Without an .exe to stop at, the whole text is taken, which suits driver paths.
  EXPECT_EQ(executable_from_image_path("\\SystemRoot\\System32\\drivers\\acpi.sys"),
            "\\SystemRoot\\System32\\drivers\\acpi.sys");
  EXPECT_EQ(executable_from_image_path("\"\""), "");
}

// The expected value is the Windows name that was resembled, in lower case. A missing letter
// (lsas), an extra one needed (ls to lsm) and a replaced one (dwn to dwm) each match. Swapping
// neighbours, as in scvhost, must match too, though counting only insertions, deletions and
// replacements would make it two edits. An exact name in a foreign folder is also a hit, and a
// path ending in a separator has no file name to compare.
TEST(FindLookalikeSystemExe, OneEditFromAWindowsName) {
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  } cases[] = {
      {"D:\\Apps\\lsas.exe", "lsass.exe"},
      {"D:\\Apps\\lsass.exe", "lsass.exe"},
      {"D:\\Apps\\scvhost.exe", "svchost.exe"},
      {"D:\\Apps\\ls.exe", "lsm.exe"},
      {"D:\\Apps\\notepad.exe", std::nullopt},
      {"D:\\Apps\\SVCHOST.EXE", "svchost.exe"},
      {"D:\\Apps\\", std::nullopt},
      {"dwn.exe", "dwm.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_lookalike_system_exe(c.path), c.expected) << c.path;
}

TEST(Accounts, SystemUserAndPerUserNames) {
  // The authority prefix, letter case and outer blanks do not affect recognition.
  EXPECT_TRUE(is_system_account("NT AUTHORITY\\NetworkService"));
  EXPECT_TRUE(is_system_account("  localservice "));
  EXPECT_FALSE(is_system_account(std::nullopt));
  EXPECT_TRUE(is_user_account(".\\usuario"));
  EXPECT_TRUE(is_user_account("DOMAIN\\svc"));
  // A blank account is neither user nor system, so classification has to fall back on other facts.
  EXPECT_FALSE(is_user_account("  "));
  EXPECT_FALSE(is_system_account("  "));
}

// Two rules overlap here: a tail of up to ten decimal digits passes, even an empty one, while a
// tail with hexadecimal letters needs four to eight characters. That is why Svc_1234567890 passes
// with ten digits but Svc_1a2b3c4d5 fails with nine.
TEST(PerUserServiceName, DecimalOrHexadecimalSessionSuffix) {
  struct Case {
    std::string_view name;
    bool per_user;
  } cases[] = {
      {"CDPUserSvc_12345", true},
      {"Svc_", true},
      {"Svc_1234567890", true},
      {"Svc_12345678901", false},  // 11 digits
      {"Svc", false},
      // The session's id in hexadecimal, as Windows names the instances.
      {"CDPUserSvc_4f2a1", true},
      {"CDPUserSvc_1a2b3", true},
      {"OneSyncSvc_ABCD", true},
      {"WpnUserService_1a2b3c4d", true},
      {"Svc_1a2", false},        // 3 hexadecimal digits
      {"Svc_1a2b3c4d5", false},  // 9
      {"Svc_12g45", false},
      {"My_Service_4f2a1x", false},
      {"Svc_4f2a1_Tool", false},  // only the tail after the last underscore counts
  };
  for (const auto& c : cases) EXPECT_EQ(is_per_user_service_name(c.name), c.per_user) << c.name;
}

TEST(MatchUserWritableFolder, NeedsAWholeFolderName) {
  EXPECT_EQ(match_user_writable_folder(kFolders, "C:\\Users\\usuario2\\x.exe"), std::nullopt);
  EXPECT_EQ(match_user_writable_folder(kFolders, "c:/users/USUARIO/AppData/Local/x.exe"),
            "c:\\users\\usuario\\appdata\\local");
  // The folder itself matches, not just paths below it, once its trailing separator is removed.
  EXPECT_EQ(match_user_writable_folder(kFolders, "C:\\Users\\usuario\\"), "c:\\users\\usuario");
}

}  // namespace
}  // namespace ondra::services
