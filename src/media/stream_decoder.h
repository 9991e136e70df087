// A compressed stream's decoder, as the decoded source drives it: forward
// from its start or from a restart point, one step at a time. Deflate's is
// in src/formats/deflate/; other stream formats are further implementations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quennet {

// Where decoding can begin again without the bytes before it: the output
// that lies before the point and what the decoder needs to go on from
// there (deflate's bit position and last 32 KiB of output).
struct RestartPoint {
  std::uint64_t out = 0;
  std::vector<unsigned char> state;
};

enum class DecodeStep {
  kMade,        // made bytes were decoded; more may follow
  kEnded,       // the stream ended after made bytes, its own checks holding
  kDamaged,     // not a valid stream, or one whose check fails
  kUnreadable,  // the compressed file could not be read
};

// Not safe from several threads: the decoded source calls it under its lock.
class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;

  // Goes back to point, one this decoder took, or to the stream's start
  // when null; false when it cannot.
  virtual bool Restart(const RestartPoint* point) = 0;
  // Decodes the next bytes into out, at most room of them (room > 0). A
  // step may make fewer, or none, and stops where a restart point can be
  // taken.
  virtual DecodeStep Decode(unsigned char* out, std::size_t room, std::size_t& made) = 0;
  // True when decoding stands where a restart point can be taken.
  virtual bool AtRestartPoint() const = 0;
  // The restart point where decoding stands, out bytes into the output;
  // only when AtRestartPoint().
  virtual RestartPoint TakeRestartPoint(std::uint64_t out) const = 0;
};

}  // namespace quennet
