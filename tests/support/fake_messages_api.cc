/*
 * Runs an HTTP server on a thread of its own and answers POST requests to any path from a queue of
 * scripted replies. Each request is checked, recorded and then matched with the next reply, which
 * may be held, delayed or streamed without end. Tests and request handlers share the queue, the
 * records and two flags under one mutex, and one condition variable wakes the waiting handlers. A
 * badly formed request still gets its reply; what was wrong with it shows only in the list of
 * problems.
 */
#include "tests/support/fake_messages_api.h"

#include <strings.h>

#include <stdexcept>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace quillmark::testing {

namespace {

using json = nlohmann::ordered_json;

}  // namespace

ScriptedReply ScriptedReply::text(const std::string& text, const std::string& stop_reason,
                                  long long input_tokens, long long output_tokens) {
  json reply = json::object();
  reply["id"] = "msg_fake";
  reply["type"] = "message";
  reply["role"] = "assistant";
  reply["model"] = "claude-sonnet-4-5";
  // The inner braces become an object because each element is a pair that starts with a string;
  // json::array puts that object in a one-element list.
  reply["content"] = json::array({json{{"type", "text"}, {"text", text}}});
  reply["stop_reason"] = stop_reason;
  reply["usage"] = json{{"input_tokens", input_tokens}, {"output_tokens", output_tokens}};
  ScriptedReply out;
  out.body = reply.dump();
  return out;
}

ScriptedReply ScriptedReply::error(int status, const std::string& raw_body) {
  ScriptedReply out;
  out.status = status;
  out.body = raw_body;
  return out;
}

ScriptedReply ScriptedReply::raw(const std::string& body) {
  ScriptedReply out;
  out.body = body;
  return out;
}

std::string ReceivedRequest::header(const std::string& name) const {
  // With duplicate headers the first one received wins.
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

FakeMessagesApi::FakeMessagesApi() : server_(std::make_unique<httplib::Server>()) {
  server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    ReceivedRequest got{req.method, req.path, {}, req.body};
    for (const auto& [key, value] : req.headers) got.headers.emplace_back(key, value);
    // Runs before the request is recorded, so a test that sees it in received() finds its problems
    // already listed. It must stay outside the lock below, since check() takes the same
    // non-recursive mutex.
    check(got);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(got);
    }
    ScriptedReply reply = next_reply();
    // The hold comes before the delay, so a reply with both starts its delay only once released.
    if (reply.held) wait_for_release();
    wait(reply.delay);
    res.status = reply.status;
    if (reply.never_ending) {
      // Sends one byte about every 50 ms; returning false, on stopping or a failed write, ends the
      // response.
      res.set_chunked_content_provider(reply.content_type, [this](size_t, httplib::DataSink& sink) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          if (state_changed_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping_; })) {
            return false;
          }
        }
        return sink.write("{", 1);
      });
      return;
    }
    res.set_content(reply.body, reply.content_type);
  });
  // Binding before the thread starts lets base_url() name the real port as soon as the constructor
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake Messages API: no port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeMessagesApi::~FakeMessagesApi() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // Handlers must wake before the server stops, or the join could wait out a held reply's full
  // minute.
  state_changed_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeMessagesApi::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeMessagesApi::push(ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_.push_back(std::move(reply));
}

std::vector<ReceivedRequest> FakeMessagesApi::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<std::string> FakeMessagesApi::problems() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problems_;
}

ScriptedReply FakeMessagesApi::next_reply() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (replies_.empty()) return ScriptedReply::text("OK.");
  ScriptedReply reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

void FakeMessagesApi::release_held() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stays set, so held replies pushed later pass without waiting.
    held_released_ = true;
  }
  state_changed_.notify_all();
}

void FakeMessagesApi::wait_for_release() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A ceiling, so that a client that waits for the reply fails its test instead of hanging.
  state_changed_.wait_for(lock, std::chrono::minutes(1), [this] { return stopping_ || held_released_; });
}

void FakeMessagesApi::wait(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  state_changed_.wait_for(lock, delay, [this] { return stopping_; });
}

// The form every Messages request of this program must have.
void FakeMessagesApi::check(const ReceivedRequest& request) {
  std::vector<std::string> found;
  if (request.path != "/v1/messages") found.push_back("path " + request.path);
  if (request.header("Content-Type") != "application/json") found.push_back("Content-Type");
  if (request.header("anthropic-version") != "2023-06-01") found.push_back("anthropic-version");
  std::string key = request.header("x-api-key");
  if (key.empty() || key.front() == ' ' || key.back() == ' ')
    found.push_back("x-api-key not trimmed or empty");
  try {
    // The ordered JSON type keeps members as sent, so the same three names in another order are
    // reported too.
    json body = json::parse(request.body);
    std::vector<std::string> names;
    for (auto it = body.begin(); it != body.end(); ++it) names.push_back(it.key());
    if (names != std::vector<std::string>{"model", "max_tokens", "messages"}) found.push_back("body members");
    // Indexing adds a missing member as null, so a body without a model yields both "body members"
    // and "model".
    if (!body["model"].is_string()) found.push_back("model");
    if (!body["max_tokens"].is_number_integer()) found.push_back("max_tokens");
    const json& messages = body["messages"];
    if (!messages.is_array() || messages.size() != 1 || !messages[0].is_object() || messages[0].size() != 2 ||
        messages[0].value("role", "") != "user" || !messages[0].contains("content") ||
        !messages[0].at("content").is_string()) {
      found.push_back("messages");
    }
  } catch (const json::exception&) {
    found.push_back("body is not JSON");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& problem : found) problems_.push_back(std::move(problem));
}

}  // namespace quillmark::testing
