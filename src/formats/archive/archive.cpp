#include "formats/archive/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>
#include <utility>

#include "drives/dos_status.h"
#include "formats/archive/seven_zip_layout.h"
#include "formats/zip/zip_container.h"
#include "media/byte_order.h"
#include "media/byte_window.h"
#include "media/memory_source.h"
#include "media/size_text.h"
#include "names/code_page_437.h"

namespace quennet {
namespace {

constexpr std::size_t kReadBlockBytes = 64 * 1024;
constexpr std::size_t kTarMagicAt = 257;
constexpr std::size_t kTarBlockBytes = 512;

enum class Format { kNone, kZip, k7z, kRar4, kRar5, kLha, kTar, kTarGz, kTarBz2, kTarXz };

const char* KindName(Format kind) {
  switch (kind) {
    case Format::kZip: return "zip";
    case Format::k7z: return "7z";
    case Format::kRar4: return "RAR 4";
    case Format::kRar5: return "RAR 5";
    case Format::kLha: return "LHA";
    case Format::kTar: return "tar";
    case Format::kTarGz: return "tar.gz";
    case Format::kTarBz2: return "tar.bz2";
    case Format::kTarXz: return "tar.xz";
    case Format::kNone: break;
  }
  return "";
}

bool Begins(const unsigned char* head, std::size_t have, std::string_view magic) {
  return have >= magic.size() && std::memcmp(head, magic.data(), magic.size()) == 0;
}

// A number as tar writes it in a header field: spaces, octal digits, then
// only spaces and NULs to the field's end.
bool OctalField(const unsigned char* field, std::size_t size, std::uint64_t& value) {
  std::size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  const std::size_t first = i;
  value = 0;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) value = value << 3 | (field[i] - '0');
  if (i == first) return false;
  for (; i < size; ++i) {
    if (field[i] != ' ' && field[i] != 0) return false;
  }
  return true;
}

// A tar header of before POSIX (no "ustar" magic): a name ended by a NUL,
// a file type of those days, octal numbers, and the checksum of its 512
// bytes (its own field counted as spaces), summed unsigned as POSIX has it
// or signed as some old tars did.
bool OldTarHeader(const unsigned char* h) {
  if (h[0] == 0 || std::memchr(h, 0, 100) == nullptr) return false;
  if (h[156] != 0 && (h[156] < '0' || h[156] > '7')) return false;
  static constexpr std::size_t kFields[][2] = {{100, 8}, {108, 8}, {116, 8}, {124, 12}, {136, 12}};
  std::uint64_t value = 0;
  for (const auto& f : kFields) {
    if (!OctalField(h + f[0], f[1], value)) return false;
  }
  std::uint64_t checksum = 0;
  if (!OctalField(h + 148, 8, checksum)) return false;
  std::int64_t unsignedSum = 0, signedSum = 0;
  for (std::size_t i = 0; i < kTarBlockBytes; ++i) {
    const bool field = i >= 148 && i < 156;
    unsignedSum += field ? ' ' : h[i];
    signedSum += field ? ' ' : static_cast<signed char>(h[i]);
  }
  return static_cast<std::int64_t>(checksum) == unsignedSum || static_cast<std::int64_t>(checksum) == signedSum;
}

// The kind the first bytes tell; a compressed file is kTarGz (and so on)
// until what it holds is looked at.
Format KindOfHead(const ByteSource& file) {
  unsigned char head[kTarBlockBytes] = {};
  const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), sizeof head));
  if (have < 4 || !file.ReadAt(0, head, have)) return Format::kNone;
  if (LooksLikeZip(file)) return Format::kZip;
  if (Begins(head, have, std::string_view("7z\xBC\xAF\x27\x1C", 6))) return Format::k7z;
  if (Begins(head, have, std::string_view("Rar!\x1A\x07\x00", 7))) return Format::kRar4;
  if (Begins(head, have, std::string_view("Rar!\x1A\x07\x01\x00", 8))) return Format::kRar5;
  if (have >= 7 && head[2] == '-' && head[3] == 'l' && (head[4] == 'h' || head[4] == 'z') && head[6] == '-') {
    return Format::kLha;
  }
  if (have >= kTarMagicAt + 5 && std::memcmp(head + kTarMagicAt, "ustar", 5) == 0) return Format::kTar;
  if (Begins(head, have, "\x1F\x8B\x08")) return Format::kTarGz;
  if (Begins(head, have, "BZh") && head[3] >= '1' && head[3] <= '9') return Format::kTarBz2;
  if (Begins(head, have,
             std::string_view("\xFD"
                              "7zXZ\0",
                              6)))
    return Format::kTarXz;
  if (have == kTarBlockBytes && OldTarHeader(head)) return Format::kTar;
  return Format::kNone;
}

