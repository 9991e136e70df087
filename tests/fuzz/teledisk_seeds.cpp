// Writes the image target's TeleDisk seeds with advanced compression (no
// Debian tool writes it) from a normal image made by dsktrans.
//   teledisk_seeds NORMAL.TD0 SEED
#include <fstream>
#include <iterator>
#include <string>

#include "support/teledisk_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (image.size() < 12) return 1;
  std::ofstream(argv[2], std::ios::binary) << quennet::testing::TeleDiskAdvanced(image);
  return 0;
}
