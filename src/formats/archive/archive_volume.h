// An archive's entries as a DOS volume: folders from the entries' paths
// and from folder entries, in each folder its entries in the order they
// first appear, names as DOS shows them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/archive/archive.h"
#include "media/volume.h"
#include "names/dos_name.h"

namespace quennet {

// The DOS name an archive's name has when it is one as it stands: code
// page 437 bytes (UTF-8 made into them first; false when a character has
// none), upper-cased, a valid 8.3 name. Bytes 0x80 to 0xFF stand as DOS
// shows them; the accented small letters that code page 437 has a capital
// of are upper-cased to it.
bool ArchiveDosName(std::string_view name, bool utf8, DosName& dos);

// Where an entry's path leads: its parts, "." and empty ones dropped, ".."
// taking back the part before it (never past the root), "/" and "\" both
// separators, a leading "/" or drive ("C:") dropped. Empty when the path
// names nothing below the root.
void PathParts(std::string_view path, std::vector<std::string_view>& parts);

class ArchiveVolume : public Volume {
 public:
  // The tree of archive's entries; the failure when its files and
  // folders, those its paths imply too, are more than
  // limits.maxArchiveEntries, or when opening is interrupted.
  static Result<std::unique_ptr<ArchiveVolume>> Open(std::unique_ptr<Archive> archive, const ContainerLimits& limits);

  std::int16_t ReadRoot(VolumeListing& listing) override { return List(0, true, listing); }
  std::int16_t ReadDirectory(std::uint64_t start, VolumeListing& listing) override;
  std::uint64_t RootStart() const override { return 0; }
  std::int64_t FreeBytes() override { return 0; }
  std::string Kind() const override { return ""; }
  std::string Problem() const override { return ""; }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  // A file or folder of the tree; what it shows comes from its entry.
  struct Node {
    std::uint32_t entry = kNone;  // a folder's: the first entry whose path holds it; the root has none
    std::uint32_t partAt = 0;     // its name: this part of the entry's path
    std::uint32_t partBytes = 0;
    std::uint32_t firstChild = kNone;
    std::uint32_t next = kNone;
    bool folder = false;
  };

  explicit ArchiveVolume(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
  Failure Build(const ContainerLimits& limits);
  std::string_view NameOf(const Node& node) const {
    return archive_->Entries().Name(node.entry).substr(node.partAt, node.partBytes);
  }
  std::int16_t List(std::uint32_t folder, bool root, VolumeListing& listing);

  std::unique_ptr<Archive> archive_;  // holds the entries the nodes name
  std::deque<Node> nodes_;            // the root first; in blocks, so that growing moves none
  AliasTable names_;
  std::vector<std::uint32_t> unnamed_;  // per listing: the entries Claim refused
};

}  // namespace quennet
