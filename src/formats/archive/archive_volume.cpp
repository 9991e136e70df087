#include "formats/archive/archive_volume.h"

#include <cstring>
#include <unordered_map>

#include "drives/dos_status.h"
#include "names/code_page_437.h"

namespace quennet {
namespace {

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
