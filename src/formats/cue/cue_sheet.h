// Cue sheets: the text files that tell which tracks the files of a CD
// image hold, and where each track begins in its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/failure.h"

namespace quennet {

// A longer text is no cue sheet: one of a full disc with CD-Text takes a
// few kilobytes.
inline constexpr std::size_t kMaxCueSheetBytes = 64 * 1024;
// A disc holds at most 99 tracks.
inline constexpr int kMaxCueTracks = 99;

// The sectors of the sheet's second and later sessions lie that many
// sectors after the end of the one before: its lead-out (6,750) and the
// next one's lead-in (4,500); the first track of a session has a pregap
// of 150 more besides.
inline constexpr std::uint64_t kSessionGapSectors = 6750 + 4500;
inline constexpr std::uint64_t kSessionPregapSectors = 150;

// A FILE before the data track's: where its last track began, so that its
// length in sectors follows from its size, when that is known.
struct CueEarlierFile {
  std::string fileName;               // the name's last part, as for the data track's
  bool binary = false;                // of type BINARY: its size counts its sectors
  bool known = false;                 // where its last track began could be worked out
  std::uint64_t lastStartBytes = 0;   // where its last track's bytes began in it
  std::uint64_t lastStartFrames = 0;  // at that position
  std::uint32_t lastSectorBytes = 0;  // that track's sector size
};

struct CueDataTrack {
  std::string fileName;       // the FILE name's last part: after the last '/' or '\'
  std::uint32_t sectorBytes;  // 2048 (MODE1/2048) or 2352 (MODE1/2352, MODE2/2352)
  std::uint32_t dataOffset;   // where the 2048 bytes of user data begin in a sector: 0, 16 or 24
  std::uint64_t start;        // byte offset in that file of the track's INDEX 01
};

// Where the data track lies on the disc, as far as the sheet tells.
struct CueDiscPlace {
  int number = 1;   // its TRACK number
  int session = 1;  // the REM SESSION it is in
  // Its disc address, less the sectors of the earlier files: its INDEX
  // 01 position in its file, the PREGAP and POSTGAP sectors of it and the
  // tracks before, and the gaps between sessions, less the first track's
  // INDEX 01 position (the disc's sector 0).
  std::int64_t addressInFiles = 0;
  std::vector<CueEarlierFile> earlierFiles;  // in sheet order, at most kMaxCueTracks
};

// True when text reads as a cue sheet: printable text (tabs, CR and LF
// allowed; no NUL or other control byte), at most kMaxCueSheetBytes, with
// a FILE line and a TRACK line. Tells a cue sheet from an image by
// content: one pass, and never true for a binary image.
bool LooksLikeCueSheet(std::string_view text);

// The data track of the cue sheet text (TRACK nn MODE1/2048, MODE1/2352
// or MODE2/2352) that holds the disc's volume: the first of the last
// session (REM SESSION nn) that holds one, as a multi-session disc is
// read. Its FILE must be of type BINARY. Fails with 157 when text is no
// cue sheet or has no data track, or when for its first data track the
// FILE name's last part is empty, "." or "..", or holds a NUL, the track
// numbers up to it do not rise from 1 to at most kMaxCueTracks, or the
// track's start cannot be worked out: an earlier track of its file of an
// unknown mode or without INDEX 01, indexes that go backwards, its own
// INDEX 01 missing, or a position that overflows; or when more than
// kMaxCueTracks FILEs come before it. Such a fault after it leaves the
// track taken before.
// place, when given, is set with track.
Failure ReadCueSheet(std::string_view text, CueDataTrack& track, CueDiscPlace* place = nullptr);

}  // namespace quennet
