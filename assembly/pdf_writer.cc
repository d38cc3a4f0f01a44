#include "assembly/pdf_writer.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <openssl/evp.h>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "assembly/source_pool.h"
#include "platform/random.h"
#include "platform/stack_thread.h"

namespace quillmark::assembly {

namespace {

// As many as the PDF library's writer puts in one, which readers are used to.
constexpr size_t OBJECTS_PER_STREAM = 100;
constexpr size_t AES_BLOCK = 16;

void append_number(std::string& out, long long value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_hex(std::string& out, const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  out += '<';
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  out += '>';
}

// AES-256 in CBC mode, a random initialisation vector in front and PKCS#7 padding behind:
// how the revision 6 handler stores every string and stream. One per thread.
class Aes256 {
 public:
  // The key is expanded once here; each text then only sets its vector.
  explicit Aes256(const std::string& key) : context_(EVP_CIPHER_CTX_new()) {
    if (!context_) throw std::bad_alloc();
    if (EVP_EncryptInit_ex(context_, EVP_aes_256_cbc(), nullptr, bytes(key), nullptr) != 1) {
      EVP_CIPHER_CTX_free(context_);
      throw std::runtime_error("AES-256 is not available");
    }
  }
  ~Aes256() { EVP_CIPHER_CTX_free(context_); }
  Aes256(const Aes256&) = delete;
  Aes256& operator=(const Aes256&) = delete;

  // Starts a text, whose vector goes to `out` first.
  void start(std::string& out) {
    const std::string iv = platform::random_bytes(AES_BLOCK);
    if (EVP_EncryptInit_ex(context_, nullptr, nullptr, nullptr, bytes(iv)) != 1)
      throw std::runtime_error("AES-256 is not available");
    out += iv;
  }
  void add(const unsigned char* data, size_t size, std::string& out) {
    while (size > 0) {
      const int piece = static_cast<int>(std::min<size_t>(size, size_t{1} << 30));
      const size_t at = out.size();
      out.resize(at + static_cast<size_t>(piece) + AES_BLOCK);
      int written = 0;
      if (EVP_EncryptUpdate(context_, reinterpret_cast<unsigned char*>(out.data() + at), &written, data,
                            piece) != 1)
        throw std::runtime_error("AES-256 encryption failed");
      out.resize(at + static_cast<size_t>(written));
      data += piece;
      size -= static_cast<size_t>(piece);
    }
  }
  void finish(std::string& out) {
    const size_t at = out.size();
    out.resize(at + AES_BLOCK);
    int written = 0;
    if (EVP_EncryptFinal_ex(context_, reinterpret_cast<unsigned char*>(out.data() + at), &written) != 1)
      throw std::runtime_error("AES-256 encryption failed");
    out.resize(at + static_cast<size_t>(written));
  }
  // The size of `size` bytes encrypted: the vector, then the text padded to whole blocks
  // (a whole block of padding when it fills its last one).
  static size_t encrypted_size(size_t size) { return AES_BLOCK + (size / AES_BLOCK + 1) * AES_BLOCK; }

  std::string encrypt(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2 * AES_BLOCK);
    start(out);
    add(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
    finish(out);
    return out;
  }

 private:
  static const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
  }
  EVP_CIPHER_CTX* context_;
};

// A stream's data as it is stored.
class StreamDataSink : public Pipeline {
 public:
  explicit StreamDataSink(std::string& out) : Pipeline("stream data", nullptr), out_(out) {}
  void write(const unsigned char* data, size_t size) override {
    out_.append(reinterpret_cast<const char*>(data), size);
  }
  void finish() override {}

