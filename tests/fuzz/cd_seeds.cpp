// Writes the image fuzz target's CD seeds made from one small ISO 9660
// disc: the disc as High Sierra, in raw sectors of modes 1 and 2, and cue
// sheets with their tracks (the sheet, a NUL, the track, as the target
// takes them).
//   cd_seeds DISC.ISO FOLDER
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/cd_images.h"
#include "support/high_sierra.h"

namespace {

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) {
    std::fprintf(stderr, "cd_seeds: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cd_seeds DISC.ISO FOLDER\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string iso{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string folder = argv[2];
  using namespace quennet::testing;
  Write(folder + "/high-sierra.iso", HighSierraOf(iso));
  Write(folder + "/mode1.bin", RawSectorsOf(iso, 1));
  Write(folder + "/mode2.bin", RawSectorsOf(iso, 2));
  Write(folder + "/mode1.cue", CueSheetFor("TRACK.BIN", "MODE1/2352") + '\0' + RawSectorsOf(iso, 1));
  Write(folder + "/cooked.cue", CueSheetFor("track.bin", "MODE1/2048") + '\0' + iso);
  return 0;
}
