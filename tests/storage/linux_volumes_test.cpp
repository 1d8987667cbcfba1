// The mount table as this machine's volume source reads it: which mounts a user scans, what
// kind of drive each is, and which queries each one costs.
#include <gtest/gtest.h>

#include "platform/linux/volumes.hpp"

namespace ondra::platform {
namespace {

// Eight table lines leave seven mounts. Only the first /home goes, since a later mount on the same
// point covers it. proc stays in the list and is told apart later by its unknown kind.
TEST(LinuxVolumes, ReadsTheMountTableAndKeepsTheMountsAUserScans) {
  const auto mounts =
      visible_mounts(parse_mount_table("/dev/sda2 / ext4 rw,relatime 0 0\n"
                                       "proc /proc proc rw 0 0\n"
                                       "tmpfs /tmp tmpfs rw 0 0\n"
                                       "/dev/sdb1 /media/ana/USB\\040Stick vfat rw 0 0\n"
                                       "server:/x /mnt/nfs nfs4 rw 0 0\n"
                                       "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
                                       "/dev/sda3 /home btrfs rw 0 0\n"
                                       "/dev/sda4 /home xfs rw 0 0\n"));
  ASSERT_EQ(mounts.size(), 7u);
  // The table separates its fields with spaces, so a space inside a path is written as octal \040
  // and must be decoded after the line is split.
  EXPECT_EQ(mounts[3].mount_point, "/media/ana/USB Stick");
  EXPECT_EQ(mounts.back().fs_type, "xfs");  // the later mount on /home hides the earlier

  std::vector<DriveKind> kinds;
  // With the removable flag false for each mount, the stick under /media still comes out
  // removable, so that answer does not depend on the flag alone.
  for (const auto& mount : mounts) kinds.push_back(drive_kind_for_mount(mount, false));
  EXPECT_EQ(kinds, (std::vector<DriveKind>{DriveKind::fixed, DriveKind::unknown, DriveKind::ram, DriveKind::removable,
                                           DriveKind::remote, DriveKind::unknown, DriveKind::fixed}));
  // Here the flag decides: an ext4 mount at /data is removable only because the second argument is
  // true. An overlay counts as fixed at / and as unknown elsewhere.
  EXPECT_EQ(drive_kind_for_mount({"/dev/sdc1", "/data", "ext4"}, true), DriveKind::removable);
  EXPECT_EQ(drive_kind_for_mount({"overlay", "/", "overlay"}, false), DriveKind::fixed);
  EXPECT_EQ(drive_kind_for_mount({"overlay", "/var/lib/docker/x/merged", "overlay"}, false), DriveKind::unknown);
  EXPECT_EQ(decode_udev_label("Meu\\x20Disco"), "Meu Disco");
}

TEST(LinuxVolumes, AsksOnlyTheDrivesAScanCanUseForTheirFolderAndSpace) {
  const auto mounts = parse_mount_table(
      "server:/x /mnt/nfs nfs4 rw 0 0\n"
      "/dev/sda2 / ext4 rw 0 0\n"
      "tmpfs /tmp tmpfs rw 0 0\n"
      "/dev/sda3 /etc/hostname ext4 rw 0 0\n");
  // Both path queries append here, so the list proves the order and number of calls, not just
  // which paths were asked.
  std::vector<std::string> touched;
  MountQueries queries;
  queries.removable_device = [](const MountEntry&) { return false; };
  queries.label = [](const MountEntry&) { return std::string("Sistema"); };
  queries.is_directory = [&](const std::string& path) {
    touched.push_back(path);
    // A single file can be a mount point too. Answering false for it must end its handling: no
    // space query follows and no drive is made.
    return path != "/etc/hostname";
  };
  queries.space = [&](const std::string& path) {
    touched.push_back(path);
    return std::optional<VolumeSpace>(VolumeSpace{100, 40});
  };
  const auto drives = drives_from_mounts(mounts, queries);
  // A network mount whose server is gone would hang a query of its folder or space.
  EXPECT_EQ(touched, (std::vector<std::string>{"/", "/", "/etc/hostname"}));
  // Four mounts give three drives, ordered by root and not by table line: the network mount is
  // first in the table but second here. It and /tmp are listed without either path query.
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].root, "/");
  EXPECT_EQ(drives[0].label, "Sistema");
  EXPECT_EQ(drives[1].root, "/mnt/nfs");
  EXPECT_EQ(drives[1].kind, DriveKind::remote);
  EXPECT_FALSE(drives[1].space.has_value());
  EXPECT_EQ(drives[2].root, "/tmp");
}

}  // namespace
}  // namespace ondra::platform
