// The same program reaching into the service: it compiles (every header is on the include
// path) but must not link with a platform test's libraries.
#include <cstdio>

#include "platform/text.h"
#include "service/requests/report_choices.h"
#include "tests/support/temp_files.h"

int main() {
  const quillmark::testing::TempDir dir;
  std::puts(quillmark::platform::trim(dir.path().string()).c_str());
  return quillmark::service::read_report_choices(quillmark::testing::json::object()).no_index ? 1 : 0;
}
