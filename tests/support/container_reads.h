// What the container readers' tests share: a file as the reader sees it,
// watched for reads outside it, and the checks that a disk read through a
// reader holds the bytes it should, however it is read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "media/byte_source.h"

namespace quennet::testing {

// A file's bytes that notes any read a reader asks for past their end (a
// reader must check its tables against the file before it reads there).
class WatchedFile : public ByteSource {
 public:
  // The file at path (an exception when it cannot be opened).
  explicit WatchedFile(const std::string& path);
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override;
  std::uint64_t Size() const override { return file_->Size(); }
  // Reads asked for that reach past the end.
  int ReadsOutside() const { return outside_.load(); }

 private:
  std::shared_ptr<const ByteSource> file_;
  mutable std::atomic<int> outside_{0};
};

// Expects disk to hold expected: read whole, in pieces of odd sizes at odd
// offsets from its start to its end, and across each boundary of blockSize
// (a few bytes to both sides, and a whole block and more); and a read that
// reaches past its end to fail. Names the first wrong byte.
void ExpectDiskHolds(const ByteSource& disk, const std::string& expected, std::uint32_t blockSize);

// A pattern of size bytes, unlike for each seed, no byte zero.
std::string Pattern(std::size_t size, unsigned seed);

// value as bytes high end first.
std::string Be(std::uint64_t value, int bytes);

}  // namespace quennet::testing
