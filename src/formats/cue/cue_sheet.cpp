#include "formats/cue/cue_sheet.h"

#include <limits>

#include "drives/dos_status.h"
#include "names/ascii.h"

namespace quennet {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::uint64_t kFramesPerSecond = 75;
constexpr std::uint64_t kMaxIndex = 99;  // INDEX numbers run from 00 to 99

// What a track's mode says of its sectors in the file.
struct TrackMode {
  std::string_view name;
  std::uint32_t sectorBytes;
  std::uint32_t dataOffset;  // of the 2048 bytes of user data, for a data track
  bool data;                 // holds 2048-byte sectors we can read
};

constexpr TrackMode kModes[] = {
    {"AUDIO", 2352, 0, false},      {"CDG", 2448, 0, false},        {"MODE1/2048", 2048, 0, true},
    {"MODE1/2352", 2352, 16, true}, {"MODE2/2048", 2048, 0, false}, {"MODE2/2336", 2336, 0, false},
    {"MODE2/2352", 2352, 24, true}, {"CDI/2336", 2336, 0, false},   {"CDI/2352", 2352, 0, false},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when word is keyword (upper case) in any case.
bool IsWord(std::string_view word, std::string_view keyword) {
  if (word.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (UpperAscii(word[i]) != keyword[i]) return false;
  }
  return true;
}

// The next word of rest; rest is left after it.
std::string_view NextWord(std::string_view& rest) {
  std::size_t begin = 0;
  while (begin < rest.size() && IsBlank(rest[begin])) ++begin;
  std::size_t end = begin;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  const std::string_view word = rest.substr(begin, end - begin);
  rest.remove_prefix(end);
  return word;
}

// The next line of text, without its CR or LF; false at the end.
bool NextLine(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  const std::size_t end = text.find('\n');
  line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

// a * b + c into out; false when it overflows.
bool MulAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t& out) {
  if (b != 0 && a > (std::numeric_limits<std::uint64_t>::max() - c) / b) return false;
  out = a * b + c;
  return true;
}

// The decimal number text holds; false when it holds anything else or
// too large a number.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (!IsDigit(c) || !MulAdd(value, 10, static_cast<std::uint64_t>(c - '0'), value)) return false;
  }
  return true;
}

// mm:ss:ff in frames; false when malformed or too large.
bool ParsePosition(std::string_view text, std::uint64_t& frames) {
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  std::uint64_t minutes, seconds, frame;
  if (!ParseNumber(text.substr(0, first), minutes) ||
      !ParseNumber(text.substr(first + 1, second - first - 1), seconds) || seconds >= 60 ||
      !ParseNumber(text.substr(second + 1), frame) || frame >= kFramesPerSecond) {
    return false;
  }
  std::uint64_t totalSeconds;
  return MulAdd(minutes, 60, seconds, totalSeconds) && MulAdd(totalSeconds, kFramesPerSecond, frame, frames);
}

const TrackMode* ModeNamed(std::string_view word) {
  for (const TrackMode& mode : kModes) {
    if (IsWord(word, mode.name)) return &mode;
  }
  return nullptr;
}

// Reads a cue sheet line by line, following where the tracks of the
// current FILE lie in it: a track's bytes run from its first INDEX to the
// next track's first INDEX, and the bytes before the first track's first
// INDEX are that track's too. The data track taken is the first of the
// last session that holds one.
class CueReader {
 public:
  // Takes the next line; false once the sheet is read as far as it can be.
  bool Take(std::string_view line) {
    const std::string_view keyword = NextWord(line);
    if (IsWord(keyword, "FILE")) {
      File(line);
    } else if (IsWord(keyword, "TRACK")) {
      Track(line);
    } else if (IsWord(keyword, "INDEX")) {
      Index(line);
    } else if (IsWord(keyword, "REM")) {
      std::uint64_t number;
      if (IsWord(NextWord(line), "SESSION") && ParseNumber(NextWord(line), number) && number <= kMaxIndex) {
        session_ = static_cast<int>(number);
      }
    } else if (IsWord(keyword, "PREGAP") || IsWord(keyword, "POSTGAP")) {
      // Sectors on the disc that are not in the file; the first track's
      // pregap lies before the disc's sector 0, a track's postgap after
      // its start.
      const bool pregap = IsWord(keyword, "PREGAP");
      std::uint64_t frames;
      if (inTrack_ && (!pregap || firstTrack_ != 0) && ParsePosition(NextWord(line), frames)) {
        if (pregap && MulAdd(frames, 1, added_, added_)) pregap_ = true;
        if (!pregap) MulAdd(frames, 1, postgap_, postgap_);
      }
    }
    // TITLE, PERFORMER, FLAGS and the rest say nothing of where bytes lie.
    return !finished_;
  }

