#include "formats/clonecd/ccd_sheet.h"

#include <algorithm>

#include "drives/dos_status.h"
#include "formats/cdrom/raw_sectors.h"

namespace quennet {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool NextLine(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  const std::size_t end = text.find('\n');
  line = Trimmed(text.substr(0, end));
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return true;
}

// A number as the control file writes it: decimal, or hexadecimal after
// 0x; a leading minus for the lead-in's negative addresses. False for
// anything else or past 32 bits.
bool ParseNumber(std::string_view text, std::int64_t& value) {
  bool negative = false;
  if (text.starts_with('-')) {
    negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && Lower(text[1]) == 'x') {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (char c : text) {
    const char l = Lower(c);
    const int digit = l >= '0' && l <= '9' ? l - '0' : base == 16 && l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value * base + digit;
  }
  if (value > 0xFFFFFFFFll) return false;
  if (negative) value = -value;
  return true;
}

struct Entry {
  std::int64_t session = 1, point = -1, control = 0, plba = -1;
};

constexpr std::int64_t kLeadOut = 0xA2;

// The entries of the sheet's [Entry n] sections and the modes its [TRACK n]
// sections give, by track number; false when it has too many entries.
bool ReadSections(std::string_view text, std::vector<Entry>& entries, int (&modes)[kMaxDiscTracks + 1]) {
  enum class Section { kOther, kEntry, kTrack } section = Section::kOther;
  std::int64_t trackNumber = 0;
  std::string_view line;
  while (NextLine(text, line)) {
    if (line.starts_with('[')) {
      section = Section::kOther;
      const std::size_t space = line.find(' ');
      const std::string_view name = line.substr(1, space == std::string_view::npos ? 0 : space - 1);
      std::int64_t number;
      const bool numbered = space != std::string_view::npos && line.ends_with(']') &&
                            ParseNumber(Trimmed(line.substr(space + 1, line.size() - space - 2)), number);
      if (numbered && SameWord(name, "Entry")) {
        // One entry per point of each session's table of contents.
        if (entries.size() >= 4 * (kMaxDiscTracks + 4)) return false;
        entries.emplace_back();
        section = Section::kEntry;
      } else if (numbered && SameWord(name, "TRACK") && number >= 1 && number <= kMaxDiscTracks) {
        trackNumber = number;
        section = Section::kTrack;
      }
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || section == Section::kOther) continue;
    const std::string_view key = Trimmed(line.substr(0, equals));
    std::int64_t value;
    if (!ParseNumber(Trimmed(line.substr(equals + 1)), value)) continue;
    if (section == Section::kTrack) {
      if (SameWord(key, "MODE")) modes[trackNumber] = static_cast<int>(value);
      continue;
    }
    Entry& e = entries.back();
    if (SameWord(key, "Session")) e.session = value;
    if (SameWord(key, "Point")) e.point = value;
    if (SameWord(key, "Control")) e.control = value;
    if (SameWord(key, "PLBA")) e.plba = value;
  }
  return true;
}

// The tracks the entries name, in any order; false when one is damaged.
bool TracksOf(const std::vector<Entry>& entries, const int (&modes)[kMaxDiscTracks + 1],
              std::vector<DiscTrack>& tracks) {
  for (const Entry& e : entries) {
    if (e.point < 1 || e.point > kMaxDiscTracks) continue;
    if (e.plba < 0 || e.session < 1 || e.session > kMaxDiscTracks) return false;
    DiscTrack track;
    track.number = static_cast<int>(e.point);
    track.session = static_cast<int>(e.session);
    const int mode = modes[e.point];
    track.data = mode >= 0 ? mode != 0 : (e.control & 0x04) != 0;
    track.sectorBytes = kRawSectorBytes;
    track.dataOffset = mode == 2 ? 24 : 16;
    track.discAddress = e.plba;
    tracks.push_back(track);
  }
  return true;
}

// Where each track lies in the .img, tracks in order of number; false when
// they are out of order or where one begins is unknown.
bool PlaceInFile(const std::vector<Entry>& entries, std::vector<DiscTrack>& tracks) {
  // The .img holds each track up to the next one of its session, or to
  // its session's lead-out.
  std::uint64_t fileSector = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    DiscTrack& t = tracks[i];
    if (i > 0 && (t.number == tracks[i - 1].number || t.discAddress <= tracks[i - 1].discAddress ||
                  t.session < tracks[i - 1].session)) {
      return false;
    }
    t.fileStart = fileSector * kRawSectorBytes;
    std::int64_t end = -1;
    if (i + 1 < tracks.size() && tracks[i + 1].session == t.session) {
      end = tracks[i + 1].discAddress;
    } else {
      for (const Entry& e : entries) {
        if (e.point == kLeadOut && e.session == t.session) end = e.plba;
      }
    }
    if (end > t.discAddress) {
      t.sectors = static_cast<std::uint64_t>(end - t.discAddress);
      fileSector += t.sectors;
    } else if (i + 1 < tracks.size()) {
      return false;  // where the next track begins in the file is unknown
    }
  }
  return true;
}

}  // namespace

bool LooksLikeCcd(std::string_view text) {
  if (text.size() > kMaxCcdBytes) return false;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string_view line;
  while (NextLine(text, line)) {
    if (!line.empty()) return SameWord(line, "[CloneCD]");
  }
  return false;
}

Failure ReadCcd(std::string_view text, std::vector<DiscTrack>& tracks) {
  const auto notAddingUp = [] { return Unreadable("the CloneCD control file's tracks do not add up"); };
  tracks.clear();
  if (!LooksLikeCcd(text)) return notAddingUp();
  // Entries of tracks and lead-outs; the modes of [TRACK n] by number.
  std::vector<Entry> entries;
  int modes[kMaxDiscTracks + 1];
  std::fill(std::begin(modes), std::end(modes), -1);
  if (!ReadSections(text, entries, modes) || !TracksOf(entries, modes, tracks) || tracks.empty()) {
    return notAddingUp();
  }
  std::sort(tracks.begin(), tracks.end(), [](const DiscTrack& a, const DiscTrack& b) { return a.number < b.number; });
  if (!PlaceInFile(entries, tracks)) return notAddingUp();
  return {};
}

}  // namespace quennet
