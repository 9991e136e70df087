#include "support/rar_writer.h"

#include <zlib.h>

#include <cstdint>

namespace quennet::testing {
namespace {

std::uint32_t Crc(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string Little(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// RAR 4: a block's CRC is the low 16 bits of the CRC-32 of what follows it.
std::string Block4(const std::string& afterCrc) { return Little(Crc(afterCrc) & 0xFFFF, 2) + afterCrc; }

// RAR 5's variable-length integer: 7 bits a byte, low first.
std::string Vint(std::uint64_t value) {
  std::string out;
  do {
    unsigned char b = value & 0x7F;
    value >>= 7;
    if (value != 0) b |= 0x80;
    out += static_cast<char>(b);
  } while (value != 0);
  return out;
}

// RAR 5: CRC-32, then the header's size and the header (type onward).
std::string Block5(const std::string& header) {
  const std::string sized = Vint(header.size()) + header;
  return Little(Crc(sized), 4) + sized;
}

}  // namespace

std::string Rar4Archive(const std::vector<RarItem>& items, bool solid) {
  std::string out("Rar!\x1A\x07\x00", 7);
  out += Block4(std::string("\x73", 1) + Little(solid ? 0x0008 : 0, 2) + Little(13, 2) + Little(0, 2) + Little(0, 4));
  for (const RarItem& item : items) {
    std::string name = item.name;
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    const std::uint16_t flags = 0x8000 | (item.folder ? 0x00E0 : 0);
    std::string header = std::string("\x74", 1) + Little(flags, 2) + Little(32 + name.size(), 2);
    header += Little(item.data.size(), 4) + Little(item.data.size(), 4);  // packed, unpacked
    header += std::string(1, '\0');                                       // made on DOS
    header += Little(Crc(item.data), 4) + Little(0x21000000, 4);          // CRC, DOS time (1996)
    header += std::string("\x14\x30", 2);                                 // version 2.0, stored
    header += Little(name.size(), 2) + Little(item.folder ? 0x10 : 0x20, 4) + name;
    out += Block4(header) + item.data;
  }
  out += Block4(std::string("\x7B", 1) + Little(0x4000, 2) + Little(7, 2));
  return out;
}

std::string Rar5Archive(const std::vector<RarItem>& items, bool solid) {
  std::string out("Rar!\x1A\x07\x01\x00", 8);
  out += Block5(Vint(1) + Vint(0) + Vint(solid ? 0x0004 : 0));  // main header: no flags, the archive's
  for (const RarItem& item : items) {
    // Every file header has a data area, of no bytes for a folder (as RAR writes them).
    std::string header = Vint(2) + Vint(0x0002) + Vint(item.data.size());
    header += Vint(item.folder ? 0x0001 : 0x0004);  // a folder, or a file with its CRC-32
    header += Vint(item.data.size()) + Vint(item.folder ? 0x10 : 0x20);
    if (!item.folder) header += Little(Crc(item.data), 4);
    header += Vint(0) + Vint(0);  // stored (method 0, version 0); made on Windows
    header += Vint(item.name.size()) + item.name;
    out += Block5(header) + item.data;
  }
  out += Block5(Vint(5) + Vint(0) + Vint(0));  // end of archive
  return out;
}

}  // namespace quennet::testing
