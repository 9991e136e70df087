#include "names/dos_name.h"

#include <cstring>

#include "names/ascii.h"

namespace quennet {
namespace {

// For each byte: its upper-case form when it may stand in a DOS name, else 0.
struct NameBytes {
  unsigned char upper[256] = {};
  constexpr NameBytes() {
    for (int c = 'A'; c <= 'Z'; ++c) upper[c] = static_cast<unsigned char>(c);
    for (int c = 'a'; c <= 'z'; ++c) upper[c] = static_cast<unsigned char>(UpperAscii(static_cast<char>(c)));
    for (int c = '0'; c <= '9'; ++c) upper[c] = static_cast<unsigned char>(c);
    for (const char* p = "!#$%&'()-@^_`{}~"; *p; ++p) {
      upper[static_cast<unsigned char>(*p)] = static_cast<unsigned char>(*p);
    }
  }
};
constexpr NameBytes kNameBytes;

// Length of the UTF-8 character at s[0], or 1 when the bytes there are not
// a valid UTF-8 sequence.
std::size_t CharacterLength(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  if (s.size() < n) return 1;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 1;
  }
  return n;
}

// For each byte below 0x80, what an alias keeps of it: the byte upper-cased
// when it may stand in a DOS name, "_" for any other, 0 for a space or dot.
struct AliasBytes {
  char keep[128] = {};
  constexpr AliasBytes() {
    for (int c = 1; c < 128; ++c) {
      const unsigned char u = kNameBytes.upper[c];
      keep[c] = u ? static_cast<char>(u) : '_';
    }
    keep[static_cast<unsigned char>(' ')] = 0;
    keep[static_cast<unsigned char>('.')] = 0;
  }
};
constexpr AliasBytes kAliasBytes;

// Appends to out, up to limit characters, the alias form of s: spaces and
// dots dropped, upper-cased, each other character outside the set as "_".
void AppendAliasCharacters(std::string_view s, std::size_t limit, char* out, std::size_t& length) {
  std::size_t i = 0;
  while (i < s.size() && length < limit) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      if (kAliasBytes.keep[c] != 0) out[length++] = kAliasBytes.keep[c];
      continue;
    }
    out[length++] = '_';
    i += CharacterLength(s.substr(i));
  }
}

std::size_t DigitCount(std::uint32_t n) {
  std::size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

}  // namespace

bool ValidDosNameOf(std::string_view hostName, DosName& name) {
  const std::size_t length = hostName.size();
  if (length == 0 || length > kDosNameLength) return false;
  std::size_t dot = length;  // where the extension's dot is
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(hostName[i]);
    const unsigned char u = kNameBytes.upper[c];
    if (u == 0) {
      if (c != '.' || dot != length) return false;
      dot = i;
    }
    name.text[i] = static_cast<char>(u ? u : c);
  }
  const std::size_t baseLength = dot;
  const std::size_t extLength = dot == length ? 0 : length - dot - 1;
  if (baseLength == 0 || baseLength > 8 || extLength > 3 || (dot != length && extLength == 0)) {
    return false;
  }
  name.length = static_cast<std::uint8_t>(length);
  return true;
}

void NameTable::Reset(std::size_t expected) {
  size_ = 16;
  shift_ = 60;
  while (size_ < expected * 2) {
    size_ *= 2;
    --shift_;
  }
  if (slots_.size() < size_) slots_.resize(size_);
  for (std::size_t i = 0; i < size_; ++i) slots_[i].low = 0;
  used_ = 0;
}

