// Progress records of long operations, the cancel flags of generations, and the runner
// that keeps a long call cancellable.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "service/http/json_text.h"

namespace quillmark::service {

// One publication of a key's progress. Made with named members, as in
// `ProgressRecord{.done = true, .error = "Cancelled"}`.
struct ProgressRecord {
  long long step = 0;
  long long total = 0;
  std::string name;
  bool done = false;
  std::string phase = "convert";
  std::optional<std::string> error;

  // The record as the stream sends it: members in this order, `error` only when set.
  json to_json() const;
  // Equal records are the same event: the stream sends a record only when it differs.
  bool operator==(const ProgressRecord&) const = default;
  // Finished: the stream stops after sending it.
  bool finished() const { return done || error.has_value(); }
};

// How long a progress stream may run before it gives up on a key.
inline constexpr std::chrono::milliseconds STREAM_LIMIT{600'000};
// How often a progress stream looks at its record.
inline constexpr std::chrono::milliseconds STREAM_LOOK{150};

// The progress streams running at once. Each holds one of the four workers while it runs,
// so at most MAX_PROGRESS_STREAMS run: a new one ends the oldest, which its page opens again
// by itself. Thread-safe.
inline constexpr size_t MAX_PROGRESS_STREAMS = 2;

class StreamSlots {
 public:
  // Set once the stream must end.
  using Slot = std::shared_ptr<std::atomic<bool>>;
  Slot open();
  void close(const Slot& slot);
  // How many streams have opened since the start: a test opens its streams in a known order.
  size_t opened() const { return opened_.load(); }

 private:
  std::mutex mutex_;
  std::deque<Slot> running_;  // oldest first; guarded by mutex_
  std::atomic<size_t> opened_{0};
};

// The progress map and the cancel flags, under one lock. A record is replaced whole on
// every publication and never removed. All members are thread-safe.
class ProgressBoard {
 public:
  // Replaces the key's record; does nothing for an empty key.
  void _set_progress(const std::string& key, ProgressRecord record);

  // As _set_progress, then pauses the calling thread (0.4 s by default) when the record is
  // not finished, so the stream sends it before a long step blocks the thread.
  void _progress_publish(const std::string& key, ProgressRecord record);

  std::optional<ProgressRecord> get(const std::string& key) const;

  void set_cancel(const std::string& token, bool value);
  bool cancelled(const std::string& token) const;
  void remove_cancel(const std::string& token);

  // Test aid: the pause of _progress_publish.
  void set_publish_pause(std::chrono::milliseconds pause) { publish_pause_ms_ = pause.count(); }

  // How long a stream waits for a key before it ends with only the final event
  // (STREAM_LIMIT). Test aid: tests of unknown keys shorten it. Set before serving.
  std::chrono::milliseconds stream_limit() const {
    return std::chrono::milliseconds(stream_limit_ms_.load());
  }
  void set_stream_limit(std::chrono::milliseconds limit) { stream_limit_ms_ = limit.count(); }

  StreamSlots& stream_slots() { return stream_slots_; }

 private:
  StreamSlots stream_slots_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, ProgressRecord> records_;  // guarded by mutex_
  std::unordered_map<std::string, bool> cancel_flags_;       // guarded by mutex_
  std::atomic<long long> publish_pause_ms_{400};
  std::atomic<long long> stream_limit_ms_{STREAM_LIMIT.count()};
};

// What the progress record shows while a cancellable call runs.
struct CancelableProgress {
  long long step = 0;
  long long total = 0;
  std::string name = "Working\u2026";
  std::string phase = "convert";
};

// From this many whole seconds on, the record's name carries the elapsed time.
inline constexpr std::chrono::seconds CANCELABLE_ELAPSED_FROM{3};
// The longest the watching thread waits for the call before it looks at the cancel flag.
inline constexpr std::chrono::milliseconds CANCELABLE_LOOK{1000};

// How many calls started by _run_cancelable are still running, cancelled ones included.
// They do not keep the process up; a test waits for them before it ends, since a call that
// outlives main() would run on while static objects are destroyed.
size_t cancelable_calls_running();

namespace detail {

// Counts a background call from its start to its end.
class RunningCall {
 public:
  RunningCall();
  ~RunningCall();
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;
};

// "{name} ({elapsed}s)" from CANCELABLE_ELAPSED_FROM on, else the name alone; elapsed is
// cut to whole seconds.
std::string cancelable_name(const std::string& name, std::chrono::steady_clock::duration elapsed);

// The watching loop of _run_cancelable: publishes the progress about once a second and
// returns true as soon as the token's cancel flag is set. `wait_for_end(d)` waits at most
// d for the call and says whether it has ended.
bool watch_cancelable(ProgressBoard& board, const std::string& token, const CancelableProgress& progress,
                      const std::function<bool(std::chrono::milliseconds)>& wait_for_end);

}  // namespace detail

// What _run_cancelable gives back: the call's result, or nothing and `cancelled`.
template <typename Result>
struct CancelableOutcome {
  std::optional<Result> result;
  bool cancelled = false;
};

// Runs `call` on a background thread of its own while the calling thread keeps the token's
// progress record alive and watches its cancel flag. Returns the result when the call
// ended, `cancelled` when the generation was cancelled; a failure of the call is raised
// again here.
//
// Ownership: the background thread owns `call` and everything it captured. After a cancel
// this function returns at once while the call runs on to its end; its result is then
// dropped. So `call` must capture by value (or shared_ptr) all it uses, never references
// into the request.
template <typename F>
auto _run_cancelable(ProgressBoard& board, const std::string& token, F call,
                     const CancelableProgress& progress = {}) -> CancelableOutcome<std::invoke_result_t<F&>> {
  using Result = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<Result>, "a cancellable call must return its result");
  std::packaged_task<Result()> task(std::move(call));
  std::future<Result> outcome = task.get_future();
  // Not joined: after a cancel nobody waits for it, and it must not keep the process up.
  auto running = std::make_shared<detail::RunningCall>();
  std::thread([task = std::move(task), running]() mutable {
    task();
    // After a cancel the task holds the only reference to the result (a report file half
    // way to its folder, say): drop it here, before `running` says the call has ended.
    task = std::packaged_task<Result()>();
  }).detach();
  bool cancelled = detail::watch_cancelable(board, token, progress, [&outcome](std::chrono::milliseconds d) {
    return outcome.wait_for(d) == std::future_status::ready;
  });
  if (cancelled) return {.result = std::nullopt, .cancelled = true};
  return {.result = outcome.get(), .cancelled = false};
}

}  // namespace quillmark::service
