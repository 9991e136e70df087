#include "support/gpt_disk.h"

#include "media/crc32.h"

namespace quennet::testing {
namespace {

std::uint64_t ArraySectors(const GptLayout& l) {
  return (std::uint64_t{l.entryCount} * l.entryBytes + l.sectorBytes - 1) / l.sectorBytes;
}

std::uint32_t HeaderBytes(const std::string& disk, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(disk[at + 12 + i]);
  return v;
}

void WriteHeader(std::string& disk, const GptLayout& l, std::uint64_t lba, std::uint64_t other, std::uint64_t arrayLba,
                 std::uint32_t arrayCrc) {
  const std::size_t at = lba * l.sectorBytes;
  disk.replace(at, 8, "EFI PART");
  PutLe(disk, at + 8, 0x00010000, 4);
  PutLe(disk, at + 12, 92, 4);
  PutLe(disk, at + 24, lba, 8);
  PutLe(disk, at + 32, other, 8);
  PutLe(disk, at + 40, 2 + ArraySectors(l), 8);
  PutLe(disk, at + 48, l.sectors - 2 - ArraySectors(l), 8);
  for (int i = 0; i < 16; ++i) disk[at + 56 + i] = static_cast<char>(0x40 + i);  // the disk's GUID
  PutLe(disk, at + 72, arrayLba, 8);
  PutLe(disk, at + 80, l.entryCount, 4);
  PutLe(disk, at + 84, l.entryBytes, 4);
  PutLe(disk, at + 88, arrayCrc, 4);
  SealHeader(disk, at);
}

}  // namespace

std::size_t PrimaryHeaderAt(const GptLayout& l) { return l.sectorBytes; }
std::size_t BackupHeaderAt(const GptLayout& l) { return (l.sectors - 1) * l.sectorBytes; }
std::size_t PrimaryArrayAt(const GptLayout& l) { return 2 * std::size_t{l.sectorBytes}; }

void PutLe(std::string& disk, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) disk[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void SealHeader(std::string& disk, std::size_t at) {
  PutLe(disk, at + 16, 0, 4);
  PutLe(disk, at + 16, Crc32(disk.data() + at, HeaderBytes(disk, at)), 4);
}

std::string MakeGptDisk(const GptLayout& l) {
  std::string disk(l.sectors * l.sectorBytes, '\0');
  // The protective slot covers the disk from LBA 1; a hybrid MBR's others
  // follow it.
  const auto slot = [&](int index, std::uint8_t type, std::uint64_t first, std::uint64_t count) {
    const std::size_t e = 446 + 16 * static_cast<std::size_t>(index);
    disk[e + 4] = static_cast<char>(type);
    PutLe(disk, e + 8, first, 4);
    PutLe(disk, e + 12, count, 4);
  };
  slot(0, 0xEE, 1, l.sectors - 1 > 0xFFFFFFFF ? 0xFFFFFFFF : l.sectors - 1);
  for (std::size_t i = 0; i < l.hybridTypes.size(); ++i) slot(static_cast<int>(i) + 1, l.hybridTypes[i], 1, 1);
  disk[510] = '\x55';
  disk[511] = '\xAA';

  std::string array(std::size_t{l.entryCount} * l.entryBytes, '\0');
  for (const GptEntry& e : l.entries) {
    const std::size_t at = std::size_t{e.index} * l.entryBytes;
    for (std::size_t i = 0; i < e.type.size(); ++i) array[at + i] = static_cast<char>(e.type[i]);
    array[at + 16] = static_cast<char>(e.index + 1);  // a unique GUID of its own
    PutLe(array, at + 32, e.first, 8);
    PutLe(array, at + 40, e.last, 8);
  }
  const std::uint32_t arrayCrc = Crc32(array.data(), array.size());
  const std::uint64_t backupArray = l.sectors - 1 - ArraySectors(l);
  disk.replace(PrimaryArrayAt(l), array.size(), array);
  disk.replace(backupArray * l.sectorBytes, array.size(), array);
  WriteHeader(disk, l, 1, l.sectors - 1, 2, arrayCrc);
  WriteHeader(disk, l, l.sectors - 1, 1, backupArray, arrayCrc);
  return disk;
}

}  // namespace quennet::testing
