// What a host path is on a POSIX host: only "/" separates, so a DOS path
// with a long name in it stays a DOS path.
#include <gtest/gtest.h>

#include <string>

#include "mapping/drive_mapping.h"
#include "platform/paths.h"

namespace quennet {
namespace {

TEST(HostPaths, FolderOfAPathAndWhetherItIsAbsolute) {
  struct Case {
    const char* path;
    const char* folder;
    bool absolute;
  };
  const Case cases[] = {
      {"disk.img", ".", false},     {"img/disk.img", "img", false},
      {"/disk.img", "/", true},     {"/home/u/disk.img", "/home/u", true},
      {"C:\\DISK.IMG", ".", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostFolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(IsAbsoluteHostPath(c.path), c.absolute) << c.path;
  }
}

TEST(HostPaths, OnlyASlashMakesAnArgumentAHostPath) {
  EXPECT_TRUE(LooksLikeHostPath("/tmp"));
  EXPECT_TRUE(LooksLikeHostPath("games/keen"));
  EXPECT_FALSE(LooksLikeHostPath("C:\\Program Files\\DOSBox"));
  EXPECT_FALSE(LooksLikeHostPath("..\\LIB"));
  EXPECT_FALSE(LooksLikeHostPath("Program Files"));
}

TEST(HostPaths, TheHostRootStandsForCOnlyWhenNothingIsMapped) {
  const HostVolumes host = TheHostVolumes();
  ASSERT_EQ(host.volumes.size(), 1u);
  EXPECT_EQ(host.volumes[0].letter, 'C');
  EXPECT_EQ(host.volumes[0].root, "/");
  EXPECT_TRUE(host.mappingReplacesThem);
}

}  // namespace
}  // namespace quennet
