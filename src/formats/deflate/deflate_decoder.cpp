/*
 * Turns deflate data into output step by step, starting either at the stream's beginning or at a
 * saved restart point. Restart sets zlib and the phase; Decode then runs the phases, with
 * BeginMember parsing a gzip header, inflate making output, and EndStream checking the result and
 * choosing between another member and the end. They share one file position, Taken(), worked out
 * from the input buffer, so headers and trailers are read straight from the file at that place and
 * Feed moves zlib past them. A failed step leaves the decoder broken until Restart succeeds.
 */
#include "formats/deflate/deflate_decoder.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "media/byte_order.h"

namespace quennet {
namespace {

constexpr std::size_t kFeedBytes = 64 * 1024;
constexpr std::size_t kWindowBytes = 32 * 1024;
// Negative window bits tell zlib to expect neither header nor trailer, which is why gzip framing
// and the CRC are handled here. 15 gives a window of 2^15 = 32,768 bytes, matching kWindowBytes.
constexpr int kRawBits = -15;
// A restart point's state: where the next whole byte lies (8), the bits of
// the byte before it still to be taken (1), the CRC-32 (4) and size (8) of
// the member's output so far, then the window.
constexpr std::size_t kStateHead = 21;

constexpr unsigned char kGzipMagic[] = {0x1F, 0x8B};
constexpr unsigned char kGzipDeflate = 8;
constexpr unsigned char kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;
constexpr unsigned char kFlagsReserved = 0xE0;
constexpr std::size_t kGzipHeaderBytes = 10;
constexpr std::size_t kGzipTrailerBytes = 8;

// Low byte first, whatever the machine's own order: 0x1234 in 2 bytes becomes 34 12. Restart reads
// these fields back with Le32 and Le64.
void PutLe(unsigned char* p, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

DeflateDecoder::DeflateDecoder(std::shared_ptr<const ByteSource> file, std::uint64_t offset, std::uint64_t length,
                               DeflateFraming framing, DeflateCheck check)
    : file_(std::move(file)),
      offset_(offset),
      end_(offset + length),
      framing_(framing),
      check_(check),
      buffer_(kFeedBytes) {
  ready_ = inflateInit2(&z_, kRawBits) == Z_OK;
  // The result can be dropped: a failed start leaves phase_ at kBroken, which Decode reports as
  // damaged.
  Restart(nullptr);
}

DeflateDecoder::~DeflateDecoder() {
  if (ready_) inflateEnd(&z_);
}

// Needs at <= end_, as the subtraction is unsigned. After a failed read bufferAt_ has moved but
// zlib's pointers have not, so Taken() means nothing until the next successful Feed.
bool DeflateDecoder::Feed(std::uint64_t at) {
  bufferAt_ = at;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end_ - at));
  if (n > 0 && !file_->ReadAt(at, buffer_.data(), n)) return false;
  z_.next_in = buffer_.data();
  z_.avail_in = static_cast<uInt>(n);
  return true;
}

bool DeflateDecoder::Restart(const RestartPoint* point) {
  atBoundary_ = false;
  // Broken until proven otherwise, so that each early return below leaves a decoder that refuses
  // to decode.
  phase_ = Phase::kBroken;
  if (!ready_ || inflateReset(&z_) != Z_OK) return false;
  crc_ = 0;
  memberOut_ = 0;
  if (point == nullptr) {
    if (!Feed(offset_)) return false;
    phase_ = framing_ == DeflateFraming::kGzip ? Phase::kHeader : Phase::kData;
    return true;
  }
  const std::vector<unsigned char>& s = point->state;
  if (s.size() < kStateHead || s.size() - kStateHead > kWindowBytes) return false;
  const std::uint64_t at = Le64(s.data());
  const int bits = s[8];
  crc_ = Le32(s.data() + 9);
  memberOut_ = Le64(s.data() + 13);
  // Leftover bits belong to the byte before at, so that byte must lie inside the stream too.
  if (at < offset_ || at > end_ || bits > 7 || (bits > 0 && at == offset_)) return false;
  if (bits > 0) {
    unsigned char last = 0;
    // Deflate uses up a byte from its low bits, so those still to be taken are the high ones. With
    // 3 bits left of 0xB5, 0xB5 >> 5 primes zlib with 5. This has to come before Feed's whole
    // bytes.
    if (!file_->ReadAt(at - 1, &last, 1) || inflatePrime(&z_, bits, last >> (8 - bits)) != Z_OK) return false;
  }
  if (s.size() > kStateHead &&
      inflateSetDictionary(&z_, s.data() + kStateHead, static_cast<uInt>(s.size() - kStateHead)) != Z_OK) {
    return false;
  }
  if (!Feed(at)) return false;
  phase_ = Phase::kData;
  return true;
}

// Meaningful only while AtRestartPoint() is true: at a block boundary zlib keeps its count of
// unused bits below eight, so the three bits saved from data_type hold it whole.
RestartPoint DeflateDecoder::TakeRestartPoint(std::uint64_t out) const {
  RestartPoint point;
  point.out = out;
  const std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(memberOut_, kWindowBytes));
  point.state.resize(kStateHead + window);
  unsigned char* s = point.state.data();
  PutLe(s, Taken(), 8);
  s[8] = static_cast<unsigned char>(z_.data_type & 7);
  PutLe(s + 9, crc_, 4);
  PutLe(s + 13, memberOut_, 8);
  // zlib keeps the window; a member shorter than 32 KiB so far has less.
  uInt got = 0;
  if (window > 0 && inflateGetDictionary(const_cast<z_stream*>(&z_), s + kStateHead, &got) != Z_OK) got = 0;
  point.state.resize(kStateHead + std::min<std::size_t>(got, window));
  return point;
}

