// The instruction editor's helpers: small questions to the model about an analysis
// instruction (its output size, advice after a cut-short analysis, a review, a draft), each
// a prompt, a limit and a time-out, and the reading of its short reply with a fallback when
// the reply is not what was asked for. Nothing here touches documents, sessions or the cache.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/analysis_defaults.h"
#include "platform/http_client.h"

namespace quillmark::analysis {

using json = nlohmann::ordered_json;

// The request members the tools read, trimmed, with their defaults.
struct ToolRequest {
  std::string title;
  std::string doc_type = "PDF";
  std::string length = DEFAULT_LENGTH;
  std::string tone = DEFAULT_TONE;
  std::string operation = DEFAULT_OPERATION;
  std::string instruction;
  long long current_limit = 0;
  json stats = json::object();
  std::string focus;
  std::string current_instruction;
};

// Reads a request body. Throws std::invalid_argument naming `current_limit` when it is
// neither a whole number nor text holding one.
ToolRequest tool_request(const json& body);

struct ToolCall {
  std::string prompt;
  long long max_tokens;
  std::chrono::seconds timeout;
};

ToolCall estimate_call(const ToolRequest& request);
ToolCall truncation_advice_call(const ToolRequest& request);
ToolCall review_call(const ToolRequest& request);
ToolCall draft_call(const ToolRequest& request);

// The reply's JSON once a leading ```/```json fence and a trailing ``` fence are removed;
// nothing when the rest is not JSON.
std::optional<json> parse_tool_reply(const std::string& text);

// The answers (without `ok`) built from the reply text; nothing for a reply without a text
// block.
json estimate_answer(const ToolRequest& request, const std::optional<std::string>& reply);
json truncation_advice_answer(const std::optional<std::string>& reply);
json review_answer(const std::optional<std::string>& reply);
json draft_answer(const std::string& reply);

// The estimate's default limit for a length (350 for one not in the table).
long long estimate_default_limit(const std::string& length);

}  // namespace quillmark::analysis
