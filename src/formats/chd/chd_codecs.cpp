#include "formats/chd/chd_codecs.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "formats/cdrom/sector_ecc.h"
#include "formats/chd/chd_header.h"
#include "formats/chd/huffman.h"

namespace quennet {
namespace {

constexpr std::uint32_t kZlib = FourCc("zlib"), kLzma = FourCc("lzma"), kHuff = FourCc("huff"), kFlac = FourCc("flac"),
                        kCdZlib = FourCc("cdzl"), kCdLzma = FourCc("cdlz"), kCdFlac = FourCc("cdfl");

bool Inflate(const unsigned char* in, std::size_t inBytes, unsigned char* out, std::size_t outBytes) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  z.next_in = const_cast<unsigned char*>(in);
  z.avail_in = static_cast<uInt>(inBytes);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(outBytes);
  const int result = inflate(&z, Z_FINISH);
  const bool full = z.avail_out == 0 && (result == Z_STREAM_END || result == Z_OK || result == Z_BUF_ERROR);
  inflateEnd(&z);
  return full;
}

// Raw LZMA as CHD writes it: the encoder's level 9 with its dictionary cut
// to the size of what one hunk holds, no end marker.
bool Unlzma(const unsigned char* in, std::size_t inBytes, unsigned char* out, std::size_t outBytes) {
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 9) != 0) return false;
  std::uint32_t dictionary = options.dict_size;
  for (int i = 11; i <= 30; ++i) {
    if (outBytes <= (std::size_t{2} << i)) {
      dictionary = std::uint32_t{2} << i;
      break;
    }
    if (outBytes <= (std::size_t{3} << i)) {
      dictionary = std::uint32_t{3} << i;
      break;
    }
  }
  options.dict_size = std::min(options.dict_size, dictionary);
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // One decoder a thread, set up again for each hunk in the memory it
  // took for the last: a hunk is a few KiB, the setting up as costly.
  struct Decoder {
    lzma_stream z = LZMA_STREAM_INIT;
    ~Decoder() { lzma_end(&z); }
  };
  thread_local Decoder decoder;
  lzma_stream& z = decoder.z;
  if (lzma_raw_decoder(&z, filters) != LZMA_OK) return false;
  z.next_in = in;
  z.avail_in = inBytes;
  z.next_out = out;
  z.avail_out = outBytes;
  lzma_ret result = LZMA_OK;
  while (result == LZMA_OK && z.avail_out > 0) {
    const std::size_t before = z.avail_out + z.avail_in;
    result = lzma_code(&z, LZMA_RUN);
    if (z.avail_out + z.avail_in == before) break;
  }
  return z.avail_out == 0 && (result == LZMA_OK || result == LZMA_STREAM_END);
}

bool Unhuff(const unsigned char* in, std::size_t inBytes, unsigned char* out, std::size_t outBytes) {
  BitReader bits(in, inBytes);
  HuffmanDecoder decoder(256, 16);
  if (!decoder.ReadHuffmanTree(bits)) return false;
  for (std::size_t i = 0; i < outBytes; ++i) out[i] = static_cast<unsigned char>(decoder.Decode(bits));
  return !bits.Overrun();
}

// FLAC frames of 16-bit stereo at 44.1 kHz without a stream header: the
// decoder is given one made up before them, as CHD's writer assumes.
class FlacHunk {
 public:
  FlacHunk(const unsigned char* in, std::size_t inBytes, unsigned char* out, std::size_t outBytes, bool bigEndian,
           std::uint32_t blockSize)
      : in_(in), inBytes_(inBytes), out_(out), outBytes_(outBytes), bigEndian_(bigEndian) {
    static constexpr unsigned char kStreamInfo[kHeaderBytes] = {
        'f',  'L',  'a',  'C',  0x80, 0x00, 0x00, 0x22,  // the last block of metadata: STREAMINFO, 34 bytes
        0,    0,    0,    0,                             // least and most samples in a block
        0,    0,    0,    0,    0,    0,                 // frame sizes unknown
        0x0A, 0xC4, 0x42, 0xF0,                          // 44100 Hz, 2 channels, 16 bits
    };
    std::memcpy(header_, kStreamInfo, sizeof kStreamInfo);
    header_[8] = header_[10] = static_cast<unsigned char>(blockSize >> 8);
    header_[9] = header_[11] = static_cast<unsigned char>(blockSize);
  }

