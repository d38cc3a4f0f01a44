/*
 * Runs queued tasks on a fixed set of threads, with caps on the slow kinds. A worker takes the
 * first queued task that may_start allows, counts it, runs it with the mutex released and then
 * wakes the others, since its end may free a slot. The queue, the counters and the stopping flag
 * are touched under that one mutex.
 */
#include "service/http/worker_pool.h"

namespace quillmark::service {

WorkerPool::WorkerPool(size_t workers, size_t max_long, size_t max_slow)
    : max_long_(max_long), max_slow_(max_slow) {
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::submit(WorkKind kind, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({kind, std::move(task)});
  }
  changed_.notify_all();
}

void WorkerPool::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

size_t WorkerPool::running(WorkKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (kind) {
    case WorkKind::long_running: return running_long_;
    case WorkKind::stream: return running_stream_;
    case WorkKind::quick: return running_quick_;
  }
  return 0;
}

bool WorkerPool::may_start(WorkKind kind) const {
  // Stopping lifts the caps, so that tasks held back by them still run before the workers end.
  if (stopping_ || kind == WorkKind::quick) return true;
  const bool slow_free = running_long_ + running_stream_ < max_slow_;
  // With max_long 1 and max_slow 2, one running long task still lets a stream start but no second
  // long one.
  return kind == WorkKind::stream ? slow_free : slow_free && running_long_ < max_long_;
}

void WorkerPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    auto next = queue_.end();
    changed_.wait(lock, [&] {
      for (next = queue_.begin(); next != queue_.end() && !may_start(next->kind); ++next) {
      }
      return next != queue_.end() || (stopping_ && queue_.empty());
    });
    if (next == queue_.end()) return;
    Task task = std::move(*next);
    // The task was moved out first, because erasing invalidates the iterator.
    queue_.erase(next);
    size_t& count = task.kind == WorkKind::long_running ? running_long_
                    : task.kind == WorkKind::stream     ? running_stream_
                                                        : running_quick_;
    ++count;
    lock.unlock();
    try {
      task.run();
    } catch (...) {
      // A connection's task answers its own failures; nothing may end the worker.
    }
    lock.lock();
    --count;
    changed_.notify_all();
  }
}

}  // namespace quillmark::service
