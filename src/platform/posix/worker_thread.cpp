#include "platform/worker_thread.h"

#include <pthread.h>

#include <climits>
#include <system_error>

namespace quennet {

struct WorkerThread::Thread {
  static void* Run(void* self) {
    static_cast<WorkerThread*>(self)->body_();
    return nullptr;
  }
  pthread_t id{};
};

WorkerThread::WorkerThread(std::size_t stackBytes, std::function<void()> body)
    : body_(std::move(body)), thread_(std::make_unique<Thread>()) {
  pthread_attr_t attr;
  int error = ::pthread_attr_init(&attr);
  if (error == 0) {
    const std::size_t least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    error = ::pthread_attr_setstacksize(&attr, stackBytes < least ? least : stackBytes);
    if (error == 0) error = ::pthread_create(&thread_->id, &attr, &Thread::Run, this);
    ::pthread_attr_destroy(&attr);
  }
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
}

WorkerThread::~WorkerThread() { ::pthread_join(thread_->id, nullptr); }

}  // namespace quennet
