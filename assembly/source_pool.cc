#include "assembly/source_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "platform/stack_thread.h"

namespace quillmark::assembly {

namespace {

// Reads (resolves) every object reachable from the document's pages, as copying the pages
// will, without following a page to its parent in the page tree.
void read_page_objects(QPDF& pdf) {
  std::unordered_set<unsigned long long> seen;
  std::vector<QPDFObjectHandle> pending(pdf.getAllPages().begin(), pdf.getAllPages().end());
  while (!pending.empty()) {
    QPDFObjectHandle object = pending.back();
    pending.pop_back();
    if (object.isIndirect()) {
      const QPDFObjGen og = object.getObjGen();
      const unsigned long long key =
          (static_cast<unsigned long long>(og.getObj()) << 16) ^ static_cast<unsigned long long>(og.getGen());
      if (!seen.insert(key).second) continue;
    }
    if (object.isArray()) {
      for (QPDFObjectHandle item : object.aitems()) {
        if (item.isIndirect() || item.isArray() || item.isDictionary()) pending.push_back(item);
      }
    } else if (object.isDictionary() || object.isStream()) {
      QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
      for (auto [key, value] : dict.ditems()) {
        if (key == "/Parent" || key == "/P") continue;
        if (value.isIndirect() || value.isArray() || value.isDictionary()) pending.push_back(value);
      }
    }
  }
}

}  // namespace

void run_in_parallel(size_t count, const std::function<void(size_t)>& job, unsigned max_threads) {
  if (count == 0) return;
  const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>({count, machine, std::max(1u, max_threads)});
  std::vector<std::exception_ptr> errors(count);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) {
      try {
        job(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  // Each reads a document recursively: the threads get the stack the PDF checks count on.
  std::vector<std::unique_ptr<platform::StackThread>> pool;
  pool.reserve(threads - 1);
  try {
    for (size_t t = 1; t < threads; ++t) pool.push_back(std::make_unique<platform::StackThread>(work));
  } catch (const std::runtime_error&) {
    // No more threads to be had: the ones started and this one do the work.
  }
  work();
  for (auto& thread : pool) thread->join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

void prepare_source(QPDF& pdf) {
  // Every page then holds its own media box, resources and rotation, so a copy needs
  // nothing from the source's page tree.
  pdf.pushInheritedAttributesToPage();
  read_page_objects(pdf);
}

namespace {

// Drops what the object holds. Its direct values go with it (all but those another object
// holds too, which go with the last of them); the object itself stays, empty, for the
// document to destroy.
void empty_object(QPDFObjectHandle object) {
  if (object.isStream()) object = object.getDict();
  if (object.isDictionary()) {
    for (const std::string& key : object.getKeys()) object.removeKey(key);
  } else if (object.isArray()) {
    object.setArrayFromVector({});
  }
}

}  // namespace

void release_document(std::unique_ptr<QPDF> pdf) {
  if (!pdf) return;
  std::vector<QPDFObjectHandle> objects = pdf->getAllObjects();
  constexpr size_t OBJECTS_PER_JOB = 512;
  run_in_parallel((objects.size() + OBJECTS_PER_JOB - 1) / OBJECTS_PER_JOB, [&](size_t job) {
    const size_t end = std::min(objects.size(), (job + 1) * OBJECTS_PER_JOB);
    for (size_t i = job * OBJECTS_PER_JOB; i < end; ++i) {
      empty_object(objects[i]);
      objects[i] = QPDFObjectHandle();
    }
  });
  pdf.reset();
}

void release_sources(std::vector<std::shared_ptr<QPDF>> sources) {
  run_in_parallel(sources.size(), [&](size_t i) { sources[i].reset(); });
}

}  // namespace quillmark::assembly