// Lengths are tested as end_ - at, not by adding to at, so a large length in the header cannot
// wrap around. On success the phase becomes kData; on failure the caller sets kBroken.
DecodeStep DeflateDecoder::BeginMember() {
  std::uint64_t at = Taken();
  unsigned char h[kGzipHeaderBytes];
  if (end_ - at < sizeof h) return DecodeStep::kDamaged;
  if (!file_->ReadAt(at, h, sizeof h)) return DecodeStep::kUnreadable;
  if (h[0] != kGzipMagic[0] || h[1] != kGzipMagic[1] || h[2] != kGzipDeflate || (h[3] & kFlagsReserved) != 0) {
    return DecodeStep::kDamaged;
  }
  at += sizeof h;
  if ((h[3] & kFlagExtra) != 0) {
    unsigned char n[2];
    if (end_ - at < sizeof n) return DecodeStep::kDamaged;
    if (!file_->ReadAt(at, n, sizeof n)) return DecodeStep::kUnreadable;
    at += sizeof n;
    if (end_ - at < Le16(n)) return DecodeStep::kDamaged;
    at += Le16(n);
  }
  // The name and the comment end with a zero byte each.
  for (const unsigned char flag : {kFlagName, kFlagComment}) {
    if ((h[3] & flag) == 0) continue;
    for (;;) {
      unsigned char text[256];
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof text, end_ - at));
      if (n == 0) return DecodeStep::kDamaged;
      if (!file_->ReadAt(at, text, n)) return DecodeStep::kUnreadable;
      const auto* zero = static_cast<const unsigned char*>(std::memchr(text, 0, n));
      if (zero != nullptr) {
        // A name may span several pieces; a zero at index 4 of this one moves at on by 5, past the
        // terminator.
        at += static_cast<std::size_t>(zero - text) + 1;
        break;
      }
      at += n;
    }
  }
  if ((h[3] & kFlagHeaderCrc) != 0) {
    if (end_ - at < 2) return DecodeStep::kDamaged;
    at += 2;
  }
  // Members are independent: the window, CRC and size all start afresh, so a restart point never
  // carries output of an earlier member.
  if (inflateReset(&z_) != Z_OK) return DecodeStep::kDamaged;
  if (!Feed(at)) return DecodeStep::kUnreadable;
  crc_ = 0;
  memberOut_ = 0;
  phase_ = Phase::kData;
  return DecodeStep::kMade;
}

