/*
 * Holds the latest progress record and the cancel flag per key, and caps the streams that run at
 * once. Writers replace a record and readers get a copy, so no caller keeps the lock after a call
 * returns. watch_cancelable joins both halves: it republishes the record under a token, polls that
 * token's flag and blocks in wait_for_end between rounds. Streams are ended by signal only: open()
 * sets a flag that the stream itself has to look at.
 */
#include "service/state/progress.h"

#include <algorithm>
#include <thread>

namespace quillmark::service {

StreamSlots::Slot StreamSlots::open() {
  auto slot = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(mutex_);
  // With two streams A and B running, opening C sets A's flag and leaves B and C in the queue. The
  // shared pointer keeps A's flag alive for as long as A holds it.
  while (running_.size() >= MAX_PROGRESS_STREAMS) {
    *running_.front() = true;
    running_.pop_front();
  }
  running_.push_back(slot);
  ++opened_;
  return slot;
}

void StreamSlots::close(const Slot& slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Slots are compared by pointer. One that open() has already pushed out is no longer in the
  // queue, and closing it then changes nothing.
  std::erase(running_, slot);
}

json ProgressRecord::to_json() const {
  json j = json::object();
  j["step"] = step;
  j["total"] = total;
  j["name"] = name;
  j["done"] = done;
  j["phase"] = phase;
  if (error) j["error"] = *error;
  return j;
}

void ProgressBoard::_set_progress(const std::string& key, ProgressRecord record) {
  if (key.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  records_[key] = std::move(record);
}

void ProgressBoard::_progress_publish(const std::string& key, ProgressRecord record) {
  // Read before the move below, after which the record's contents can no longer be relied on.
  const bool finished = record.finished();
  _set_progress(key, std::move(record));
  // The pause comes after _set_progress has released the lock, so readers can fetch the record
  // meanwhile. An empty key stores nothing but still pauses.
  if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(publish_pause_ms_.load()));
}

std::optional<ProgressRecord> ProgressBoard::get(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find(key);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

void ProgressBoard::set_cancel(const std::string& token, bool value) {
  std::lock_guard<std::mutex> lock(mutex_);
  cancel_flags_[token] = value;
}

bool ProgressBoard::cancelled(const std::string& token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = cancel_flags_.find(token);
  // An unknown token and a flag set to false give the same answer.
  return it != cancel_flags_.end() && it->second;
}

void ProgressBoard::remove_cancel(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  cancel_flags_.erase(token);
}

namespace {
// Atomic because a RunningCall is made on the calling thread but may be destroyed on the
// background one.
std::atomic<size_t> running_calls{0};
}  // namespace

size_t cancelable_calls_running() { return running_calls.load(); }

namespace detail {

RunningCall::RunningCall() { ++running_calls; }
RunningCall::~RunningCall() { --running_calls; }

std::string cancelable_name(const std::string& name, std::chrono::steady_clock::duration elapsed) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // Compared after the cut to whole seconds: 2.9 s shows the bare name, 3.7 s shows "(3s)".
  if (seconds < CANCELABLE_ELAPSED_FROM) return name;
  return name + " (" + std::to_string(seconds.count()) + "s)";
}

bool watch_cancelable(ProgressBoard& board, const std::string& token, const CancelableProgress& progress,
                      const std::function<bool(std::chrono::milliseconds)>& wait_for_end) {
  using namespace std::chrono;
  const auto start = steady_clock::now();
  bool ended = false;
  while (!ended) {
    if (board.cancelled(token)) return true;
    const auto elapsed = steady_clock::now() - start;
    board._set_progress(token, {.step = progress.step,
                                .total = progress.total,
                                .name = cancelable_name(progress.name, elapsed),
                                .phase = progress.phase});
    // Wake at the next whole second of the call, so the shown seconds count up one by one
    // instead of drifting and skipping a number now and then.
    auto next_second = duration_cast<seconds>(elapsed) + seconds(1);
    // The cast cuts fractions of a millisecond, so one is added to wake after the boundary and not
    // just before it. At 3.2504 s, 749.6 ms remain; that becomes 749 + 1 = 750 and the wake falls
    // at 4.0004 s.
    auto wait = duration_cast<milliseconds>(next_second - elapsed) + milliseconds(1);
    // set_cancel does not wake this wait, so the upper bound also limits how late a cancel is
    // noticed.
    ended = wait_for_end(std::clamp(wait, milliseconds(1), CANCELABLE_LOOK));
  }
  // A cancel that came while the call was finishing still wins: the user was told so.
  return board.cancelled(token);
}

}  // namespace detail

}  // namespace quillmark::service