bool Compressed(Format kind) { return kind == Format::kTarGz || kind == Format::kTarBz2 || kind == Format::kTarXz; }

// A number as RAR 5 and xz write it: 7 bits a byte, the low first, the
// top bit set on every byte but the last; false past the end or past 64 bits.
bool SevenBitNumber(const unsigned char* bytes, std::size_t have, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && at < have; shift += 7) {
    const unsigned char b = bytes[at++];
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// Whether a RAR archive is solid (each file compressed after the ones
// before it, so that passing over one decompresses it), as its main header
// says: RAR 4's flags after the marker, RAR 5's archive flags after the
// header's own fields.
bool SolidRar(const ByteSource& file, Format kind) {
  unsigned char head[64] = {};
  const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), sizeof head));
  if (!file.ReadAt(0, head, have)) return false;
  if (kind == Format::kRar4) return have >= 12 && head[9] == 0x73 && (Le16(head + 10) & 0x0008) != 0;
  std::size_t at = 8 + 4;  // the signature, the header's CRC-32
  std::uint64_t size = 0, type = 0, flags = 0, skipped = 0, archiveFlags = 0;
  if (!SevenBitNumber(head, have, at, size) || !SevenBitNumber(head, have, at, type) || type != 1 ||
      !SevenBitNumber(head, have, at, flags)) {
    return false;
  }
  if ((flags & 0x0001) != 0 && !SevenBitNumber(head, have, at, skipped)) return false;  // its extra area's size
  if ((flags & 0x0002) != 0 && !SevenBitNumber(head, have, at, skipped)) return false;  // its data's size
  return SevenBitNumber(head, have, at, archiveFlags) && (archiveFlags & 0x0004) != 0;
}

// The dictionary an xz file's first block asks its LZMA2 filter for (the
// decoder allocates it whole before it decodes a byte); 0 where the head
// states none. The stream header is 12 bytes; a block header's first byte
// gives its size in fours, then its flags (the filters less one, whether
// the two sizes follow), the sizes, and each filter's id and properties,
// LZMA2's (id 0x21) one byte: 40 for 4 GiB less a byte, else 2 or 3 (its
// low bit) times 2 to the power of 11 and half of it.
std::uint64_t XzDictionary(const ByteSource& file) {
  constexpr std::size_t kStreamHeader = 12;
  unsigned char h[1024] = {};
  if (file.Size() <= kStreamHeader) return 0;
  const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(file.Size() - kStreamHeader, sizeof h));
  if (!file.ReadAt(kStreamHeader, h, have) || h[0] == 0) return 0;  // no block: the index comes first
  const std::size_t size = std::min<std::size_t>((std::size_t{h[0]} + 1) * 4, have);
  const auto number = [&](std::size_t& at, std::uint64_t& value) { return SevenBitNumber(h, size, at, value); };
  const unsigned char flags = size > 1 ? h[1] : 0;
  std::size_t at = 2;
  std::uint64_t value = 0;
  if ((flags & 0x40) != 0 && !number(at, value)) return 0;
  if ((flags & 0x80) != 0 && !number(at, value)) return 0;
  for (int filter = 0; filter <= (flags & 0x03); ++filter) {
    std::uint64_t id = 0, properties = 0;
    if (!number(at, id) || !number(at, properties) || properties > size - at) return 0;
    if (id == 0x21 && properties == 1) {
      const unsigned bits = h[at];
      if (bits > 40) return 0;  // no dictionary: the decoder refuses it
      return bits == 40 ? 0xFFFFFFFFu : std::uint64_t{2 | (bits & 1)} << (bits / 2 + 11);
    }
    at += static_cast<std::size_t>(properties);
  }
  return 0;
}

