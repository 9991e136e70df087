// TeleDisk's advanced compression for test fixtures: no packaged tool
// writes it. A normal ("TD") image made by dsktrans becomes the same image
// with everything after its header compressed ("td").
#pragma once

#include <string>

namespace quennet::testing {

// The bytes LZSS over a 4 KiB window (preset to spaces, matches of 3 to
// 60 bytes) with adaptive Huffman coding make of data.
std::string TeleDiskCompress(const std::string& data);

// image, a normal TeleDisk image, with advanced compression: its
// signature "td", its version set to version (in tenths: 21 is 2.1, as
// TeleDisk and dsktrans write it), its header's CRC made anew.
std::string TeleDiskAdvanced(const std::string& image, unsigned char version = 21);

// TeleDisk's CRC-16 (polynomial 0xA097, preset 0) of data.
unsigned TeleDiskCrc(const std::string& data);

}  // namespace quennet::testing
