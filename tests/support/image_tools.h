// What the end-to-end tests of disk images share: running quennet and the
// image tools, reading and patching image bytes, and the listing that a
// tree of directories should give.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/expected_listing.h"

namespace quennet::testing {

// A damaged image must not hang the reader; this bounds a run that does.
inline constexpr int kTimeLimitSeconds = 5;
inline constexpr std::size_t kOutputLimit = 16 << 20;
inline constexpr std::string_view kNotAccessible = "Drive/path not accessible";

// quennet with args and exactly env, in cwd, within the limits above.
Outcome RunQuennet(std::vector<std::string> args, const std::vector<std::string>& env, const std::string& cwd = "/");
// The same, under an address space limit of memory bytes: an allocation past
// it fails. Sanitizer builds reserve far more than any such limit for
// their own books, and run without it. seconds: the time limit.
Outcome RunQuennetWithin(rlim_t memory, std::vector<std::string> args, const std::vector<std::string>& env,
                         int seconds = kTimeLimitSeconds);
// Runs a tool found on PATH in the C locale (and without mtools' refusals
// of images it thinks odd); its standard output, or an exception when it fails.
std::string Tool(const std::vector<std::string>& args);

std::string ReadBytes(const std::string& path, std::uint64_t offset, std::size_t size);
std::string ReadWhole(const std::string& path);
// Writes bytes at offset, making the file when it is not there.
void WriteBytes(const std::string& path, std::uint64_t offset, std::string_view bytes);
void Truncate(const std::string& path, std::uint64_t size);
// Makes the file at path hold bytes, and only them.
void WriteWhole(const std::string& path, std::string_view bytes);
// value as bytes little-end first, and back.
std::string Le(std::uint64_t value, int bytes);
std::uint32_t ULe(std::string_view bytes);

struct Dir {
  std::string name;  // the stored 8.3 name
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  std::vector<Dir> children;  // in directory order
};

struct DriveContents {
  Dir root;
  std::int64_t freeBytes = -1;
};

std::string Trimmed(std::string_view s);
// The digits of s as a number (an exception when there are none).
std::int64_t Digits(std::string_view s);
// The directory reached from root by names (an exception when there is none).
const Dir& At(const Dir& root, const std::vector<std::string>& names);

// The rows of dir and the directories below it, dir shown as name at
// depth; adds the bytes listed to total.
void TreeRows(const Dir& dir, std::string_view name, std::size_t depth, std::string& out, std::int64_t& total);
// The whole listing of top, shown under topName, for the target line.
std::string Listing(const Dir& top, std::string_view topName, std::string_view target, char drive,
                    std::int64_t freeBytes);
// A run that listed expected, with status 0 and nothing on standard error.
void ExpectListed(const Outcome& r, const std::string& expected);
void ExpectNotAccessible(const Outcome& r);

}  // namespace quennet::testing
