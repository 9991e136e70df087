// Letting go of chains of directories: deep ones without recursion, and
// shared ones from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "drives/directory.h"

namespace quennet {
namespace {

// alive counts the directories made and not yet let go of; null counts
// nothing (an atomic there would order the threads' work).
struct Counted : ChainedDirectory<Counted> {
  explicit Counted(std::atomic<int>* alive) : alive_(alive) {
    if (alive_) ++*alive_;
  }
  ~Counted() override {
    if (alive_) --*alive_;
  }
  std::int16_t OpenSubdirectory(std::size_t, DirectoryRef&) override { return kPathNotFound; }
  int depth = 0;

 private:
  std::atomic<int>* alive_;
};

std::shared_ptr<Counted> ChainOf(int levels, std::atomic<int>* alive) {
  auto tip = std::make_shared<Counted>(alive);
  for (int i = 1; i < levels; ++i) {
    auto below = std::make_shared<Counted>(alive);
    below->depth = i;
    below->parent = std::move(tip);
    tip = std::move(below);
  }
  return tip;
}

TEST(ChainedDirectory, AChainFarDeeperThanTheStackGoesWhole) {
  std::atomic<int> alive = 0;
  auto leaf = ChainOf(300000, &alive);
  ASSERT_EQ(alive, 300000);
  leaf.reset();
  EXPECT_EQ(alive, 0);
}

TEST(ChainedDirectory, AChainHeldElsewhereStays) {
  std::atomic<int> alive = 0;
  auto leaf = ChainOf(10, &alive);
  std::shared_ptr<Counted> middle = leaf->parent->parent;
  leaf.reset();
  EXPECT_EQ(alive, 8);
  EXPECT_EQ(middle->depth, 7);
  middle.reset();
  EXPECT_EQ(alive, 0);
}

// Threads read the shared ancestors of their own directories and let go
// of them at once; whichever goes last frees the chain (a race here is
// ThreadSanitizer's to find).
TEST(ChainedDirectory, ThreadsLetGoOfSharedAncestorsAtOnce) {
  for (int round = 0; round < 50; ++round) {
    auto top = ChainOf(40, nullptr);
    const std::weak_ptr<Counted> root = [&] {
      std::shared_ptr<Counted> d = top;
      while (d->parent) d = d->parent;
      return d;
    }();
    // Each thread writes only its own sum: no atomic orders one thread's
    // reads before another's release.
    int sums[4] = {};
    std::vector<std::shared_ptr<Counted>> leaves;
    for (int t = 0; t < 4; ++t) {
      leaves.push_back(std::make_shared<Counted>(nullptr));
      leaves.back()->parent = top;
    }
    // The threads alone hold the chain, so one of them frees it.
    top.reset();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([leaf = std::move(leaves[t]), &sum = sums[t]]() mutable {
        for (const Counted* d = leaf.get(); d != nullptr; d = d->parent.get()) sum += d->depth;
        leaf.reset();
      });
    }
    for (std::thread& t : threads) t.join();
    for (int sum : sums) EXPECT_EQ(sum, 39 * 40 / 2);
    EXPECT_TRUE(root.expired());
  }
}

}  // namespace
}  // namespace quennet
