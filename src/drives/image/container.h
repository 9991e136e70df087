// A container file (a virtual machine's disk, a compressed image): the
// disk it holds as bytes, or why it cannot be read. Each container format
// has a reader in src/formats/ that says whether a file is of its kind and
// opens it; every table and size it reads is checked against the file
// before it is used or allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "drives/image/byte_source.h"

namespace quennet {

struct ContainerLimits {
  // Bytes a compressed image (.gz, .imz) may inflate to: it is held in memory.
  std::uint64_t maxInflatedBytes = std::uint64_t{256} << 20;
  // Bytes of lookup tables (a VHD's or VDI's block map, a qcow2 L1 table)
  // one image may hold in memory.
  std::uint64_t maxTableBytes = std::uint64_t{64} << 20;
  // Images in a chain of backing files, the first one included.
  int maxChain = 16;
  // Asked between containers and while one inflates: once it answers
  // true, opening stops (the disk is null). Null asks nothing.
  bool (*interrupted)() = nullptr;
};

inline bool Interrupted(const ContainerLimits& limits) {
  return limits.interrupted != nullptr && limits.interrupted();
}

// Opens the disks a container refers to (a differencing VHD's parent, a
// qcow2 image's backing file) by the name the container records: relative
// to the container's own folder first. What it gives is the disk the named
// file holds (itself a container, or raw). It keeps count of the chain and
// refuses one too long or that comes round to a file already in it.
class BackingFiles {
 public:
  virtual ~BackingFiles() = default;
  // The disk in the file recordedName names; null, with problem set in
  // plain words ("backing file base.qcow2 not found"), when there is none.
  virtual std::shared_ptr<const ByteSource> Open(std::string_view recordedName, std::string& problem) = 0;
};

// What opening a container found.
struct Container {
  // The disk inside; null when it cannot be read. Its ReadAt is safe from
  // several threads, as every ByteSource's is.
  std::shared_ptr<const ByteSource> disk;
  // What the file is, in plain words: "dynamic VHD", "qcow2 version 3".
  std::string kind;
  // Why the disk cannot be read, in plain words ("qcow2 with zstd
  // compression is not supported"); empty when disk is set.
  std::string problem;
};

}  // namespace quennet
