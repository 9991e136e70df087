// Status codes of the DOS services and the drives under them, and the
// attribute bits of a directory entry.
#pragma once

#include <cstdint>

namespace quennet {

inline constexpr std::int16_t kDosSuccess = 0;
inline constexpr std::int16_t kFileNotFound = 2;
inline constexpr std::int16_t kPathNotFound = 3;
inline constexpr std::int16_t kAccessDenied = 5;
inline constexpr std::int16_t kInvalidDrive = 15;
inline constexpr std::int16_t kNoMoreFiles = 18;
// Hardware errors are 150 plus the critical-error number.
inline constexpr std::int16_t kCriticalErrorBase = 150;
inline constexpr std::int16_t kDriveNotReady = kCriticalErrorBase + 2;
inline constexpr std::int16_t kUnknownMedia = kCriticalErrorBase + 7;    // not a volume it can read
inline constexpr std::int16_t kSectorNotFound = kCriticalErrorBase + 8;  // a broken chain or structure
inline constexpr std::int16_t kReadFault = kCriticalErrorBase + 11;      // the image cannot be read there

// Attribute bits of a directory entry.
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kVolumeLabel = 0x08;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;
// An entry every listing leaves out (a pseudo-filesystem mounted in a host
// folder): only a search whose mask holds this bit sees it, and no lookup
// by name finds it. It takes the bit of DOS's character devices, which no
// drive lists.
inline constexpr std::uint8_t kLeftOut = 0x40;

}  // namespace quennet
