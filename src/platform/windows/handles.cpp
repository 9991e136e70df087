#include "platform/windows/handles.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/error.h"

namespace quennet {
namespace {

// The table grows by chunks that never move, so that a lookup needs no
// lock: chunks times their size bounds what the run holds at once.
constexpr int kChunkSize = 1024;
constexpr int kChunks = kMostDescriptors / kChunkSize;

struct Table {
  std::atomic<std::atomic<HANDLE>*> chunks[kChunks] = {};
  std::mutex mutex;
  std::vector<int> free;  // numbers given back
  int next = 0;           // numbers never given out start here
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: workers may close late
  return *table;
}

}  // namespace

int AdoptHandle(HANDLE handle) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.mutex);
  int fd;
  if (!table.free.empty()) {
    fd = table.free.back();
    table.free.pop_back();
  } else if (table.next < kChunkSize * kChunks) {
    fd = table.next++;
  } else {
    CloseHandle(handle);
    SetLastPlatformError(PlatformError::kTooManyOpen);
    return -1;
  }
  auto& slot = table.chunks[fd / kChunkSize];
  std::atomic<HANDLE>* chunk = slot.load(std::memory_order_acquire);
  if (chunk == nullptr) {
    chunk = new std::atomic<HANDLE>[kChunkSize];
    for (int i = 0; i < kChunkSize; ++i) chunk[i].store(INVALID_HANDLE_VALUE, std::memory_order_relaxed);
    slot.store(chunk, std::memory_order_release);
  }
  chunk[fd % kChunkSize].store(handle, std::memory_order_release);
  return fd;
}

HANDLE HandleOf(int fd) {
  if (fd < 0 || fd >= kChunkSize * kChunks) return INVALID_HANDLE_VALUE;
  std::atomic<HANDLE>* chunk = TheTable().chunks[fd / kChunkSize].load(std::memory_order_acquire);
  return chunk == nullptr ? INVALID_HANDLE_VALUE : chunk[fd % kChunkSize].load(std::memory_order_acquire);
}

void CloseHandleOf(int fd) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return;
  Table& table = TheTable();
  table.chunks[fd / kChunkSize].load(std::memory_order_acquire)[fd % kChunkSize].store(INVALID_HANDLE_VALUE,
                                                                                       std::memory_order_release);
  CloseHandle(handle);
  std::lock_guard<std::mutex> hold(table.mutex);
  table.free.push_back(fd);
}

}  // namespace quennet
