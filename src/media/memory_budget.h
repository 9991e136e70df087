// The bytes the images of a run may hold in memory (what compressed
// images inflate to, the tables containers keep, the clusters a qcow2 disk
// keeps inflated), shared by every image, container and backing file of
// the run, so that a chain of files holds no more in all than one may.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "media/byte_source.h"

namespace quennet {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t bytes) : bytes_(bytes), left_(bytes) {}

  std::uint64_t Bytes() const { return bytes_; }
  // Takes up to most bytes of what is left; returns how many it took.
  // Safe from several threads.
  std::uint64_t TakeUpTo(std::uint64_t most) {
    std::uint64_t left = left_.load();
    std::uint64_t taken = 0;
    do {
      taken = left < most ? left : most;
    } while (!left_.compare_exchange_weak(left, left - taken));
    return taken;
  }
  void GiveBack(std::uint64_t bytes) { left_ += bytes; }

 private:
  const std::uint64_t bytes_;
  std::atomic<std::uint64_t> left_;
};

// A part of a budget, given back when it is let go of. Without a budget
// it is simply the bytes it was asked for.
class BudgetShare {
 public:
  BudgetShare() = default;
  // Up to most bytes of budget (all of most when budget is null).
  BudgetShare(std::shared_ptr<MemoryBudget> budget, std::uint64_t most)
      : budget_(std::move(budget)), bytes_(budget_ ? budget_->TakeUpTo(most) : most) {}
  BudgetShare(BudgetShare&& other) noexcept
      : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
  BudgetShare& operator=(BudgetShare&& other) noexcept {
    if (this != &other) {
      Release();
      budget_ = std::move(other.budget_);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~BudgetShare() { Release(); }

  std::uint64_t Bytes() const { return bytes_; }
  // Keeps used bytes of the share and gives back the rest.
  void Keep(std::uint64_t used) {
    if (budget_ && used < bytes_) budget_->GiveBack(bytes_ - used);
    if (used < bytes_) bytes_ = used;
  }

 private:
  void Release() {
    if (budget_) budget_->GiveBack(bytes_);
    budget_.reset();
    bytes_ = 0;
  }

  std::shared_ptr<MemoryBudget> budget_;
  std::uint64_t bytes_ = 0;
};

// A disk that holds a share of the budget for as long as it lives (the
// tables its container keeps for it).
class HoldingSource : public ByteSource {
 public:
  HoldingSource(std::shared_ptr<const ByteSource> disk, BudgetShare share)
      : disk_(std::move(disk)), share_(std::move(share)) {}

  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override {
    return disk_->ReadAt(offset, buffer, size);
  }
  std::uint64_t Size() const override { return disk_->Size(); }
  bool EndAtHand() const override { return disk_->EndAtHand(); }

 private:
  std::shared_ptr<const ByteSource> disk_;
  BudgetShare share_;
};

}  // namespace quennet
