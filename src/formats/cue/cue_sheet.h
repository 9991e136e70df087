// Cue sheets: the text files that tell which tracks the files of a CD
// image hold, and where each track begins in its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quennet {

// A longer text is no cue sheet: one of a full disc with CD-Text takes a
// few kilobytes.
inline constexpr std::size_t kMaxCueSheetBytes = 64 * 1024;
// A disc holds at most 99 tracks.
inline constexpr int kMaxCueTracks = 99;

struct CueDataTrack {
  std::string fileName;        // the FILE name's last part: after the last '/' or '\'
  std::uint32_t sectorBytes;   // 2048 (MODE1/2048) or 2352 (MODE1/2352, MODE2/2352)
  std::uint32_t dataOffset;    // where the 2048 bytes of user data begin in a sector: 0, 16 or 24
  std::uint64_t start;         // byte offset in that file of the track's INDEX 01
};

// True when text reads as a cue sheet: printable text (tabs, CR and LF
// allowed; no NUL or other control byte), at most kMaxCueSheetBytes, with
// a FILE line and a TRACK line. Tells a cue sheet from an image by
// content: one pass, and never true for a binary image.
bool LooksLikeCueSheet(std::string_view text);

// The first data track of the cue sheet text (TRACK nn MODE1/2048,
// MODE1/2352 or MODE2/2352), whose FILE must be of type BINARY. Returns 0,
// or 157 when text is no cue sheet or has no data track, when the FILE
// name's last part is empty, "." or "..", or holds a NUL, when the track
// numbers up to it do not rise from 1 to at most kMaxCueTracks, or when
// the track's start cannot be worked out: an earlier track of its file of
// an unknown mode or without INDEX 01, indexes that go backwards, its own
// INDEX 01 missing, or a position that overflows.
std::int16_t ReadCueSheet(std::string_view text, CueDataTrack& track);

}  // namespace quennet
