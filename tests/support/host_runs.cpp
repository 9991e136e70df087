#include "support/host_runs.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/expected_listing.h"

namespace quennet::testing {
namespace {

// A chain of directories too deep for one host path, made one level at a
// time relative to the one above; each level holds a file of its depth's size.
void MakeChainAt(int top, int levels) {
  int fd = ::dup(top);
  char name[16];
  for (int depth = 1; depth <= levels; ++depth) {
    std::snprintf(name, sizeof name, "lvl%05d", depth);
    if (::mkdirat(fd, name, 0755) != 0) throw std::runtime_error("mkdirat failed");
    const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    const int file = ::openat(child, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (child < 0 || file < 0 || ::ftruncate(file, depth) != 0) {
      throw std::runtime_error("level failed");
    }
    ::close(file);
    fd = child;
  }
  ::close(fd);
}

// Removes name below top with all it holds, never forming a long path and
// never holding more than one folder open: subfolders move up to top first.
void RemoveAt(int top, const std::string& name) {
  std::vector<std::string> pending{name};
  int moved = 0;
  while (!pending.empty()) {
    const std::string current = pending.back();
    pending.pop_back();
    const int fd = ::openat(top, current.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      ::unlinkat(top, current.c_str(), 0);
      continue;
    }
    std::vector<std::string> names;
    if (DIR* dir = ::fdopendir(::dup(fd))) {
      while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
      }
      ::closedir(dir);
    }
    for (const std::string& n : names) {
      struct stat st;
      if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        const std::string up = ".removing-" + std::to_string(moved++);
        if (::renameat(fd, n.c_str(), top, up.c_str()) == 0) pending.push_back(up);
      } else {
        ::unlinkat(fd, n.c_str(), 0);
      }
    }
    ::close(fd);
    ::unlinkat(top, current.c_str(), AT_REMOVEDIR);
  }
}

// Names upper-case to themselves when they start with V (upper case) or w
// (lower case); every other kind needs an alias.
std::string GeneratedName(std::mt19937& rng, int serial) {
  const std::string n = std::to_string(serial);
  switch (rng() % 7) {
    case 0: return "V" + n;
    case 1: return "V" + n + ".DAT";
    case 2: return "w" + n + ".c";
    case 3: return "Long name " + n + " here.text";
    case 4: return ".hid" + n;
    case 5: return (rng() % 2 ? "\xc3\xa9t\xc3\xa9" : "\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf") + n;
    default: return "Mixed" + n + "Case.Tar.gz";
  }
}

}  // namespace

void ExpectBodyAndFreeLine(const std::string& out, const std::string& body, char drive) {
  const std::size_t at = out.rfind("Free on drive ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, at), body);
  const std::regex freeLine(std::string("Free on drive ") + drive + ": [0-9]+ bytes\\.\r\n");
  EXPECT_TRUE(std::regex_match(out.substr(at), freeLine)) << out.substr(at);
}

void ExpectBodyAndFreeLine(const Outcome& r, const std::string& body, char drive) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, "");
  ExpectBodyAndFreeLine(r.out, body, drive);
}

void ExpectListing(const Outcome& r, std::string_view target, std::string_view tree, std::int64_t total, char drive) {
  ExpectBodyAndFreeLine(r, Head(target) + Lines(tree) + Tail(total), drive);
}

const std::regex kRuntimeError101("Runtime error 101 at [0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}\\.\r\n");

std::string Repeated(std::string_view s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

void MakeSymlink(const TempFolder& t, const std::string& relative, const std::string& target) {
  std::filesystem::create_symlink(target, t / relative);
}

DeepChain::DeepChain(int levels) : top_(::open(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (top_ < 0) throw std::runtime_error("cannot open the chain's folder");
  MakeChainAt(top_, levels);
}

DeepChain::~DeepChain() {
  RemoveAt(top_, "lvl00001");
  ::close(top_);
}

void Generate(const std::string& folder, std::size_t depth, std::mt19937& rng, int& dirsLeft, int& serial) {
  const int files = static_cast<int>(rng() % 7);
  for (int i = 0; i < files; ++i) {
    const std::string path = folder + "/" + GeneratedName(rng, ++serial);
    const unsigned kind = rng() % 20;
    if (kind == 19) {
      static const char* const kTargets[] = {"..", "../..", ".", "nowhere", "a/b/c"};
      std::filesystem::create_symlink(kTargets[rng() % 5], path);
      continue;
    }
    std::int64_t size = 0;
    if (kind >= 1 && kind <= 10) size = rng() % 1000;
    if (kind >= 11 && kind <= 17) size = rng() % 10000000;
    if (kind == 18) size = (std::int64_t{4} << 30) + rng() % 1000;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("cannot make " + path);
    ::close(fd);
  }
  if (depth >= 6) return;
  const int subdirectories = static_cast<int>(rng() % 5);
  for (int i = 0; i < subdirectories && dirsLeft > 0; ++i) {
    --dirsLeft;
    const std::string path = folder + "/" + GeneratedName(rng, ++serial);
    std::filesystem::create_directory(path);
    Generate(path, depth + 1, rng, dirsLeft, serial);
  }
}

}  // namespace quennet::testing
