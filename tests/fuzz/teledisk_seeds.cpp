// Writes the image target's TeleDisk seeds that no Debian tool writes,
// from a normal image made by dsktrans: the same with advanced
// compression, and with a comment block.
//   teledisk_seeds NORMAL.TD0 SEED_FOLDER
#include <fstream>
#include <iterator>
#include <string>

#include "support/teledisk_writer.h"

namespace {

std::string Le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (image.size() < 12) return 1;
  using quennet::testing::TeleDiskCrc;
  std::string header = image.substr(0, 12);
  header[7] = static_cast<char>(header[7] | 0x80);  // a comment follows
  header.replace(10, 2, Le16(TeleDiskCrc(header.substr(0, 10))));
  const std::string text("Seed disk\0second line\0", 22);
  const std::string rest = Le16(static_cast<unsigned>(text.size())) + "\x7E\x0B\x1A\x04\x05\x06" + text;
  const std::string folder = argv[2];
  std::ofstream(folder + "/fat12-360k-advanced.td0", std::ios::binary) << quennet::testing::TeleDiskAdvanced(image);
  std::ofstream(folder + "/fat12-360k-comment.td0", std::ios::binary)
      << header + Le16(TeleDiskCrc(rest)) + rest + image.substr(12);
  return 0;
}
