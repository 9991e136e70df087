#include "drives/host/host_directory_reader.h"

#include <algorithm>
#include <cstring>

#include "names/ascii.h"

namespace quennet {

static_assert(kListedReadOnly == kReadOnly && kListedHidden == kHidden && kListedSystem == kSystem &&
              kListedFolder == kDirectory && kListedFile == kArchive && kListedLeftOut == kLeftOut);

namespace {

// DOS names compare regardless of case.
bool SameDosName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// A name that becomes an entry: one still there, and no pseudo-filesystem
// (those go last, under names of their own).
bool Kept(const ListedName& s) { return s.listed && !(s.attribute & kListedLeftOut); }

}  // namespace

std::int16_t HostDirectoryReader::ListNames(HostDirectory& dir, const std::atomic<bool>* stop) {
  if (buffer_.size() < bufferBytes_) buffer_.resize(bufferBytes_);
  scanned_.clear();
  orderedEvery_ = false;
  dir.names.clear();
  switch (ListFolderNames(dir.Fd(), buffer_, dir.names, scanned_, stop)) {
    case FolderRead::kDone: return kDosSuccess;
    case FolderRead::kGone: return kPathNotFound;
    case FolderRead::kFailed: break;
  }
  return kAccessDenied;
}

std::int16_t HostDirectoryReader::StatNames(HostDirectory& dir, const std::atomic<bool>* stop) {
  const char* names = dir.names.data();
  if (status_ == nullptr) {
    return StatFolderNames(dir.Fd(), dir.device, names, scanned_, mounts_, stop) ? kDosSuccess : kAccessDenied;
  }
  // While others tell the status, the names are sorted and given DOS names
  // as if every one stays: the few times one goes, MakeEntries does it again.
  const auto meanwhile = [this, names] {
    OrderNames(names, true);
    orderedEvery_ = true;
  };
  return status_->Stat(dir.Fd(), dir.device, names, scanned_, mounts_, stop, meanwhile) ? kDosSuccess : kAccessDenied;
}

// Sorts keys by the bytes of their names from position depth on, sixteen
// bytes at a time as two numbers: only names that tie on those go on to
// the next sixteen, so long shared prefixes cost no byte-wise compares.
void HostDirectoryReader::SortByName(SortKey* first, SortKey* last, std::size_t depth, const char* names) {
  if (last - first < 2) return;
  for (SortKey* k = first; k != last; ++k) {
    const ListedName& s = scanned_[k->index];
    std::uint64_t head[2] = {0, 0};
    if (s.length > depth) std::memcpy(head, names + s.offset + depth, std::min<std::size_t>(s.length - depth, 16));
    k->head[0] = __builtin_bswap64(head[0]);  // big-endian: numbers compare as the bytes do
    k->head[1] = __builtin_bswap64(head[1]);
  }
  std::sort(first, last, [](const SortKey& a, const SortKey& b) {
    return a.head[0] != b.head[0] ? a.head[0] < b.head[0] : a.head[1] < b.head[1];
  });
  for (SortKey* run = first; run != last;) {
    SortKey* end = run + 1;
    bool longer = scanned_[run->index].length > depth + 16;
    while (end != last && end->head[0] == run->head[0] && end->head[1] == run->head[1]) {
      longer |= scanned_[end->index].length > depth + 16;
      ++end;
    }
    if (end - run > 1 && longer) SortByName(run, end, depth + 16, names);
    run = end;
  }
}

void HostDirectoryReader::OrderNames(const char* names, bool every) {
  // Byte order of the host names, then their DOS names.
  order_.clear();
  for (std::uint32_t i = 0; i < scanned_.size(); ++i) {
    if (every || Kept(scanned_[i])) order_.push_back({{0, 0}, i});
  }
  SortByName(order_.data(), order_.data() + order_.size(), 0, names);
  sortedNames_.clear();
  for (const SortKey& k : order_) {
    sortedNames_.emplace_back(names + scanned_[k.index].offset, scanned_[k.index].length);
  }
  aliases_.Assign(sortedNames_, dosNames_);
}

void HostDirectoryReader::MakeEntries(HostDirectory& dir, bool isRoot) {
  if (!orderedEvery_ || !std::all_of(scanned_.begin(), scanned_.end(), Kept)) {
    OrderNames(dir.names.data(), false);
  }
  orderedEvery_ = false;

  const std::size_t count = order_.size() + (isRoot ? 0 : 2);
  dir.uniqueNames = true;  // the aliases saw to it
  dir.entries.clear();
  dir.entries.reserve(count);
  dir.hostEntries.clear();
  dir.hostEntries.reserve(count);
  if (!isRoot) {
    for (std::string_view dots : {std::string_view("."), std::string_view("..")}) {
      DirEntry& e = dir.entries.emplace_back();
      e.attribute = kDirectory;
      e.SetName(dots);
      dir.hostEntries.emplace_back();
    }
  }
  for (std::size_t k = 0; k < order_.size(); ++k) {
    const DosName& dosName = dosNames_[k];
    if (dosName.length == 0) continue;  // no alias was left for it
    const ListedName& s = scanned_[order_[k].index];
    DirEntry& e = dir.entries.emplace_back();
    e.size = s.size;
    e.attribute = s.attribute;
    e.nameLength = dosName.length;
    std::memcpy(e.name, dosName.text, sizeof e.name);
    dir.hostEntries.push_back({s.offset, s.length, s.mountPoint, s.allocated});
  }
  AddLeftOut(dir);
}

// The folders on pseudo-filesystems go last, under their own names where
// those are valid DOS names no listed entry has: left out of every
// listing, they take no alias from another name.
void HostDirectoryReader::AddLeftOut(HostDirectory& dir) {
  const char* names = dir.names.data();
  const std::size_t listedCount = dir.entries.size();
  for (const ListedName& s : scanned_) {
    if (!s.listed || !(s.attribute & kListedLeftOut)) continue;
    DosName dosName;
    if (!ValidDosNameOf(std::string_view(names + s.offset, s.length), dosName)) continue;
    const std::string_view name(dosName.text, dosName.length);
    bool taken = false;
    for (std::size_t i = 0; i < listedCount && !taken; ++i) taken = SameDosName(dir.entries[i].Name(), name);
    if (taken) continue;
    DirEntry& e = dir.entries.emplace_back();
    e.attribute = kLeftOut;
    e.nameLength = dosName.length;
    std::memcpy(e.name, dosName.text, sizeof e.name);
    dir.hostEntries.push_back({s.offset, s.length, false, 0});
  }
}

}  // namespace quennet
