// office_documents FOLDER: writes Minutes.docx (two pages) and Budget.xlsx (one sheet) into
// FOLDER, the documents scripts/check-package.sh converts with the installed program.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "tests/support/office_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: office_documents FOLDER\n");
    return 2;
  }
  using namespace quillmark::testing;
  try {
    const std::filesystem::path folder = argv[1];
    write_bytes(folder / "Minutes.docx", make_docx({"Minutes of the board", "Second page of the minutes"}));
    write_bytes(folder / "Budget.xlsx", make_xlsx({{"Budget", "Budget for the year"}}));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "office_documents: %s\n", e.what());
    return 1;
  }
  return 0;
}
