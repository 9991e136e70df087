// The export as users run it: every kind of drive the image tests build,
// exported, checked by a strict parser, and read and written again by ncdu.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support/container_images.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace quennet::testing {
namespace {

// Parses both files strictly (UTF-8, no repeated key, no NaN), checks ours
// is an export of major 1, minor 2, and compares the trees, leaving out
// what ncdu drops or rewrites: the metadata, fields of value 0 or false,
// and the DOS attributes it has no field for.
constexpr const char* kCompare = R"(import json, sys
def load(path):
    with open(path, encoding='utf-8', errors='strict') as f:
        text = f.read()
    def pairs(p):
        keys = [k for k, _ in p]
        if len(keys) != len(set(keys)): raise ValueError('repeated key in ' + path)
        return dict(p)
    def constant(name): raise ValueError(name + ' is not JSON')
    return json.loads(text, object_pairs_hook=pairs, parse_constant=constant)
def plain(node):
    if isinstance(node, list): return [plain(n) for n in node]
    return {k: v for k, v in node.items() if k != 'dosattr' and v is not False and v != 0}
ours, theirs = load(sys.argv[1]), load(sys.argv[2])
if ours[:2] != [1, 2] or ours[2]['progname'] != 'quennet' or len(ours) != 4: sys.exit('not an export')
a, b = plain(ours[3]), plain(theirs[3])
if a != b: sys.exit(json.dumps(a) + '\n' + json.dumps(b))
print('same')
)";

// Exports target of drive (mapped to value); the outcome.
Outcome Export(const std::string& target, const std::string& var) {
  Launch launch;
  launch.args = {"--json", target};
  launch.env = {var};
  launch.timeLimitSeconds = kTimeLimitSeconds;
  launch.outputLimit = kOutputLimit;
  return Run(launch);
}

// json parses strictly, and ncdu imports it and exports the same tree.
void ExpectNcduReadsItAsWritten(const TempFolder& t, const std::string& json) {
  WriteBytes(t / "compare.py", 0, kCompare);
  WriteBytes(t / "ours.json", 0, json);
  Truncate(t / "ours.json", json.size());  // over the last one
  Tool({"ncdu", "-f", t / "ours.json", "-o", t / "theirs.json"});
  EXPECT_EQ(Tool({"python3", t / "compare.py", t / "ours.json", t / "theirs.json"}), "same\n");
}

void ExpectExported(const TempFolder& t, const Outcome& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  ExpectNcduReadsItAsWritten(t, r.out);
}

TEST(JsonExport, EveryKindOfDriveIsReadByNcduAsWritten) {
  TempFolder t;
  t.MakeFolder("host/work/deep/deeper");
  t.MakeFile("host/work/a.txt", 5);
  t.MakeFile("host/work/deep/Long Name.html", 70000);
  t.MakeFile("host/.hidden", 3);
  t.MakeFolder("host/empty");
  const Outcome host = Export("h:", DriveVar('H', t / "host"));
  ExpectExported(t, host);
  // The root is no entry of a folder: its own blocks are asked of it.
  const std::string blocks = Tool({"stat", "-c", "%b %B", t / "host"});
  const long dsize = std::stol(blocks) * std::stol(blocks.substr(blocks.find(' ') + 1));
  EXPECT_NE(host.out.find("[{\"name\":\"H:\\\\\",\"asize\":0,\"dsize\":" + std::to_string(dsize) + "}"),
            std::string::npos)
      << host.out;
  ExpectExported(t, Export("h:\\WORK", DriveVar('H', t / "host")));

  const std::string fat = MakeFatImage(t, "fat.img", 1440);
  ExpectExported(t, Export("a:", DriveVar('A', fat)));

  Tool({"qemu-img", "convert", "-q", "-f", "raw", "-O", "qcow2", fat, t / "fat.qcow2"});
  ExpectExported(t, Export("a:", DriveVar('A', t / "fat.qcow2")));

  Tool({"genisoimage", "-quiet", "-o", t / "cd.iso", t / "tree"});
  ExpectExported(t, Export("d:", DriveVar('D', t / "cd.iso")));

  Tool({"sh", "-c", "cd '" + (t / "tree") + "' && zip -q -r ../game.zip README.TXT GAMES DOCS"});
  ExpectExported(t, Export("g:", DriveVar('G', t / "game.zip")));
}

