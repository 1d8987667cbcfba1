/*
 * Feeds list_system_drives a volume source held in memory and checks the drives it returns, so no
 * real disk decides the outcome. A test fills the source's drives and, where it matters, its
 * existing roots, then lists and compares paths, labels and sizes, partly through the JSON form.
 * The first test covers the usual listing; the second offers nothing but a network drive, so the
 * result has to come from the fallback roots.
 */
#include "platform/system_drives.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ondra::platform {
namespace {

class FakeVolumes : public VolumeSource {
 public:
  std::vector<LogicalDrive> drives;
  std::set<std::string> existing_roots;

  std::vector<LogicalDrive> logical_drives() override { return drives; }
  std::vector<LogicalDrive> fallback_roots() override {
    std::vector<LogicalDrive> roots;
    for (char letter = 'C'; letter <= 'Z'; ++letter)
      roots.push_back({std::string(1, letter) + ":\\", std::string(1, letter) + ":", DriveKind::unknown, {}, {}});
    return roots;
  }
  bool root_exists(const std::string& root) override { return existing_roots.contains(root); }
};

LogicalDrive drive(char letter, DriveKind kind, std::optional<std::string> label, std::optional<VolumeSpace> space) {
  return {std::string(1, letter) + ":\\", std::string(1, letter) + ":", kind, std::move(label), space};
}

TEST(SystemDrives, ListsFixedAndRemovableDrivesWithLabelsAndSizes) {
  FakeVolumes volumes;
  volumes.drives = {
      drive('C', DriveKind::fixed, "Sistema", VolumeSpace{100, 40}),
      drive('D', DriveKind::fixed, "   ", VolumeSpace{50, 5}),
      drive('E', DriveKind::removable, std::nullopt, std::nullopt),     // card reader without a medium
      drive('F', DriveKind::removable, " Cartão ", VolumeSpace{0, 0}),  // reports a size of 0
      drive('M', DriveKind::remote, "Rede", VolumeSpace{9, 9}),
      drive('R', DriveKind::optical, "DVD", VolumeSpace{9, 9}),
  };
  const auto drives = list_system_drives(volumes);
  ASSERT_EQ(drives.size(), 4u);
  EXPECT_EQ(core::dump_compact(to_json(drives[0])),
            R"j({"path":"C:\\","label":"Sistema (C:)","totalBytes":100,"freeBytes":40})j");
  // D:'s label is three spaces, which counts as no label and gives the generic name, just as the
  // missing label of E: does.
  EXPECT_EQ(drives[1].label, "Disco Local (D:)");
  EXPECT_EQ(core::dump_compact(to_json(drives[2])),
            R"j({"path":"E:\\","label":"Disco Local (E:)","totalBytes":null,"freeBytes":null})j");
  EXPECT_EQ(drives[3].label, "Cartão (F:)");
  // A reported total of 0 bytes becomes an unknown size, not a drive of size zero.
  EXPECT_FALSE(drives[3].total_bytes.has_value());
}

TEST(SystemDrives, WithoutUsableDrivesListsTheRootsThatExist) {
  FakeVolumes volumes;
  volumes.drives = {drive('M', DriveKind::remote, "Rede", std::nullopt)};
  volumes.existing_roots = {"A:\\", "C:\\", "Q:\\"};
  const auto drives = list_system_drives(volumes);
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].path, "C:\\");
  EXPECT_EQ(drives[0].label, "Disco Local (C:)");
  EXPECT_EQ(drives[1].path, "Q:\\");
  EXPECT_FALSE(drives[1].free_bytes.has_value());
}

}  // namespace
}  // namespace ondra::platform
