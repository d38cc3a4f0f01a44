// Reads one /conversion-progress stream on its own thread the way a browser does (asking
// for compressed answers), keeping every byte and when it came.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tests/support/test_service.h"

namespace quillmark::testing {

// Starts one streaming GET in its constructor and records what arrives while the test thread asks
// about it. The request thread appends each chunk to the body, notes the time and the body's new
// length, and wakes waiters through the condition variable; the end of the request is signalled
// the same way. One mutex guards all that both threads touch, so the accessors return copies.
// Stopping takes a flag, which the next chunk's callback obeys, and a client stop, which breaks a
// read that is waiting.
class ProgressStreamReader {
 public:
  ProgressStreamReader(TestService& ts, const std::string& token) : client_(ts.client(false)) {
    // Started in the constructor body because thread_ is declared before the mutex and buffers
    // that the lambda uses; by now they all exist. Token and secret are captured by value.
    thread_ = std::thread([this, token, secret = ts.service().secret()] {
      httplib::Headers headers = {{"Accept-Encoding", "gzip, deflate, br"}};
      auto res = client_->Get(("/conversion-progress?token=" + token + "&_token=" + secret).c_str(), headers,
                              [this](const httplib::Response& r) {
                                std::lock_guard<std::mutex> lock(mutex_);
                                headers_ = r.headers;
                                return true;
                              },
                              [this](const char* data, size_t len) {
                                std::lock_guard<std::mutex> lock(mutex_);
                                body_.append(data, len);
                                // Stores the running total, not the chunk's own length; arrival_of
                                // depends on that.
                                arrivals_.push_back({std::chrono::steady_clock::now(), body_.size()});
                                changed_.notify_all();
                                // Returning false makes httplib cancel the request.
                                return !stop_;
                              });
      std::lock_guard<std::mutex> lock(mutex_);
      // -1 stands for a request that gave no result, such as a cancelled one.
      status_ = res ? res->status : -1;
      ended_ = true;
      ended_at_ = std::chrono::steady_clock::now();
      changed_.notify_all();
    });
  }
  ~ProgressStreamReader() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    // Called with the mutex free: the thread locks it once more before it ends, so joining while
    // holding it would deadlock.
    client_->stop();
    if (thread_.joinable()) thread_.join();
  }

  // Waits until the body contains `text`; false on time-out.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Searches the whole body each time, so text split over two chunks is still found.
    return changed_.wait_for(lock, timeout, [&] { return body_.find(text) != std::string::npos; });
  }
  bool wait_end(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_; });
  }
  // When the body first contained `text`.
  std::chrono::steady_clock::time_point arrival_of(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t at = body_.find(text);
    for (const auto& [when, size] : arrivals_) {
      // The first chunk whose total covers the end of the text. With totals 10 and 18, four bytes
      // found at 8 end at 12, so the second chunk's time is returned.
      if (at != std::string::npos && size >= at + text.size()) return when;
    }
    // Absent text sorts later than any real arrival.
    return std::chrono::steady_clock::time_point::max();
  }
  std::string body() {
    std::lock_guard<std::mutex> lock(mutex_);
    return body_;
  }
  httplib::Headers headers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return headers_;
  }
  std::chrono::steady_clock::time_point ended_at() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Holds a real time only once wait_end has returned true.
    return ended_at_;
  }
  // Drops the connection the way a closed browser tab does.
  void disconnect() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    // Does not join, so the test can still use wait_end to see the request finish.
    client_->stop();
  }

 private:
  std::unique_ptr<httplib::Client> client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string body_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, size_t>> arrivals_;
  httplib::Headers headers_;
  int status_ = 0;
  bool ended_ = false;
  bool stop_ = false;
  std::chrono::steady_clock::time_point ended_at_;
};

}  // namespace quillmark::testing
