/*
 * Builds the prompts of four helper tools for writing analysis instructions (estimate, truncation
 * advice, review and draft) and turns the model's replies into JSON answers. A request body first
 * becomes a ToolRequest with defaults filled in; a *_call function makes the prompt from it, and
 * the matching *_answer function reads the reply. Each prompt states the reply format its answer
 * function expects, so the two must change together. Bad input is rejected just for the current
 * limit, while a missing or unreadable reply leads to a fallback answer. The functions keep no
 * state between calls.
 */
#include "analysis/authoring_tools.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "analysis/analysis_pass.h"
#include "analysis/text_chars.h"

namespace quillmark::analysis {

namespace {

// A row of the tools' length table.
struct ToolLength {
  // The texts go into prompts word for word: this one into estimate_call, the review label and
  // word budget into review_call, and the last into draft_call. The limit is the number
  // estimate_answer falls back on.
  const char* estimate_format;
  long long default_limit;
  const char* review_label;
  const char* word_budget;
  const char* draft_description;
};

const ToolLength& tool_length(const std::string& length) {
  // The rows are static because callers keep the returned reference. A length that is neither
  // "page" nor "full" gets this row, so the look-up cannot fail.
  static const ToolLength paragraph{"one concise paragraph (~350 tokens max)", 350, "one concise paragraph",
                                    "~260 words", "one concise paragraph"};
  // The literal is split after \x93 because a hex escape takes in every hex digit that follows:
  // joined up, the 6 of "6 paragraphs" would become part of the escape.
  static const ToolLength page{"one page / 4-6 paragraphs (~700 tokens max)", 700,
                               "one page (4\xE2\x80\x93"
                               "6 paragraphs)",
                               "~520 words",
                               "one page (4\xE2\x80\x93"
                               "6 paragraphs)"};
  static const ToolLength full{"comprehensive multi-section with headings (~1,500 tokens max)", 1500,
                               "comprehensive multi-section analysis", "~1,100 words",
                               "a comprehensive multi-section analysis"};
  if (length == "page") return page;
  if (length == "full") return full;
  return paragraph;
}

std::string text_of(const json& body, const char* key, const std::string& fallback = "") {
  auto it = body.find(key);
  // A member of the wrong type is treated as missing, and so is a text of blanks; neither is an
  // error.
  if (it == body.end() || !it->is_string()) return fallback;
  std::string value = trim(it->get<std::string>());
  return value.empty() ? fallback : value;
}

// Numeric text read whole: digits with an optional sign and surrounding blanks.
std::optional<long long> whole_number_text(const std::string& text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  size_t at = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  // A lone sign is no number. At most 15 digits are let through, which long long holds with room
  // to spare, so stoll below cannot go out of range.
  if (at == t.size() || t.size() - at > 15) return std::nullopt;
  for (size_t i = at; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  return std::stoll(t);
}

long long current_limit_of(const json& body) {
  auto it = body.find("current_limit");
  // Zero stands for "no limit given": a missing member, null and a blank text all come to it.
  if (it == body.end() || it->is_null()) return 0;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_float()) {
    double value = it->get<double>();
    // 500.0 is taken as 500, while 500.5 falls through to the throw. Below 1e15 a double holds
    // whole numbers exactly and the cast is in range.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
      return static_cast<long long>(value);
    }
  }
  if (it->is_string()) {
    if (trim(it->get<std::string>()).empty()) return 0;
    if (auto value = whole_number_text(it->get<std::string>())) return *value;
  }
  // Reached by fractions, text such as "5.0" or "many", and other types such as true or an array.
  throw std::invalid_argument("current_limit must be a whole number");
}

std::string shown_title(const ToolRequest& request) {
  return request.title.empty() ? "Unknown" : request.title;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// A count of `stats` as the advice prompt writes it: "?" when missing.
std::string stat_count(const json& stats, const char* key, bool thousands) {
  auto it = stats.is_object() ? stats.find(key) : stats.end();
  // Stats that are not an object end up here as well, so the prompt shows "?" and not a made-up
  // zero.
  if (it == stats.end() || !it->is_number()) return "?";
  // A fraction is cut, not rounded: 1234.9 is written as 1234.
  long long value = it->is_number_float() ? static_cast<long long>(it->get<double>()) : it->get<long long>();
  return thousands ? with_thousands(value) : std::to_string(value);
}

bool stat_flag(const json& stats, const char* key) {
  auto it = stats.is_object() ? stats.find(key) : stats.end();
  // Just a JSON true sets the flag; 1 or "true" leaves it off.
  return it != stats.end() && it->is_boolean() && it->get<bool>();
}

// Values that are not text are written as JSON, so 3 becomes "3" and null becomes "null";
// member_text catches null beforehand and returns "".
std::string as_text(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

std::string member_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return "";
  return trim(as_text(*it));
}

// An estimate member read as a number, cut to its whole part.
std::optional<long long> estimate_value(const json& value) {
  double number = 0;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    std::string t = trim(value.get<std::string>());
    if (t.empty()) return std::nullopt;
    size_t used = 0;
    try {
      // stod throws when no number starts the text or when it does not fit a double; both mean no
      // estimate.
      number = std::stod(t, &used);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // stod stops at the first character it cannot use, so "420 tokens" would pass as 420 without
    // this check.
    if (used != t.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // stod also accepts "inf" and "nan". These and huge values are dropped before the cast, which is
  // undefined for numbers outside long long; 420.7 becomes 420.
  if (!std::isfinite(number) || std::fabs(number) > 1e15) return std::nullopt;
  return static_cast<long long>(number);
}

}  // namespace

long long estimate_default_limit(const std::string& length) { return tool_length(length).default_limit; }

ToolRequest tool_request(const json& body) {
  ToolRequest r;
  r.title = text_of(body, "title");
  r.doc_type = text_of(body, "doc_type", "PDF");
  // A length outside the table is kept as sent: the truncation prompt shows it literally, while
  // tool_length treats it as a paragraph.
  r.length = text_of(body, "length", DEFAULT_LENGTH);
  r.tone = text_of(body, "tone", DEFAULT_TONE);
  r.operation = text_of(body, "operation", DEFAULT_OPERATION);
  r.instruction = text_of(body, "instruction");
  // The one step here that throws on a bad value, with std::invalid_argument.
  r.current_limit = current_limit_of(body);
  auto stats = body.find("stats");
  // Stats of another type are passed over, and the advice prompt then shows "?" for its counts.
  if (stats != body.end() && stats->is_object()) r.stats = *stats;
  r.focus = text_of(body, "focus");
  r.current_instruction = text_of(body, "current_instruction");
  return r;
}

ToolCall estimate_call(const ToolRequest& r) {
  const ToolLength& length = tool_length(r.length);
  // The key names in the last prompt line are the ones estimate_answer looks up; renaming one
  // there alone would lose the value.
  std::string prompt = join_lines({
      "Estimate the output token count for this document " + r.operation + " task.",
      "",
      "Document: " + shown_title(r) + " (" + r.doc_type + ")",
      "Operation: " + r.operation,
      std::string("Output format: ") + length.estimate_format,
      "Tone: " + r.tone,
      "Instruction: \"" + r.instruction + "\"",
      "",
      "Rules:",
      "- Count the distinct subjects/items in the instruction",
      "- Full: ~180 tokens/subject (narrative/boardroom) or ~130 (executive)",
      "- Page: ~90 tokens/subject; Paragraph: ~55 tokens/subject",
      "- Summarize tasks run ~20% shorter than analyze tasks of equal scope",
      "- Never exceed the format maximum",
      "",
      "Respond with JSON only, no other text:",
      "{\"estimate\": <integer>, \"driver\": \"<10 words: main sizing factor>\"}",
  });
  return {prompt, 80, std::chrono::seconds(20)};
}

ToolCall truncation_advice_call(const ToolRequest& r) {
  const json& stats = r.stats;
  // Holds at most two issues, one for each flag, which is why the joining below handles none, one
  // and two.
  std::vector<std::string> issues;
  if (stat_flag(stats, "truncated_tokens")) {
    issues.push_back("the output hit the " + stat_count(stats, "max_tokens", false) + " token limit (" +
                     stat_count(stats, "output_tokens", false) + " tokens used)");
  }
  if (stat_flag(stats, "truncated_chars")) {
    issues.push_back("the document text was capped at " + stat_count(stats, "max_chars", true) +
                     " characters before the full document was read");
  }
  // With neither flag set the sentence still needs a cause, so a general one is used.
  std::string issues_str = issues.empty()       ? "limits were exceeded"
                           : issues.size() == 1 ? issues[0]
                                                : issues[0] + " and " + issues[1];
  // The prompt asks for a bare array of three strings; truncation_advice_answer accepts other
  // shapes but keeps no more than three array elements.
  std::string prompt = join_lines({
      "A board report analysis instruction produced an incomplete result because " + issues_str + ".",
      "",
      "Document: " + shown_title(r),
      "Length setting: " + r.length,
      "Instruction: \"" + r.instruction + "\"",
      "Output: " + stat_count(stats, "output_tokens", false) + "/" + stat_count(stats, "max_tokens", false) +
          " tokens used, " + stat_count(stats, "input_chars", true) + "/" +
          stat_count(stats, "max_chars", true) + " document chars sent",
      "",
      "Provide exactly 3 concise suggestions (one sentence each) for rewriting the instruction so the "
      "analysis "
      "fits within the limits. Focus on: narrowing scope, specifying fewer metrics, or limiting which "
      "sections or "
      "columns to analyze. Respond with a JSON array of exactly 3 strings, no other text.",
  });
  return {prompt, 250, std::chrono::seconds(30)};
}

ToolCall review_call(const ToolRequest& r) {
  const ToolLength& length = tool_length(r.length);
  std::string budget = length.word_budget;
  // The word budget appears twice, as the measure for judging the instruction and as the bound for
  // the improved one. The keys "assessment" and "improved" are read back by review_answer.
  std::string prompt = join_lines({
      "You are reviewing an analysis instruction written for a board reporting tool.",
      "",
      "Document: " + shown_title(r) + " (" + r.doc_type + ")",
      std::string("Output length: ") + length.review_label + " (budget: " + budget + ")",
      "",
      "Current instruction:",
      "\"" + r.instruction + "\"",
      "",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, written in two pieces
      "Evaluate whether this instruction is specific, analytical, and sized appropriately for the budget. "
      "Respond with valid JSON only \xE2\x80\x94 no markdown, no explanation:",
      "{",
      "  \"assessment\": \"One sentence: what works and the single most important improvement.\",",
      "  \"improved\": \"A revised 1\xE2\x80\x93"
      "2 sentence instruction that is more specific, efficient, and fits within the " +
          budget + " budget.\"",
      "}",
  });
  return {prompt, 220, std::chrono::seconds(30)};
}

ToolCall draft_call(const ToolRequest& r) {
  const std::string description = tool_length(r.length).draft_description;
  std::vector<std::string> lines;
  // A rewrite needs both the present instruction and the suggested change. With the change alone a
  // new draft is asked for and the text goes in as what matters to the board; an instruction alone
  // is not used.
  if (!r.current_instruction.empty() && !r.focus.empty()) {
    lines = {
        "Rewrite this analysis instruction based on the suggested change.",
        "",
        "Document: " + shown_title(r) + " (" + r.doc_type + ")",
        "Output length: " + description,
        "",
        "Current instruction:",
        "\"" + r.current_instruction + "\"",
        "",
        "Suggested change: " + r.focus,
        "",
        "Choose the correct rewriting strategy based on what the suggestion implies:",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, written in pieces
        "1. NARROW SCOPE \xE2\x80\x94 drop subjects only when the suggestion explicitly removes topics (e.g. "
        "'focus "
        "only on X', 'skip Y', 'just the weakest two').",
        "2. REDUCE DETAIL PER ITEM \xE2\x80\x94 keep ALL subjects but constrain depth when the suggestion "
        "implies "
        "compression (e.g. 'shorter', 'brief', 'less detail', 'one sentence each', 'concise'). Add explicit "
        "output "
        "constraints to the instruction such as '1\xE2\x80\x93"
        "2 sentences per item', 'state rating and direction only', or 'no peer comparisons'. This is the "
        "DEFAULT "
        "when intent is ambiguous.",
        "3. BOTH \xE2\x80\x94 apply narrow scope AND reduced detail only when the suggestion clearly implies "
        "both.",
        "",
        "Produce a revised 1\xE2\x80\x93"
        "2 sentence instruction applying the correct strategy. Do not write the analysis itself \xE2\x80\x94 "
        "write "
        "only the instruction. No preamble or label \xE2\x80\x94 just the instruction text.",
    };
  } else {
    lines = {
        "You are helping a user write an analysis instruction for a document in a board reporting tool.",
        "",
        "Document title: " + shown_title(r),
        "Document type: " + r.doc_type,
        "Output length: " + description,
    };
    if (!r.focus.empty()) lines.push_back("What matters most to the board: " + r.focus);
    lines.push_back("");
    lines.push_back(
        "Write a single concise instruction (1\xE2\x80\x93"
        "2 sentences) telling an AI what to analyze in this document for a board of directors. Be specific "
        "and "
        "analytical. Do not write the analysis itself \xE2\x80\x94 write only the instruction. No preamble, "
        "label, or "
        "explanation \xE2\x80\x94 just the instruction text.");
  }
  // Both prompts ask for plain text, so draft_answer strips quotes and does not parse JSON.
  return {join_lines(lines), 120, std::chrono::seconds(30)};
}

std::optional<json> parse_tool_reply(const std::string& text) {
  std::string body = trim(text);
  // Models often wrap JSON in a code fence despite the prompt. The opening fence goes first, then
  // a "json" tag in lower case, then the closing fence: "```json {"estimate": 420} ```" leaves
  // {"estimate": 420}.
  if (body.compare(0, 3, "```") == 0) {
    body.erase(0, 3);
    if (body.compare(0, 4, "json") == 0) body.erase(0, 4);
    body = trim(body);
  }
  // The size test keeps the subtraction from wrapping round on a body shorter than a fence.
  if (body.size() >= 3 && body.compare(body.size() - 3, 3, "```") == 0) {
    body = trim(body.substr(0, body.size() - 3));
  }
  try {
    // Prose before or after the JSON is not cut away, so such a reply fails to parse and the
    // callers use their fallbacks.
    return json::parse(body);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

json estimate_answer(const ToolRequest& r, const std::optional<std::string>& reply) {
  const long long fallback = estimate_default_limit(r.length);
  const long long limit = r.current_limit;
  std::optional<json> parsed = reply ? parse_tool_reply(*reply) : std::nullopt;
  std::optional<long long> estimate;
  std::string driver;
  if (parsed && parsed->is_object()) {
    auto member = parsed->find("estimate");
    // A missing member takes the length's default and keeps the driver text. A member that is
    // present but unreadable leaves no estimate and leads to the "could not estimate" answer.
    estimate = member == parsed->end() ? std::optional<long long>(fallback) : estimate_value(*member);
    driver = member_text(*parsed, "driver");
  }
  if (!estimate) {
    return {{"estimate", fallback},
            {"driver", "could not estimate"},
            {"within_limit", true},
            {"suggested", nullptr}};
  }
  // The estimate may not exceed the length's default, or the current limit where that is larger.
  // For "page" (default 700), an estimate of 900 becomes 700 with no limit or a limit of 500, and
  // stays 900 with a limit of 1000.
  long long capped = std::min(*estimate, limit == 0 ? fallback : std::max(fallback, limit));
  json answer = {{"estimate", capped}, {"driver", driver}, {"within_limit", true}, {"suggested", nullptr}};
  if (limit > 0) {
    answer["within_limit"] = capped <= limit;
    if (capped > limit) {
      // Adds 15 percent and rounds up to the next multiple of 50. For "page" with a limit of 500
      // and an estimate of 650: 650 * 1.15 = 747.5, which is 14.95 fifties, so 15 * 50 = 750 is
      // suggested.
      long long suggested = static_cast<long long>(std::ceil(static_cast<double>(capped) * 1.15 / 50.0)) * 50;
      answer["suggested"] = std::min<long long>(suggested, 3000);
    }
  } else if (limit < 0) {
    // A negative limit can hold no output, so the answer says so but suggests no number.
    answer["within_limit"] = false;
  }
  return answer;
}

json truncation_advice_answer(const std::optional<std::string>& reply) {
  json suggestions = json::array();
  std::optional<json> parsed = reply ? parse_tool_reply(*reply) : std::nullopt;
  if (!parsed) {
    // A reply that is not JSON is still shown, as a single suggestion cut to 200 characters; no
    // reply gives one empty suggestion, so the list is not empty here.
    suggestions.push_back(reply ? first_chars(*reply, 200) : "");
  } else if (parsed->is_array()) {
    // Elements that are not text are written as JSON and not dropped, so an object in the array
    // shows up as its source text.
    for (size_t i = 0; i < parsed->size() && i < 3; ++i) suggestions.push_back(as_text((*parsed)[i]));
  } else {
    // A reply that is valid JSON but no array, such as one quoted sentence, becomes a single
    // suggestion.
    suggestions.push_back(as_text(*parsed));
  }
  return {{"suggestions", suggestions}};
}

json review_answer(const std::optional<std::string>& reply) {
  std::optional<json> parsed = reply ? parse_tool_reply(*reply) : std::nullopt;
  if (parsed && parsed->is_object()) {
    // A missing or null member becomes "", so both keys are present in either form of the answer.
    return {{"assessment", member_text(*parsed, "assessment")},
            {"improved", member_text(*parsed, "improved")}};
  }
  // Without a usable object the start of the raw reply serves as the assessment, and `improved`
  // stays empty because no revised instruction could be told apart.
  return {{"assessment", reply ? first_chars(*reply, 300) : ""}, {"improved", ""}};
}

json draft_answer(const std::string& reply) {
  std::string text = trim(reply);
  size_t begin = text.find_first_not_of("\"'");
  // A reply of nothing but quotes, or an empty one, must stop here: substr with npos as its start
  // would throw.
  if (begin == std::string::npos) return {{"definition", ""}};
  size_t end = text.find_last_not_of("\"'");
  // Runs of either quote mark are taken off both ends, while quotes inside the text stay:
  // "'Compare margins'" in double and single quotes becomes Compare margins.
  return {{"definition", text.substr(begin, end - begin + 1)}};
}

}  // namespace quillmark::analysis
