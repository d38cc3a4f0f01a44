// A platform test's program as the layering check links it: the platform and the test aids
// of every layer, nothing above.
#include <cstdio>

#include "platform/text.h"
#include "tests/support/temp_files.h"

int main() {
  const quillmark::testing::TempDir dir;
  std::puts(quillmark::platform::trim(dir.path().string()).c_str());
  return 0;
}
