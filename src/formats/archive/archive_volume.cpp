#include "formats/archive/archive_volume.h"

#include <cstring>
#include <unordered_map>

#include "drives/dos_status.h"

namespace quennet {
namespace {

// Code page 437's bytes 0x80 to 0xFF, as Unicode.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0,
};

// The code page 437 byte of code point c; 0 when it has none.
unsigned char Cp437Of(char32_t c) {
  if (c < 0x80) return static_cast<unsigned char>(c);
  for (int i = 0; i < 128; ++i) {
    if (kCp437High[i] == c) return static_cast<unsigned char>(0x80 + i);
  }
  return 0;
}

// The next UTF-8 character of s at i (advanced past it); 0 when the bytes
// there are no valid character.
char32_t NextCharacter(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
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
    for (int c = 'a'; c <= 'z'; ++c) upper[c] = static_cast<unsigned char>(c - 'a' + 'A');
    for (int c = '0'; c <= '9'; ++c) upper[c] = static_cast<unsigned char>(c);
    for (const char* p = "!#$%&'()-@^_`{}~"; *p; ++p) upper[static_cast<unsigned char>(*p)] = static_cast<unsigned char>(*p);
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

ArchiveVolume::ArchiveVolume(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {
  const std::vector<ArchiveEntry>& entries = archive_->Entries();
  nodes_.reserve(entries.size() + 1);
  Node root;
  root.attributes = kDirectory;
  nodes_.push_back(root);
  // Folders by parent and name, ASCII letters in either case one folder.
  std::unordered_map<std::string, std::uint32_t> folders;
  std::string key;
  std::vector<std::string_view> parts;
  for (const ArchiveEntry& e : entries) {
    PathParts(e.name, parts);
    if (parts.empty()) continue;
    std::uint32_t at = 0;
    const std::size_t folderParts = e.folder ? parts.size() : parts.size() - 1;
    for (std::size_t i = 0; i < folderParts; ++i) {
      key.assign(reinterpret_cast<const char*>(&at), sizeof at);
      for (char c : parts[i]) key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      auto [found, made] = folders.try_emplace(key, 0);
      if (made) {
        Node folder;
        folder.name = parts[i];
        folder.utf8 = e.utf8;
        folder.attributes = kDirectory;
        found->second = Add(at, folder);
      }
      at = found->second;
    }
    if (e.folder) continue;
    Node file;
    file.name = parts.back();
    file.utf8 = e.utf8;
    file.size = e.size;
    file.attributes = e.attributes;
    Add(at, file);
  }
}

std::uint32_t ArchiveVolume::Add(std::uint32_t parent, const Node& node) {
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(node);
  Node& p = nodes_[parent];
  if (p.lastChild == kNone) {
    p.firstChild = index;
  } else {
    nodes_[p.lastChild].next = index;
  }
  p.lastChild = index;
  ++p.children;
  return index;
}

std::int16_t ArchiveVolume::ReadDirectory(std::uint64_t start, VolumeListing& listing) {
  if (start == 0 || start >= nodes_.size() || !(nodes_[start].attributes & kDirectory)) return kSectorNotFound;
  return List(static_cast<std::uint32_t>(start), false, listing);
}

std::int16_t ArchiveVolume::List(std::uint32_t folder, bool root, VolumeListing& listing) {
  const Node& f = nodes_[folder];
  listing.entries.reserve(f.children + 2);
  listing.starts.reserve(f.children + 2);
  listing.uniqueNames = true;
  if (!root) {
    for (const char* dots : {".", ".."}) {
      DirEntry& e = listing.entries.emplace_back();
      e.attribute = kDirectory;
      e.SetName(dots);
      listing.starts.push_back(folder);
    }
  }
  names_.Begin(f.children);
  unnamed_.clear();
  for (std::uint32_t c = f.firstChild; c != kNone; c = nodes_[c].next) {
    const Node& n = nodes_[c];
    DirEntry& e = listing.entries.emplace_back();
    e.attribute = n.attributes;
    e.size = static_cast<std::int64_t>(n.size);
    listing.starts.push_back(c);
    DosName name;
    if (ArchiveDosName(n.name, n.utf8, name) && names_.Claim(name)) {
      e.nameLength = name.length;
      std::memcpy(e.name, name.text, sizeof e.name);
    } else {
      unnamed_.push_back(static_cast<std::uint32_t>(listing.entries.size() - 1));
    }
  }
  bool lost = false;
  for (const std::uint32_t i : unnamed_) {
    DosName alias;
    if (names_.Alias(nodes_[listing.starts[i]].name, alias)) {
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
