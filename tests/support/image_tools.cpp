#include "support/image_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "support/cross_check.h"
#include "support/sanitizer_build.h"
#include "support/system_tools.h"

extern char** environ;

namespace quennet::testing {
namespace {

// A shell that found no command says so as "sh: 1: NAME: not found" and
// ends with 127: name its package.
std::string ShellMissingTool(const Outcome& r) {
  if (r.status != 127) return "";
  const std::string_view tail = ": not found";
  const std::size_t end = r.err.find(tail);
  if (end == std::string::npos) return "";
  const std::size_t start = r.err.rfind(": ", end - 1);
  if (start == std::string::npos) return "";
  return MissingToolMessage(std::string_view(r.err).substr(start + 2, end - start - 2)) + "; ";
}

}  // namespace

Outcome RunQuennet(std::vector<std::string> args, const std::vector<std::string>& env, const std::string& cwd) {
  Launch launch;
  launch.args = std::move(args);
  launch.env = env;
  launch.cwd = cwd;
  launch.timeLimitSeconds = kTimeLimitSeconds;
  launch.outputLimit = kOutputLimit;
  Outcome outcome = Run(launch);
  CrossCheck(launch, outcome);
  return outcome;
}

Outcome RunQuennetWithin(rlim_t memory, std::vector<std::string> args, const std::vector<std::string>& env,
                         int seconds) {
  Launch launch;
  launch.args = std::move(args);
  launch.env = env;
  launch.timeLimitSeconds = seconds;
  launch.outputLimit = kOutputLimit;
  if (!kAddressSanitizer && !kThreadSanitizer) launch.memoryLimit = memory;
  Outcome outcome = Run(launch);
  CrossCheck(launch, outcome);
  return outcome;
}

// The tools run with the test's own environment, in the C locale, and
// without mtools' refusals of images it thinks odd.
std::string Tool(const std::vector<std::string>& args) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("LC_ALL=") || entry.starts_with("MTOOLS_SKIP_CHECK=") || entry.starts_with("PATH=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.emplace_back("LC_ALL=C");
  env.emplace_back("MTOOLS_SKIP_CHECK=1");
  // What a shell command runs is found where the tool itself is.
  env.emplace_back("PATH=" + ToolSearchPath());
  Launch launch;
  launch.program = args.front();
  launch.args.assign(args.begin() + 1, args.end());
  launch.env = std::move(env);
  launch.searchPath = true;
  launch.timeLimitSeconds = 60;
  launch.outputLimit = kOutputLimit;
  const Outcome r = Run(launch);
  if (r.status != 0) {
    std::string command;
    for (const auto& a : args) command += a + " ";
    throw std::runtime_error(command + "failed: " + ShellMissingTool(r) + r.err);
  }
  return r.out;
}

std::string ReadBytes(const std::string& path, std::uint64_t offset, std::size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  std::string data(size, '\0');
  const ssize_t n = ::pread(fd, data.data(), size, static_cast<off_t>(offset));
  ::close(fd);
  if (n != static_cast<ssize_t>(size)) throw std::runtime_error("short read of " + path);
  return data;
}

std::string ReadWhole(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return ReadBytes(path, 0, static_cast<std::size_t>(st.st_size));
}

void WriteBytes(const std::string& path, std::uint64_t offset, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  ::close(fd);
  if (n != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("short write to " + path);
}

void Truncate(const std::string& path, std::uint64_t size) {
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) {
    throw std::runtime_error("cannot size " + path);
  }
}

void WriteWhole(const std::string& path, std::string_view bytes) {
  WriteBytes(path, 0, "");
  Truncate(path, 0);
  WriteBytes(path, 0, bytes);
}

std::string Le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::uint32_t ULe(std::string_view bytes) {
  std::uint32_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

std::string Trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

std::int64_t Digits(std::string_view s) {
  std::string digits;
  for (char c : s) {
    if (c >= '0' && c <= '9') digits += c;
  }
  if (digits.empty()) throw std::runtime_error("no number in " + std::string(s));
  return std::stoll(digits);
}

const Dir& At(const Dir& root, const std::vector<std::string>& names) {
  const Dir* dir = &root;
  for (const std::string& name : names) {
    const Dir* next = nullptr;
    for (const Dir& child : dir->children) {
      if (child.name == name) next = &child;
    }
    if (next == nullptr) throw std::runtime_error("no directory " + name);
    dir = next;
  }
  return *dir;
}

void TreeRows(const Dir& dir, std::string_view name, std::size_t depth, std::string& out, std::int64_t& total) {
  out += Row(depth, name, dir.files, dir.bytes);
  total += dir.bytes;
  for (const Dir& child : dir.children) TreeRows(child, child.name, depth + 1, out, total);
}

std::string Listing(const Dir& top, std::string_view topName, std::string_view target, char drive,
                    std::int64_t freeBytes) {
  std::string rows;
  std::int64_t total = 0;
  TreeRows(top, topName, 0, rows, total);
  return Head(target) + rows + Tail(total, drive, freeBytes);
}

void ExpectListed(const Outcome& r, const std::string& expected) {
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected);
}

void ExpectNotAccessible(const Outcome& r) { ExpectRefusal(r, kNotAccessible); }

}  // namespace quennet::testing
