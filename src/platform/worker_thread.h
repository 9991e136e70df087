// A thread with a stack of a size its creator names. A std::thread takes
// the size from RLIMIT_STACK, which a user may have set to a few KiB for
// the walk's sake: a worker's needs do not change with it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace quennet {

class WorkerThread {
 public:
  // Starts body on a thread whose stack is stackBytes (at least the
  // system's least); throws std::system_error when no thread can start.
  WorkerThread(std::size_t stackBytes, std::function<void()> body);
  // Waits for body to end.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

 private:
  struct Thread;  // the system's own

  std::function<void()> body_;
  std::unique_ptr<Thread> thread_;
};

}  // namespace quennet
