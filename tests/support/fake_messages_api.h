// A stand-in for the Anthropic Messages API on 127.0.0.1: it checks each request's form
// (path, headers, body members and their order), answers the replies a test scripts, and
// records what it received. Point ANTHROPIC_BASE_URL at base_url() to use it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace quillmark::testing {

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // waited before the answer
  bool never_ending = false;           // a body that trickles until the client leaves
  bool held = false;                   // answered only after release_held() (or after a minute)

  // A Messages reply: one text block, the stop reason and the usage counts.
  static ScriptedReply text(const std::string& text, const std::string& stop_reason = "end_turn",
                            long long input_tokens = 1200, long long output_tokens = 180);
  // An error status with the API's error object, or with the given raw body.
  static ScriptedReply error(int status, const std::string& raw_body);
  // Any body, sent as it is with status 200.
  static ScriptedReply raw(const std::string& body);
};

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
  // The value of a header (case-insensitive name), "" when absent.
  std::string header(const std::string& name) const;
};

class FakeMessagesApi {
 public:
  FakeMessagesApi();
  ~FakeMessagesApi();
  FakeMessagesApi(const FakeMessagesApi&) = delete;
  FakeMessagesApi& operator=(const FakeMessagesApi&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base_url() const;

  // Replies are used in order; with none left, each request gets ScriptedReply::text("OK.").
  void push(ScriptedReply reply);

  // Lets the held replies go, those to come included.
  void release_held();

  std::vector<ReceivedRequest> received() const;
  // What was wrong with the requests received (empty when every one had the API's form).
  std::vector<std::string> problems() const;

 private:
  ScriptedReply next_reply();
  void check(const ReceivedRequest& request);
  // Sleeps for `delay` unless the server is stopping.
  void wait(std::chrono::milliseconds delay);
  // Waits until the held replies are let go or the server is stopping.
  void wait_for_release();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable state_changed_;
  bool stopping_ = false;                  // guarded by mutex_
  bool held_released_ = false;             // guarded by mutex_
  std::deque<ScriptedReply> replies_;      // guarded by mutex_
  std::vector<ReceivedRequest> received_;  // guarded by mutex_
  std::vector<std::string> problems_;      // guarded by mutex_
};

}  // namespace quillmark::testing
