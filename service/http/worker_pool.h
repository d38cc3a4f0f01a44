// The host's workers. Long work (Office conversions, loads, imports, generations) may take
// minutes; if it could take every worker, the page's heartbeat and every other quick request
// would wait behind it. So a long task starts only while fewer than `max_long` run, and long
// tasks and progress streams together never take more than `max_slow` workers: one worker at
// least is always there for quick requests. A task that may not start yet waits in the queue,
// holding no worker, and later tasks that may start go past it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmark::service {

enum class WorkKind { quick, long_running, stream };

class WorkerPool {
 public:
  WorkerPool(size_t workers, size_t max_long, size_t max_slow);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(WorkKind kind, std::function<void()> task);

  // Runs what is queued, whatever its kind, and ends the workers.
  void shutdown();

  // How many tasks of each kind run now.
  size_t running(WorkKind kind) const;

 private:
  struct Task {
    WorkKind kind;
    std::function<void()> run;
  };

  void work();
  bool may_start(WorkKind kind) const;

  const size_t max_long_;
  const size_t max_slow_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> queue_;
  size_t running_long_ = 0;
  size_t running_stream_ = 0;
  size_t running_quick_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillmark::service