  // Decodes until out is full; the bytes of in it took, or 0 on failure.
  std::size_t Decode() {
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr) return 0;
    std::size_t used = 0;
    if (FLAC__stream_decoder_init_stream(decoder, Read, nullptr, Tell, nullptr, nullptr, Write, nullptr, Error, this) ==
        FLAC__STREAM_DECODER_INIT_STATUS_OK) {
      // Each step takes a block of metadata or a frame, or fails.
      bool ok = true;
      for (std::size_t steps = 0; ok && written_ < outBytes_ && steps <= inBytes_ + 2; ++steps) {
        ok = FLAC__stream_decoder_process_single(decoder) && !failed_;
        const auto state = FLAC__stream_decoder_get_state(decoder);
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED) ok = false;
      }
      FLAC__uint64 position = 0;
      if (ok && written_ == outBytes_ && FLAC__stream_decoder_get_decode_position(decoder, &position) &&
          position >= kHeaderBytes && position - kHeaderBytes <= inBytes_) {
        used = static_cast<std::size_t>(position - kHeaderBytes);
      }
      FLAC__stream_decoder_finish(decoder);
    }
    FLAC__stream_decoder_delete(decoder);
    return used;
  }

 private:
  static constexpr std::size_t kHeaderBytes = 42;

  static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                            void* context) {
    auto& self = *static_cast<FlacHunk*>(context);
    const std::size_t total = kHeaderBytes + self.inBytes_;
    if (self.given_ >= total) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    std::size_t n = 0;
    while (n < *bytes && self.given_ < total) {
      const std::size_t at = self.given_;
      const std::size_t piece =
          at < kHeaderBytes ? std::min(*bytes - n, kHeaderBytes - at) : std::min(*bytes - n, total - at);
      std::memcpy(buffer + n, at < kHeaderBytes ? self.header_ + at : self.in_ + (at - kHeaderBytes), piece);
      n += piece;
      self.given_ += piece;
    }
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* context) {
    *offset = static_cast<const FlacHunk*>(context)->given_;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }
  static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* context) {
    auto& self = *static_cast<FlacHunk*>(context);
    const std::size_t samples = frame->header.blocksize;
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        samples * 4 > self.outBytes_ - self.written_) {
      self.failed_ = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    unsigned char* out = self.out_ + self.written_;
    for (std::size_t i = 0; i < samples; ++i) {
      for (int channel = 0; channel < 2; ++channel) {
        const auto sample = static_cast<std::uint16_t>(buffer[channel][i]);
        out[0] = static_cast<unsigned char>(self.bigEndian_ ? sample >> 8 : sample);
        out[1] = static_cast<unsigned char>(self.bigEndian_ ? sample : sample >> 8);
        out += 2;
      }
    }
    self.written_ += samples * 4;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* context) {
    static_cast<FlacHunk*>(context)->failed_ = true;
  }

  const unsigned char* in_;
  std::size_t inBytes_;
  unsigned char* out_;
  std::size_t outBytes_;
  bool bigEndian_;
  unsigned char header_[kHeaderBytes] = {};
  std::size_t given_ = 0;
  std::size_t written_ = 0;
  bool failed_ = false;
};

// The samples of a FLAC block: a quarter of the bytes, halved down to at most most.
std::uint32_t FlacBlockSize(std::size_t bytes, std::uint32_t most) {
  std::size_t samples = bytes / 4;
  while (samples > most) samples /= 2;
  return static_cast<std::uint32_t>(samples);
}

// A hard disk's FLAC hunk: a byte for the samples' order ('L' or 'B'), then frames.
bool Unflac(const unsigned char* in, std::size_t inBytes, unsigned char* out, std::size_t outBytes) {
  if (inBytes < 1 || (in[0] != 'L' && in[0] != 'B') || outBytes % 4 != 0) return false;
  const std::uint32_t block = FlacBlockSize(outBytes, 2048);
  if (block < 16) return false;
  return FlacHunk(in + 1, inBytes - 1, out, outBytes, in[0] == 'B', block).Decode() != 0;
}

constexpr unsigned char kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Puts the frames' sector data and subcode, kept apart in data and
// subcode, back together in out.
void Interleave(const unsigned char* data, const unsigned char* subcode, std::size_t frames, unsigned char* out) {
  for (std::size_t i = 0; i < frames; ++i) {
    std::memcpy(out + i * kCdFrameBytes, data + i * kCdFrameDataBytes, kCdFrameDataBytes);
    std::memcpy(out + i * kCdFrameBytes + kCdFrameDataBytes, subcode + i * kCdSubcodeBytes, kCdSubcodeBytes);
  }
}

