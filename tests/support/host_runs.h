// What the end-to-end tests of host folders share: the run of the built
// program, the listing it should print, and the trees made for it (a chain
// deeper than any host path, a generated tree of every kind of name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <string_view>

#include "support/child_process.h"
#include "support/test_support.h"

namespace quennet::testing {

inline Outcome RunQuennet(const Launch& launch) { return Run(launch); }

// Splits a listing at its free-space line, which is checked by pattern
// since the figure belongs to the machine.
void ExpectBodyAndFreeLine(const std::string& out, const std::string& body, char drive);
// The same of a run that ended well, with nothing on standard error.
void ExpectBodyAndFreeLine(const Outcome& r, const std::string& body, char drive);
// A run that listed target: its head, the rows of tree and its tail.
void ExpectListing(const Outcome& r, std::string_view target, std::string_view tree, std::int64_t total,
                   char drive = 'C');

// The last line of a run whose output could not be written.
extern const std::regex kRuntimeError101;

std::string Repeated(std::string_view s, int times);

void MakeSymlink(const TempFolder& t, const std::string& relative, const std::string& target);

// Folders lvl00001/lvl00002/... each holding one file of its depth in bytes.
// Deeper than any host path can name, so they are made and removed through
// descriptors, not by the folder's own cleanup.
class DeepChain {
 public:
  explicit DeepChain(int levels);
  ~DeepChain();
  DeepChain(const DeepChain&) = delete;
  DeepChain& operator=(const DeepChain&) = delete;
  const TempFolder& Folder() const { return folder_; }

 private:
  TempFolder folder_;
  int top_;
};

// Fills folder with a tree drawn from rng, at most dirsLeft directories in
// all and six levels deep: files of every size up to beyond 4 GiB (sparse),
// symbolic links that lead up, to their own folder or nowhere, and names that
// upper-case to themselves when they start with V (upper case) or w (lower
// case), every other kind needing an alias. serial numbers the names.
void Generate(const std::string& folder, std::size_t depth, std::mt19937& rng, int& dirsLeft, int& serial);

}  // namespace quennet::testing
