#include "support/memory_drive.h"

#include <stdexcept>

namespace quennet {
namespace {

constexpr std::size_t kDots = ~std::size_t{0};

// A directory of the tree: per entry, the node it stands for.
class MemoryDirectory : public Directory {
 public:
  MemoryDirectory(MemoryDrive& drive, std::int64_t unit) : drive_(drive), unit_(unit) { ownAllocatedBytes = unit; }
  std::int64_t AllocatedBytes(std::size_t index) const override {
    return unit_ == 0 ? 0 : (entries[index].size + unit_ - 1) / unit_ * unit_;
  }
  std::int16_t OpenSubdirectory(std::size_t index, DirectoryRef& child) override {
    if (index >= nodes.size() || nodes[index] == kDots) return kPathNotFound;
    return drive_.OpenNode(nodes[index], child);
  }
  std::vector<std::size_t> nodes;

 private:
  MemoryDrive& drive_;
  std::int64_t unit_;
};

}  // namespace

MemoryDrive::MemoryDrive() {
  nodes_.emplace_back();
  nodes_[0].attribute = kDirectory;
}

std::size_t MemoryDrive::NodeAt(std::string_view path) const {
  std::size_t node = 0;
  while (!path.empty()) {
    const std::size_t end = path.find('\\');
    const std::string_view name = path.substr(0, end);
    path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
    bool found = false;
    for (std::size_t child : nodes_[node].children) {
      if (nodes_[child].name == name && (nodes_[child].attribute & kDirectory)) {
        node = child;
        found = true;
        break;
      }
    }
    if (!found) throw std::invalid_argument("no such entry in the memory drive");
  }
  return node;
}

std::size_t MemoryDrive::Add(std::string_view path, std::uint8_t attribute, std::int64_t size) {
  const std::size_t slash = path.rfind('\\');
  const std::size_t parent = slash == std::string_view::npos ? 0 : NodeAt(path.substr(0, slash));
  Node node;
  node.name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  node.attribute = attribute;
  node.size = size;
  nodes_.push_back(std::move(node));
  nodes_[parent].children.push_back(nodes_.size() - 1);
  return nodes_.size() - 1;
}

std::size_t MemoryDrive::AddDirectory(std::string_view path, std::uint8_t attribute) {
  return Add(path, static_cast<std::uint8_t>(attribute | kDirectory), 0);
}

void MemoryDrive::AddFileIn(std::size_t node, std::string_view name, std::int64_t size) {
  Node file;
  file.name = name;
  file.attribute = kArchive;
  file.size = size;
  nodes_.push_back(std::move(file));
  nodes_[node].children.push_back(nodes_.size() - 1);
}

void MemoryDrive::AddFile(std::string_view path, std::int64_t size, std::uint8_t attribute) {
  Add(path, attribute, size);
}

void MemoryDrive::FailOpen(std::string_view path, std::int16_t status) { nodes_[NodeAt(path)].openStatus = status; }

void MemoryDrive::CutListing(std::string_view path, std::size_t count, std::int16_t status) {
  Node& node = nodes_[NodeAt(path)];
  node.cutAfter = count;
  node.cutStatus = status;
}

std::int16_t MemoryDrive::OpenNode(std::size_t index, DirectoryRef& out) {
  if (!ready_) return kDriveNotReady;
  if (index >= nodes_.size() || !(nodes_[index].attribute & kDirectory)) return kPathNotFound;
  const Node& node = nodes_[index];
  if (node.openStatus != kDosSuccess) return node.openStatus;
  ++reads_;
  auto dir = std::make_shared<MemoryDirectory>(*this, unit_);
  if (index != 0) {
    for (const char* dots : {".", ".."}) {
      DirEntry& e = dir->entries.emplace_back();
      e.attribute = kDirectory;
      e.SetName(dots);
      dir->nodes.push_back(kDots);
    }
  }
  for (std::size_t child : node.children) {
    DirEntry& e = dir->entries.emplace_back();
    e.attribute = nodes_[child].attribute;
    e.size = nodes_[child].size;
    e.SetName(nodes_[child].name);
    dir->nodes.push_back(child);
  }
  if (node.cutStatus != kDosSuccess) {
    if (dir->entries.size() > node.cutAfter) {
      dir->entries.resize(node.cutAfter);
      dir->nodes.resize(node.cutAfter);
    }
    dir->endStatus = node.cutStatus;
  }
  out = std::move(dir);
  return kDosSuccess;
}

std::int16_t MemoryDrive::OpenRoot(DirectoryRef& root) { return OpenNode(0, root); }

}  // namespace quennet
