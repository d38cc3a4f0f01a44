// The report writer on object graphs made from the input: every kind of value, direct and
// indirect (references forward, backward and round in cycles), names and strings of any
// bytes, nested arrays and dictionaries, and streams. What QPDF reads back from the file
// written, plain or AES-256, must be the same graph; anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "assembly/pdf_writer.h"

namespace {

using quillmark::assembly::Aes256Protection;

constexpr int MAX_DEPTH = 24;
constexpr int MAX_VALUES = 3000;
constexpr size_t MAX_INDIRECT = 40;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  bool empty() const { return at_ >= size_; }
  std::string bytes(size_t most) {
    std::string out;
    const size_t count = std::min<size_t>(byte() % (most + 1), size_ - std::min(at_, size_));
    out.assign(reinterpret_cast<const char*>(data_ + at_), count);
    at_ += count;
    return out;
  }
  long long number() {
    uint64_t value = 0;
    const int width = byte() % 9;
    for (int i = 0; i < width; ++i) value = value << 8 | byte();
    return static_cast<long long>(value);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A name of any bytes but NUL, which no name may hold.
std::string name_of(Input& in, const std::string& prefix = "") {
  std::string name = "/" + prefix;
  for (char c : in.bytes(12)) name += c == '\0' ? '0' : c;
  return name;
}

class Graph {
 public:
  Graph(QPDF& pdf, Input& in) : pdf_(pdf), in_(in) {}

  // The indirect objects first, so that any value can refer to any of them; then each is
  // given its value.
  QPDFObjectHandle make() {
    const size_t count = in_.byte() % (MAX_INDIRECT + 1);
    for (size_t i = 0; i < count; ++i) {
      slots_.push_back(in_.byte() % 5 == 0 ? QPDFObjectHandle::newStream(&pdf_)
                                           : QPDFObjectHandle::newReserved(&pdf_));
    }
    for (QPDFObjectHandle& slot : slots_) {
      if (slot.isStream()) {
        slot.replaceStreamData(in_.bytes(200), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        // Keys of their own only: /Length, /Filter, /Type and the like mean something to a
        // reader of a stream.
        const int keys = in_.byte() % 4;
        for (int k = 0; k < keys; ++k) slot.getDict().replaceKey(name_of(in_, "K"), value(1));
      } else {
        // An indirect object holds a direct value; a reference is held in an array.
        QPDFObjectHandle held = value(1);
        if (held.isIndirect()) held = QPDFObjectHandle::newArray({held});
        pdf_.replaceReserved(slot, held);
      }
    }
    QPDFObjectHandle all = QPDFObjectHandle::newArray(slots_);
    all.appendItem(value(1));
    return all;
  }

 private:
  QPDFObjectHandle value(int depth) {
    if (++made_ > MAX_VALUES || in_.empty()) return QPDFObjectHandle::newInteger(0);
    const int kind = in_.byte() % (depth < MAX_DEPTH ? 10 : 8);
    switch (kind) {
      case 0: return QPDFObjectHandle::newNull();
      case 1: return QPDFObjectHandle::newBool(in_.byte() & 1);
      case 2: return QPDFObjectHandle::newInteger(in_.number());
      case 3: {
        std::string real = in_.byte() & 1 ? "-" : "";
        real += std::to_string(in_.number() & 0xffffff) + "." + std::to_string(in_.byte());
        return QPDFObjectHandle::newReal(real);
      }
      case 4: return QPDFObjectHandle::newString(in_.bytes(40));
      case 5: return QPDFObjectHandle::newName(name_of(in_));
      case 6:
      case 7:
        if (slots_.empty()) return QPDFObjectHandle::newInteger(in_.number());
        return slots_[in_.byte() % slots_.size()];
      case 8: {
        QPDFObjectHandle array = QPDFObjectHandle::newArray();
        const int items = in_.byte() % 6;
        for (int i = 0; i < items; ++i) array.appendItem(value(depth + 1));
        return array;
      }
      default: {
        QPDFObjectHandle dictionary = QPDFObjectHandle::newDictionary();
        const int keys = in_.byte() % 6;
        for (int k = 0; k < keys; ++k) dictionary.replaceKey(name_of(in_), value(depth + 1));
        return dictionary;
      }
    }
  }

  QPDF& pdf_;
  Input& in_;
  std::vector<QPDFObjectHandle> slots_;
  int made_ = 0;
};

[[noreturn]] void differ(const std::string& what, QPDFObjectHandle given, QPDFObjectHandle read) {
  std::fprintf(stderr, "written and read back differ: %s\n  given: %s\n  read:  %s\n", what.c_str(),
               given.unparse().c_str(), read.unparse().c_str());
  std::abort();
}

std::string stored_data(QPDFObjectHandle stream) {
  const std::shared_ptr<Buffer> data = stream.getRawStreamData();
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Equal values, with each indirect object given matched to one read back, always the same.
class Comparison {
 public:
  void same(QPDFObjectHandle given, QPDFObjectHandle read) {
    if (given.isNull()) {
      if (!read.isNull()) differ("null", given, read);
      return;
    }
    if (given.isIndirect() != read.isIndirect()) differ("indirect or not", given, read);
    if (given.isIndirect()) {
      auto [match, first] = matched_.emplace(given.getObjGen(), read.getObjGen());
      if (!first) {
        if (match->second != read.getObjGen()) differ("one object became two", given, read);
        return;
      }
    }
    if (given.getTypeCode() != read.getTypeCode()) differ("type", given, read);
    switch (given.getTypeCode()) {
      // A boolean's, number's or real's text is its value (a real keeps the digits given).
      case ::ot_boolean:
      case ::ot_integer:
      case ::ot_real:
        if (given.unparseResolved() != read.unparseResolved()) differ("value", given, read);
        break;
      case ::ot_string:
        if (given.getStringValue() != read.getStringValue()) differ("string", given, read);
        break;
      case ::ot_name:
        if (given.getName() != read.getName()) differ("name", given, read);
        break;
      case ::ot_array: {
        const std::vector<QPDFObjectHandle> a = given.getArrayAsVector(), b = read.getArrayAsVector();
        if (a.size() != b.size()) differ("array length", given, read);
        for (size_t i = 0; i < a.size(); ++i) same(a[i], b[i]);
        break;
      }
      case ::ot_dictionary: dictionaries(given, read, false); break;
      case ::ot_stream:
        dictionaries(given.getDict(), read.getDict(), true);
        if (stored_data(given) != stored_data(read)) differ("stream data", given, read);
        break;
      default: differ("a kind no document holds", given, read);
    }
  }

 private:
  void dictionaries(QPDFObjectHandle given, QPDFObjectHandle read, bool stream) {
    std::set<std::string> keys = given.getKeys(), read_keys = read.getKeys();
    // A stream's length is its data's, written anew.
    if (stream) keys.erase("/Length"), read_keys.erase("/Length");
    if (keys != read_keys) differ("dictionary keys", given, read);
    for (const std::string& key : keys) same(given.getKey(key), read.getKey(key));
  }

  std::map<QPDFObjGen, QPDFObjGen> matched_;
};

// Deriving the AES-256 keys (the revision 6 password hashes, in the writer and again in
// the reader) costs some fifteen times the rest of a run under the sanitizers, so one input in
// ENCRYPTED_ONE_IN is encrypted: the same paths (nothing of the graph depends on it), and
// still a third of the time. Which inputs are is told by a hash of all their bytes, not by
// one byte: most mutations keep any one byte, and as the corpus filled with encrypted
// inputs (their coverage is their own) nearly every run was encrypted. By hash one
// mutation in ENCRYPTED_ONE_IN is, whatever the corpus holds.
constexpr uint32_t ENCRYPTED_ONE_IN = 32;

bool encrypted_input(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return uint64_t{hash} * ENCRYPTED_ONE_IN >> 32 == 0;  // the high bits, which every bit moves
}

}  // namespace

// The sanitizer's defaults for this target; ASAN_OPTIONS still overrides them (say
// malloc_context_size=30 when reproducing a crash, to see where its memory came from).
// malloc_context_size: ASan keeps the stack of every allocation and free in a depot that
// never shrinks, unwound by frame pointers; QPDF and libstdc++ are built without them, so
// past the caller the frames are whatever the stack holds and nearly every stack is new:
// some 50 a run, 3 KB, enough to reach the 2 GB limit in a long run. Two frames (the
// allocating function and its caller) keep the depot to under a thousand stacks; the
// stack of an error itself is still unwound in full. quarantine_size_mb: a run allocates
// about 3 MB, so 32 MB still holds every block freed in the last several runs; the
// default 256 MB made runs a quarter slower.
extern "C" const char* __asan_default_options() { return "malloc_context_size=2:quarantine_size_mb=32"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool encrypted = encrypted_input(data, size);
  Input in(data, size);
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle graph = Graph(pdf, in).make();
  pdf.getRoot().replaceKey("/Graph", graph);

  std::string file;
  const std::optional<Aes256Protection> protection =
      encrypted ? std::optional(Aes256Protection{"", "owner", -4}) : std::nullopt;
  quillmark::assembly::write_pdf(pdf, protection,
                                 [&](const char* bytes, size_t count) { file.append(bytes, count); });

  QPDF back;
  back.setSuppressWarnings(true);
  try {
    back.processMemoryFile("written", file.data(), file.size());
    Comparison().same(graph, back.getRoot().getKey("/Graph"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the written file does not read back: %s\n", e.what());
    std::abort();
  }
  if (back.anyWarnings()) {
    std::fprintf(stderr, "the written file reads back with warnings\n");
    std::abort();
  }
  return 0;
}