DecodeStep DeflateDecoder::EndStream() {
  if (framing_ == DeflateFraming::kRaw) {
    phase_ = Phase::kDone;
    return crc_ == check_.crc && memberOut_ == check_.size ? DecodeStep::kEnded : DecodeStep::kDamaged;
  }
  std::uint64_t at = Taken();
  unsigned char trailer[kGzipTrailerBytes];
  if (end_ - at < sizeof trailer) return DecodeStep::kDamaged;
  if (!file_->ReadAt(at, trailer, sizeof trailer)) return DecodeStep::kUnreadable;
  // The trailer holds the size modulo 2^32, hence the cast: a member of 5,368,709,120 bytes stores
  // 1,073,741,824.
  if (Le32(trailer) != crc_ || Le32(trailer + 4) != static_cast<std::uint32_t>(memberOut_)) {
    return DecodeStep::kDamaged;
  }
  at += sizeof trailer;
  // Another member follows, or the bytes after are ignored, as gzip ignores them.
  unsigned char magic[2];
  // These two bytes alone decide. Once they match, a bad header after them counts as damage, not
  // as bytes to ignore.
  if (end_ - at >= sizeof magic && file_->ReadAt(at, magic, sizeof magic) && magic[0] == kGzipMagic[0] &&
      magic[1] == kGzipMagic[1]) {
    if (!Feed(at)) return DecodeStep::kUnreadable;
    phase_ = Phase::kHeader;
    return DecodeStep::kMade;
  }
  phase_ = Phase::kDone;
  return DecodeStep::kEnded;
}

// One call makes at most room bytes and may stop sooner, at a block boundary or a member's end.
// kMade can therefore come with made at 0, and does not mean the end; only kEnded does.
DecodeStep DeflateDecoder::Decode(unsigned char* out, std::size_t room, std::size_t& made) {
  made = 0;
  atBoundary_ = false;
  // zlib counts output room in a uInt.
  room = std::min<std::size_t>(room, UINT_MAX);
  for (;;) {
    DecodeStep step = DecodeStep::kMade;
    switch (phase_) {
      case Phase::kBroken: return DecodeStep::kDamaged;
      case Phase::kDone: return DecodeStep::kEnded;
      case Phase::kHeader: step = BeginMember(); break;
      case Phase::kData: break;
    }
    if (step != DecodeStep::kMade) {
      phase_ = Phase::kBroken;
      return step;
    }
    if (phase_ != Phase::kData) continue;
    if (made == room) return DecodeStep::kMade;
    // At the end of its room zlib may still hold the last bits it took.
    if (z_.avail_in == 0 && Taken() < end_ && !Feed(Taken())) {
      phase_ = Phase::kBroken;
      return DecodeStep::kUnreadable;
    }
    z_.next_out = out + made;
    z_.avail_out = static_cast<uInt>(room - made);
    const uInt before = z_.avail_out;
    // Noted before inflate changes avail_in; it tells a stalled stream from one that merely lacked
    // input.
    const bool fed = z_.avail_in > 0;
    // Z_BLOCK makes zlib return at block boundaries, the places where a restart point can be
    // taken.
    const int rc = inflate(&z_, Z_BLOCK);
    const std::size_t n = before - z_.avail_out;
    // Must run before made grows, while out + made still points at the new bytes.
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, out + made, n));
    memberOut_ += n;
    made += n;
    if (rc == Z_STREAM_END) {
      // A step ends with each member, so that many empty ones still
      // come back to the caller between them.
      step = EndStream();
      // EndStream may already have set kDone for a raw stream whose check fails; this makes later
      // calls report damage again instead of a normal end.
      if (step == DecodeStep::kDamaged || step == DecodeStep::kUnreadable) phase_ = Phase::kBroken;
      return step;
    }
    // Z_BUF_ERROR only says no progress was possible; with room at hand,
    // and input or none left to give, none would ever come: the stream is
    // damaged, or goes on past its room.
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || (rc == Z_BUF_ERROR && z_.avail_out > 0 && (fed || Taken() == end_))) {
      phase_ = Phase::kBroken;
      return DecodeStep::kDamaged;
    }
    // 128 marks a block's end and 64 the last block. 131 is a boundary with 3 bits left; with 64
    // set as well the loop goes on to reach the stream's end.
    if ((z_.data_type & 128) != 0 && (z_.data_type & 64) == 0) {
      atBoundary_ = true;
      return DecodeStep::kMade;
    }
  }
}

}  // namespace quennet
