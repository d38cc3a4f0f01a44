// The analysis client: a document's text, the user's instruction and the document title
// made into one Messages API request, and the reply made into an analysis result.
//
// Every call to the Messages API goes through send_messages_request, so the request form
// (address, headers, body, reply reading, error text) is the same for the analyses and for
// the authoring tools. Nothing here keeps state; all of it is thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "analysis/analysis_defaults.h"
#include "platform/http_client.h"

namespace quillmark::analysis {

using json = nlohmann::ordered_json;

inline constexpr const char* DEFAULT_MODEL = "claude-sonnet-4-5";
inline constexpr const char* ANTHROPIC_VERSION = "2023-06-01";
// The largest Messages reply read: a reply of the longest summary is a few tens of kilobytes.
inline constexpr size_t MAX_MESSAGES_REPLY_BYTES = size_t{2} << 20;
inline constexpr const char* DEFAULT_API_BASE = "https://api.anthropic.com";
inline constexpr size_t DEFAULT_MAX_CHARS = 12000;

// A row of the length table; any length not in it gets the "paragraph" row.
struct LengthLimits {
  long long max_tokens = 350;
  long long max_chars = 12000;
  std::chrono::seconds timeout{60};
};
LengthLimits length_limits(std::string_view length);

// Tone key → the sentence appended to the instruction text.
extern const std::map<std::string, std::string, std::less<>> _TONE_MAP;
// The sentence for `tone`; an empty or unknown tone gets the "executive" one.
const std::string& tone_sentence(std::string_view tone);

// The instruction text for the length ("full", "page", anything else as "paragraph"),
// with the tone's sentence in it.
std::string length_instruction(std::string_view length, std::string_view tone);

// "Summary" for "summarize", "Analysis" for every other operation.
std::string task_label(std::string_view operation);

// The prompt of one analysis; title and instruction go in as given.
std::string build_summary_prompt(std::string_view doc_title, std::string_view document_text,
                                 std::string_view operation, std::string_view definition,
                                 std::string_view length, std::string_view tone);

// What the cache keeps and the routes return as `stats`.
struct AnalysisStats {
  long long input_tokens = 0;
  long long output_tokens = 0;
  long long input_chars = 0;
  long long output_chars = 0;
  long long max_tokens = 0;
  long long max_chars = 0;
  bool truncated_tokens = false;
  bool truncated_chars = false;
  bool operator==(const AnalysisStats&) const = default;
};
// Members in the order above. stats_from_json reads what to_json wrote; a missing or
// mistyped member reads as 0 or false.
json to_json(const AnalysisStats& stats);
AnalysisStats stats_from_json(const json& value);

struct AnalysisResult {
  std::string text;
  AnalysisStats stats;
  std::string stop_reason;
};

inline constexpr const char* NO_READABLE_TEXT = "(No readable text found in this document.)";

// The plain text of the PDF's pages in order, nothing between pages, at most `max_chars`
// characters; pages after the one that reaches the limit are not read. "" when the bytes do
// not open as a PDF or a page cannot be read. One MuPDF context per call.
std::string _extract_pdf_text(const std::string& pdf_bytes, size_t max_chars = DEFAULT_MAX_CHARS);

// A failure of an analysis call that the user is shown: an HTTP error status, a reply that
// is not what the API sends, a base address that is not allowed. Never holds the key.
class AnalysisError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The API answered an error status; `detail` is the first 200 characters of its body.
class AnalysisStatusError : public AnalysisError {
 public:
  AnalysisStatusError(int status, std::string detail)
      : AnalysisError("Anthropic API error " + std::to_string(status) + ": " + detail),
        status_(status),
        detail_(std::move(detail)) {}
  int status() const { return status_; }
  const std::string& detail() const { return detail_; }

 private:
  int status_;
  std::string detail_;
};

// A success status whose body is not a Messages reply with a text block first.
class AnalysisReplyError : public AnalysisError {
 public:
  using AnalysisError::AnalysisError;
};

// The Messages endpoint: ANTHROPIC_BASE_URL when set and not empty (trailing "/" dropped),
// else DEFAULT_API_BASE, joined with "/v1/messages". Throws AnalysisError for an address that
// is neither https:// nor http:// to a loopback host.
std::string messages_endpoint();

// The body text, members in the order model, max_tokens, messages, in the one-line form
// (", " and ": " separators, \u escapes beyond ASCII).
std::string messages_request_body(const std::string& model, long long max_tokens, const std::string& prompt);

struct MessagesReply {
  std::string text;  // first content block's text, trimmed
  std::string stop_reason;
  long long input_tokens = 0;
  long long output_tokens = 0;
};

struct MessagesCall {
  std::string api_key;  // trimmed before it is sent
  std::string model = DEFAULT_MODEL;
  long long max_tokens = 350;
  std::string prompt;
  // For the connection and for each read of the reply; the whole exchange gets twice this.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  std::function<bool()> cancelled;  // may be empty
};

// Sends one Messages request and reads the reply. Throws AnalysisError ("Anthropic API
// error {code}: {first 200 characters of the body}" for an error status, a description for
// a reply that is not JSON or has no text block first, a key with a line break inside),
// platform::HttpTransportError when
// the exchange fails, platform::HttpCancelled when `cancelled` said stop.
MessagesReply send_messages_request(platform::HttpClient& http, const MessagesCall& call);

struct SummaryOptions {
  std::string model = DEFAULT_MODEL;
  std::string length = DEFAULT_LENGTH;
  std::string tone = DEFAULT_TONE;
  std::string operation = DEFAULT_OPERATION;
  std::optional<long long> max_tokens_override;  // 0 counts as none
  std::optional<long long> max_chars_override;   // 0 counts as none
  std::function<bool()> cancelled;               // may be empty
};

// One analysis of one document; blocks for the HTTP exchange. A document without readable
// text gives the NO_READABLE_TEXT result without any request. Throws as
// send_messages_request does.
AnalysisResult _generate_summary(platform::HttpClient& http, const std::string& pdf_bytes,
                                 const std::string& definition, const std::string& doc_title,
                                 const std::string& api_key, const SummaryOptions& options = {});

}  // namespace quillmark::analysis
