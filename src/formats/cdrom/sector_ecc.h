// The error correction of a raw CD-ROM sector as ECMA-130 lays it out: P
// and Q parity, each a Reed-Solomon code over GF(2^8) (x^8+x^4+x^3+x^2+1),
// over the header, the data and the EDC.
#pragma once

namespace quennet {

inline constexpr unsigned kSectorEccBegin = 2076;  // P parity, 172 bytes, then Q, 104 bytes

// Writes the P and Q parity at bytes 2076 to 2351 of the 2352-byte sector
// from its bytes 12 to 2075; a mode 2 sector's header (bytes 12 to 15) is
// taken as zeros there, as form 1 has it.
void WriteSectorEcc(unsigned char* sector);

}  // namespace quennet