// Bytes handed to libarchive at a time: a decompressor inside it asks for
// more only once these are used up, and each ask is where Ctrl-C is heard.
// bzip2 (in a tar, and a codec of 7z) makes over a million times its size
// of a run of one byte (a gigabyte of zeros in under a kilobyte), so those
// bytes go a few at a time; gzip and xz make at most some thousands.
std::size_t SliceBytes(Format kind) {
  return kind == Format::kTarBz2 || kind == Format::k7z || kind == Format::kRar4 || kind == Format::kRar5
             ? 64
             : kReadBlockBytes;
}

// libarchive reading a ByteSource through its callbacks only: it never
// opens a file itself, and every filter it uses is built in (one it would
// run as an outside program is refused). Once interrupted answers true,
// every read fails, which ends whatever libarchive was doing, skipping an
// entry by decompressing it too.
class Reader {
 public:
  Reader(const ByteSource& file, Format kind, bool (*interrupted)() = nullptr)
      : file_(file),
        buffer_(kReadBlockBytes),
        slice_(SliceBytes(kind)),
        interrupted_(interrupted),
        tar_(kind == Format::kTar || Compressed(kind)),
        a_(archive_read_new()) {
    ok_ = a_ != nullptr && Enable(kind) && archive_read_set_read_callback(a_, &Reader::Read) == ARCHIVE_OK &&
          archive_read_set_skip_callback(a_, &Reader::Skip) == ARCHIVE_OK &&
          archive_read_set_seek_callback(a_, &Reader::Seek) == ARCHIVE_OK &&
          archive_read_set_callback_data(a_, this) == ARCHIVE_OK && archive_read_open1(a_) == ARCHIVE_OK;
  }
  ~Reader() {
    if (a_ != nullptr) archive_read_free(a_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool Ok() const { return ok_; }
  bool ReadFault() const { return readFault_; }
  bool Stopped() const { return stopped_; }
  // Entries are passed over by decompressing them here, at most most
  // bytes in all: where skipping would decompress them inside libarchive,
  // uncounted.
  void ReadThrough(std::uint64_t most) {
    readThrough_ = true;
    maxSkipped_ = most;
  }
  // The entries marked in which (by their place in the archive) are passed
  // over by decompressing them here, at most most bytes in all; the others
  // as libarchive skips them.
  void ReadThrough(std::vector<bool> which, std::uint64_t most) {
    readThroughEntries_ = std::move(which);
    maxSkipped_ = most;
  }
  // True when passing over an entry stopped at that bound.
  bool SkippedTooMuch() const { return skippedTooMuch_; }
  struct archive* Handle() {
    return a_;
  }

  // The next entry's header: ARCHIVE_OK or ARCHIVE_WARN with header set,
  // else ARCHIVE_EOF or a failure. A tar's regular file whose name ends in
  // '/' is a folder, as tar has it, but libarchive reads the bytes its
  // header claims as headers (damaged ones, or one that only looks whole):
  // what it finds there is passed over, as tar passes over those bytes.
  int NextHeader(struct archive_entry** header) {
    for (;;) {
      // The entry before is skipped first, so that at is where the header
      // read next begins.
      const bool through = readThrough_ || (headers_ > 0 && headers_ - 1 < readThroughEntries_.size() &&
                                            readThroughEntries_[headers_ - 1]);
      if ((tar_ || through) && inEntry_) {
        inEntry_ = false;
        if (const int r = through ? PassOver() : archive_read_data_skip(a_); r != ARCHIVE_OK) return r;
      }
      const auto at = static_cast<std::uint64_t>(archive_filter_bytes(a_, 0));
      const int r = archive_read_next_header(a_, header);
      inEntry_ = r == ARCHIVE_OK || r == ARCHIVE_WARN;
      if (inEntry_) ++headers_;
      if (at < claimedEnd_ && (inEntry_ || r == ARCHIVE_RETRY)) continue;
      if (inEntry_ && tar_ && archive_entry_filetype(*header) == AE_IFDIR && archive_entry_size(*header) > 0) {
        const auto end = static_cast<std::uint64_t>(archive_filter_bytes(a_, 0));
        const auto claimed = static_cast<std::uint64_t>(archive_entry_size(*header));
        claimedEnd_ = claimed > UINT64_MAX - 511 - end ? UINT64_MAX : end + ((claimed + 511) & ~std::uint64_t{511});
      }
      return r;
    }
  }

 private:
  // Decompresses the rest of the entry, counting it against the bound.
  int PassOver() {
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(a_, &block, &size, &offset);
      if (r == ARCHIVE_EOF) return ARCHIVE_OK;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return r;
      skipped_ += size;
      if (skipped_ > maxSkipped_) {
        skippedTooMuch_ = true;
        return ARCHIVE_FATAL;
      }
    }
  }

  bool Enable(Format kind) {
    int r = ARCHIVE_FATAL;
    switch (kind) {
      case Format::k7z: r = archive_read_support_format_7zip(a_); break;
      case Format::kRar4: r = archive_read_support_format_rar(a_); break;
      case Format::kRar5: r = archive_read_support_format_rar5(a_); break;
      case Format::kLha: r = archive_read_support_format_lha(a_); break;
      case Format::kTar: r = archive_read_support_format_tar(a_); break;
      case Format::kTarGz: r = archive_read_support_filter_gzip(a_); break;
      case Format::kTarBz2: r = archive_read_support_filter_bzip2(a_); break;
      case Format::kTarXz: r = archive_read_support_filter_xz(a_); break;
      case Format::kZip:
      case Format::kNone: break;
    }
    // ARCHIVE_WARN from a filter means it would run an outside program.
    if (r != ARCHIVE_OK) return false;
    // Their names, where not flagged Unicode, are DOS's code page.
    if ((kind == Format::kLha || kind == Format::kRar4) &&
        archive_read_set_format_option(a_, kind == Format::kLha ? "lha" : "rar", "hdrcharset", "CP437") != ARCHIVE_OK) {
      return false;
    }
    return !Compressed(kind) || archive_read_support_format_tar(a_) == ARCHIVE_OK;
  }

  // The next slice of the buffer, which is read anew where at_ lies
  // outside it.
  static la_ssize_t Read(struct archive* a, void* data, const void** block) {
    auto* self = static_cast<Reader*>(data);
    if (self->interrupted_ != nullptr && self->interrupted_()) {
      self->stopped_ = true;
      archive_set_error(a, EINTR, "opening was interrupted");
      return -1;
    }
    if (self->at_ < self->bufferAt_ || self->at_ - self->bufferAt_ >= self->filled_) {
      const std::uint64_t size = self->file_.Size();
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(self->buffer_.size(), size - std::min(size, self->at_)));
      if (n > 0 && !self->file_.ReadAt(self->at_, self->buffer_.data(), n)) {
        self->readFault_ = true;
        archive_set_error(a, EIO, "the archive cannot be read");
        return -1;
      }
      self->bufferAt_ = self->at_;
      self->filled_ = n;
    }
    const auto from = static_cast<std::size_t>(self->at_ - self->bufferAt_);
    const std::size_t n = std::min(self->slice_, self->filled_ - from);
    self->at_ += n;
    *block = self->buffer_.data() + from;
    return static_cast<la_ssize_t>(n);
  }
  static la_int64_t Skip(struct archive*, void* data, la_int64_t request) {
    auto* self = static_cast<Reader*>(data);
    const std::uint64_t size = self->file_.Size();
    const std::uint64_t left = size - std::min(size, self->at_);
    const std::uint64_t n = request > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(request), left) : 0;
    self->at_ += n;
    return static_cast<la_int64_t>(n);
  }
  static la_int64_t Seek(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* self = static_cast<Reader*>(data);
    const auto size = static_cast<la_int64_t>(self->file_.Size());
    la_int64_t to = whence == SEEK_SET   ? offset
                    : whence == SEEK_CUR ? static_cast<la_int64_t>(self->at_) + offset
                                         : size + offset;
    if (to < 0) return ARCHIVE_FATAL;
    if (to > size) to = size;  // never beyond the file
    self->at_ = static_cast<std::uint64_t>(to);
    return to;
  }

  const ByteSource& file_;
  std::vector<unsigned char> buffer_;
  std::uint64_t bufferAt_ = 0;  // where in the file buffer_ begins
  std::size_t filled_ = 0;      // the bytes of buffer_ read there
  std::size_t slice_;
  bool (*interrupted_)();
  bool tar_;
  struct archive* a_;
  std::uint64_t at_ = 0;          // the next byte libarchive gets
  std::uint64_t claimedEnd_ = 0;  // where the bytes a tar folder's header claims end
  bool inEntry_ = false;          // a header was read, its data not skipped yet
  bool readThrough_ = false;
  std::vector<bool> readThroughEntries_;
  std::size_t headers_ = 0;  // headers read, the current entry's the last
  std::uint64_t maxSkipped_ = UINT64_MAX;
  std::uint64_t skipped_ = 0;  // decompressed to pass over entries
  bool skippedTooMuch_ = false;
  bool ok_ = false;
  bool readFault_ = false;
  bool stopped_ = false;
};

