#include "platform/worker_thread.h"

#include <windows.h>
#include <process.h>

#include <cerrno>
#include <system_error>

namespace quennet {

struct WorkerThread::Thread {
  static unsigned __stdcall Run(void* self) {
    static_cast<WorkerThread*>(self)->body_();
    return 0;
  }
  HANDLE handle = nullptr;
};

WorkerThread::WorkerThread(std::size_t stackBytes, std::function<void()> body)
    : body_(std::move(body)), thread_(std::make_unique<Thread>()) {
  // The stack reserved, not committed: it is taken as the thread needs it.
  const std::uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stackBytes), &Thread::Run, this,
                                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) throw std::system_error(errno, std::generic_category(), "_beginthreadex");
  thread_->handle = reinterpret_cast<HANDLE>(handle);
}

WorkerThread::~WorkerThread() {
  WaitForSingleObject(thread_->handle, INFINITE);
  CloseHandle(thread_->handle);
}

}  // namespace quennet
