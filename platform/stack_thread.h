// Threads with a stack of a chosen size. The PDF library walks documents recursively, so the
// threads that read outside documents get a stack deep enough for every nesting the checks
// of assembly/pdf_safety.h let through, whatever the system's default thread stack is.
#pragma once

#include <cstddef>
#include <functional>

namespace quillmark::platform {

// Stack of the threads that read outside PDFs.
inline constexpr size_t LARGE_STACK_BYTES = size_t{256} << 20;

// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it; what the job
// throws is thrown here. Throws std::runtime_error when no such thread can be started.
void run_with_stack(const std::function<void()>& job, size_t stack_bytes = LARGE_STACK_BYTES);

// A joinable thread with a stack of `stack_bytes`; `job` must not throw.
class StackThread {
 public:
  StackThread(std::function<void()> job, size_t stack_bytes = LARGE_STACK_BYTES);
  ~StackThread();  // joins
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;
  void join();

 private:
  struct State;
  State* state_;
};

}  // namespace quillmark::platform