  // After the last line: 0 with track set, or 157.
  std::int16_t Finish(CueDataTrack& track, CueDiscPlace* place) {
    EndTrack();
    if (status_ == kDosSuccess) track = found_;
    if (status_ == kDosSuccess && place != nullptr) *place = std::move(place_);
    return status_;
  }

 private:
  void File(std::string_view rest) {
    EndTrack();
    if (finished_) return;
    if (fileOpen_) {
      if (earlier_.size() == kMaxCueTracks) {
        Refuse();
        return;
      }
      earlier_.push_back({std::string(fileName_), fileBinary_, fileKnown_ && openSectorBytes_ != 0, openStartBytes_,
                          openStartFrames_, openSectorBytes_});
    }
    fileOpen_ = true;
    fileKnown_ = true;
    firstTrackOfFile_ = true;
    openStartBytes_ = 0;
    openStartFrames_ = 0;
    lastFrames_ = 0;
    fileName_ = {};
    fileBinary_ = false;
    std::string_view name;
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    if (rest.starts_with('"')) {
      // Up to the line's last quote, so that a name may hold quotes.
      const std::size_t close = rest.rfind('"');
      if (close == 0) return;  // no name
      name = rest.substr(1, close - 1);
      rest.remove_prefix(close + 1);
    } else {
      name = NextWord(rest);
    }
    fileBinary_ = IsWord(NextWord(rest), "BINARY");
    const std::size_t slash = name.find_last_of("/\\");
    fileName_ = slash == std::string_view::npos ? name : name.substr(slash + 1);
  }

  void Track(std::string_view rest) {
    EndTrack();
    if (finished_) return;
    // Tracks are numbered from 1 up: that keeps them to kMaxCueTracks.
    std::uint64_t number;
    if (!ParseNumber(NextWord(rest), number) || number <= lastTrack_ || number > kMaxCueTracks) {
      Refuse();
      return;
    }
    // A later session begins past the earlier one's lead-out and its own
    // lead-in.
    sessionFirst_ = lastTrack_ != 0 && session_ > lastSession_;
    if (sessionFirst_) added_ += static_cast<std::uint64_t>(session_ - lastSession_) * kSessionGapSectors;
    if (lastTrack_ == 0 || session_ > lastSession_) lastSession_ = session_;
    lastTrack_ = number;
    pregap_ = false;
    postgap_ = 0;
    isData_ = false;
    mode_ = ModeNamed(NextWord(rest));
    inTrack_ = true;
    started_ = false;
    lastIndex_ = -1;
    hasIndex01_ = false;
    if (firstTrackOfFile_) openSectorBytes_ = SectorBytes();
    firstTrackOfFile_ = false;
    if (mode_ != nullptr && mode_->data) {
      isData_ = true;
      if (!fileBinary_ || !NameUsable()) Refuse();
    }
  }

  void Index(std::string_view rest) {
    if (!inTrack_) return;
    std::uint64_t number, frames;
    if (!ParseNumber(NextWord(rest), number) || number > kMaxIndex || !ParsePosition(NextWord(rest), frames) ||
        static_cast<int>(number) <= lastIndex_ || frames < lastFrames_) {
      fileKnown_ = false;
      return;
    }
    if (number == 0) pregap_ = true;
    lastIndex_ = static_cast<int>(number);
    lastFrames_ = frames;
    if (!started_) {
      // The bytes from the open track's start up to here are that track's;
      // this track is the open one from here on.
      started_ = true;
      if (openSectorBytes_ == 0 ||
          !MulAdd(frames - openStartFrames_, openSectorBytes_, openStartBytes_, openStartBytes_)) {
        fileKnown_ = false;
      }
      openStartFrames_ = frames;
      openSectorBytes_ = SectorBytes();
    }
    if (number == 1) {
      hasIndex01_ = true;
      index01Frames_ = frames;
    }
  }

  void EndTrack() {
    if (!inTrack_) return;
    inTrack_ = false;
    if (!hasIndex01_) fileKnown_ = false;
    if (firstTrack_ == 0) {
      // The disc's sector 0 is the first track's INDEX 01.
      firstTrack_ = lastTrack_;
      leadFrames_ = index01Frames_;
    }
    const std::uint64_t postgap = postgap_;
    postgap_ = 0;
    if (isData_ && (status_ != kDosSuccess || lastSession_ > place_.session)) TakeDataTrack();
    if (!MulAdd(postgap, 1, added_, added_)) Refuse();
  }

