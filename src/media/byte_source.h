// Bytes that volumes and partition tables read: an image file, a part of
// one, or (later) what a container format holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quennet {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Reads size bytes at offset into buffer; false when any of them lies
  // past Size() or cannot be read. Safe to call from several threads.
  virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const = 0;
  virtual std::uint64_t Size() const = 0;
  // False when reading the last bytes would cost decoding all before them
  // (a compressed stream read lazily): the probes of formats known by what
  // ends the file pass such a source by.
  virtual bool EndAtHand() const { return true; }
};

}  // namespace quennet