// A wide name (UTF-32, or UTF-16 where wchar_t has two bytes) as UTF-8;
// a lone surrogate stands as U+FFFD.
std::string Utf8Of(const wchar_t* w) {
  std::string out;
  for (; *w != 0; ++w) {
    char32_t c = static_cast<char32_t>(*w);
    if constexpr (sizeof(wchar_t) == 2) {
      c &= 0xFFFF;
      if (c >= 0xD800 && c < 0xDC00 && w[1] >= 0xDC00 && w[1] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(w[1]) - 0xDC00);
        ++w;
      }
    }
    if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0xFFFD;
    AppendUtf8(c, out);
  }
  return out;
}

bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80                 ? 1
                    : b >= 0xC2 && b <= 0xDF ? 2
                    : b >= 0xE0 && b <= 0xEF ? 3
                    : b >= 0xF0 && b <= 0xF4 ? 4
                                             : 0;
    if (n == 0 || s.size() - i < n) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Names take the table room; the entries' records are bounded by their count.
std::string TooLarge(const ContainerLimits& limits) {
  return "archive's names larger than " + SizeText(limits.maxTableBytes) + " in all are not supported";
}
std::string TooMany(const ContainerLimits& limits) { return TooManyEntries(limits.maxArchiveEntries); }

// Takes bytes a decoder allocates whole (a dictionary) from the run's
// budget into share; the failure when there is not that much left.
Failure TakeDictionary(const char* coder, std::uint64_t bytes, const ContainerLimits& limits, BudgetShare& share) {
  share = BudgetShare(limits.budget, bytes);
  if (limits.budget ? share.Bytes() >= bytes : bytes <= limits.maxInflatedBytes) return {};
  share = BudgetShare();
  return Unreadable(std::string(coder) + " dictionary of " + SizeText(bytes) +
                    " is more than the images' memory budget allows");
}

