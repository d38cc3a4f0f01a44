/*
 * Turns a PDF and an instruction into one Messages API request, and the reply into text with usage
 * figures. _generate_summary runs the whole path: it picks the limits for the length, extracts
 * page text through MuPDF, builds the prompt, sends it and fills the stats. send_messages_request
 * handles the exchange alone from a ready prompt: it checks the key, resolves the endpoint, builds
 * the body and passes a success body to read_reply. A PDF that cannot be read comes back as empty
 * text, while request and reply failures are thrown.
 */
#include "analysis/client.h"

#include <algorithm>
#include <cctype>

extern "C" {
#include <mupdf/fitz.h>
}

#include "analysis/text_chars.h"
#include "platform/json_file.h"
#include "platform/paths.h"
#include "platform/test_hold.h"
#include "platform/text.h"

namespace quillmark::analysis {

// Rows are in field order: output tokens, document characters, timeout. The match is exact and
// case-sensitive, so "Full" gets the last row.
LengthLimits length_limits(std::string_view length) {
  if (length == "full") return {1500, 24000, std::chrono::seconds(180)};
  if (length == "page") return {700, 18000, std::chrono::seconds(150)};
  return {350, 12000, std::chrono::seconds(60)};
}

// std::less<> lets find take a string_view without building a std::string. The key equal to
// DEFAULT_TONE must stay in the table, because tone_sentence falls back to it with at(), which
// throws when the key is missing.
const std::map<std::string, std::string, std::less<>> _TONE_MAP = {
    {"executive",
     "Use a concise, factual, numbers-forward executive tone. Assume the reader is comfortable with "
     "financial "
     "and technical metrics."},
    {"boardroom",
     "Write in plain language suitable for non-technical board members. Avoid financial jargon entirely "
     "\xE2\x80\x94 translate every metric and ratio into plain business terms a non-specialist can "
     "immediately "
     "understand."},
    {"narrative",
     "Write in a narrative, story-driven style. Connect the data to business outcomes and explain why the "
     "results matter for the organization's direction and decisions."},
};

// The reference points into the constant table, so it stays valid after the call and callers need
// not copy it.
const std::string& tone_sentence(std::string_view tone) {
  auto found = _TONE_MAP.find(tone);
  return found != _TONE_MAP.end() ? found->second : _TONE_MAP.at(DEFAULT_TONE);
}

std::string length_instruction(std::string_view length, std::string_view tone) {
  const std::string& sentence = tone_sentence(tone);
  if (length == "full") {
    return "Instructions: Produce a comprehensive multi-section analysis. Structure your response exactly as "
           "follows:\n"
           "- Begin with one introductory paragraph (no heading) summarizing the overall picture.\n"
           "- Follow with 4-6 sections, each starting with a bold heading on its own line formatted as "
           "**Section Heading** (double asterisks), followed by an analytical paragraph.\n"
           "- End with an **Overall Assessment** section.\n"
           "Base your analysis solely on the document content above. Do not restate the task. " +
           sentence;
  }
  if (length == "page") {
    return "Instructions: Produce a one-page analysis consisting of 4 to 6 short paragraphs. No headings, no "
           "bullet points. Each paragraph should address a distinct aspect of the document. Base your "
           "analysis "
           "solely on the document content above. Do not restate the task. " +
           sentence;
  }
  return "Instructions: Produce exactly ONE concise analytical paragraph \xE2\x80\x94 no headings, no bullet "
         "points, no line breaks. Base your analysis solely on the document content above. Do not restate "
         "the "
         "task. " +
         sentence + " If the document lacks relevant information, state that clearly in one sentence.";
}

std::string task_label(std::string_view operation) {
  return operation == "summarize" ? "Summary" : "Analysis";
}

// The document text has to come before the task and instructions, because every length instruction
// speaks of "the document content above".
std::string build_summary_prompt(std::string_view doc_title, std::string_view document_text,
                                 std::string_view operation, std::string_view definition,
                                 std::string_view length, std::string_view tone) {
  std::string prompt = "Document title: ";
  prompt += doc_title;
  prompt += "\n\nDocument content (excerpt):\n";
  prompt += document_text;
  prompt += "\n\n" + task_label(operation) + " task: ";
  prompt += definition;
  prompt += "\n\n" + length_instruction(length, tone);
  return prompt;
}

// ordered_json keeps insertion order, so the order of these lines is the order in the output. The
// names must match the ones stats_from_json looks up, or a value silently reads back as 0 or
// false.
json to_json(const AnalysisStats& s) {
  json out = json::object();
  out["input_tokens"] = s.input_tokens;
  out["output_tokens"] = s.output_tokens;
  out["input_chars"] = s.input_chars;
  out["output_chars"] = s.output_chars;
  out["max_tokens"] = s.max_tokens;
  out["max_chars"] = s.max_chars;
  out["truncated_tokens"] = s.truncated_tokens;
  out["truncated_chars"] = s.truncated_chars;
  return out;
}

namespace {

// A missing, non-numeric or out-of-range member gives 0 instead of an error, so odd usage figures
// never fail a reply. Fractions are cut toward zero: 12.9 becomes 12. The range test comes before
// the cast because converting a double that does not fit is undefined; NaN fails both comparisons
// and also gives 0.
long long whole_number(const json& object, const char* name) {
  if (!object.is_object()) return 0;
  auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return 0;
  if (it->is_number_float()) {
    double value = it->get<double>();
    // A hostile reply may carry 1e300; a count beyond this range is no count.
    return value >= -9e15 && value <= 9e15 ? static_cast<long long>(value) : 0;
  }
  // The parser stores non-negative integers as unsigned, so ordinary token counts take this
  // branch. The bound lies just under the largest long long, which keeps the cast from wrapping to
  // a negative count.
  if (it->is_number_unsigned()) {
    auto value = it->get<unsigned long long>();
    return value > 9'000'000'000'000'000'000ULL ? 0 : static_cast<long long>(value);
  }
  return it->get<long long>();
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flag(const json& object, const char* name) {
  auto it = object.is_object() ? object.find(name) : object.end();
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// The values are matched to AnalysisStats by position, not by name. A field added or moved there
// needs the same change here, or counts land in the wrong member.
AnalysisStats stats_from_json(const json& v) {
  return {whole_number(v, "input_tokens"), whole_number(v, "output_tokens"), whole_number(v, "input_chars"),
          whole_number(v, "output_chars"), whole_number(v, "max_tokens"),    whole_number(v, "max_chars"),
          flag(v, "truncated_tokens"),     flag(v, "truncated_chars")};
}

// ---- Text extraction ----

namespace {

// Replaces MuPDF's default callbacks, which print to stderr.
void quiet(void*, const char*) {}

// One context and document for one extraction: a fz_context is not safe to share between
// threads, and one per call keeps the calls independent.
class MuPdfDocument {
 public:
  // Never throws for an unreadable PDF: doc_ stays null and is_open() tells the caller. The object
  // must not outlive `bytes`, since the buffer refers to them without copying.
  explicit MuPdfDocument(const std::string& bytes) {
    ctx_ = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx_) return;
    fz_set_warning_callback(ctx_, quiet, nullptr);
    fz_set_error_callback(ctx_, quiet, nullptr);
    // MuPDF reports errors by longjmp. fz_var keeps the handles assigned inside fz_try intact
    // after the jump, so the destructor can drop whatever was created before the failure.
    fz_var(buffer_);
    fz_var(stream_);
    fz_try(ctx_) {
      fz_register_document_handlers(ctx_);
      buffer_ = fz_new_buffer_from_shared_data(ctx_, reinterpret_cast<const unsigned char*>(bytes.data()),
                                               bytes.size());
      stream_ = fz_open_buffer(ctx_, buffer_);
      doc_ = fz_open_document_with_stream(ctx_, "application/pdf", stream_);
    }
    fz_catch(ctx_) { doc_ = nullptr; }
  }
  // Each drop needs the context, so the context goes last. The drop functions accept null, which
  // covers a constructor that stopped halfway.
  ~MuPdfDocument() {
    if (!ctx_) return;
    fz_drop_document(ctx_, doc_);
    fz_drop_stream(ctx_, stream_);
    fz_drop_buffer(ctx_, buffer_);
    fz_drop_context(ctx_);
  }
  // A copy would drop the same MuPDF handles a second time.
  MuPdfDocument(const MuPdfDocument&) = delete;
  MuPdfDocument& operator=(const MuPdfDocument&) = delete;

  bool is_open() const { return doc_ != nullptr; }
  fz_context* ctx() const { return ctx_; }
  fz_document* doc() const { return doc_; }

 private:
  fz_context* ctx_ = nullptr;
  fz_buffer* buffer_ = nullptr;
  fz_stream* stream_ = nullptr;
  fz_document* doc_ = nullptr;
};

// The page's plain text; throws std::runtime_error when MuPDF cannot read the page.
std::string page_plain_text(fz_context* ctx, fz_document* doc, int index) {
  fz_page* page = nullptr;
  fz_stext_page* text = nullptr;
  fz_buffer* out = nullptr;
  std::string result;
  bool failed = false;
  // Without fz_var these locals could hold stale values after a longjmp, and the cleanup would
  // miss or misread a handle.
  fz_var(failed);
  fz_var(page);
  fz_var(text);
  fz_var(out);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, index);
    fz_stext_options options{};
    // Whitespace characters are kept as they are and text outside the media box is left out. The
    // ligature flag is not set, so ligatures are expanded into their letters.
    options.flags = FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;
    text = fz_new_stext_page_from_page(ctx, page, &options);
    out = fz_new_buffer_from_stext_page(ctx, text);
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, out, &data);
    // `data` points into `out`, so the text must be copied before fz_always drops that buffer.
    result.assign(reinterpret_cast<const char*>(data), len);
  }
  // Runs on success and on failure alike, in reverse order of creation.
  fz_always(ctx) {
    fz_drop_buffer(ctx, out);
    fz_drop_stext_page(ctx, text);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) { failed = true; }
  // The C++ exception is raised only after the MuPDF block has ended, when the handles are dropped
  // and the context's error stack is unwound.
  if (failed) throw std::runtime_error("page unreadable");
  return result;
}

}  // namespace

