#include "formats/archive/archive_volume.h"

#include <algorithm>
#include <cstring>

#include "drives/dos_status.h"
#include "names/ascii.h"
#include "names/code_page_437.h"

namespace quennet {
namespace {

// The next UTF-8 character of s at i (advanced past it); 0 when the bytes
// there are no valid character.
char32_t NextCharacter(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t n = b < 0x80                 ? 1
                        : b >= 0xC2 && b <= 0xDF ? 2
                        : b >= 0xE0 && b <= 0xEF ? 3
                        : b >= 0xF0 && b <= 0xF4 ? 4
                                                 : 0;
  if (n == 0 || s.size() - i < n) {
    ++i;
    return 0;
  }
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) {
      ++i;
      return 0;
    }
    c = (c << 6) | (t & 0x3F);
  }
  i += n;
  return c;
}

// For each byte: what it is in an upper-cased DOS name, 0 when it may not
// stand in one.
struct DosBytes {
  unsigned char upper[256] = {};
  constexpr DosBytes() {
    for (int c = 'A'; c <= 'Z'; ++c) upper[c] = static_cast<unsigned char>(c);
    for (int c = 'a'; c <= 'z'; ++c) upper[c] = static_cast<unsigned char>(UpperAscii(static_cast<char>(c)));
    for (int c = '0'; c <= '9'; ++c) upper[c] = static_cast<unsigned char>(c);
    for (const char* p = "!#$%&'()-@^_`{}~"; *p; ++p)
      upper[static_cast<unsigned char>(*p)] = static_cast<unsigned char>(*p);
    for (int c = 0x80; c <= 0xFF; ++c) upper[c] = static_cast<unsigned char>(c);
    // The small letters whose capitals code page 437 holds.
    constexpr unsigned char kPairs[][2] = {{0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E},
                                           {0x86, 0x8F}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};
    for (const auto& pair : kPairs) upper[pair[0]] = pair[1];
  }
};
constexpr DosBytes kDosBytes;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool ArchiveDosName(std::string_view name, bool utf8, DosName& dos) {
  unsigned char bytes[kDosNameLength + 1];
  std::size_t length = 0;
  for (std::size_t i = 0; i < name.size();) {
    if (length == sizeof bytes) return false;
    unsigned char b;
    if (utf8) {
      const char32_t c = NextCharacter(name, i);
      b = c == 0 ? 0 : Cp437Of(c);
    } else {
      b = static_cast<unsigned char>(name[i++]);
    }
    if (b == 0) return false;
    bytes[length++] = b;
  }
  std::size_t base = 0, extension = 0;
  bool dot = false;
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] == '.') {
      if (dot || base == 0) return false;
      dot = true;
      continue;
    }
    const unsigned char u = kDosBytes.upper[bytes[i]];
    if (u == 0) return false;
    bytes[i] = u;
    if (dot ? ++extension > 3 : ++base > 8) return false;
  }
  if (base == 0 || (dot && extension == 0)) return false;
  dos = DosName::Of({reinterpret_cast<const char*>(bytes), length});
  return true;
}

void PathParts(std::string_view path, std::vector<std::string_view>& parts) {
  parts.clear();
  if (path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z')) path.remove_prefix(2);
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
}

namespace {

// The folders made so far, by parent and name (ASCII letters in either case
// one name), in a table of open addressing: a few bytes a folder.
class FolderIndex {
 public:
  // The folder named name in parent, or kNone; when kNone, Insert(folder)
  // may follow at once to record one.
  template <typename NameOf>
  std::uint32_t Find(std::uint32_t parent, std::string_view name, const NameOf& nameOf) {
    if (2 * (count_ + 1) > slots_.size()) Grow(nameOf);
    at_ = Hash(parent, name) & (slots_.size() - 1);
    for (; slots_[at_].folder != kEmpty; at_ = (at_ + 1) & (slots_.size() - 1)) {
      if (slots_[at_].parent == parent && SameName(nameOf(slots_[at_].folder), name)) return slots_[at_].folder;
    }
    return kEmpty;
  }
  void Insert(std::uint32_t parent, std::uint32_t folder) {
    slots_[at_] = {parent, folder};
    ++count_;
  }

  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

 private:
  struct Slot {
    std::uint32_t parent = 0;
    std::uint32_t folder = kEmpty;
  };
  static bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return UpperAscii(x) == UpperAscii(y); });
  }
  static std::size_t Hash(std::uint32_t parent, std::string_view name) {
    std::uint64_t h = 0xCBF29CE484222325u ^ parent;
    for (char c : name) h = (h ^ static_cast<unsigned char>(UpperAscii(c))) * 0x100000001B3u;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  template <typename NameOf>
  void Grow(const NameOf& nameOf) {
    std::vector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.folder == kEmpty) continue;
      std::size_t at = Hash(s.parent, nameOf(s.folder)) & (slots_.size() - 1);
      while (slots_[at].folder != kEmpty) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::size_t at_ = 0;  // where the last Find stopped
};

// Entries made into the tree between two looks at whether opening is interrupted.
constexpr std::size_t kEntriesBetweenAsks = 4096;

}  // namespace

