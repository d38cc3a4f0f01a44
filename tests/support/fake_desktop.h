// A scriptable desktop for tests that must not show a real dialog: every file dialog gives
// the scripted answer, the font dialog its own, the opener succeeds or fails as told, and
// every call is recorded. Give it to a service through its TestEnv. Thread-safe.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace quillmark::testing {

class FakeDesktop : public platform::Desktop {
 public:
  enum class DialogKind { open_files, choose_folder, save_file };
  struct Call {
    DialogKind kind = DialogKind::open_files;
    std::string title;
    std::filesystem::path initial_dir;  // the initial path of a save dialog
    std::vector<platform::FileFilter> filters;
    bool multiple = false;
  };
  struct ShownError {
    std::string caption;
    std::string text;
  };

  // What every later file dialog answers (unavailable until scripted).
  void answer(platform::DialogResult result);
  // What every later font dialog answers (unavailable until scripted).
  void answer_font(platform::FontResult result);
  // Makes every later open_path fail with `reason`.
  void fail_opening(std::string reason);

  std::vector<Call> calls() const;
  std::vector<platform::FontRequest> fonts_asked() const;
  std::vector<std::string> opened() const;  // every path or address asked to open
  std::vector<ShownError> errors_shown() const;

  platform::DialogResult open_files(const std::string& title, const std::filesystem::path& initial_dir,
                                    const std::vector<platform::FileFilter>& filters, bool multiple) override;
  platform::DialogResult choose_folder(const std::string& title,
                                       const std::filesystem::path& initial_dir) override;
  platform::DialogResult save_file(const std::string& title, const std::filesystem::path& initial_path,
                                   const std::vector<platform::FileFilter>& filters) override;
  platform::FontResult choose_font(const platform::FontRequest& initial) override;
  void open_path(const std::string& path_or_url) override;
  void show_error(const std::string& caption, const std::string& text) override;

 private:
  platform::DialogResult record(Call call);

  mutable std::mutex mutex_;
  platform::DialogResult dialog_answer_;  // guarded by mutex_, and the members below
  platform::FontResult font_answer_;
  std::optional<std::string> open_failure_;
  std::vector<Call> calls_;
  std::vector<platform::FontRequest> fonts_asked_;
  std::vector<std::string> opened_;
  std::vector<ShownError> errors_shown_;
};

}  // namespace quillmark::testing
