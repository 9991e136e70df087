#include "dispatch/container_opening.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "drives/dos_status.h"
#include "media/file_source.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/folder_listing.h"
#include "platform/paths.h"

namespace quennet {
namespace {

constexpr const char* kInterrupted = "opening was interrupted";

Opening Unwrap(std::shared_ptr<const ByteSource> file, int folder, std::vector<FileIdentity>& chain,
               const ContainerLimits& limits, std::span<const FormatRow> formats);

// A container's backing files, looked up from the folder of the image that
// names them; chain holds the files of the images above.
class ChainBackingFiles : public BackingFiles {
 public:
  ChainBackingFiles(int folder, std::vector<FileIdentity>& chain, const ContainerLimits& limits,
                    std::span<const FormatRow> formats)
      : folder_(folder), chain_(chain), limits_(limits), formats_(formats) {}

  DiskResult Open(std::string_view recordedName) override {
    const std::string name(recordedName);
    if (name.empty() || name.find('\0') != std::string::npos) return Unreadable("the backing file's name is empty");
    if (Failure refused = MayOpenAnother()) return refused;
    // As the image records it, from its own folder first (an absolute
    // name by its last part there, as images moved between machines need).
    const bool absolute = IsAbsoluteHostPath(name);
    std::size_t last = name.size();
    while (last > 0 && !IsHostSeparator(name[last - 1])) --last;
    const std::string inFolder = absolute ? name.substr(last) : name;
    int fd = folder_ >= 0 && !inFolder.empty() ? OpenForReading(folder_, inFolder.c_str()) : -1;
    bool notAnImage = fd < 0 && LastPlatformError() == PlatformError::kNotRegularOrDevice;
    std::string opened = inFolder;
    if (fd < 0 && absolute) {
      fd = OpenForReading(kWorkingFolder, name.c_str());
      notAnImage = notAnImage || (fd < 0 && LastPlatformError() == PlatformError::kNotRegularOrDevice);
      opened = name;
    }
    if (fd < 0) {
      return Unreadable("backing file " + name +
                        (notAnImage ? " is not a regular file or block device" : " not found"));
    }
    // What was opened decides, whatever the name is by now.
    auto file = std::make_shared<FileSource>(fd);
    if (file->Status() != kDosSuccess) {
      return Unreadable(
          "backing file " + name +
          (file->Status() == kUnknownMedia ? " is not a regular file or block device" : " cannot be read"));
    }
    const FileIdentity identity = file->Identity();
    for (const FileIdentity& above : chain_) {
      if (above == identity) {
        return Unreadable("backing file " + name + " comes round to an image already in its chain");
      }
    }
    // Its own backing files are looked up from its folder.
    const int folder = OpenFolder(IsAbsoluteHostPath(opened) ? kWorkingFolder : folder_, HostFolderOf(opened).c_str());
    chain_.push_back(identity);
    Opening parent = Unwrap(std::move(file), folder, chain_, limits_, formats_);
    chain_.pop_back();
    CloseDescriptor(folder);
    if (!parent.image) return Unreadable("backing file " + name + ": " + parent.failure.reason, parent.failure.status);
    return std::move(parent.image);
  }

  DiskResult OpenMatching(std::string_view suffix, const Matcher& matches, const Opener& open) override {
    if (Failure refused = MayOpenAnother()) return refused;
    std::vector<std::string> candidates;
    if (folder_ >= 0) candidates = NamesEndingIn(suffix);
    int looked = 0;
    for (const std::string& name : candidates) {
      if (looked == limits_.maxCandidates) {
        return Unreadable("not among the first " + std::to_string(looked) + " " + std::string(suffix) +
                          " files of its folder");
      }
      if (Interrupted(limits_)) return Unreadable(kInterrupted);
      const int fd = OpenForReading(folder_, name.c_str());
      if (fd < 0) continue;
      auto file = std::make_shared<FileSource>(fd);
      if (file->Status() != kDosSuccess) continue;
      const FileIdentity identity = file->Identity();
      bool inChain = false;
      for (const FileIdentity& above : chain_) inChain = inChain || above == identity;
      // The image itself, or one above it, is no candidate.
      if (inChain) continue;
      ++looked;
      if (!matches(*file)) continue;
      chain_.push_back(identity);
      ChainBackingFiles itsOwn(folder_, chain_, limits_, formats_);
      DiskResult disk = open(std::move(file), itsOwn);
      chain_.pop_back();
      return disk;
    }
    return Failure{};
  }

