// The libraries the readers of archives and compressed discs use, as the
// Windows build links them: libarchive reading archives from memory with
// its own decompressors, liblzma decoding raw LZMA, libFLAC decoding a
// stream from memory. The inputs are made by Debian's tools at build time.
#include <FLAC/stream_decoder.h>
#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "library_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

template <std::size_t N>
Bytes BytesOf(const std::uint8_t (&array)[N]) {
  return Bytes(array, array + N);
}

struct Entry {
  std::string path;
  std::int64_t size = 0;
  bool folder = false;
  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& entry, std::ostream* out) {
  *out << entry.path << " " << entry.size << (entry.folder ? " folder" : "");
}

struct Listed {
  std::vector<Entry> entries;
  Bytes level_data;  // KEEN/DATA/LEVEL1.CK4 as read
  std::string format;
  std::string error;
};

// Lists an archive held in memory with the built-in readers only (no
// program is ever started for a filter), reading one file's data.
Listed ListArchive(const Bytes& bytes) {
  Listed listed;
  archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  archive_read_support_format_7zip(reader);
  archive_read_support_format_tar(reader);
  archive_read_support_filter_bzip2(reader);
  if (archive_read_open_memory(reader, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    listed.error = archive_error_string(reader);
    archive_read_free(reader);
    return listed;
  }
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
    Entry listed_entry{archive_entry_pathname(entry), archive_entry_size(entry),
                       archive_entry_filetype(entry) == AE_IFDIR};
    listed.entries.push_back(listed_entry);
    if (listed_entry.path == "KEEN/DATA/LEVEL1.CK4") {
      listed.level_data.resize(static_cast<std::size_t>(listed_entry.size));
      const la_ssize_t got = archive_read_data(reader, listed.level_data.data(), listed.level_data.size());
      if (got != static_cast<la_ssize_t>(listed.level_data.size())) listed.error = "short data";
    }
  }
  if (status != ARCHIVE_EOF) listed.error = archive_error_string(reader);
  listed.format = archive_format_name(reader);
  archive_read_free(reader);
  std::sort(listed.entries.begin(), listed.entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return listed;
}

TEST(WindowsLibraries, ArchivesFromMemory) {
  const Bytes level = BytesOf(plain_bin);
  const std::vector<Entry> tree{
      {"KEEN/", 0, true},
      {"KEEN/DATA/", 0, true},
      {"KEEN/DATA/LEVEL1.CK4", static_cast<std::int64_t>(level.size()), false},
      {"KEEN/README.TXT", 12, false},
  };
  const struct {
    const char* name;
    Bytes bytes;
    const char* format;
    const std::vector<Entry>& entries;
  } cases[] = {
      {"zip (deflate, zlib)", BytesOf(sample_zip), "ZIP 2.0 (deflation)", tree},
      {"7z (LZMA2, liblzma)", BytesOf(sample_7z), "7-Zip", tree},
      {"tar.bz2 (libbz2)", BytesOf(sample_tar_bz2), "GNU tar format", tree},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Listed listed = ListArchive(c.bytes);
    EXPECT_EQ(listed.error, "");
    EXPECT_EQ(listed.format, c.format);
    EXPECT_EQ(listed.entries, c.entries);
    EXPECT_EQ(listed.level_data, level);
  }
}

// Which filters this libarchive decompresses itself. Those it lacks would
// start an external program: their support call says so by ARCHIVE_WARN,
// and a reader must refuse them.
TEST(WindowsLibraries, ArchiveFiltersBuiltIn) {
  const struct {
    const char* name;
    int (*support)(archive*);
    int status;
  } cases[] = {
      {"gzip", archive_read_support_filter_gzip, ARCHIVE_OK},
      {"bzip2", archive_read_support_filter_bzip2, ARCHIVE_OK},
      {"xz", archive_read_support_filter_xz, ARCHIVE_OK},
      {"lzma", archive_read_support_filter_lzma, ARCHIVE_OK},
      {"lzip", archive_read_support_filter_lzip, ARCHIVE_OK},
      {"compress", archive_read_support_filter_compress, ARCHIVE_OK},
      {"lz4", archive_read_support_filter_lz4, ARCHIVE_WARN},
      {"zstd", archive_read_support_filter_zstd, ARCHIVE_WARN},
      {"lzop", archive_read_support_filter_lzop, ARCHIVE_WARN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    archive* reader = archive_read_new();
    EXPECT_EQ(c.support(reader), c.status);
    archive_read_free(reader);
  }
}

// LZMA1 with no header, its properties given by the reader, as the tool
// wrote it (xz --format=raw --lzma1=preset=6,dict=64KiB).
TEST(WindowsLibraries, RawLzma) {
  lzma_options_lzma options{};
  ASSERT_FALSE(lzma_lzma_preset(&options, 6));
  options.dict_size = 64 * 1024;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  const Bytes expected = BytesOf(plain_bin);
  Bytes out(expected.size() + 16);
  std::size_t in_position = 0;
  std::size_t out_position = 0;
  const lzma_ret status = lzma_raw_buffer_decode(filters, nullptr, plain_lzma, &in_position, sizeof plain_lzma,
                                                 out.data(), &out_position, out.size());
  EXPECT_EQ(status, LZMA_OK);
  out.resize(out_position);
  EXPECT_EQ(out, expected);

  // Cut short, it is refused, never read past.
  in_position = 0;
  out_position = 0;
  out.assign(expected.size(), 0);
  EXPECT_NE(lzma_raw_buffer_decode(filters, nullptr, plain_lzma, &in_position, sizeof plain_lzma / 2, out.data(),
                                   &out_position, out.size()),
            LZMA_OK);
}

struct FlacInput {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t position = 0;
  std::vector<std::int16_t> samples;
  unsigned channels = 0;
  unsigned bits = 0;
  bool error = false;
};

FLAC__StreamDecoderReadStatus ReadFlac(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                       void* client) {
  auto& input = *static_cast<FlacInput*>(client);
  const std::size_t count = std::min(*bytes, input.size - input.position);
  std::memcpy(buffer, input.data + input.position, count);
  input.position += count;
  *bytes = count;
  return count == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus WriteFlac(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const channels[], void* client) {
  auto& input = *static_cast<FlacInput*>(client);
  input.channels = frame->header.channels;
  input.bits = frame->header.bits_per_sample;
  for (unsigned i = 0; i < frame->header.blocksize; ++i) {
    input.samples.push_back(static_cast<std::int16_t>(channels[0][i]));
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
  static_cast<FlacInput*>(client)->error = true;
}

TEST(WindowsLibraries, FlacStreamFromMemory) {
  FlacInput input;
  input.data = samples_flac;
  input.size = sizeof samples_flac;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  ASSERT_NE(decoder, nullptr);
  ASSERT_EQ(FLAC__stream_decoder_init_stream(decoder, ReadFlac, nullptr, nullptr, nullptr, nullptr, WriteFlac, nullptr,
                                             FlacError, &input),
            FLAC__STREAM_DECODER_INIT_STATUS_OK);
  EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_stream(decoder));
  FLAC__stream_decoder_delete(decoder);

  std::vector<std::int16_t> expected(sizeof samples_raw / 2);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    expected[i] = static_cast<std::int16_t>(samples_raw[2 * i] | samples_raw[2 * i + 1] << 8);
  }
  EXPECT_FALSE(input.error);
  EXPECT_EQ(input.channels, 1u);
  EXPECT_EQ(input.bits, 16u);
  EXPECT_EQ(input.samples, expected);
}

}  // namespace
