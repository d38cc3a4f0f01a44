/*
 * Runs a job on a POSIX thread, since std::thread has no way to set the stack size. run_with_stack
 * stores what the job throws, and its inner block ends by joining the thread, so the stored
 * exception is complete before it is looked at.
 */
#include "platform/stack_thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace quillmark::platform {

struct StackThread::State {
  std::function<void()> job;
  pthread_t thread{};
  bool joined = false;
};

namespace {

void* run_job(void* arg) {
  static_cast<std::function<void()>*>(arg)->operator()();
  return nullptr;
}

}  // namespace

StackThread::StackThread(std::function<void()> job, size_t stack_bytes) : state_(new State{std::move(job)}) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  // The thread uses the job inside the heap-held State, not a copy, so the destructor must join
  // before it deletes.
  if (rc == 0) rc = pthread_create(&state_->thread, &attr, run_job, &state_->job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No destructor runs for an object whose constructor throws.
    delete state_;
    throw std::runtime_error(std::string("cannot start a thread: ") + std::strerror(rc));
  }
}

StackThread::~StackThread() {
  join();
  delete state_;
}

void StackThread::join() {
  if (state_->joined) return;
  pthread_join(state_->thread, nullptr);
  state_->joined = true;
}

void run_with_stack(const std::function<void()>& job, size_t stack_bytes) {
  std::exception_ptr failure;
  {
    StackThread thread(
        [&] {
          try {
            job();
          } catch (...) {
            failure = std::current_exception();
          }
        },
        stack_bytes);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quillmark::platform
