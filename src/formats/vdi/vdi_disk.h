// The disk of a VDI: blocks placed in the file by its block map.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/byte_source.h"

namespace quennet {

// Block map entries for a block the file does not hold: never written, or
// written as zeros. Both read as zeros.
inline constexpr std::uint32_t kVdiBlockFree = 0xFFFFFFFF;
inline constexpr std::uint32_t kVdiBlockZero = 0xFFFFFFFE;

class VdiDisk : public ByteSource {
 public:
  // A disk of size bytes in blocks of blockSize (a power of two): block i
  // is block blocks[i] of the data at dataAt in file, or zeros (kVdiBlockFree,
  // kVdiBlockZero). OpenVdi has checked that every block lies within file.
  VdiDisk(std::shared_ptr<const ByteSource> file, std::vector<std::uint32_t> blocks, std::uint32_t blockSize,
          std::uint64_t dataAt, std::uint64_t size);

  // False when any byte lies past Size() or file fails there. Keeps no
  // state between calls: safe from several threads.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override;
  std::uint64_t Size() const override { return size_; }

 private:
  std::shared_ptr<const ByteSource> file_;
  std::vector<std::uint32_t> blocks_;
  std::uint32_t blockSize_;
  std::uint64_t dataAt_;
  std::uint64_t size_;
};

}  // namespace quennet