// Adds whole pages until the limit is reached, then cuts once. With max_chars 12000 and pages of
// 5000 characters, the count goes 5000, 10000, 15000; reading stops after the third page and the
// text is cut to 12000. One unreadable page discards the earlier pages too, so a caller never gets
// a text with a silent gap.
std::string _extract_pdf_text(const std::string& pdf_bytes, size_t max_chars) {
  MuPdfDocument pdf(pdf_bytes);
  if (!pdf.is_open()) return "";
  try {
    int pages = 0;
    bool counted = true;
    fz_var(pages);
    fz_var(counted);
    fz_try(pdf.ctx()) { pages = fz_count_pages(pdf.ctx(), pdf.doc()); }
    fz_catch(pdf.ctx()) { counted = false; }
    // The return waits until the MuPDF block is over; leaving from inside fz_try would unbalance
    // the context's error stack.
    if (!counted) return "";
    std::string text;
    size_t chars = 0;
    for (int i = 0; i < pages; ++i) {
      std::string page = page_plain_text(pdf.ctx(), pdf.doc(), i);
      chars += char_count(page);
      text += page;
      if (chars >= max_chars) break;
    }
    return chars > max_chars ? first_chars(text, max_chars) : text;
  } catch (const std::exception&) {
    return "";
  }
}