class ZipArchive : public Archive {
 public:
  explicit ZipArchive(std::shared_ptr<const ByteSource> file) : file_(std::move(file)) { kind_ = "zip"; }

  // Lists the central directory; the failure when it cannot.
  Failure List(const ContainerLimits& limits) {
    const auto visit = [this](const ZipEntry& z, std::uint64_t header) {
      ArchiveEntry e;
      e.utf8 = z.Utf8Name();
      e.folder = z.IsFolder();
      e.encrypted = z.Encrypted();
      e.size = z.size;
      if (z.RecordsDosAttributes())
        e.attributes = static_cast<std::uint8_t>(z.external & (kReadOnly | kHidden | kSystem | kArchive));
      entries_.Add(z.name, e);  // a zip's names are shorter than 64 KiB
      headers_.push_back(header);
    };
    return ReadZipDirectory(*file_, limits, visit, shift_);
  }

  Opening OpenEntry(std::size_t index, const ContainerLimits& limits) const override {
    ZipEntry z;
    if (Failure refused = ReadZipEntry(*file_, headers_[index], shift_, z)) {
      Opening c;
      c.failure = std::move(refused);
      return c;
    }
    return OpenZipEntry(file_, z, limits);
  }

 private:
  std::shared_ptr<const ByteSource> file_;
  std::deque<std::uint64_t> headers_;  // per entry: where its central header lies, read again to open it
  std::uint64_t shift_ = 0;            // what the archive's offsets are short of
};

