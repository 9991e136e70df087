// CloneCD control files, Alcohol descriptors and Nero chunk chains read
// into a disc's tracks: what each field says, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drives/dos_status.h"
#include "formats/alcohol/mds_descriptor.h"
#include "formats/clonecd/ccd_sheet.h"
#include "formats/nero/nrg_image.h"
#include "support/disc_images.h"
#include "support/string_source.h"

namespace quennet {
namespace {

using testing::StringSource;
using testing::TrackOf;

// An audio track of 300 sectors, and a data track of 20 in a second
// session at 11,700.
const TrackOf kAudio{std::string(300 * 2352, 'a'), 2352, false, 1, 0};
const TrackOf kData{std::string(20 * 2352, 'd'), 2352, true, 2, 11'700};

void Be(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
}

TEST(CloneCd, ReadsTheTracksAndWhereTheyLieInTheImg) {
  std::vector<DiscTrack> tracks;
  ASSERT_EQ(ReadCcd(testing::CcdFor({kAudio, kData}), tracks).status, kDosSuccess);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_FALSE(tracks[0].data);
  EXPECT_EQ(tracks[0].sectors, 300u);
  EXPECT_TRUE(tracks[1].data);
  EXPECT_EQ(tracks[1].session, 2);
  EXPECT_EQ(tracks[1].discAddress, 11'700);
  EXPECT_EQ(tracks[1].fileStart, 300u * 2352);  // no sectors between the sessions in the .img
  EXPECT_EQ(tracks[1].sectors, 20u);
  EXPECT_EQ(tracks[1].dataOffset, 16u);
}

TEST(CloneCd, RefusesWhatDoesNotAddUp) {
  const std::string entry = "[Entry 0]\nSession=1\nPoint=0x01\nControl=0x04\nPLBA=0\n";
  std::string many = "[CloneCD]\n";
  for (int i = 0; i < 4 * (kMaxDiscTracks + 4) + 1; ++i) many += "[Entry " + std::to_string(i) + "]\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"no [CloneCD] first", "[Disc]\n[CloneCD]\n" + entry},
      {"no track", "[CloneCD]\n[Entry 0]\nPoint=0xa2\nPLBA=10\n"},
      {"tracks going back", testing::CcdFor({TrackOf{std::string(2352, 'x'), 2352, true, 1, 5},
                                             TrackOf{std::string(2352, 'x'), 2352, true, 1, 2}})},
      {"a track before the next without its end",
       "[CloneCD]\n" + entry + "[Entry 1]\nSession=2\nPoint=0x02\nControl=0x04\nPLBA=11700\n"},
      {"a negative address", "[CloneCD]\n[Entry 0]\nPoint=1\nPLBA=-150\n"},
      {"more entries than a disc holds", many},
      {"longer than kMaxCcdBytes", "[CloneCD]\n" + entry + std::string(kMaxCcdBytes, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<DiscTrack> tracks;
    EXPECT_EQ(ReadCcd(c.text, tracks).status, kUnknownMedia);
  }
}

TEST(Alcohol, ReadsTheTracksOfItsSessions) {
  const TrackOf sub{std::string(20 * 2448, 'd'), 2448, true, 2, 11'700};
  MdsDisc disc;
  ASSERT_EQ(ReadMds(StringSource(testing::MdsFor({kAudio, sub}, "*.mdf", 1, 4096)), disc).status, kDosSuccess);
  ASSERT_EQ(disc.tracks.size(), 2u);
  EXPECT_EQ(disc.sectorFile, "*.mdf");
  EXPECT_FALSE(disc.tracks[0].data);
  EXPECT_EQ(disc.tracks[0].fileStart, 4096u);
  EXPECT_TRUE(disc.tracks[1].data);
  EXPECT_EQ(disc.tracks[1].session, 2);
  EXPECT_EQ(disc.tracks[1].sectorBytes, 2448u);
  EXPECT_EQ(disc.tracks[1].discAddress, 11'700);
  EXPECT_EQ(disc.tracks[1].fileStart, 4096u + 300 * 2352);
  EXPECT_EQ(disc.tracks[1].sectors, 20u);
}

TEST(Alcohol, RefusesWhatItCannotRead) {
  const std::string good = testing::MdsFor({kData});
  std::string sessionsOut = good;
  sessionsOut.replace(0x50, 4, std::string("\xF0\xFF\0\0", 4));
  std::string blocksOut = good;
  blocksOut.replace(0x58 + 20, 4, std::string("\xF0\xFF\0\0", 4));
  std::string intoHeader = good;
  intoHeader.replace(0x50, 4, std::string("\x10\0\0\0", 4));
  std::string noSessions = good;
  noSessions.replace(0x14, 2, std::string(2, '\0'));
  const struct {
    const char* what;
    std::string bytes;
    std::uint64_t maxBytes;
    std::string problem;
  } cases[] = {
      {"version 2", testing::MdsFor({kData}, "*.mdf", 2), 1 << 20,
       "an Alcohol descriptor of version 2 (only version 1 is read)"},
      {"past maxBytes", good, good.size() - 1,
       "the Alcohol descriptor is larger than " + std::to_string(good.size() - 1) + " bytes"},
      {"sessions outside it", sessionsOut, 1 << 20, "the Alcohol descriptor's blocks do not add up"},
      {"track blocks outside it", blocksOut, 1 << 20, "the Alcohol descriptor's blocks do not add up"},
      {"sessions in its header", intoHeader, 1 << 20, "the Alcohol descriptor's blocks do not add up"},
      {"no session", noSessions, 1 << 20, "the Alcohol descriptor's blocks do not add up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MdsDisc disc;
    const Failure failure = ReadMds(StringSource(c.bytes), disc, {c.maxBytes});
    EXPECT_EQ(failure.status, kUnknownMedia);
    EXPECT_EQ(failure.reason, c.problem);
  }
  MdsDisc disc;
  EXPECT_EQ(ReadMds(StringSource(good), disc, {good.size()}).status, kDosSuccess);
}

TEST(Nero, ReadsDiscAtOnceImagesOfBothVersions) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    NrgDisc disc;
    ASSERT_EQ(ReadNrg(StringSource(testing::NrgOf({kAudio, kData}, version, 150 * 2352)), disc).status, kDosSuccess);
    EXPECT_EQ(disc.version, version);
    ASSERT_EQ(disc.tracks.size(), 2u);
    EXPECT_FALSE(disc.tracks[0].data);
    EXPECT_EQ(disc.tracks[0].fileStart, 150u * 2352);
    EXPECT_TRUE(disc.tracks[1].data);
    EXPECT_EQ(disc.tracks[1].dataOffset, 16u);
    EXPECT_EQ(disc.tracks[1].fileStart, 450u * 2352);
    EXPECT_EQ(disc.tracks[1].sectors, 20u);
    EXPECT_EQ(disc.tracks[1].discAddress, 11'700);  // from CUEX, or CUES
  }
}

TEST(Nero, ReadsTrackAtOnceImages) {
  // Two cooked tracks, then ETN2 (offset, length, mode, address, 12
  // unknown) or ETNF (offset, length, mode, address, 4 unknown).
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    const int wide = version == 2 ? 8 : 4;
    std::string image(10 * 2048, 'x');
    std::string body;
    Be(body, 0, wide);
    Be(body, 4 * 2048, wide);
    Be(body, 7, 4);  // audio
    Be(body, 0, 4);
    Be(body, 0, wide);
    Be(body, 4 * 2048, wide);
    Be(body, 6 * 2048, wide);
    Be(body, 0, 4);  // mode 1, cooked
    Be(body, 4, 4);
    Be(body, 0, wide);
    const std::uint64_t chunks = image.size();
    image += version == 2 ? "ETN2" : "ETNF";
    Be(image, body.size(), 4);
    image += body;
    image += std::string("END!\0\0\0\0", 8);
    image += version == 2 ? "NER5" : "NERO";
    Be(image, chunks, wide);
    NrgDisc disc;
    ASSERT_EQ(ReadNrg(StringSource(image), disc).status, kDosSuccess);
    ASSERT_EQ(disc.tracks.size(), 2u);
    EXPECT_FALSE(disc.tracks[0].data);
    EXPECT_TRUE(disc.tracks[1].data);
    EXPECT_EQ(disc.tracks[1].sectorBytes, 2048u);
    EXPECT_EQ(disc.tracks[1].fileStart, 4u * 2048);
    EXPECT_EQ(disc.tracks[1].sectors, 6u);
    EXPECT_EQ(disc.tracks[1].discAddress, 4);
  }
}

TEST(Nero, ChainsAreFollowedOnlyWithinTheFileAndTheLimits) {
  const TrackOf cooked{std::string(20 * 2048, 'd'), 2048};
  const std::string good = testing::NrgOf({cooked}, 2, 0);  // CUEX, DAOX, END!
  const std::size_t daox = 8 + 22 + 42;
  std::string noEnd = good;
  noEnd.replace(noEnd.rfind("END!"), 4, "MORE");
  std::string pastFile = good;
  pastFile.replace(pastFile.size() - 8, 8, std::string("\0\0\0\0\x10\0\0\0", 8));
  std::string intoSectors = good;  // the sectors read as a chunk of a huge size
  intoSectors.replace(intoSectors.size() - 8, 8, std::string(8, '\0'));
  std::string v1Footer = good;  // "NERO" where "NER5" was, 4 bytes on
  v1Footer.replace(v1Footer.size() - 12, 12, std::string("\0\0\0\0NERO\xFF\xFF\xFF\xF0", 12));
  const struct {
    const char* what;
    std::string bytes;
    NrgLimits limits;
    std::int16_t status;
  } cases[] = {
      {"within the limits", good, {3, daox - 8}, kDosSuccess},
      {"more chunks than maxChunks", good, {2, 1 << 20}, kUnknownMedia},
      {"a chunk larger than maxChunkBytes", good, {3, daox - 9}, kUnknownMedia},
      {"no END!", noEnd, {}, kUnknownMedia},
      {"a footer past the file", pastFile, {}, kUnknownMedia},
      {"a footer into the sectors", intoSectors, {}, kUnknownMedia},
      {"a version 1 footer past the file", v1Footer, {}, kUnknownMedia},
      {"no footer", good.substr(0, good.size() - 12), {}, kUnknownMedia},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NrgDisc disc;
    EXPECT_EQ(ReadNrg(StringSource(c.bytes), disc, c.limits).status, c.status);
  }
}

}  // namespace
}  // namespace quennet
