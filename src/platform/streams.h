// Writing to the process's standard streams, by descriptor.
#pragma once

#include <cstddef>

namespace quennet {

inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Writes all of data to stream, going on after an interrupted write;
// false on failure.
bool WriteAll(int stream, const char* data, std::size_t size);
// True when stream is an open descriptor.
bool StreamIsOpen(int stream);

}  // namespace quennet