class LibArchive : public Archive {
 public:
  LibArchive(std::shared_ptr<const ByteSource> file, Format kind, const ArchiveLimits& bounds, BudgetShare dictionary)
      : file_(std::move(file)),
        kindCode_(kind),
        bounds_(bounds),
        solid_((kind == Format::kRar4 || kind == Format::kRar5) && SolidRar(*file_, kind)),
        dictionary_(std::move(dictionary)) {
    kind_ = KindName(kind);
  }

  // Lists the headers; the failure when it cannot.
  Failure List(const ContainerLimits& limits) {
    Reader reader(*file_, kindCode_, limits.interrupted);
    // A compressed tar's headers lie between its entries' data; a 7z's and
    // a RAR's are read without it.
    if (Compressed(kindCode_)) reader.ReadThrough(bounds_.maxSkippedBytes);
    if (!reader.Ok()) {
      return reader.ReadFault() ? Unreadable("the archive cannot be read", kReadFault)
                                : Unreadable(kind_ + " archive cannot be opened");
    }
    std::uint64_t tableBytes = 0;
    for (;;) {
      if (Interrupted(limits)) {
        return Unreadable("opening was interrupted");
      }
      struct archive_entry* header = nullptr;
      const int r = reader.NextHeader(&header);
      if (r == ARCHIVE_EOF) break;
      if (reader.Stopped()) {
        return Unreadable("opening was interrupted");
      }
      if (reader.SkippedTooMuch()) return Unreadable(SkipProblem());
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        return reader.ReadFault() ? Unreadable("the archive cannot be read", kReadFault)
                                  : Unreadable(kind_ + " archive's directory is damaged", kSectorNotFound);
      }
      if (entries_.size() == limits.maxArchiveEntries) {
        return Unreadable(TooMany(limits));
      }
      ArchiveEntry e;
      std::string wideName;
      std::string_view name;
      if (const char* raw = archive_entry_pathname(header); raw != nullptr) {
        name = raw;
        e.utf8 = ValidUtf8(name);
      } else if (const wchar_t* wide = archive_entry_pathname_w(header); wide != nullptr) {
        wideName = Utf8Of(wide);
        name = wideName;
        e.utf8 = true;
      }
      e.folder = archive_entry_filetype(header) == AE_IFDIR;
      e.encrypted = archive_entry_is_encrypted(header) != 0;
      e.size = archive_entry_size_is_set(header) && archive_entry_size(header) > 0
                   ? static_cast<std::uint64_t>(archive_entry_size(header))
                   : 0;
      tableBytes += name.size();
      if (tableBytes > limits.maxTableBytes || !entries_.Add(name, e)) {
        return Unreadable(TooLarge(limits));
      }
    }
    return {};
  }

  Opening OpenEntry(std::size_t index, const ContainerLimits& limits) const override {
    Opening c;
    // A 7z decompresses what comes before the entry in its solid block
    // when its data is first read, its coders' dictionaries allocated
    // first. Its header, read again, tells both; one read otherwise than
    // libarchive reads it (other entries) tells nothing.
    BudgetShare dictionary;
    Failure noDictionary;
    SevenZipLayout layout;
    bool blocksKnown = false;
    if (kindCode_ == Format::k7z && ReadSevenZipLayout(*file_, limits, layout) &&
        layout.before.size() == entries_.size() && layout.block.size() == entries_.size()) {
      blocksKnown = true;
      if (layout.before[index] > bounds_.maxSkippedBytes) {
        c.Refuse(SkipProblem());
        return c;
      }
      noDictionary = TakeDictionary("7z", layout.memory, limits, dictionary);
    }
    Reader reader(*file_, kindCode_, limits.interrupted);
    if (Compressed(kindCode_) || solid_) {
      reader.ReadThrough(bounds_.maxSkippedBytes);
    } else if (blocksKnown && layout.block[index] != SevenZipLayout::kNoBlock) {
      // The files before it in its block are read through: skipping one
      // of whole 64 KiB blocks fails in some libarchive releases, and its
      // block is decompressed up to the entry either way.
      std::vector<bool> through(index, false);
      for (std::size_t i = 0; i < index; ++i) through[i] = layout.block[i] == layout.block[index];
      reader.ReadThrough(std::move(through), bounds_.maxSkippedBytes);
    }
    struct archive_entry* header = nullptr;
    bool found = reader.Ok();
    for (std::size_t i = 0; found && i <= index; ++i) {
      const int r = reader.NextHeader(&header);
      found = r == ARCHIVE_OK || r == ARCHIVE_WARN;
    }
    const ArchiveEntry& e = entries_[index];
    if (reader.Stopped()) {
      c.Refuse("opening was interrupted");
      return c;
    }
    if (reader.SkippedTooMuch()) {
      c.Refuse(SkipProblem());
      return c;
    }
    if (!found) {
      c.Refuse(reader.ReadFault() ? "the archive cannot be read" : kind_ + " archive's directory is damaged");
      return c;
    }
    if (e.encrypted) {
      c.Refuse("encrypted " + kind_ + " entries are not supported");
      return c;
    }
    if (kindCode_ == Format::kTar) {
      // Stored as it is: a window on the archive where the data begins.
      const std::uint64_t data = static_cast<std::uint64_t>(archive_filter_bytes(reader.Handle(), 0));
      if (data > file_->Size() || file_->Size() - data < e.size) {
        c.Refuse("tar entry lies outside the file");
        return c;
      }
      c.image = std::make_shared<ByteWindow>(file_, data, e.size);
      return c;
    }
    BudgetShare room = InflationRoom(limits);
    if (e.size > room.Bytes()) {
      c.Refuse(InflationProblem(
          limits, room, kind_ + " entry larger than " + SizeText(limits.maxInflatedBytes) + " is not supported"));
      return c;
    }
    if (noDictionary) {
      c.Refuse(std::move(noDictionary.reason));
      return c;
    }
    // Room for the size the header claims (within the share taken for it),
    // filled only as the data comes: memory the entry does not hold is
    // never touched.
    std::vector<unsigned char> bytes;
    const std::size_t size = static_cast<std::size_t>(e.size);
    bytes.reserve(size);
    while (bytes.size() < size) {
      if (Interrupted(limits)) {
        c.Refuse("opening was interrupted");
        return c;
      }
      const std::size_t have = bytes.size();
      bytes.resize(have + std::min(size - have, kReadBlockBytes));
      const la_ssize_t n = archive_read_data(reader.Handle(), bytes.data() + have, bytes.size() - have);
      bytes.resize(have + static_cast<std::size_t>(n > 0 ? n : 0));
      if (n <= 0) break;
    }
    unsigned char more = 0;
    if (bytes.size() != size || archive_read_data(reader.Handle(), &more, 1) != 0) {
      c.Refuse(reader.Stopped()     ? "opening was interrupted"
               : reader.ReadFault() ? "the archive cannot be read"
                                    : kind_ + " entry is damaged");
      return c;
    }
    room.Keep(bytes.size());
    c.image = std::make_shared<MemorySource>(std::move(bytes), std::move(room));
    return c;
  }

 private:
  std::string SkipProblem() const { return kind_ + " entry data to skip exceeds " + SizeText(bounds_.maxSkippedBytes); }

  std::shared_ptr<const ByteSource> file_;
  Format kindCode_;
  ArchiveLimits bounds_;
  bool solid_;              // a solid RAR: passing over an entry decompresses it
  BudgetShare dictionary_;  // what the xz decoder allocates, each time it is made
};

