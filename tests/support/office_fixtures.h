// Word and Excel files made by the tests themselves: the zip packages are written part by
// part, so a test knows exactly what a file holds (stored formula values that differ from
// what the formula computes, hidden sheets, defined names, a calculation chain).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmark::testing {

// A zip archive of the given (name, content) entries, in order, deflated.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

// A .docx whose pages hold the given texts, one paragraph each, with page breaks between.
std::string make_docx(const std::vector<std::string>& page_texts);

struct SheetSpec {
  std::string name;
  std::string text;  // an inline string in A1
  bool hidden = false;
  // A formula in B1 and its stored value: a trimmed copy must show the stored value.
  std::string formula;  // "" for none
  std::string stored_value;
};

// A .xlsx of the given sheets with a defined name local to each sheet, a global name
// pointing at the last sheet, and a calculation chain when any sheet has a formula.
std::string make_xlsx(const std::vector<SheetSpec>& sheets);

// A .xlsx of one sheet "Grid" of `columns` by `rows` cells, each saying where it is as
// "R{row}C{column}" (R1C1 is A1), without a print area: how a wide table prints.
std::string make_grid_xlsx(int columns, int rows);

// A 4 × 4 PNG of one colour.
std::string tiny_png();

// A .docx of one paragraph `text` and one picture per entry of `pictures`: an address (its
// relationship external, as a linked picture's is) or, when the entry is empty, the PNG
// `embedded` stored in the package.
std::string make_docx_with_pictures(const std::string& text, const std::vector<std::string>& pictures,
                                    const std::string& embedded = "");

// A minimal OpenDocument text holding one paragraph.
std::string make_odt(const std::string& text);

// An OpenDocument text whose content is encrypted (as a password-protected file is): Office
// asks for a password it does not get.
std::string make_password_odt();

// The names of a zip's entries, and one entry's content (nothing when absent).
std::vector<std::string> zip_entry_names(const std::string& zip);
std::optional<std::string> zip_entry(const std::string& zip, const std::string& name);

// Reads a whole file; throws on failure.
std::string read_bytes(const std::filesystem::path& path);

// The processes whose command line mentions `marker` (an Office instance carries its
// folder in it), so a test can kill them or show that none is left.
std::vector<int> processes_mentioning(const std::string& marker);

// A file of /proc as text; empty when the process is gone.
std::string read_proc_file(const std::filesystem::path& path);

// Writes bytes to a file (creating its folder); throws on failure.
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace quillmark::testing
