// The tests' own lookup of tools: a normal user's PATH lacks /usr/sbin,
// where mkfs.fat and sgdisk live, and a missing tool names its package.
#include "support/system_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/image_tools.h"

namespace quennet::testing {
namespace {

// PATH as a normal user's login shell sets it, for the test's lifetime.
class UserPath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* own = std::getenv("PATH")) saved_ = own;
    ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/games", 1);
  }
  void TearDown() override { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST_F(UserPath, SystemToolsAreFoundWhereDebianPutsThem) {
  EXPECT_EQ(ToolSearchPath(), "/usr/local/bin:/usr/bin:/bin:/usr/games:/usr/local/sbin:/usr/sbin:/sbin");
  EXPECT_NE(FindTool("mkfs.fat").find("sbin/mkfs.fat"), std::string::npos);
  // Run as a tool, and from a shell command run as one.
  EXPECT_NO_THROW(Tool({"mkfs.fat", "--help"}));
  EXPECT_NE(Tool({"sh", "-c", "command -v sgdisk"}).find("sbin/sgdisk"), std::string::npos);
}

TEST(MissingTool, NamesItsPackage) {
  EXPECT_EQ(MissingToolMessage("chdman"),
            "chdman is not installed (Debian package mame-tools): bash packages/install.sh tests");
  try {
    FindTool("no-such-quennet-tool");
    ADD_FAILURE() << "a tool that is nowhere was found";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no-such-quennet-tool is not installed: bash packages/install.sh tests");
  }
  try {
    Tool({"sh", "-c", "dsktrans-not-here -h"});
    ADD_FAILURE() << "a command the shell did not find succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("dsktrans-not-here is not installed: bash packages/install.sh tests"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace quennet::testing