// A CD hunk of deflate or LZMA: a bit per frame for the frames whose sync
// and P and Q parity were taken out (chdman takes them out of a sector
// only when they hold, so they are made again from the rest; the EDC is
// kept), the sector data's compressed length (2 bytes, 3 for a hunk of
// 64 KiB or more), the sector data, the subcode (deflate). The hunk's CRC
// is of the sectors as they were.
bool UncdDeflateOrLzma(bool lzma, const unsigned char* in, std::size_t inBytes, unsigned char* out,
                       std::size_t outBytes) {
  const std::size_t frames = outBytes / kCdFrameBytes;
  const std::size_t eccBytes = (frames + 7) / 8;
  const std::size_t lengthBytes = outBytes < 65536 ? 2 : 3;
  const std::size_t headerBytes = eccBytes + lengthBytes;
  if (inBytes < headerBytes) return false;
  std::size_t dataBytes = 0;
  for (std::size_t i = 0; i < lengthBytes; ++i) dataBytes = (dataBytes << 8) | in[eccBytes + i];
  if (dataBytes > inBytes - headerBytes) return false;
  const auto data = std::make_unique_for_overwrite<unsigned char[]>(frames * (kCdFrameDataBytes + kCdSubcodeBytes));
  unsigned char* subcode = data.get() + frames * kCdFrameDataBytes;
  const unsigned char* packed = in + headerBytes;
  const bool dataOk = lzma ? Unlzma(packed, dataBytes, data.get(), frames * kCdFrameDataBytes)
                           : Inflate(packed, dataBytes, data.get(), frames * kCdFrameDataBytes);
  if (!dataOk || !Inflate(packed + dataBytes, inBytes - headerBytes - dataBytes, subcode, frames * kCdSubcodeBytes)) {
    return false;
  }
  Interleave(data.get(), subcode, frames, out);
  for (std::size_t i = 0; i < frames; ++i) {
    if ((in[i / 8] & (1u << (i % 8))) != 0) {
      std::memcpy(out + i * kCdFrameBytes, kSync, sizeof kSync);
      WriteSectorEcc(out + i * kCdFrameBytes);
    }
  }
  return true;
}

// A CD hunk of FLAC: the sector data as big-endian samples, then the
// subcode (deflate) from where the FLAC frames end.
bool UncdFlac(const unsigned char* in, std::size_t inBytes, unsigned char* out, std::size_t outBytes) {
  const std::size_t frames = outBytes / kCdFrameBytes;
  const std::size_t sectorBytes = frames * kCdFrameDataBytes;
  const std::uint32_t block = FlacBlockSize(sectorBytes, kCdFrameDataBytes);
  if (block < 16) return false;
  const auto data = std::make_unique_for_overwrite<unsigned char[]>(frames * (kCdFrameDataBytes + kCdSubcodeBytes));
  unsigned char* subcode = data.get() + sectorBytes;
  const std::size_t used = FlacHunk(in, inBytes, data.get(), sectorBytes, true, block).Decode();
  if (used == 0 || !Inflate(in + used, inBytes - used, subcode, frames * kCdSubcodeBytes)) return false;
  Interleave(data.get(), subcode, frames, out);
  return true;
}

}  // namespace

bool CodecIsRead(std::uint32_t codec) {
  return codec == kZlib || codec == kLzma || codec == kHuff || codec == kFlac || codec == kCdZlib || codec == kCdLzma ||
         codec == kCdFlac;
}

bool DecompressHunk(std::uint32_t codec, const unsigned char* in, std::size_t inBytes, unsigned char* out,
                    std::size_t outBytes) {
  const bool cd = codec == kCdZlib || codec == kCdLzma || codec == kCdFlac;
  if (cd && (outBytes == 0 || outBytes % kCdFrameBytes != 0)) return false;
  switch (codec) {
    case kZlib: return Inflate(in, inBytes, out, outBytes);
    case kLzma: return Unlzma(in, inBytes, out, outBytes);
    case kHuff: return Unhuff(in, inBytes, out, outBytes);
    case kFlac: return Unflac(in, inBytes, out, outBytes);
    case kCdZlib: return UncdDeflateOrLzma(false, in, inBytes, out, outBytes);
    case kCdLzma: return UncdDeflateOrLzma(true, in, inBytes, out, outBytes);
    case kCdFlac: return UncdFlac(in, inBytes, out, outBytes);
    default: return false;
  }
}

}  // namespace quennet
