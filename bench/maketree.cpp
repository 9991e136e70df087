// Makes the benchmark trees: deterministic names and sizes, sparse files
// (they cost inodes, not disk). A finished tree is marked and kept; the two
// smallest, whose shape a marker would change, are made again each time
// (a few milliseconds).
//   maketree tiny|empty|small|large|wide|alias|cd FOLDER
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::uint64_t state = 0x2545F4914F6CDD1Dull;

// Sizes from 0 to about 1 MiB (or to sizeLimit), the same on every run.
std::uint64_t sizeLimit = 1u << 20;
std::int64_t NextSize() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<std::int64_t>(state % sizeLimit);
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "maketree: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail(path);
}

void MakeFile(const std::string& path, std::int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, size) != 0) Fail(path);
  ::close(fd);
}

void MakeFiles(const std::string& folder, int count, const char* format) {
  char name[256];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, format, i);
    MakeFile(folder + "/" + name, NextSize());
  }
}

// groups x folders, each folder holding files files.
void MakeGrid(const std::string& root, int groups, int folders, int files) {
  char name[64];
  for (int g = 0; g < groups; ++g) {
    std::snprintf(name, sizeof name, "/grp%03d", g);
    const std::string group = root + name;
    MakeFolder(group);
    for (int f = 0; f < folders; ++f) {
      std::snprintf(name, sizeof name, "/dir%04d", f);
      MakeFolder(group + name);
      MakeFiles(group + name, files, "file%04d.dat");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: maketree tiny|empty|small|large|wide|alias|cd FOLDER\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::string root = argv[2];
  const std::string done = root + "/.complete";
  if (kind == "tiny" || kind == "empty") {
    // Exactly their entries: no marker (one left by an earlier maketree goes).
    MakeFolder(root);
    if (::unlink(done.c_str()) != 0 && errno != ENOENT) Fail(done);
    if (kind == "tiny") {  // a folder of three entries
      MakeFile(root + "/A.TXT", 1000);
      MakeFile(root + "/B.DAT", 5000);
      MakeFolder(root + "/SUB");
    } else {  // 6,000 empty folders
      char name[64];
      for (int f = 1; f <= 6000; ++f) {
        std::snprintf(name, sizeof name, "/folder%04d", f);
        MakeFolder(root + name);
      }
    }
    return 0;
  }
  if (::access(done.c_str(), F_OK) == 0) return 0;
  MakeFolder(root);
  if (kind == "small") {
    MakeGrid(root, 20, 50, 100);  // 100,000 files in 1,000 folders
  } else if (kind == "large") {
    MakeGrid(root, 50, 100, 200);  // 1,000,000 files in 5,000 folders
  } else if (kind == "cd") {
    // A disc's worth: small files, so that the image stays near 100 MB.
    sizeLimit = 4096;
    MakeGrid(root, 10, 50, 100);  // 50,000 files in 500 folders
  } else if (kind == "wide") {
    MakeFolder(root + "/one");
    MakeFiles(root + "/one", 200000, "entry%06d.bin");
  } else if (kind == "alias") {
    // Every name needs an alias; in each folder 10,000 share their first
    // six characters, so that ~N runs up to 10000.
    char name[64];
    for (int f = 0; f < 10; ++f) {
      std::snprintf(name, sizeof name, "/Long Folder Name %02d", f);
      MakeFolder(root + name);
      MakeFiles(root + name, 10000, "Report of the quarter %05d final.text");
    }
  } else {
    std::fprintf(stderr, "maketree: no tree kind %s\n", kind.c_str());
    return 2;
  }
  const int fd = ::open(done.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) Fail(done);
  ::close(fd);
  return 0;
}