 private:
  std::string& out_;
};

std::string deflate(const std::string& data) {
  std::string out;
  Pl_String sink("compressed", nullptr, out);
  Pl_Flate flate("compress", &sink, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  flate.finish();
  return out;
}

struct ObjGenHash {
  size_t operator()(const QPDFObjGen& og) const noexcept {
    return std::hash<uint64_t>{}((static_cast<uint64_t>(static_cast<uint32_t>(og.getObj())) << 16) ^
                                 static_cast<uint32_t>(og.getGen()));
  }
};

// Every object the file will hold, in the order written: the streams, then the objects
// that go into object streams. Numbers count from 1 in that order; 0 stands for an object
// that is referred to but holds nothing (written as null).
struct Numbering {
  std::vector<QPDFObjectHandle> streams;
  std::vector<QPDFObjectHandle> others;
  std::unordered_map<QPDFObjGen, int, ObjGenHash> numbers;

  int number_of(const QPDFObjectHandle& object) const {
    const auto found = numbers.find(object.getObjGen());
    return found == numbers.end() ? 0 : found->second;
  }
};

using ObjectSet = std::unordered_set<QPDFObjGen, ObjGenHash>;

// A walk through the document, iterative, so that no nesting can exhaust the stack. It
// enters each indirect object once and lists, in order, those that hold something. Told the
// document's pages, it enters a page only when started there, and neither follows a /Parent
// nor enters another page: it lists those objects as where it stopped, so walks started on
// different pages stay apart and can run at once.
class Walk {
 public:
  Walk(QPDF& pdf, ObjectSet& entered, const ObjectSet* pages) : pdf_(pdf), entered_(entered), pages_(pages) {}

  void from(const QPDFObjectHandle& start) {
    if (start.isIndirect() && !enter(start)) return;
    push_children(start);
    while (!pending_.empty()) {
      QPDFObjectHandle object = pending_.back();
      pending_.pop_back();
      if (object.isIndirect()) {
        if (pages_ && pages_->count(object.getObjGen())) {
          stopped.push_back(object);
          continue;
        }
        if (!enter(object)) continue;
      }
      push_children(object);
    }
  }

  std::vector<QPDFObjectHandle> found;
  std::vector<QPDFObjectHandle> stopped;

 private:
  bool enter(const QPDFObjectHandle& object) {
    if (object.getOwningQPDF() != &pdf_)
      throw std::logic_error("an object of another document was found while writing the report");
    if (!entered_.insert(object.getObjGen()).second) return false;
    QPDFObjectHandle handle = object;
    if (!handle.isNull() && !handle.isReserved()) found.push_back(object);
    return true;
  }

  void push_children(QPDFObjectHandle object) {
    switch (object.getTypeCode()) {
      case ::ot_array:
        for (const QPDFObjectHandle& item : object.getArrayAsVector()) pending_.push_back(item);
        break;
      case ::ot_dictionary:
        for (auto& [key, value] : object.getDictAsMap()) {
          if (pages_ && key == "/Parent") {
            stopped.push_back(value);
          } else {
            pending_.push_back(value);
          }
        }
        break;
      case ::ot_stream:
        // The length is written anew.
        for (auto& [key, value] : object.getDict().getDictAsMap()) {
          if (key != "/Length") pending_.push_back(value);
        }
        break;
      default: break;
    }
  }

  QPDF& pdf_;
  ObjectSet& entered_;
  const ObjectSet* pages_;
  std::vector<QPDFObjectHandle> pending_;
};

void add_to(Numbering& numbering, const QPDFObjectHandle& object) {
  QPDFObjectHandle handle = object;
  (handle.isStream() ? numbering.streams : numbering.others).push_back(object);
}

// Numbers every object reachable from `roots`. The pages, most of any report, are walked
// several at a time; the walk from the roots then takes what those stopped at, and the rest.
// Nothing changes the document meanwhile, and every object of it is in memory, so the walks
// only read.
Numbering number_objects(QPDF& pdf, const std::vector<QPDFObjectHandle>& roots) {
  const std::vector<QPDFObjectHandle>& pages = pdf.getAllPages();
  ObjectSet page_set;
  for (const QPDFObjectHandle& page : pages) page_set.insert(page.getObjGen());
  constexpr size_t PAGES_PER_WALK = 64;
  const size_t walks = (pages.size() + PAGES_PER_WALK - 1) / PAGES_PER_WALK;
  std::vector<ObjectSet> entered(walks);
  std::vector<std::unique_ptr<Walk>> page_walks(walks);
  run_in_parallel(walks, [&](size_t w) {
    page_walks[w] = std::make_unique<Walk>(pdf, entered[w], &page_set);
    const size_t end = std::min(pages.size(), (w + 1) * PAGES_PER_WALK);
    for (size_t i = w * PAGES_PER_WALK; i < end; ++i) page_walks[w]->from(pages[i]);
  });

  Numbering numbering;
  ObjectSet done;
  for (const auto& walk : page_walks) {
    for (const QPDFObjectHandle& object : walk->found) {
      if (done.insert(object.getObjGen()).second) add_to(numbering, object);
    }
  }
  Walk rest(pdf, done, nullptr);
  for (const QPDFObjectHandle& root : roots) rest.from(root);
  for (const auto& walk : page_walks) {
    for (const QPDFObjectHandle& object : walk->stopped) rest.from(object);
  }
  for (const QPDFObjectHandle& object : rest.found) add_to(numbering, object);

  int next = 1;
  for (const QPDFObjectHandle& stream : numbering.streams) numbering.numbers[stream.getObjGen()] = next++;
  for (const QPDFObjectHandle& other : numbering.others) numbering.numbers[other.getObjGen()] = next++;
  return numbering;
}

bool plain_name_byte(char c) { return c >= 33 && c <= 126 && !std::strchr("#()<>[]{}/%", c); }

// Writes objects as PDF text with the new numbers. With a cipher, strings are encrypted
// (outside object streams, where the stream's own encryption covers them).
class Serializer {
 public:
  Serializer(const Numbering& numbering, Aes256* strings) : numbering_(numbering), strings_(strings) {}

  // A value inside another: a reference to an indirect object, the rest in full.
  void value(const QPDFObjectHandle& object, std::string& out) const {
    if (!object.isIndirect()) {
      body(object, out);
      return;
    }
    const int number = numbering_.number_of(object);
    if (number == 0) {
      out += "null";
    } else {
      append_number(out, number);
      out += " 0 R";
    }
  }

  // The object itself, written in full even when it is indirect.
  void body(const QPDFObjectHandle& object, std::string& out) const {
    switch (QPDFObjectHandle(object).getTypeCode()) {
      case ::ot_array:
        out += '[';
        for (const QPDFObjectHandle& item : QPDFObjectHandle(object).getArrayAsVector()) {
          out += ' ';
          value(item, out);
        }
        out += " ]";
        break;
      case ::ot_dictionary: dictionary(object, out, false, 0); break;
      case ::ot_integer: append_number(out, QPDFObjectHandle(object).getIntValue()); break;
      // An indirect object's own unparse() gives its reference, so its value is asked for.
      case ::ot_string:
        if (strings_) {
          append_hex(out, strings_->encrypt(QPDFObjectHandle(object).getStringValue()));
        } else {
          out += QPDFObjectHandle(object).unparseResolved();
        }
        break;
      case ::ot_boolean: out += QPDFObjectHandle(object).getBoolValue() ? "true" : "false"; break;
      case ::ot_real: out += QPDFObjectHandle(object).getRealValue(); break;
      case ::ot_name: name(QPDFObjectHandle(object).getName(), out); break;
      default:
        // Null, and what no document holds as a value.
        out += "null";
        break;
    }
  }

  // A dictionary's keys in order; one without a value (null, or an object that holds
  // nothing) is left out, as a reader would treat it anyway. A stream's dictionary gets its
  // /Length anew.
  void dictionary(const QPDFObjectHandle& dict, std::string& out, bool stream, size_t length) const {
    out += "<<";
    for (const auto& [key, item] : QPDFObjectHandle(dict).getDictAsMap()) {
      if (stream && key == "/Length") continue;
      if (item.isIndirect() ? numbering_.number_of(item) == 0 : QPDFObjectHandle(item).isNull()) continue;
      out += ' ';
      name(key, out);
      out += ' ';
      value(item, out);
    }
    if (stream) {
      out += " /Length ";
      append_number(out, static_cast<long long>(length));
    }
    out += " >>";
  }

 private:
  // A name as the library holds it (decoded, with its slash); every byte that is not a
  // regular character, '#' included, is written as #xx.
  static void name(const std::string& held, std::string& out) {
    static const char digits[] = "0123456789ABCDEF";
    if (!held.empty() && std::all_of(held.begin() + 1, held.end(), plain_name_byte)) {
      out += held;  // most names, in one piece
      return;
    }
    out += '/';
    for (size_t i = held.empty() ? 0 : 1; i < held.size(); ++i) {
      const char c = held[i];
      if (plain_name_byte(c)) {
        out += c;
      } else {
        const auto byte = static_cast<unsigned char>(c);
        out += '#';
        out += digits[byte >> 4];
        out += digits[byte & 15];
      }
    }
  }

  const Numbering& numbering_;
  Aes256* strings_;
};

// The writer's pieces gathered into writes of about a megabyte, with the count of bytes
// so far (the offsets the cross-reference table needs).
class Output {
 public:
  explicit Output(const PdfSink& sink) : sink_(sink) { buffer_.reserve(BUFFER_BYTES); }
  void add(const char* data, size_t size) {
    if (buffer_.size() + size > BUFFER_BYTES) flush();
    if (size >= BUFFER_BYTES) {
      sink_(data, size);
    } else {
      buffer_.append(data, size);
    }
    offset_ += size;
  }
  void add(const std::string& text) { add(text.data(), text.size()); }
  uint64_t offset() const { return offset_; }
  void flush() {
    if (!buffer_.empty()) sink_(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  static constexpr size_t BUFFER_BYTES = size_t{1} << 20;
  const PdfSink& sink_;
  std::string buffer_;
  uint64_t offset_ = 0;
};

void append_object_head(std::string& out, int number) {
  append_number(out, number);
  out += " 0 obj\n";
}

constexpr const char* OBJECT_TAIL = "\nendobj\n";
constexpr const char* STREAM_TAIL = "\nendstream\nendobj\n";

// One object stream: the objects others[first, first + count), complete as an indirect
// object numbered `number`.
std::string make_object_stream(const Numbering& numbering, size_t first, size_t count, int number,
                               const QPDFObjGen& root, const QPDFObjectHandle& root_as_written,
                               const std::string* key) {
  const Serializer serializer(numbering, nullptr);
  std::string offsets, objects;
  for (size_t i = first; i < first + count; ++i) {
    const QPDFObjectHandle& object = numbering.others[i];
    const size_t object_number = numbering.streams.size() + i + 1;
    append_number(offsets, static_cast<long long>(object_number));
    offsets += ' ';
    append_number(offsets, static_cast<long long>(objects.size()));
    offsets += ' ';
    serializer.body(object.getObjGen() == root ? root_as_written : object, objects);
    objects += '\n';
  }
  std::string data = deflate(offsets + objects);
  if (key) {
    Aes256 cipher(*key);
    data = cipher.encrypt(data);
  }
  std::string out;
  out.reserve(data.size() + 128);
  append_object_head(out, number);
  out += "<< /Type /ObjStm /N ";
  append_number(out, static_cast<long long>(count));
  out += " /First ";
  append_number(out, static_cast<long long>(offsets.size()));
  out += " /Filter /FlateDecode /Length ";
  append_number(out, static_cast<long long>(data.size()));
  out += " >>\nstream\n";
  out += data;
  out += STREAM_TAIL;
  return out;
}

struct XrefEntry {
  uint8_t type = 0;
  uint64_t field2 = 0;
  uint32_t field3 = 0;
};

int bytes_for(uint64_t value) {
  int bytes = 1;
  while (value >>= 8) ++bytes;
  return bytes;
}

// The cross-reference stream's rows, each with the "up" predictor's tag byte in front.
std::string xref_rows(const std::vector<XrefEntry>& entries, int width2) {
  const size_t columns = static_cast<size_t>(width2) + 3;
  std::string rows;
  rows.reserve(entries.size() * (columns + 1));
  std::vector<unsigned char> previous(columns, 0), row(columns);
  for (const XrefEntry& entry : entries) {
    row[0] = entry.type;
    for (int b = 0; b < width2; ++b)
      row[1 + b] = static_cast<unsigned char>(entry.field2 >> (8 * (width2 - 1 - b)));
    row[columns - 2] = static_cast<unsigned char>(entry.field3 >> 8);
    row[columns - 1] = static_cast<unsigned char>(entry.field3);
    rows += '\x02';
    for (size_t c = 0; c < columns; ++c)
      rows += static_cast<char>(static_cast<unsigned char>(row[c] - previous[c]));
    previous = row;
  }
  return rows;
}

struct Encryption {
  std::string key;
  std::string dictionary;
};

Encryption prepare_encryption(const Aes256Protection& protection, const std::string& id) {
  Encryption encryption;
  std::string O, U, OE, UE, Perms;
  QPDF::compute_encryption_parameters_V5(protection.user_password.c_str(), protection.owner_password.c_str(),
                                         5, 6, 32, protection.permissions, /*encrypt_metadata=*/true, id,
                                         encryption.key, O, U, OE, UE, Perms);
  std::string& d = encryption.dictionary;
  d = "<< /CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV3 /Length 32 >> >>";
  d += " /Filter /Standard /Length 256 /O ";
  append_hex(d, O);
  d += " /OE ";
  append_hex(d, OE);
  d += " /P ";
  append_number(d, protection.permissions);
  d += " /Perms ";
  append_hex(d, Perms);
  d += " /R 6 /StmF /StdCF /StrF /StdCF /U ";
  append_hex(d, U);
  d += " /UE ";
  append_hex(d, UE);
  d += " /V 5 >>";
  return encryption;
}

// What `meanwhile` gives, with `encryption` derived for `protection` (when there is one) on
// another thread at the same time: revision 6 hashes the passwords over and over, slow by
// design, and needs nothing of the document.
template <typename Work>
auto with_encryption_derived(const std::optional<Aes256Protection>& protection, const std::string& id,
                             std::optional<Encryption>& encryption, const Work& meanwhile) {
  if (!protection) return meanwhile();
  std::exception_ptr failure;
  std::optional<decltype(meanwhile())> result;
  {
    platform::StackThread deriving([&] {
      try {
        encryption = prepare_encryption(*protection, id);
      } catch (...) {
        failure = std::current_exception();
      }
    });
    result.emplace(meanwhile());
  }  // joined
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// "M.m" as numbers; 1.3 for what is not a version.
PdfVersion parse_version(const std::string& given) {
  PdfVersion version{1, 3};
  const size_t dot = given.find('.');
  int major = 0, minor = 0;
  if (dot == std::string::npos || dot == 0) return version;
  const auto [major_end, major_error] = std::from_chars(given.data(), given.data() + dot, major);
  const auto [minor_end, minor_error] =
      std::from_chars(given.data() + dot + 1, given.data() + given.size(), minor);
  if (major_error != std::errc() || minor_error != std::errc() || major_end != given.data() + dot ||
      minor_end != given.data() + given.size() || major < 1 || major > 9 || minor < 0 || minor > 9)
    return version;
  return {major, minor};
}

// The header's version: the document's own, at least 1.5 for object streams and 1.7 for
// AES-256, which then also needs Adobe's extension level 8 named in the catalog.
PdfVersion output_version(QPDF& pdf, bool encrypted) {
  return std::max(declared_version(pdf), PdfVersion{1, encrypted ? 7 : 5});
}

QPDFObjectHandle catalog_with_extension(QPDFObjectHandle root) {
  QPDFObjectHandle catalog = root.shallowCopy();
  QPDFObjectHandle extensions = root.getKey("/Extensions");
  extensions = extensions.isDictionary() ? extensions.shallowCopy() : QPDFObjectHandle::newDictionary();
  extensions.replaceKey("/ADBE", QPDFObjectHandle::parse("<< /BaseVersion /1.7 /ExtensionLevel 8 >>"));
  catalog.replaceKey("/Extensions", extensions);
  return catalog;
}

// A run of consecutive objects of the file, complete, and where each begins in it.
struct Piece {
  std::string bytes;
  std::vector<size_t> offsets;
};

// The data of streams[first, first + count), as stored, one after another, and where each
// ends. Streams are read by one thread at a time, whichever writes them: the streams of one
// source are read through that source's one file position. A piece's streams are read in
// one turn, since a turn for each stream would keep the helpers waiting on one another.
struct StreamData {
  std::string bytes;
  std::vector<size_t> ends;
};
StreamData read_stream_data(const Numbering& numbering, size_t first, size_t count, std::mutex& reading) {
  StreamData data;
  StreamDataSink sink(data.bytes);
  const std::lock_guard<std::mutex> lock(reading);
  for (size_t i = first; i < first + count; ++i) {
    QPDFObjectHandle stream = numbering.streams[i];
    bool filtered = false;
    if (!stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_none, false, false))
      throw std::runtime_error("the data of a stream could not be read");
    data.ends.push_back(data.bytes.size());
  }
  return data;
}

// One stream as an indirect object: its data as stored, encrypted when there is a cipher.
// The encrypted length is known from the plain one, so the data is encrypted straight
// behind its dictionary.
void add_stream(const QPDFObjectHandle& stream, int number, const Serializer& serializer, Aes256* cipher,
                std::string_view data, std::string& out) {
  const size_t stored = cipher ? Aes256::encrypted_size(data.size()) : data.size();
  append_object_head(out, number);
  serializer.dictionary(QPDFObjectHandle(stream).getDict(), out, true, stored);
  out += "\nstream\n";
  const size_t at = out.size();
  if (cipher) {
    cipher->start(out);
    cipher->add(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
    cipher->finish(out);
  } else {
    out += data;
  }
  if (out.size() - at != stored) throw std::logic_error("a stream's encrypted length was miscounted");
  out += STREAM_TAIL;
}

// The streams streams[first, first + count), numbered from first + 1, with a cipher of the
// piece's own when the file is encrypted.
Piece make_stream_piece(const Numbering& numbering, size_t first, size_t count, const std::string* key,
                        std::mutex& reading) {
  const StreamData data = read_stream_data(numbering, first, count, reading);
  std::unique_ptr<Aes256> cipher = key ? std::make_unique<Aes256>(*key) : nullptr;
  const Serializer serializer(numbering, cipher.get());
  Piece piece;
  piece.bytes.reserve(data.bytes.size() + count * (cipher ? 256 : 224));
  size_t begin = 0;
  for (size_t k = 0; k < count; ++k) {
    piece.offsets.push_back(piece.bytes.size());
    const std::string_view stream_data(data.bytes.data() + begin, data.ends[k] - begin);
    add_stream(numbering.streams[first + k], static_cast<int>(first + k + 1), serializer, cipher.get(),
               stream_data, piece.bytes);
    begin = data.ends[k];
  }
  return piece;
}

// The pieces of the file, made on helper threads and taken by the writer in order. A helper
// starts one of the first `windowed` pieces only when it is fewer than WINDOW pieces ahead
// of the writer, so the pieces held at once stay few however long the report; the others
// (the object streams, a small part of any file) are made whenever a helper is free.
class PieceQueue {
 public:
  static constexpr size_t WINDOW = 32;
  PieceQueue(size_t count, size_t windowed) : slots_(count), windowed_(windowed) {}

  // On a helper: piece i made by `make`, once there is room for it; never after stop().
  // What `make` throws goes to the writer.
  void make(size_t i, const std::function<Piece()>& make) noexcept {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopped_ || i >= windowed_ || i < taken_ + WINDOW; });
      if (stopped_) return;
    }
    Piece piece;
    std::exception_ptr error;
    try {
      piece = make();
    } catch (...) {
      error = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    slots_[i].piece = std::move(piece);
    slots_[i].error = error;
    slots_[i].ready = true;
    changed_.notify_all();
  }

  // On the writer: piece i, once made; rethrows what making it threw.
  Piece take(size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return slots_[i].ready; });
    if (slots_[i].error) std::rethrow_exception(slots_[i].error);
    taken_ = i + 1;
    changed_.notify_all();
    return std::move(slots_[i].piece);
  }

  // No more pieces are made: those not made yet fail with `error` (when no helper is left
  // to make them).
  void abandon(const std::exception_ptr& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (Slot& slot : slots_) {
      if (!slot.ready) slot.error = error, slot.ready = true;
    }
    changed_.notify_all();
  }

  // The writer takes no more: pieces not begun are never made.
  void stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  struct Slot {
    Piece piece;
    bool ready = false;
    std::exception_ptr error;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;  // guarded by mutex_
  const size_t windowed_;
  size_t taken_ = 0;      // guarded by mutex_
  bool stopped_ = false;  // guarded by mutex_
};

// What the trailer names; 0 for what the file does not have.
struct TrailerRefs {
  int root = 0;
  int info = 0;
  int encryption = 0;
};

void append_reference(std::string& out, const char* key, int number) {
  out += key;
  append_number(out, number);
  out += " 0 R";
}

// The cross-reference stream, which lists itself and is never encrypted, as the last
// object (xref's last entry), then the end of the file.
void write_cross_reference_stream(std::vector<XrefEntry>& xref, const TrailerRefs& refs,
                                  const std::string& id, Output& out) {
  const int number = static_cast<int>(xref.size()) - 1;
  const uint64_t offset = out.offset();
  xref.back() = {1, offset, 0};
  const int width2 = bytes_for(std::max<uint64_t>(offset, static_cast<uint64_t>(number)));
  const std::string rows = deflate(xref_rows(xref, width2));
  std::string head;
  append_object_head(head, number);
  head += "<< /DecodeParms << /Columns ";
  append_number(head, 1 + width2 + 2);
  head += " /Predictor 12 >>";
  if (refs.encryption) append_reference(head, " /Encrypt ", refs.encryption);
  head += " /Filter /FlateDecode /ID [ ";
  append_hex(head, id);
  head += ' ';
  append_hex(head, id);
  head += " ]";
  if (refs.info) append_reference(head, " /Info ", refs.info);
  head += " /Length ";
  append_number(head, static_cast<long long>(rows.size()));
  append_reference(head, " /Root ", refs.root);
  head += " /Size ";
  append_number(head, number + 1);
  head += " /Type /XRef /W [ 1 ";
  append_number(head, width2);
  head += " 2 ] >>\nstream\n";
  out.add(head);
  out.add(rows);
  out.add(STREAM_TAIL, std::strlen(STREAM_TAIL));
  head = "startxref\n";
  append_number(head, static_cast<long long>(offset));
  head += "\n%%EOF\n";
  out.add(head);
}

// The order in which the helpers take up the pieces: the streams' in order, with the object
// streams' spread evenly among them. Stream data is read by one helper at a time, so the
// others fill the time with object streams rather than queue for their turn, and none is
// left over for the end.
std::vector<size_t> making_order(size_t stream_pieces, size_t object_streams) {
  std::vector<size_t> order;
  order.reserve(stream_pieces + object_streams);
  size_t s = 0, o = 0;
  while (s < stream_pieces || o < object_streams) {
    const bool object_due = o * (stream_pieces + object_streams) <= (s + o) * object_streams;
    if (o < object_streams && (s == stream_pieces || object_due)) {
      order.push_back(stream_pieces + o++);
    } else {
      order.push_back(s++);
    }
  }
  return order;
}

// The catalog as the file holds it, when that differs from the document's.
struct WrittenRoot {
  QPDFObjGen og;
  QPDFObjectHandle as_written;
};

// Every object of `numbering`: the streams (STREAMS_PER_PIECE to a piece), then the object
// streams, made on helper threads, most of them at once, and written here in order with
// their places in `xref`. Making a piece only reads the document, which nothing changes
// meanwhile; only the reading of stream data takes turns.
void write_objects(const Numbering& numbering, const std::string* key, const WrittenRoot& root,
                   std::vector<XrefEntry>& xref, Output& out) {
  constexpr size_t STREAMS_PER_PIECE = 16;
  const size_t stream_count = numbering.streams.size();
  const size_t other_count = numbering.others.size();
  const size_t stream_pieces = (stream_count + STREAMS_PER_PIECE - 1) / STREAMS_PER_PIECE;
  const size_t object_streams = (other_count + OBJECTS_PER_STREAM - 1) / OBJECTS_PER_STREAM;
  const size_t first_object_stream = stream_count + other_count + 1;
  std::mutex reading;
  auto make = [&](size_t p) {
    if (p < stream_pieces) {
      const size_t first = p * STREAMS_PER_PIECE;
      return make_stream_piece(numbering, first, std::min(STREAMS_PER_PIECE, stream_count - first), key,
                               reading);
    }
    const size_t first = (p - stream_pieces) * OBJECTS_PER_STREAM;
    const int number = static_cast<int>(first_object_stream + p - stream_pieces);
    return Piece{make_object_stream(numbering, first, std::min(OBJECTS_PER_STREAM, other_count - first),
                                    number, root.og, root.as_written, key),
                 {0}};
  };
  const std::vector<size_t> order = making_order(stream_pieces, object_streams);
  PieceQueue queue(stream_pieces + object_streams, stream_pieces);
  const unsigned helpers = std::clamp(std::max(1u, std::thread::hardware_concurrency()) - 1, 1u, 7u);
  platform::StackThread maker([&] {
    try {
      run_in_parallel(
          stream_pieces + object_streams,
          [&](size_t j) { queue.make(order[j], [&] { return make(order[j]); }); }, helpers);
    } catch (...) {
      queue.abandon(std::current_exception());
    }
  });
  // Declared after the helpers, so that a failure here stops them before they are joined.
  struct StopOnExit {
    PieceQueue& queue;
    ~StopOnExit() { queue.stop(); }
  } stop_on_exit{queue};

  for (size_t p = 0; p < stream_pieces + object_streams; ++p) {
    const Piece piece = queue.take(p);
    const size_t first_entry =
        p < stream_pieces ? p * STREAMS_PER_PIECE + 1 : first_object_stream + p - stream_pieces;
    for (size_t k = 0; k < piece.offsets.size(); ++k)
      xref[first_entry + k] = {1, out.offset() + piece.offsets[k], 0};
    out.add(piece.bytes);
  }
  for (size_t i = 0; i < other_count; ++i) {
    xref[stream_count + 1 + i] = {2, first_object_stream + i / OBJECTS_PER_STREAM,
                                  static_cast<uint32_t>(i % OBJECTS_PER_STREAM)};
  }
}

}  // namespace

PdfVersion declared_version(QPDF& pdf) {
  PdfVersion version = parse_version(pdf.getPDFVersion());
  QPDFObjectHandle catalog = pdf.getTrailer().getKey("/Root");
  if (catalog.isDictionary()) {
    QPDFObjectHandle named = catalog.getKey("/Version");
    if (named.isName()) version = std::max(version, parse_version(named.getName().substr(1)));
  }
  return version;
}

int revision6_permissions(bool allow_extract, bool allow_assemble, bool allow_annotate_and_form,
                          bool allow_form_filling, bool allow_modify_other, bool allow_print) {
  uint32_t cleared = (1u << 0) | (1u << 1);  // bits 1 and 2
  auto clear = [&](int bit) { cleared |= 1u << (bit - 1); };
  if (!allow_print) clear(3), clear(12);
  if (!allow_modify_other) clear(4);
  if (!allow_extract) clear(5);
  if (!allow_annotate_and_form) clear(6);
  if (!allow_form_filling) clear(9);
  if (!allow_assemble) clear(11);
  return static_cast<int>(~cleared);
}

void write_pdf(QPDF& pdf, const std::optional<Aes256Protection>& protection, const PdfSink& sink) {
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle root = trailer.getKey("/Root");
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (!root.isIndirect() || !root.isDictionary()) throw std::runtime_error("the document has no catalog");
  std::vector<QPDFObjectHandle> roots{root};
  const bool has_info = info.isIndirect() && info.isDictionary();
  if (has_info) roots.push_back(info);
  const std::string id = platform::random_bytes(16);
  std::optional<Encryption> encryption;
  const Numbering numbering =
      with_encryption_derived(protection, id, encryption, [&] { return number_objects(pdf, roots); });
  const std::string* key = encryption ? &encryption->key : nullptr;
  const auto [major, minor] = output_version(pdf, encryption.has_value());
  const QPDFObjectHandle root_as_written =
      encryption && major == 1 && minor == 7 ? catalog_with_extension(root) : root;

  const size_t stream_count = numbering.streams.size();
  const size_t other_count = numbering.others.size();
  const size_t object_streams = (other_count + OBJECTS_PER_STREAM - 1) / OBJECTS_PER_STREAM;
  const int first_object_stream = static_cast<int>(stream_count + other_count + 1);
  const int encryption_number = first_object_stream + static_cast<int>(object_streams);
  const int xref_number = encryption ? encryption_number + 1 : encryption_number;
  std::vector<XrefEntry> xref(static_cast<size_t>(xref_number) + 1);
  xref[0] = {0, 0, 65535};

  Output out(sink);
  std::string head = "%PDF-" + std::to_string(major) + "." + std::to_string(minor) + "\n%\xbf\xf7\xa2\xfe\n";
  out.add(head);
  write_objects(numbering, key, {root.getObjGen(), root_as_written}, xref, out);
  if (encryption) {
    xref[static_cast<size_t>(encryption_number)] = {1, out.offset(), 0};
    head.clear();
    append_object_head(head, encryption_number);
    head += encryption->dictionary;
    head += OBJECT_TAIL;
    out.add(head);
  }
  const TrailerRefs refs{numbering.number_of(root), has_info ? numbering.number_of(info) : 0,
                         encryption ? encryption_number : 0};
  write_cross_reference_stream(xref, refs, id, out);
  out.flush();
}

}  // namespace quillmark::assembly
