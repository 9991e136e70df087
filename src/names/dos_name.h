// DOS names for host names: a host name that upper-cases to a valid 8.3
// name keeps that name; every other one gets a "~N" alias.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quennet {

// Longest DOS name: eight characters, a dot and three.
inline constexpr std::size_t kDosNameLength = 12;

// A DOS name of at most twelve characters.
struct DosName {
  char text[kDosNameLength] = {};  // zero after the name
  std::uint8_t length = 0;
  std::string_view View() const { return {text, length}; }
  // name, cut to twelve characters.
  static DosName Of(std::string_view name);
};

inline DosName DosName::Of(std::string_view name) {
  DosName n;
  n.length = static_cast<std::uint8_t>(name.size() < kDosNameLength ? name.size() : kDosNameLength);
  for (std::uint8_t i = 0; i < n.length; ++i) n.text[i] = name[i];
  return n;
}

// The host name upper-cased (a-z only) when that is a valid 8.3 name.
bool ValidDosNameOf(std::string_view hostName, DosName& name);

// Twelve-byte keys (a name zero-padded) with a number each, by open
// addressing. No key may begin with NUL: a zero first word marks a free
// slot. Keeps its slots from one use to the next, so that a walk allocates
// only when a directory is larger than every one before it.
class NameTable {
 public:
  // Empties the table for about expected keys.
  void Reset(std::size_t expected);
  // The number kept for key, inserted as 0 when absent; found is set when
  // it was there before. The reference holds until the next insertion.
  std::uint32_t& Find(const char (&key)[kDosNameLength], bool& found);

 private:
  struct Slot {
    std::uint64_t low;   // key bytes 0 to 7; 0 marks a free slot
    std::uint32_t high;  // key bytes 8 to 11
    std::uint32_t value;
  };
  void Grow();
  std::size_t SlotOf(std::uint64_t low, std::uint32_t high) const;
  // Only the first size_ slots are in use, so that a small directory
  // after a large one clears and probes only what it needs.
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  unsigned shift_ = 64;
  std::size_t used_ = 0;
};

// Gives the names of one directory their DOS names, unique within it.
// Keeps its tables between directories, so that a walk allocates only when
// a directory is larger than every one before it.
class AliasTable {
 public:
  // hostNames are the directory's names in byte order; names[i] receives
  // the DOS name of hostNames[i]. "." and ".." are never given out. Returns
  // false for a name that no alias is left for (its length stays 0).
  bool Assign(const std::vector<std::string_view>& hostNames, std::vector<DosName>& names);

  // The same one name at a time, for names that are wanted as they are
  // (a disc's, cut to 8.3): Begin starts a directory, with "." and ".."
  // taken; Claim takes name for its entry, false when an earlier entry
  // holds it (or it is empty); Alias gives a name that Claim refused the
  // next free "~N" alias of the host name it came from, and takes it, false
  // when none is left. Every Claim of a directory comes before its aliases.
  void Begin(std::size_t expected);
  bool Claim(const DosName& name);
  bool Alias(std::string_view hostName, DosName& name);

 private:
  NameTable taken_;        // DOS names given out in this directory
  NameTable lastUsed_;     // per alias stem, the last N that was given to it
  NameTable firstWidth_;   // per base cut to six and extension, the first width of N not used up
  bool aliasing_ = false;  // lastUsed_ and firstWidth_ are this directory's
  std::vector<std::uint32_t> needAlias_;
};

}  // namespace quennet
