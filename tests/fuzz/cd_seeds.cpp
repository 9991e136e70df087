// Writes the image fuzz target's CD seeds made from one small ISO 9660
// disc: the disc as High Sierra, in raw sectors of modes 1 and 2, and cue
// sheets with their tracks (the sheet, a NUL, the track, as the target
// takes them), a CD-Extra cue sheet and one of two data sessions, and
// CloneCD, Alcohol and Nero images (a CloneCD control file as a sheet is;
// an Alcohol descriptor with its sectors after it, in one file).
//   cd_seeds DISC.ISO FOLDER
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/cd_images.h"
#include "support/disc_images.h"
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
  Write(folder + "/ripped1.bin", WithErrorCorrection(RawSectorsOf(iso, 1)));
  Write(folder + "/ripped2.bin", WithErrorCorrection(RawSectorsOf(iso, 2)));
  Write(folder + "/mode1.cue", CueSheetFor("TRACK.BIN", "MODE1/2352") + '\0' + RawSectorsOf(iso, 1));
  Write(folder + "/cooked.cue", CueSheetFor("track.bin", "MODE1/2048") + '\0' + iso);
  const std::string audio(10 * 2352, 'U');
  Write(folder + "/extra.cue",
        "FILE TRACK.BIN BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\nREM SESSION 02\n"
        "  TRACK 02 MODE1/2352\n    INDEX 01 00:00:10\n" +
            std::string(1, '\0') + audio + RawSectorsOf(iso, 1, 11'410));
  const TrackOf raw{RawSectorsOf(iso, 1), 2352}, cooked{iso, 2048};
  const TrackOf audioTrack{audio, 2352, false, 1, 0}, second{RawSectorsOf(iso, 1, 11'410), 2352, true, 2, 11'410};
  Write(folder + "/clonecd.ccd", CcdFor({raw}) + '\0' + raw.sectors);
  Write(folder + "/extra.ccd", CcdFor({audioTrack, second}) + '\0' + audio + second.sectors);
  const std::size_t mdsBytes = MdsFor({cooked}).size();
  Write(folder + "/alcohol.mds", MdsFor({cooked}, "*.mdf", 1, mdsBytes) + iso);
  Write(folder + "/alcohol-raw.mds", MdsFor({raw}, "*.mdf", 1, mdsBytes) + raw.sectors);
  Write(folder + "/nero2.nrg", NrgOf({cooked}, 2, 0));
  Write(folder + "/nero1.nrg", NrgOf({cooked}, 1, 0));
  Write(folder + "/extra.nrg", NrgOf({audioTrack, second}, 2, 0));
  // Two data sessions, the second's volume that of the disc.
  const TrackOf first{RawSectorsOf(iso, 1), 2352, true, 1, 0};
  Write(folder + "/sessions.nrg", NrgOf({first, second}, 2, 0, true));
  const std::size_t frames = first.sectors.size() / 2352;
  char index[16];
  std::snprintf(index, sizeof index, "%02zu:%02zu:%02zu", frames / 75 / 60, frames / 75 % 60, frames % 75);
  Write(folder + "/sessions.cue",
        "FILE TRACK.BIN BINARY\nREM SESSION 01\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\nREM SESSION 02\n"
        "  TRACK 02 MODE1/2352\n    INDEX 01 " +
            std::string(index) + "\n" + std::string(1, '\0') + first.sectors + second.sectors);
  return 0;
}