// A compressed file is a tar archive when what it holds begins as one.
bool HoldsTar(const ByteSource& file, Format kind) {
  Reader reader(file, kind);
  struct archive_entry* header = nullptr;
  if (!reader.Ok()) return false;
  const int r = archive_read_next_header(reader.Handle(), &header);
  return r == ARCHIVE_OK || r == ARCHIVE_WARN;
}

}  // namespace

bool LooksLikeArchive(const ByteSource& file) {
  const Format kind = KindOfHead(file);
  if (kind == Format::kNone) return false;
  // A compressed file is an archive only when it holds a tar; else it may
  // be an image's (a container's row reads it).
  return !Compressed(kind) || HoldsTar(file, kind);
}

OpenedArchive OpenArchive(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                          const ArchiveLimits& bounds) {
  OpenedArchive opened;
  const Format kind = KindOfHead(*file);
  opened.kind = KindName(kind);
  if (kind == Format::kNone) {
    opened.failure = Unreadable("not an archive");
    return opened;
  }
  if (kind == Format::kZip) {
    auto archive = std::make_unique<ZipArchive>(std::move(file));
    opened.failure = archive->List(limits);
    if (!opened.failure) opened.archive = std::move(archive);
    return opened;
  }
  if (kind == Format::k7z && !SevenZipHeaderLiesWithin(*file)) {
    opened.failure = Unreadable("7z archive's directory is damaged", kSectorNotFound);
    return opened;
  }
  // Before anything is decoded (the first block is, to tell a tar).
  BudgetShare dictionary;
  if (kind == Format::kTarXz) {
    if (Failure refused = TakeDictionary("xz", XzDictionary(*file), limits, dictionary)) {
      opened.failure = std::move(refused);
      return opened;
    }
  }
  if (Compressed(kind) && !HoldsTar(*file, kind)) {
    static constexpr const char* kCompressors[] = {"gzip", "bzip2", "xz"};
    opened.failure = Unreadable(std::string(kCompressors[static_cast<int>(kind) - static_cast<int>(Format::kTarGz)]) +
                                " file that holds no tar archive is not supported");
    return opened;
  }
  auto archive = std::make_unique<LibArchive>(std::move(file), kind, bounds, std::move(dictionary));
  opened.failure = archive->List(limits);
  if (!opened.failure) opened.archive = std::move(archive);
  return opened;
}

}  // namespace quennet