// ---- The Messages request ----

namespace {

bool is_loopback_host(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal numbers.
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 0;
  size_t at = 0;
  // `<=` gives a trailing dot one more pass, where the empty last part is refused.
  while (at <= host.size()) {
    size_t dot = host.find('.', at);
    std::string part = host.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    // The order matters: the length and digit tests come first, so std::stoi only sees one to
    // three digits and cannot throw.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c) != 0; }) ||
        std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  return parts == 4;
}

// The host of "scheme://[userinfo@]host[:port][/...]"; "" when there is none.
std::string host_of(const std::string& url, size_t after_scheme) {
  size_t end = url.find_first_of("/?#", after_scheme);
  std::string authority =
      url.substr(after_scheme, end == std::string::npos ? std::string::npos : end - after_scheme);
  if (authority.find('@') != std::string::npos) return "";  // credentials in an address are refused
  // An IPv6 host contains colons, so it is taken up to its bracket before the port cut below:
  // "[::1]:8080" gives "[::1]".
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return close == std::string::npos ? "" : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

// The default applies only when the trimmed variable is empty. A value made of slashes alone is
// stripped to nothing afterwards, matches no scheme and throws.
std::string messages_endpoint() {
  std::string base = trim(platform::env("ANTHROPIC_BASE_URL").value_or(""));
  if (base.empty()) base = DEFAULT_API_BASE;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string lower = base;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  bool https = lower.rfind("https://", 0) == 0;
  bool http = lower.rfind("http://", 0) == 0;
  std::string host = https ? host_of(base, 8) : http ? host_of(base, 7) : "";
  // Plain http is limited to this computer because the API key travels in a request header.
  if (host.empty() || (!https && !is_loopback_host(host))) {
    throw AnalysisError(
        "The Anthropic API address (ANTHROPIC_BASE_URL) must be an https:// address, or http:// "
        "to this computer only: " +
        platform::address_for_messages(base));
  }
  return base + "/v1/messages";
}

std::string messages_request_body(const std::string& model, long long max_tokens, const std::string& prompt) {
  json message = json::object();
  message["role"] = "user";
  message["content"] = prompt;
  json body = json::object();
  body["model"] = model;
  body["max_tokens"] = max_tokens;
  body["messages"] = json::array({message});
  return platform::json_line_text(body);
}

namespace {

// Reads the first content block only; later blocks are ignored. A missing stop_reason stays empty
// and missing usage leaves the counts at 0, as neither is needed to show the text.
MessagesReply read_reply(const std::string& body) {
  if (!platform::json_nesting_within(body)) {
    throw AnalysisReplyError("The Anthropic API reply is nested too deeply to be read");
  }
  json reply;
  try {
    reply = json::parse(body);
  } catch (const json::exception& e) {
    throw AnalysisReplyError(std::string("The Anthropic API reply is not JSON (") + e.what() + ")");
  }
  if (!reply.is_object()) throw AnalysisReplyError("The Anthropic API reply is not a JSON object");
  auto content = reply.find("content");
  if (content == reply.end() || !content->is_array() || content->empty()) {
    throw AnalysisReplyError("The Anthropic API reply has no content");
  }
  const json& first = content->front();
  // find on a non-object would not give a usable iterator, so the object test guards it. The
  // condition below tests for end() before it looks at the value's type.
  auto text = first.is_object() ? first.find("text") : first.end();
  if (!first.is_object() || text == first.end() || !text->is_string()) {
    throw AnalysisReplyError("The Anthropic API reply does not begin with a text block");
  }
  MessagesReply out;
  out.text = trim(text->get<std::string>());
  auto stop = reply.find("stop_reason");
  if (stop != reply.end() && stop->is_string()) out.stop_reason = stop->get<std::string>();
  auto usage = reply.find("usage");
  if (usage != reply.end()) {
    out.input_tokens = whole_number(*usage, "input_tokens");
    out.output_tokens = whole_number(*usage, "output_tokens");
  }
  return out;
}

}  // namespace

// Everything that can be refused locally, the key and the endpoint, is checked before http.send,
// so those errors cost no exchange.
MessagesReply send_messages_request(platform::HttpClient& http, const MessagesCall& call) {
  std::string key = trim(call.api_key);
  // Runs on the trimmed key, so a newline pasted at the end is harmless while one in the middle is
  // refused before it can reach a header. The unsigned char parameter keeps bytes from 0x80 up
  // from comparing as negative.
  if (std::any_of(key.begin(), key.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
    throw AnalysisError(
        "The Anthropic API key contains a line break or another control character; enter it again");
  }
  platform::test_hold_point("analysis.request");
  platform::HttpRequest request;
  request.method = "POST";
  request.url = messages_endpoint();
  request.headers = {
      {"Content-Type", "application/json"}, {"x-api-key", key}, {"anthropic-version", ANTHROPIC_VERSION}};
  request.body = messages_request_body(call.model, call.max_tokens, call.prompt);
  request.connect_timeout = call.timeout;
  request.idle_timeout = call.timeout;
  // For a 60-second timeout, connecting and each wait for data get 60 seconds and the whole
  // exchange gets 120.
  request.total_timeout = 2 * call.timeout;
  request.max_response_bytes = MAX_MESSAGES_REPLY_BYTES;
  request.cancelled = call.cancelled;
  platform::HttpResponse response = http.send(request);
  // A redirect status counts as an error here too. The body is quoted, not parsed, since an error
  // page need not be JSON.
  if (response.status < 200 || response.status >= 300) {
    throw AnalysisStatusError(response.status, first_chars(valid_utf8(response.body), 200));
  }
  return read_reply(response.body);
}

// The two overrides work independently: length "page" with max_chars_override 5000 sends up to
// 5000 characters but keeps 700 tokens and the 150-second timeout.
AnalysisResult _generate_summary(platform::HttpClient& http, const std::string& pdf_bytes,
                                 const std::string& definition, const std::string& doc_title,
                                 const std::string& api_key, const SummaryOptions& options) {
  LengthLimits limits = length_limits(options.length);
  // A limit below one is no limit the caller meant: it counts as no override, like 0.
  long long max_chars =
      options.max_chars_override.value_or(0) > 0 ? *options.max_chars_override : limits.max_chars;
  // max_chars is above zero by now, so the cast cannot turn a negative limit into a huge one.
  std::string text = _extract_pdf_text(pdf_bytes, static_cast<size_t>(max_chars));
  AnalysisResult result;
  // Also catches pages holding only whitespace. The stats stay 0, stop_reason stays empty and the
  // key is never looked at.
  if (trim(text).empty()) {
    result.text = NO_READABLE_TEXT;
    return result;
  }
  long long max_tokens =
      options.max_tokens_override.value_or(0) > 0 ? *options.max_tokens_override : limits.max_tokens;

  MessagesCall call;
  call.api_key = api_key;
  call.model = options.model;
  call.max_tokens = max_tokens;
  call.prompt =
      build_summary_prompt(doc_title, text, options.operation, definition, options.length, options.tone);
  call.timeout = limits.timeout;
  call.cancelled = options.cancelled;
  MessagesReply reply = send_messages_request(http, call);

  long long sent_chars = static_cast<long long>(char_count(text));
  result.text = reply.text;
  result.stats.input_tokens = reply.input_tokens;
  result.stats.output_tokens = reply.output_tokens;
  result.stats.input_chars = sent_chars;
  result.stats.output_chars = static_cast<long long>(char_count(result.text));
  // Records the limits actually applied, overrides included, not the table's row.
  result.stats.max_tokens = max_tokens;
  result.stats.max_chars = max_chars;
  // "max_tokens" is the API's stop reason for a reply cut off at the output limit.
  result.stats.truncated_tokens = reply.stop_reason == "max_tokens";
  // Extraction never returns more than max_chars, so equality is the test for reaching the limit:
  // 12000 of 12000 sets the flag, 11999 does not.
  result.stats.truncated_chars = sent_chars == max_chars;
  result.stop_reason = reply.stop_reason;
  return result;
}

}  // namespace quillmark::analysis
