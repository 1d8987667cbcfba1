// The system folder and System Restore's library as Windows (or Wine) has them.
#include <gtest/gtest.h>
#include <windows.h>

#include "core/text.hpp"
#include "platform/restore_points.hpp"
#include "platform/system_folder.hpp"

namespace ondra::platform {
namespace {

TEST(WindowsSystemFolder, FindsAFileWhateverItsCaseAndOnlyThere) {
  wchar_t folder[MAX_PATH] = {};
  ASSERT_NE(::GetSystemDirectoryW(folder, MAX_PATH), 0u);
  const auto found = find_in_system_folder("KERNEL32.dll");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->parent_path(), std::filesystem::path(folder));
  EXPECT_EQ(core::to_lower_ascii(found->filename().string()), "kernel32.dll");
  for (const char* name : {"no-such-tool.exe", "..\\win.ini", "kernel3?.dll", "drivers", ""})
    EXPECT_EQ(find_in_system_folder(name), std::nullopt) << name;
}

// Wine ships the library with a restore-point function that refuses every point: the call
// answers false with status 0, which the uninstaller words as Windows' daily limit.
TEST(WindowsSystemRestore, TheLibraryLoadsFromTheSystemFolderAndItsFunctionAnswers) {
  init_com_for_system_restore();
  auto library = load_system_restore();
  if (!library) GTEST_SKIP() << "no System Restore on this Windows";
  const auto* wine = reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"));
  if (!wine) GTEST_SKIP() << "a real System Restore would record the point";
  const auto call = library->set_restore_point(u"Ondra test", kBeginSystemChange, 0);
  EXPECT_FALSE(call.answered);
  EXPECT_EQ(call.status, 0u);
  EXPECT_EQ(call.sequence_number, 0);
}

}  // namespace
}  // namespace ondra::platform
