#include "assembly/pdf_safety.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "assembly/stamping.h"

namespace quillmark::assembly {

namespace {

std::string megabytes(size_t bytes) {
  return bytes >= (size_t{1} << 30) ? std::to_string(bytes >> 30) + " GB"
                                    : std::to_string(bytes >> 20) + " MB";
}

std::string with_thousands(long long value) {
  std::string digits = std::to_string(value), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The end of a decoding pipeline: counts what comes out and stops the decoding, by
// throwing, as soon as a limit is passed, so no more than one buffer is ever held.
class DecodedCounter : public Pipeline {
 public:
  DecodedCounter(size_t limit, size_t* document_total)
      : Pipeline("decoded size", nullptr), limit_(limit), document_total_(document_total) {}
  void write(unsigned char const*, size_t len) override {
    count_ += len;
    if (document_total_) *document_total_ += len;
    if (count_ > limit_ || (document_total_ && *document_total_ > MAX_DOCUMENT_STREAM_BYTES)) {
      over_ = true;
      throw std::length_error("decoded stream too large");
    }
  }
  void finish() override {}
  bool over() const { return over_; }

 private:
  size_t limit_;
  size_t* document_total_;
  size_t count_ = 0;
  bool over_ = false;
};

// Decodes the stream's data through a counter (the library reports a failed decoding as a
// warning, and a stream it cannot decode is left to the build to refuse).
void check_stream_size(QPDFObjectHandle stream, size_t limit, size_t* document_total) {
  DecodedCounter counter(limit, document_total);
  try {
    stream.pipeStreamData(&counter, 0, qpdf_dl_generalized, true);
  } catch (const std::exception&) {
    if (!counter.over()) throw;
  }
  if (!counter.over()) return;
  if (document_total && *document_total > MAX_DOCUMENT_STREAM_BYTES) {
    throw UnsafePdf("the PDF's compressed data expands to more than " + megabytes(MAX_DOCUMENT_STREAM_BYTES) +
                    ", more than Quillmark reads in one document.");
  }
  throw UnsafePdf("the PDF holds compressed data that expands to more than " + megabytes(limit) +
                  ", more than Quillmark reads in one stream.");
}

// Object streams are decoded whole into memory the first time one of their objects is read,
// so each is measured before any object is.
void check_object_streams(QPDF& pdf) {
  std::set<int> object_streams;
  for (const auto& [og, entry] : pdf.getXRefTable()) {
    if (entry.getType() == 2) object_streams.insert(entry.getObjStreamNumber());
  }
  size_t total = 0;
  for (int number : object_streams) {
    QPDFObjectHandle stream = pdf.getObjectByID(number, 0);
    if (stream.isStream()) check_stream_size(stream, MAX_OBJECT_STREAM_BYTES, &total);
  }
}

bool is_page_tree_node(QPDFObjectHandle node) {
  return node.isDictionary() && node.getKey("/Kids").isArray() &&
         !node.getKey("/Type").isNameAndEquals("/Page");
}

// Walks the page tree as the library will, counting pages and levels.
void check_page_tree(QPDF& pdf) {
  QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
  std::vector<std::pair<QPDFObjectHandle, int>> pending{{root, 1}};
  std::set<QPDFObjGen> seen;
  long long pages = 0;
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > MAX_PDF_NESTING) throw UnsafePdf(NESTED_TOO_DEEPLY);
    if (!is_page_tree_node(node)) {
      if (++pages > MAX_DOCUMENT_PAGES) {
        throw UnsafePdf("the PDF has more than " + with_thousands(MAX_DOCUMENT_PAGES) +
                        " pages, the most Quillmark takes in one document.");
      }
      continue;
    }
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
      continue;  // a loop: the library refuses it
    for (const QPDFObjectHandle& kid : node.getKey("/Kids").aitems()) pending.emplace_back(kid, depth + 1);
  }
}

bool is_container(QPDFObjectHandle object) {
  return object.isArray() || object.isDictionary() || object.isStream();
}

// The objects a copy of the page follows: everything under it but its parent and other pages.
std::vector<QPDFObjectHandle> copied_children(QPDFObjectHandle object) {
  std::vector<QPDFObjectHandle> children;
  if (object.isArray()) {
    for (const QPDFObjectHandle& item : object.aitems()) {
      if (is_container(item)) children.push_back(item);
    }
    return children;
  }
  QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
  for (auto [key, value] : dict.ditems()) {
    if (key == "/Parent" || !is_container(value)) continue;
    if (value.isDictionary() && value.getKey("/Type").isNameAndEquals("/Page")) continue;
    children.push_back(value);
  }
  return children;
}

// The longest chain of objects under each page, measured without recursion; the heights of
// indirect objects are kept, so shared resources are walked once for the whole document.
class DepthCheck {
 public:
  void check_page(QPDFObjectHandle page) {
    std::vector<Frame> stack;
    stack.push_back(frame_of(page));
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.children.size()) {
        QPDFObjectHandle child = top.children[top.next++];
        if (child.isIndirect()) {
          auto known = heights_.find(child.getObjGen());
          if (known != heights_.end()) {  // measured, or on the path now (a loop, not followed)
            top.height = std::max(top.height, known->second + 1);
            continue;
          }
        }
        if (stack.size() >= static_cast<size_t>(MAX_PDF_NESTING)) throw UnsafePdf(NESTED_TOO_DEEPLY);
        stack.push_back(frame_of(child));
        continue;
      }
      const int height = top.height;
      if (height > MAX_PDF_NESTING) throw UnsafePdf(NESTED_TOO_DEEPLY);
      if (top.object.isIndirect()) heights_[top.object.getObjGen()] = height;
      stack.pop_back();
      if (!stack.empty()) stack.back().height = std::max(stack.back().height, height + 1);
    }
  }

 private:
  struct Frame {
    QPDFObjectHandle object;
    std::vector<QPDFObjectHandle> children;
    size_t next = 0;
    int height = 1;
  };

  Frame frame_of(QPDFObjectHandle object) {
    if (object.isIndirect()) heights_[object.getObjGen()] = 0;  // on the path
    return Frame{object, copied_children(object)};
  }

  std::map<QPDFObjGen, int> heights_;
};