// The top bits of a product depend on every bit of the key: names of a
// folder often differ only in their middle characters.
std::size_t NameTable::SlotOf(std::uint64_t low, std::uint32_t high) const {
  const std::uint64_t h = (low ^ (std::uint64_t{high} * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
  return static_cast<std::size_t>(h >> shift_);
}

std::uint32_t& NameTable::Find(const char (&key)[kDosNameLength], bool& found) {
  if ((used_ + 1) * 2 > size_) Grow();
  std::uint64_t low;
  std::uint32_t high;
  std::memcpy(&low, key, sizeof low);
  std::memcpy(&high, key + sizeof low, sizeof high);
  const std::size_t mask = size_ - 1;
  for (std::size_t i = SlotOf(low, high);; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.low == 0) {
      s.low = low;
      s.high = high;
      s.value = 0;
      ++used_;
      found = false;
      return s.value;
    }
    if (s.low == low && s.high == high) {
      found = true;
      return s.value;
    }
  }
}

void NameTable::Grow() {
  const std::vector<Slot> old(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(size_));
  size_ *= 2;
  --shift_;
  if (slots_.size() < size_) slots_.resize(size_);
  for (std::size_t i = 0; i < size_; ++i) slots_[i].low = 0;
  const std::size_t mask = size_ - 1;
  for (const Slot& s : old) {
    if (s.low == 0) continue;
    std::size_t i = SlotOf(s.low, s.high);
    while (slots_[i].low != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

bool AliasTable::Assign(const std::vector<std::string_view>& hostNames, std::vector<DosName>& names) {
  names.assign(hostNames.size(), DosName{});
  needAlias_.clear();
  // Two names upper-case alike only where one has a capital and the other
  // a small letter at the same place: without capitals, valid names are
  // unique as they are.
  bool capitals = false;
  bool invalid = false;
  for (std::uint32_t i = 0; i < hostNames.size(); ++i) {
    if (!ValidDosNameOf(hostNames[i], names[i])) {
      names[i].length = 0;
      invalid = true;
      continue;
    }
    for (char c : hostNames[i]) capitals |= c >= 'A' && c <= 'Z';
  }
  if (!capitals && !invalid) return true;

  Begin(hostNames.size());
  // In byte order the name already in upper case comes before its other
  // spellings, so the first to claim a name keeps it.
  for (std::uint32_t i = 0; i < hostNames.size(); ++i) {
    if (Claim(names[i])) continue;
    names[i] = DosName{};
    needAlias_.push_back(i);
  }
  bool complete = true;
  for (std::uint32_t i : needAlias_) complete &= Alias(hostNames[i], names[i]);
  return complete;
}

void AliasTable::Begin(std::size_t expected) {
  taken_.Reset(expected + 2);
  bool found;
  for (const char* dots : {".", ".."}) taken_.Find(DosName::Of(dots).text, found);
  aliasing_ = false;
}

bool AliasTable::Claim(const DosName& name) {
  if (name.length == 0 || name.text[0] == '\0') return false;
  bool found;
  taken_.Find(name.text, found);
  return !found;
}

bool AliasTable::Alias(std::string_view host, DosName& name) {
  if (!aliasing_) {
    // Both tables hold one slot per stem, and folders have few stems.
    lastUsed_.Reset(8);
    firstWidth_.Reset(8);
    aliasing_ = true;
  }
  bool found;
  // The last dot starts the extension unless it is the first character.
  const std::size_t lastDot = host.rfind('.');
  const bool hasExt = lastDot != std::string_view::npos && lastDot > 0;
  char base[8];
  std::size_t baseLength = 0;
  AppendAliasCharacters(hasExt ? host.substr(0, lastDot) : host, 8, base, baseLength);
  if (baseLength == 0) base[baseLength++] = '_';
  char ext[3];
  std::size_t extLength = 0;
  if (hasExt) AppendAliasCharacters(host.substr(lastDot + 1), 3, ext, extLength);

  // Every stem below derives from the base's first six characters: the
  // widths of N that are used up for those stay used up.
  char family[kDosNameLength] = {};
  const std::size_t familyCut = baseLength < 6 ? baseLength : 6;
  std::memcpy(family, base, familyCut);
  family[familyCut] = '.';
  std::memcpy(family + familyCut + 1, ext, extLength);
  std::uint32_t& firstWidth = firstWidth_.Find(family, found);
  std::size_t digits = found ? firstWidth : 1;

  // For each width of N, the stem is the base cut to fit "~N"; a stem
  // never takes an N below the last one it was given.
  bool given = false;
  std::uint32_t limit = 10;
  for (std::size_t d = 1; d < digits; ++d) limit *= 10;
  for (; digits <= 7 && !given; ++digits, limit *= 10) {
    const std::size_t cut = baseLength < 7 - digits ? baseLength : 7 - digits;
    char stem[kDosNameLength] = {};
    std::memcpy(stem, base, cut);
    std::size_t stemLength = cut;
    stem[stemLength++] = static_cast<char>('0' + digits);  // keeps widths apart
    stem[stemLength++] = '.';
    std::memcpy(stem + stemLength, ext, extLength);
    std::uint32_t& last = lastUsed_.Find(stem, found);
    std::uint32_t n = found ? last + 1 : limit / 10;
    for (; n < limit; ++n) {
      DosName candidate;
      std::memcpy(candidate.text, base, cut);
      std::size_t len = cut;
      candidate.text[len++] = '~';
      len += static_cast<std::size_t>(DigitCount(n));
      for (std::uint32_t v = n, p = static_cast<std::uint32_t>(len) - 1;; --p) {
        candidate.text[p] = static_cast<char>('0' + v % 10);
        v /= 10;
        if (v == 0) break;
      }
      if (extLength) {
        candidate.text[len++] = '.';
        std::memcpy(candidate.text + len, ext, extLength);
        len += extLength;
      }
      candidate.length = static_cast<std::uint8_t>(len);
      taken_.Find(candidate.text, found);
      if (!found) {
        name = candidate;
        given = true;
        break;
      }
    }
    last = given ? n : limit - 1;
    if (given) break;
  }
  firstWidth = static_cast<std::uint32_t>(digits);
  return given;
}

}  // namespace quennet
