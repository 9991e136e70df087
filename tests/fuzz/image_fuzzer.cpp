// libFuzzer target for the disk image reader: any bytes as an image,
// opened as a drive and walked whole, free space included. Bytes that
// begin with text and a NUL are a cue sheet (the text, IMAGE.CUE) and the
// file it may name (the rest, TRACK.BIN) in a folder of their own; other
// bytes are TRACK.BIN alone, opened as the image. TRACK.BIN is also
// IMAGE.IMG (a CloneCD control file's sectors) and TRACK.MDF (those of an
// Alcohol descriptor that is TRACK.BIN itself).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dispatch/image_opening.h"

namespace {

// Bounds that keep one input quick; the reader itself must not need them.
constexpr int kMaxDepth = 64;
int directoriesLeft = 0;

void Walk(const quennet::DirectoryRef& dir, int depth) {
  if (depth > kMaxDepth) return;
  for (std::size_t i = 0; i < dir->entries.size(); ++i) {
    const quennet::DirEntry& e = dir->entries[i];
    if (!(e.attribute & quennet::kDirectory) || e.Name() == "." || e.Name() == ".." || --directoriesLeft < 0) {
      continue;
    }
    quennet::DirectoryRef child;
    if (dir->OpenSubdirectory(i, child) == quennet::kDosSuccess) Walk(child, depth + 1);
  }
}

std::string folder;

void RemoveFolder() {
  ::unlink((folder + "/IMAGE.IMG").c_str());
  ::unlink((folder + "/TRACK.MDF").c_str());
  ::unlink((folder + "/TRACK.BIN").c_str());
  ::unlink((folder + "/IMAGE.CUE").c_str());
  ::rmdir(folder.c_str());
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Where a cue sheet at the start of data ends (at its NUL), or 0. Text
// shorter than a sheet's FILE line is a header of binary data (TeleDisk's
// "TD" and a NUL), not a sheet.
std::size_t CueSheetLength(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kShortestSheet = 4;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t c = data[i];
    if (c == 0) return i >= kShortestSheet ? i : 0;
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c > 0x7E) return 0;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/image-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    std::atexit(RemoveFolder);
    WriteFile(folder + "/TRACK.BIN", nullptr, 0);
    if (::link((folder + "/TRACK.BIN").c_str(), (folder + "/IMAGE.IMG").c_str()) != 0 ||
        ::link((folder + "/TRACK.BIN").c_str(), (folder + "/TRACK.MDF").c_str()) != 0) {
      std::abort();
    }
  }
  const std::size_t sheet = CueSheetLength(data, size);
  const std::string track = folder + "/TRACK.BIN";
  const std::string cue = folder + "/IMAGE.CUE";
  WriteFile(track, data + (sheet > 0 ? sheet + 1 : 0), size - (sheet > 0 ? sheet + 1 : 0));
  if (sheet > 0) WriteFile(cue, data, sheet);
  const std::string path = sheet > 0 ? cue : track;
  // The first byte picks the partition, so that partition tables are tried too.
  const int partition = size > 0 && (data[0] & 1) ? 5 : 0;
  // An image may inflate to 4 MiB here: a compressed input that would
  // inflate to the program's 256 MiB costs a second a run and finds nothing
  // a smaller one would not.
  const auto drive = quennet::OpenImageDrive(path, partition, nullptr, {.maxInflatedBytes = 4 << 20});
  quennet::DirectoryRef root;
  if (drive->OpenRoot(root) == quennet::kDosSuccess) {
    directoriesLeft = 2000;
    Walk(root, 0);
  }
  drive->FreeBytes();
  return 0;
}