 private:
  // Why the opening stops before one more file: it was interrupted, or
  // the chain has no room; nothing failed when it goes on.
  Failure MayOpenAnother() const {
    if (Interrupted(limits_)) return Unreadable(kInterrupted);
    if (static_cast<int>(chain_.size()) >= limits_.maxChain) {
      return Unreadable("a chain of backing files longer than " + std::to_string(limits_.maxChain) + " images");
    }
    return {};
  }

  // The names of the folder that end in suffix, ignoring case, in order.
  std::vector<std::string> NamesEndingIn(std::string_view suffix) const {
    std::vector<std::string> found;
    const int listing = OpenFolder(folder_, ".");
    if (listing < 0) return found;
    std::vector<char> buffer(32 * 1024);
    std::string names;
    std::vector<ListedName> listed;
    if (ListFolderNames(listing, buffer, names, listed, nullptr) == FolderRead::kDone) {
      for (const ListedName& n : listed) {
        const std::string_view name(names.data() + n.offset, n.length);
        if (name.size() < suffix.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < suffix.size(); ++i) {
          const char a = name[name.size() - suffix.size() + i], b = suffix[i];
          same = same && (a == b || (a >= 'A' && a <= 'Z' && a + ('a' - 'A') == b));
        }
        if (same) found.emplace_back(name);
      }
    }
    CloseDescriptor(listing);
    std::sort(found.begin(), found.end());
    return found;
  }

  int folder_;
  std::vector<FileIdentity>& chain_;
  const ContainerLimits& limits_;
  std::span<const FormatRow> formats_;
};

Opening Unwrap(std::shared_ptr<const ByteSource> file, int folder, std::vector<FileIdentity>& chain,
               const ContainerLimits& limits, std::span<const FormatRow> formats) {
  Opening opened;
  opened.image = std::move(file);
  // A container may hold another (a .gz of a VHD); each one is a level.
  for (int level = 0;; ++level) {
    if (Interrupted(limits)) {
      opened.Refuse(kInterrupted);
      return opened;
    }
    const FormatRow* format = nullptr;
    for (const FormatRow& f : formats) {
      if (f.probe(*opened.image)) {
        format = &f;
        break;
      }
    }
    if (format == nullptr) return opened;
    if (level == limits.maxChain) {
      opened.Refuse("containers nested more than " + std::to_string(limits.maxChain) + " deep");
      return opened;
    }
    ChainBackingFiles backing(folder, chain, limits, formats);
    OpeningRequest request(opened.image, limits);
    request.folder = folder;
    request.backing = &backing;
    Opening inner = format->open(request);
    opened.layers.insert(opened.layers.end(), std::make_move_iterator(inner.layers.begin()),
                         std::make_move_iterator(inner.layers.end()));
    opened.image = std::move(inner.image);
    opened.discAddress = inner.discAddress;
    if (!opened.image) {
      opened.Refuse(inner.failure.reason.empty() ? "the container cannot be read" : std::move(inner.failure.reason));
      return opened;
    }
  }
}

}  // namespace

Opening OpenDisk(std::shared_ptr<const ByteSource> file, int folder, const ContainerLimits& limits,
                 std::span<const FormatRow> formats) {
  std::vector<FileIdentity> chain;
  // The file itself is the chain's first image, when it can be told.
  if (const auto* source = dynamic_cast<const FileSource*>(file.get()); source && source->Identity().inode != 0) {
    chain.push_back(source->Identity());
  }
  // The disk and its backing files inflate within one budget.
  ContainerLimits shared = limits;
  if (!shared.budget) shared.budget = std::make_shared<MemoryBudget>(limits.maxInflatedBytes);
  return Unwrap(std::move(file), folder, chain, shared, formats);
}

}  // namespace quennet
