// What the container readers' tests share: a FAT volume made with
// mkfs.fat and mcopy to put in containers, a file opened as a byte source,
// and the check that a container's disk reads as the image it was made of.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/byte_source.h"
#include "support/test_support.h"

namespace quennet::testing {

// A FAT volume of kib KiB at folder/name, with folders and files of bytes
// that do not compress, a file of zeros, and (in its last 4 KiB, past the
// clusters in use) such bytes again, so that its end is not all zeros.
// Returns its path.
std::string MakeFatImage(const TempFolder& folder, const std::string& name, int kib);

// The file at path, read through the program's own file source.
std::shared_ptr<const ByteSource> OpenSource(const std::string& path);

// Bytes no two nearby alike, from seed: they do not compress.
std::string Noise(std::size_t size, std::uint32_t seed);

// Expects disk to read as raw: whole, in pieces of odd sizes at odd
// offsets (so across every block boundary), a read ending at its last
// byte, and none past it.
void ExpectReadsAs(const ByteSource& disk, const std::string& raw);

}  // namespace quennet::testing
