// The codecs of a CHD's hunks: deflate, LZMA, FLAC and MAME's Huffman
// coder for any data, and their CD forms, which keep a disc's frames of
// 2352 bytes apart from their 96 bytes of subcode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quennet {

inline constexpr std::uint32_t kCdFrameBytes = 2448;  // sector data, then subcode
inline constexpr std::uint32_t kCdFrameDataBytes = 2352;
inline constexpr std::uint32_t kCdSubcodeBytes = 96;

// True for the codecs DecompressHunk reads.
bool CodecIsRead(std::uint32_t codec);

// Decompresses the hunk in, of inBytes, with codec into out, which it
// fills (outBytes; a multiple of kCdFrameBytes for a CD codec); false when
// the data is damaged, makes another size, or the codec is not read.
// Holds nothing between calls: safe from several threads.
bool DecompressHunk(std::uint32_t codec, const unsigned char* in, std::size_t inBytes, unsigned char* out,
                    std::size_t outBytes);

}  // namespace quennet
