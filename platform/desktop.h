// The desktop facilities the service needs: native dialogs shown in front of the browser,
// opening a file or address in its default application, and a message box.
//
// The program reaches them through its Env (platform/env.h), so tests give it a fake and
// process-level tests point the real one at recording programs.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmark::platform {

struct FileFilter {
  std::string label;     // "PDF Files"
  std::string patterns;  // "*.pdf *.docx", patterns separated by single blanks
};

enum class DialogOutcome {
  chosen,       // the user chose something: see paths
  cancelled,    // the user closed the dialog without choosing
  unavailable,  // no dialog can be shown here (no display, no dialog program)
  failed,       // the dialog program failed or timed out: see error
};

struct DialogResult {
  DialogOutcome outcome = DialogOutcome::unavailable;
  std::vector<std::string> paths;  // full paths, in the order chosen
  std::string error;
};

struct FontRequest {
  std::string family;
  int size = 10;
  bool bold = false;
  bool italic = false;
};

struct FontResult {
  DialogOutcome outcome = DialogOutcome::unavailable;
  FontRequest font;
  std::string error;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Open dialog; `multiple` allows choosing several files. `initial_dir` may be empty.
  virtual DialogResult open_files(const std::string& title, const std::filesystem::path& initial_dir,
                                  const std::vector<FileFilter>& filters, bool multiple) = 0;
  virtual DialogResult choose_folder(const std::string& title, const std::filesystem::path& initial_dir) = 0;
  // Save dialog that asks before replacing a file.
  virtual DialogResult save_file(const std::string& title, const std::filesystem::path& initial_path,
                                 const std::vector<FileFilter>& filters) = 0;
  virtual FontResult choose_font(const FontRequest& initial) = 0;

  // Why no dialog can be shown at all (no display), asked before a route announces one;
  // nothing when a dialog may be tried. A dialog may still turn out unavailable.
  virtual std::optional<std::string> dialogs_unavailable() const { return std::nullopt; }

  // Opens a file or an address in its default application without waiting for it. Throws
  // std::runtime_error with the reason when the opener cannot be started.
  virtual void open_path(const std::string& path_or_url) = 0;

  // A blocking error message for the user; also written to standard error.
  virtual void show_error(const std::string& caption, const std::string& text) = 0;
};

// The desktop of this platform, built from the real programs.
std::shared_ptr<Desktop> make_system_desktop();

}  // namespace quillmark::platform