void check_media_box(QPDFObjectHandle page, size_t index) {
  try {
    _media_box(page);
  } catch (const std::exception& e) {
    throw UnsafePdf("page " + std::to_string(index + 1) + " cannot be stamped: " + e.what() + ".");
  }
}

// A /Parent chain that comes back to itself sends the library's inherited-attribute lookups
// round for ever.
void check_parent_chain(QPDFObjectHandle page, size_t index) {
  std::set<QPDFObjGen> seen;
  for (QPDFObjectHandle node = page; node.isDictionary(); node = node.getKey("/Parent")) {
    if (seen.size() > static_cast<size_t>(MAX_PDF_NESTING)) throw UnsafePdf(NESTED_TOO_DEEPLY);
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) {
      throw UnsafePdf("page " + std::to_string(index + 1) + " cannot be stamped: its /Parent chain loops.");
    }
  }
}

void check_all_streams(QPDF& pdf) {
  size_t total = 0;
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    if (object.isStream()) check_stream_size(object, MAX_STREAM_BYTES, &total);
  }
}

}  // namespace

void check_untrusted_pdf(QPDF& pdf, PdfCheck check) {
  check_object_streams(pdf);
  check_page_tree(pdf);
  const std::vector<QPDFObjectHandle>& pages = pdf.getAllPages();
  DepthCheck depth;
  for (size_t i = 0; i < pages.size(); ++i) {
    depth.check_page(pages[i]);
    if (check != PdfCheck::everything) continue;
    check_parent_chain(pages[i], i);
    check_media_box(pages[i], i);
  }
  if (check != PdfCheck::everything) return;
  // Readers refuse a document of no pages, and so would they the report made of it.
  if (pages.empty()) throw UnsafePdf(NO_PAGES);
  check_all_streams(pdf);
}

}  // namespace quillmark::assembly
