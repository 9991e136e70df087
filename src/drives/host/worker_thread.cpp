#include "drives/host/worker_thread.h"

#include <climits>
#include <system_error>

namespace quennet {

WorkerThread::WorkerThread(std::size_t stackBytes, std::function<void()> body) : body_(std::move(body)) {
  pthread_attr_t attr;
  int error = ::pthread_attr_init(&attr);
  if (error == 0) {
    const std::size_t least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    error = ::pthread_attr_setstacksize(&attr, stackBytes < least ? least : stackBytes);
    if (error == 0) error = ::pthread_create(&thread_, &attr, &WorkerThread::Run, this);
    ::pthread_attr_destroy(&attr);
  }
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
}

WorkerThread::~WorkerThread() { ::pthread_join(thread_, nullptr); }

void* WorkerThread::Run(void* self) {
  static_cast<WorkerThread*>(self)->body_();
  return nullptr;
}

}  // namespace quennet
