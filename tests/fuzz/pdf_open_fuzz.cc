// Checking, opening and counting a PDF on any bytes, as an upload does (on a large-stack
// thread, as the service does): the bytes either open or throw; nothing else (a crash, a
// hang, unbounded memory) is acceptable.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "assembly/pdf_inspect.h"
#include "platform/stack_thread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  try {
    quillmark::platform::run_with_stack([&] {
      quillmark::assembly::check_document(bytes, "fuzz.pdf");
      quillmark::assembly::count_pages(bytes, "fuzz.pdf");
      quillmark::assembly::inspect_pdf(bytes, "fuzz.pdf");
    });
  } catch (const std::exception& failure) {
    quillmark::assembly::pdf_failure_detail(failure);
  }
  return 0;
}