// A floppy of known layout: no label, SUB first in the root, then HELLO.TXT.
std::string SmallFloppy(const TempFolder& t) {
  const std::string image = t / "small.img";
  Tool({"mkfs.fat", "-C", image, "1440"});
  WriteBytes(t / "HELLO.TXT", 0, "hello\n");
  WriteBytes(t / "X.BIN", 0, std::string(1000, 'x'));
  Tool({"mmd", "-i", image, "::SUB"});
  Tool({"mcopy", "-i", image, t / "HELLO.TXT", "::HELLO.TXT"});
  Tool({"mcopy", "-i", image, t / "X.BIN", "::SUB/X.BIN"});
  Tool({"mattrib", "-i", image, "+h", "+s", "::HELLO.TXT"});
  constexpr std::uint64_t kRoot = 19 * 512;
  EXPECT_EQ(ReadBytes(image, kRoot, 11), "SUB        ");
  EXPECT_EQ(ReadBytes(image, kRoot + 32, 11), "HELLO   TXT");
  return image;
}

TEST(JsonExport, WritesTheseBytesForASmallFloppy) {
  TempFolder t;
  const std::string image = SmallFloppy(t);
  WriteBytes(image, 19 * 512 + 32, "\x80");  // Ç, on DOS
  const auto before = std::chrono::system_clock::now();
  const Outcome r = Export("a:", DriveVar('A', image));
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::smatch m;
  const std::string out = r.out;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("\"timestamp\":([0-9]+)\\}"))) << out;
  const auto seconds = [](auto time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  };
  EXPECT_GE(std::stoll(m[1]), seconds(before));
  EXPECT_LE(std::stoll(m[1]), seconds(after));
  EXPECT_EQ(out, "[1,2,{\"progname\":\"quennet\",\"progver\":\"2.3\",\"timestamp\":" + m[1].str() +
                     "},\n"
                     "[{\"name\":\"A:\\\\\",\"asize\":0,\"dsize\":0},\n"
                     "{\"name\":\"\xC3\x87"
                     "ELLO.TXT\",\"asize\":6,\"dsize\":512,\"dosattr\":\"HS\"},\n"
                     "[{\"name\":\"SUB\",\"asize\":0,\"dsize\":512},\n"
                     "{\"name\":\"X.BIN\",\"asize\":1000,\"dsize\":1024}]]]\n");
  ExpectNcduReadsItAsWritten(t, out);
}

// A directory that cannot be read is marked, the JSON stays whole, and the
// run fails as the listing's does, after it.
TEST(JsonExport, ADamagedDirectoryIsMarkedAndTheRunFails) {
  TempFolder t;
  const std::string image = SmallFloppy(t);
  WriteBytes(image, 19 * 512 + 26, Le(4000, 2));  // SUB's first cluster lies past the last
  const Outcome r = Export("a:", DriveVar('A', image));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(kNotAccessible) + "\r\n");
  EXPECT_NE(r.out.find("[{\"name\":\"SUB\",\"asize\":0,\"dsize\":0,\"read_error\":true}]"), std::string::npos) << r.out;
  ExpectNcduReadsItAsWritten(t, r.out);
}

TEST(JsonExport, RefusesATargetAsTheListingDoesBeforeAnyOutput) {
  TempFolder t;
  const std::string image = SmallFloppy(t);
  for (const std::string target : {"a:\\NOWHERE", "q:", ""}) {
    SCOPED_TRACE(target);
    const Outcome r = Export(target, DriveVar('A', image));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, target == "q:" ? std::string(kNotAccessible) + "\r\n" : "Path not found\r\n");
  }
}

}  // namespace
}  // namespace quennet::testing
