// How many directory descriptors host drives may hold open at once. The
// limit is the process's, so one budget serves every host drive.
#pragma once

#include <atomic>

namespace quennet {

class DescriptorBudget {
 public:
  explicit DescriptorBudget(int limit) : limit_(limit < 1 ? 1 : limit) {}

  // The budget of the process: RLIMIT_NOFILE's soft limit less what the
  // run needs besides, between 8 and 256.
  static DescriptorBudget& Process();

  int Limit() const { return limit_; }
  int Open() const { return open_.load(std::memory_order_relaxed); }
  bool Exhausted() const { return Short(0); }
  // True when fewer than keep + 1 are left.
  bool Short(int keep) const { return Open() + keep >= limit_; }
  void Opened() { open_.fetch_add(1, std::memory_order_relaxed); }
  // Counts one more when that leaves keep free of the limit; false (and
  // nothing counted) otherwise. Read-ahead opens so, leaving the walk what
  // it needs to go on.
  bool TryOpened(int keep) {
    int open = Open();
    while (open + 1 + keep <= limit_) {
      if (open_.compare_exchange_weak(open, open + 1, std::memory_order_relaxed)) return true;
    }
    return false;
  }
  void Closed() { open_.fetch_sub(1, std::memory_order_relaxed); }

 private:
  int limit_;
  std::atomic<int> open_{0};
};

}  // namespace quennet
