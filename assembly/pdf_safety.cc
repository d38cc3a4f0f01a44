#include "assembly/pdf_safety.h"

#include <algorithm>
#include <atomic>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>
#include <vector>

#include <zlib.h>

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "assembly/source_pool.h"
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
  size_t count() const { return count_; }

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
// so each is measured before any object is. Returns each one's decoded size, so that the
// check of every stream does not decode them again.
std::map<QPDFObjGen, size_t> check_object_streams(QPDF& pdf) {
  std::set<int> object_streams;
  for (const auto& [og, entry] : pdf.getXRefTable()) {
    if (entry.getType() == 2) object_streams.insert(entry.getObjStreamNumber());
  }
  size_t total = 0;
  std::map<QPDFObjGen, size_t> sizes;
  for (int number : object_streams) {
    QPDFObjectHandle stream = pdf.getObjectByID(number, 0);
    if (!stream.isStream()) continue;
    const size_t before = total;
    check_stream_size(stream, MAX_OBJECT_STREAM_BYTES, &total);
    sizes[stream.getObjGen()] = total - before;
  }
  return sizes;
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

// A page side in points, as PDF allows it: 3 to 14,400 (200 inches). A page outside that is
// no paper but a trap: drawn at a thumbnail's width, a page 2 points wide and 14,400 high is
// millions of pixels tall.
inline constexpr double MIN_PAGE_SIDE = 3;
inline constexpr double MAX_PAGE_SIDE = 14400;

std::string points_text(double points) {
  std::ostringstream text;
  text << std::setprecision(12) << points;
  return text.str();
}

// The page's size, checked; its refusals say what is wrong in the words of a reader.
void check_media_box(QPDFObjectHandle page, size_t index) {
  const std::string which = "page " + std::to_string(index + 1);
  if (!page.isDictionary()) {
    throw UnsafePdf(which + " is damaged: the document's list of pages names something that is not a page.");
  }
  MediaBox box{};
  try {
    box = media_box_of(page);
  } catch (const std::exception&) {
    throw UnsafePdf(which + " has no readable page size, so its number and stamps cannot be placed.");
  }
  const auto fits = [](double side) { return side >= MIN_PAGE_SIDE && side <= MAX_PAGE_SIDE; };
  if (!fits(box.width) || !fits(box.height)) {
    throw UnsafePdf(
        which + " is " + points_text(box.width) + " × " + points_text(box.height) +
        " points, outside the sizes a PDF page can have (3 to 14,400 points, 200 inches, a side).");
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

// The decoded size of a zlib stream, counted through one buffer and never kept; past `cap`
// the count stops (and so does every count of the document once `stop` is set). Data that
// does not inflate, or ends early, counts as far as it went, as the library's own decoding
// leaves it (Z_BUF_ERROR: the input ran out before the end).
size_t inflated_size(const Buffer& packed, size_t cap, const std::atomic<bool>& stop) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw std::bad_alloc();
  // zlib takes no const input, and only reads it.
  zs.next_in = const_cast<Bytef*>(packed.getBuffer());
  zs.avail_in = static_cast<uInt>(packed.getSize());
  unsigned char buffer[1 << 16];
  size_t count = 0;
  int ret = Z_OK;
  while (ret == Z_OK && count <= cap && !stop.load(std::memory_order_relaxed)) {
    zs.next_out = buffer;
    zs.avail_out = sizeof buffer;
    ret = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = sizeof buffer - zs.avail_out;
    count += produced;
  }
  inflateEnd(&zs);
  return count;
}

// Inflating is all arithmetic on data already in memory: it takes as many processors as the
// machine has, up to this many.
constexpr unsigned INFLATE_THREADS = 16;

// A stream whose only filter is /FlateDecode: what most of a document's bytes are (page
// contents, images, fonts), and what the checks can decode on other threads, away from the
// library, whose documents one thread at a time may read.
bool is_plain_flate(QPDFObjectHandle stream) {
  QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
  if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
  return filter.isNameAndEquals("/FlateDecode");
}

UnsafePdf stream_too_large() {
  return UnsafePdf("the PDF holds compressed data that expands to more than " + megabytes(MAX_STREAM_BYTES) +
                   ", more than Quillmark reads in one stream.");
}

UnsafePdf document_too_large() {
  return UnsafePdf("the PDF's compressed data expands to more than " + megabytes(MAX_DOCUMENT_STREAM_BYTES) +
                   ", more than Quillmark reads in one document.");
}

// Every stream's decoded size (object streams as they were measured), against the limit of
// one stream and the document's, in the document's order: the refusal is the one a count
// of one stream after the other would meet first. Flate streams are inflated on several
// threads; the others go through the library's own decoding here.
void check_all_streams(QPDF& pdf, const std::map<QPDFObjGen, size_t>& measured) {
  struct Measure {
    size_t size = 0;
    std::shared_ptr<Buffer> packed;  // a Flate stream's data, inflated on a worker
    bool inflate = false;
  };
  std::vector<Measure> streams;
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    if (!object.isStream()) continue;
    Measure m;
    if (auto known = measured.find(object.getObjGen()); known != measured.end()) {
      m.size = known->second;
    } else if (is_plain_flate(object)) {
      m.inflate = true;
      m.packed = object.getRawStreamData();
    } else {
      DecodedCounter counter(MAX_STREAM_BYTES, nullptr);
      try {
        object.pipeStreamData(&counter, 0, qpdf_dl_generalized, true);
      } catch (const std::exception&) {
        if (!counter.over()) throw;
      }
      m.size = counter.count();
    }
    streams.push_back(std::move(m));
  }
  // Once the counts together pass the document's limit the document is refused whatever
  // the rest hold: every worker stops.
  std::atomic<size_t> counted{0};
  std::atomic<bool> over_document{false};
  run_in_parallel(
      streams.size(),
      [&](size_t i) {
        Measure& m = streams[i];
        if (!m.inflate) return;
        m.size = inflated_size(*m.packed, MAX_STREAM_BYTES, over_document);
        m.packed.reset();
        if (counted.fetch_add(m.size) + m.size > MAX_DOCUMENT_STREAM_BYTES) over_document = true;
      },
      INFLATE_THREADS);
  size_t total = 0;
  for (const Measure& m : streams) {
    if (total + std::min(m.size, MAX_STREAM_BYTES) > MAX_DOCUMENT_STREAM_BYTES) throw document_too_large();
    if (m.size > MAX_STREAM_BYTES) throw stream_too_large();
    total += m.size;
  }
  if (over_document) throw document_too_large();  // counts were cut short past the limit
}

}  // namespace

void check_untrusted_pdf(QPDF& pdf, PdfCheck check) {
  const std::map<QPDFObjGen, size_t> object_streams = check_object_streams(pdf);
  check_page_tree(pdf);
  const std::vector<QPDFObjectHandle>& pages = pdf.getAllPages();
  DepthCheck depth;
  for (size_t i = 0; i < pages.size(); ++i) {
    depth.check_page(pages[i]);
    if (check != PdfCheck::everything) continue;
    check_parent_chain(pages[i], i);
    check_media_box(pages[i], i);
  }
  if (check == PdfCheck::everything) check_all_streams(pdf, object_streams);
}

}  // namespace quillmark::assembly