  // The track just ended as the one taken; the sheet is read no further
  // when where it begins cannot be worked out.
  void TakeDataTrack() {
    CueDataTrack track;
    track.fileName = fileName_;
    track.sectorBytes = mode_->sectorBytes;
    track.dataOffset = mode_->dataOffset;
    if (!fileKnown_ || !MulAdd(index01Frames_ - openStartFrames_, mode_->sectorBytes, openStartBytes_, track.start)) {
      Refuse();
      return;
    }
    found_ = std::move(track);
    place_.number = static_cast<int>(lastTrack_);
    place_.session = lastSession_;
    // A session's first track without a pregap in the file or the sheet
    // still has its 150 sectors on the disc.
    place_.addressInFiles =
        static_cast<std::int64_t>(added_ + index01Frames_ + (sessionFirst_ && !pregap_ ? kSessionPregapSectors : 0)) -
        static_cast<std::int64_t>(leadFrames_);
    place_.earlierFiles = earlier_;
    status_ = kDosSuccess;
  }

  void Refuse() {
    finished_ = true;
    inTrack_ = false;
  }

  std::uint32_t SectorBytes() const { return mode_ != nullptr ? mode_->sectorBytes : 0; }
  bool NameUsable() const {
    return !fileName_.empty() && fileName_ != "." && fileName_ != ".." &&
           fileName_.find('\0') == std::string_view::npos;
  }

  std::int16_t status_ = kUnknownMedia;
  bool finished_ = false;  // the sheet is read as far as it can be
  CueDataTrack found_{};
  CueDiscPlace place_;
  std::uint64_t lastTrack_ = 0;
  int session_ = 1;          // the latest REM SESSION
  int lastSession_ = 1;      // the session of the latest track
  std::uint64_t added_ = 0;  // disc sectors so far that are in no file
  std::uint64_t firstTrack_ = 0;
  std::uint64_t leadFrames_ = 0;  // the first track's INDEX 01 position
  std::vector<CueEarlierFile> earlier_;
  bool fileOpen_ = false;
  // The current FILE (none before the first: no name, not BINARY).
  std::string_view fileName_;
  bool fileBinary_ = false;
  bool fileKnown_ = true;  // where its tracks lie can still be worked out
  bool firstTrackOfFile_ = true;
  // The open track: the latest of the file whose bytes have begun.
  std::uint64_t openStartBytes_ = 0;   // where they begin in the file
  std::uint64_t openStartFrames_ = 0;  // and at what position
  std::uint32_t openSectorBytes_ = 0;  // its sector size; 0 when its mode is unknown
  std::uint64_t lastFrames_ = 0;       // the file's latest INDEX position
  // The current TRACK.
  bool inTrack_ = false;
  const TrackMode* mode_ = nullptr;
  bool isData_ = false;
  bool started_ = false;       // its first INDEX was read: it is the open track
  bool sessionFirst_ = false;  // it opens a session after the first
  bool pregap_ = false;        // its pregap is given: INDEX 00 or PREGAP
  std::uint64_t postgap_ = 0;  // its POSTGAP, on the disc after it
  int lastIndex_ = -1;
  bool hasIndex01_ = false;
  std::uint64_t index01Frames_ = 0;
};

}  // namespace

bool LooksLikeCueSheet(std::string_view text) {
  if (text.size() > kMaxCueSheetBytes) return false;
  text = WithoutByteOrderMark(text);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\r' && c != '\n') || byte == 0x7F) return false;
  }
  bool file = false, track = false;
  std::string_view line;
  while (NextLine(text, line) && !(file && track)) {
    const std::string_view keyword = NextWord(line);
    file = file || IsWord(keyword, "FILE");
    track = track || IsWord(keyword, "TRACK");
  }
  return file && track;
}

Failure ReadCueSheet(std::string_view text, CueDataTrack& track, CueDiscPlace* place) {
  constexpr const char* kNoDataTrack = "the cue sheet names no data track that can be read";
  if (!LooksLikeCueSheet(text)) return Unreadable(kNoDataTrack);
  text = WithoutByteOrderMark(text);
  CueReader reader;
  std::string_view line;
  while (NextLine(text, line) && reader.Take(line)) {
  }
  if (const std::int16_t status = reader.Finish(track, place); status != kDosSuccess) {
    return Unreadable(kNoDataTrack, status);
  }
  return {};
}

}  // namespace quennet
