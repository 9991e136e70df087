// Every format of the table is named where a user looks for it: the
// README's table of what Quennet reads, doc/images.md, the manual, and,
// for the ones it lists, quennet --help.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dispatch/format_table.h"
#include "support/child_process.h"

#ifndef QUENNET_SOURCE_DIR
#error "QUENNET_SOURCE_DIR is set by the build"
#endif

namespace {

using quennet::FormatRow;
using quennet::Formats;
using quennet::testing::Launch;

std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(QUENNET_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of text that are rows of a Markdown table.
std::string TableRows(const std::string& text) {
  std::istringstream in(text);
  std::string rows;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("|")) rows += line + "\n";
  }
  return rows;
}

TEST(FormatTable, EveryFormatIsNamedInTheDocsAndHelp) {
  const std::string readme = TableRows(SourceFile("README.md"));
  ASSERT_FALSE(readme.empty());
  const std::string images = SourceFile("doc/images.md");
  ASSERT_FALSE(images.empty());
  const std::string manual = SourceFile("doc/quennet.1");
  ASSERT_FALSE(manual.empty());
  Launch launch;
  launch.args = {"--help"};
  const quennet::testing::Outcome help = quennet::testing::Run(launch);
  ASSERT_EQ(help.status, 0);
  for (const FormatRow& row : Formats()) {
    const std::string name(row.name);
    EXPECT_NE(readme.find(name), std::string::npos) << name << " is not in the README's table";
    EXPECT_NE(images.find(name), std::string::npos) << name << " is not in doc/images.md";
    EXPECT_NE(manual.find(name), std::string::npos) << name << " is not in doc/quennet.1";
    if (row.inHelp) {
      EXPECT_NE(help.out.find(name), std::string::npos) << name << " is not in quennet --help";
    }
  }
}

}  // namespace
