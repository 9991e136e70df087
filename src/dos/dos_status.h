// Status codes of the DOS services, as the last search leaves them.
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

// Attribute bits of a directory entry.
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kVolumeLabel = 0x08;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;

// Status of the last search or probe: 0, or the DOS error code.
extern std::int16_t LastDosStatus;

}  // namespace quennet
