/*
 * Checks that opening a disk item fails with one fixed text when its path cannot be found, and
 * pins the exact command line built for Explorer.
 */
#include "storage/disk_drives.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ondra::storage {
namespace {

TEST(OpenDiskItem, MissingItemIsRefusedBeforeAnythingStarts) {
  using namespace std::string_literals;
  // The third path goes on past a NUL: cut there, it would name /tmp and could pass as existing.
  for (const std::string& path : {"/no/such/item/ondra"s, ""s, "/tmp\0/no/such/item"s})
    for (const bool reveal : {true, false})
      EXPECT_EQ(open_disk_item(path, reveal).error(), "O caminho não existe ou não pôde ser acessado.") << path;
}

TEST(OpenDiskItem, ExplorerGetsTheSelectSwitchWithOnlyThePathQuoted) {
  EXPECT_EQ(explorer_command_line("C:\\Meus Documentos\\a b.txt", true),
            "explorer.exe /select,\"C:\\Meus Documentos\\a b.txt\"");
  EXPECT_EQ(explorer_command_line("C:\\Meus Documentos", false), "explorer.exe \"C:\\Meus Documentos\"");
  EXPECT_EQ(explorer_command_line("C:\\Temp", false), "explorer.exe C:\\Temp");
}

}  // namespace
}  // namespace ondra::storage