Result<std::unique_ptr<ArchiveVolume>> ArchiveVolume::Open(std::unique_ptr<Archive> archive,
                                                           const ContainerLimits& limits) {
  std::unique_ptr<ArchiveVolume> volume(new ArchiveVolume(std::move(archive)));
  if (Failure refused = volume->Build(limits)) return refused;
  return volume;
}

Failure ArchiveVolume::Build(const ContainerLimits& limits) {
  const ArchiveEntries& entries = archive_->Entries();
  // The folders that paths imply (met before the path's last part) take
  // memory as entries do: they count against the limit as the entries do,
  // so that the tree is at most twice its entries.
  const std::uint64_t most = std::min<std::uint64_t>(limits.maxArchiveEntries, kNone / 2 - 1);
  if (entries.size() > most) return Unreadable(TooManyEntries(limits.maxArchiveEntries));
  std::uint64_t implied = 0;
  Node root;
  root.folder = true;
  nodes_.push_back(root);
  FolderIndex folders;
  const auto nameOf = [this](std::uint32_t node) { return NameOf(nodes_[node]); };
  // Children are put first in their folder's chain as they come, and each
  // chain turned round at the end: the archive's order, with no last child kept.
  const auto add = [this](std::uint32_t parent, const Node& node) {
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    Node& made = nodes_.emplace_back(node);
    made.next = nodes_[parent].firstChild;
    nodes_[parent].firstChild = index;
    return index;
  };
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i % kEntriesBetweenAsks == 0 && Interrupted(limits)) return Unreadable("opening was interrupted");
    const std::string_view name = entries.Name(i);
    PathParts(name, parts);
    if (parts.empty()) continue;
    const bool folder = entries[i].folder;
    Node node;
    node.entry = static_cast<std::uint32_t>(i);
    std::uint32_t at = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const bool isFolder = folder || k + 1 < parts.size();
      std::uint32_t found = isFolder ? folders.Find(at, parts[k], nameOf) : FolderIndex::kEmpty;
      if (found == FolderIndex::kEmpty) {
        if (k + 1 < parts.size() && ++implied > most) return Unreadable(TooManyEntries(limits.maxArchiveEntries));
        node.partAt = static_cast<std::uint32_t>(parts[k].data() - name.data());
        node.partBytes = static_cast<std::uint32_t>(parts[k].size());
        node.folder = isFolder;
        found = add(at, node);
        if (isFolder) folders.Insert(at, found);
      }
      at = found;
    }
  }
  for (Node& n : nodes_) {
    if (!n.folder) continue;
    std::uint32_t reversed = kNone;
    for (std::uint32_t c = n.firstChild; c != kNone;) {
      const std::uint32_t next = nodes_[c].next;
      nodes_[c].next = reversed;
      reversed = c;
      c = next;
    }
    n.firstChild = reversed;
  }
  return {};
}

std::int16_t ArchiveVolume::ReadDirectory(std::uint64_t start, VolumeListing& listing) {
  if (start == 0 || start >= nodes_.size() || !nodes_[start].folder) return kSectorNotFound;
  return List(static_cast<std::uint32_t>(start), false, listing);
}

std::int16_t ArchiveVolume::List(std::uint32_t folder, bool root, VolumeListing& listing) {
  const Node& f = nodes_[folder];
  std::size_t children = 0;
  for (std::uint32_t c = f.firstChild; c != kNone; c = nodes_[c].next) ++children;
  listing.entries.reserve(children + 2);
  listing.starts.reserve(children + 2);
  listing.uniqueNames = true;
  if (!root) {
    for (const char* dots : {".", ".."}) {
      DirEntry& e = listing.entries.emplace_back();
      e.attribute = kDirectory;
      e.SetName(dots);
      listing.starts.push_back(folder);
    }
  }
  names_.Begin(children);
  unnamed_.clear();
  for (std::uint32_t c = f.firstChild; c != kNone; c = nodes_[c].next) {
    const Node& n = nodes_[c];
    const ArchiveEntry& from = archive_->Entries()[n.entry];
    DirEntry& e = listing.entries.emplace_back();
    e.attribute = n.folder ? kDirectory : from.attributes;
    e.size = n.folder ? 0 : static_cast<std::int64_t>(from.size);
    listing.starts.push_back(c);
    DosName name;
    if (ArchiveDosName(NameOf(n), from.utf8, name) && names_.Claim(name)) {
      e.nameLength = name.length;
      std::memcpy(e.name, name.text, sizeof e.name);
    } else {
      unnamed_.push_back(static_cast<std::uint32_t>(listing.entries.size() - 1));
    }
  }
  bool lost = false;
  for (const std::uint32_t i : unnamed_) {
    DosName alias;
    if (names_.Alias(NameOf(nodes_[listing.starts[i]]), alias)) {
      listing.entries[i].nameLength = alias.length;
      std::memcpy(listing.entries[i].name, alias.text, sizeof alias.text);
    } else {
      lost = true;  // no alias left: no search could reach it
    }
  }
  if (lost) listing.DropUnnamed();
  return kDosSuccess;
}

}  // namespace quennet
