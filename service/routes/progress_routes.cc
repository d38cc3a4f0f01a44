// Progress stream and cancellation: /conversion-progress, /cancel-generation.
#include <chrono>
#include <memory>
#include <thread>

#include "platform/connection.h"
#include "service/routes/routes.h"
#include "service/service.h"

namespace quillmark::service {

namespace {

// The HTTP library compresses a streamed text answer when the client accepts it, and its
// compressors hold the events back until the stream ends, so a browser would see nothing
// until the operation is over. The stream must go out uncompressed, and the library decides
// from the request's Accept-Encoding when it writes the answer. The request object is the
// server's own, not a constant: dropping the header from it is what turns compression off.
void send_uncompressed(const httplib::Request& req) {
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
}

std::string event_text(const json& record) { return "data: " + to_json_line(record) + "\n\n"; }

// One stream's state, owned by its content provider for as long as the response runs.
struct ProgressStream {
  ProgressStream(ProgressBoard& progress_board, std::string stream_key, platform::PeerProbe peer_probe)
      : board(progress_board),
        key(std::move(stream_key)),
        deadline(std::chrono::steady_clock::now() + progress_board.stream_limit()),
        probe(peer_probe),
        slot(progress_board.stream_slots().open()) {}
  ~ProgressStream() { board.stream_slots().close(slot); }
  ProgressStream(const ProgressStream&) = delete;
  ProgressStream& operator=(const ProgressStream&) = delete;

  ProgressBoard& board;
  const std::string key;
  const std::chrono::steady_clock::time_point deadline;
  const platform::PeerProbe probe;
  const StreamSlots::Slot slot;  // set when a newer stream takes this one's place
  std::optional<ProgressRecord> last_sent;
  bool looked = false;

  // One look at the record: sends it when it changed, and the final event when the record
  // is finished or the time is up. Returns false when the client is gone.
  bool step(httplib::DataSink& sink) {
    if (looked && !pause()) return false;
    looked = true;
    if (*slot) {  // ended without the final event, so the page opens it again
      sink.done();
      return true;
    }
    bool over = std::chrono::steady_clock::now() >= deadline;
    if (!over) {
      auto record = board.get(key);
      if (record && record != last_sent) {
        std::string text = event_text(record->to_json());
        if (!sink.write(text.data(), text.size())) return false;
        last_sent = record;
      }
      over = record && record->finished();
    }
    if (!over) return true;
    std::string final_event = event_text(json{{"done", true}});
    if (!sink.write(final_event.data(), final_event.size())) return false;
    sink.done();
    return true;
  }

  // Waits one look, in short slices so that a client that leaves is noticed at once.
  // False when the client has gone.
  bool pause() const {
    constexpr auto SLICE = std::chrono::milliseconds(50);
    auto until = std::chrono::steady_clock::now() + STREAM_LOOK;
    while (true) {
      if (probe.closed()) return false;
      if (*slot) return true;
      auto now = std::chrono::steady_clock::now();
      if (now >= until) return true;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(SLICE, until - now));
    }
  }
};

}  // namespace

void register_progress_routes(Service& service) {
  service.event_stream(
      "/conversion-progress", [&service](const httplib::Request& req, httplib::Response& res) {
        std::string key = req.has_param("token") ? req.get_param_value("token") : "";
        auto stream = std::make_shared<ProgressStream>(
            service.progress(), key,
            platform::PeerProbe(req.local_addr, req.local_port, req.remote_addr, req.remote_port));
        send_uncompressed(req);
        res.set_header("Cache-Control", "no-cache");
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream; charset=utf-8",
            [stream](size_t, httplib::DataSink& sink) { return stream->step(sink); });
      });

  service.post("/cancel-generation", [&service](const httplib::Request& req, httplib::Response& res) {
    json body = read_json_body(req);
    std::string token = trim(json_text(body, "token"));
    if (!token.empty()) service.progress().set_cancel(token, true);
    send_json(res, {{"ok", true}});
  });
}

}  // namespace quillmark::service
