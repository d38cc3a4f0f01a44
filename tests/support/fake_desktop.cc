/*
 * Replaces the desktop's dialogs and its opener with scripted results. The three file dialogs go
 * through record(), which stores the call and returns the one file answer they share; the font
 * dialog, the opener and the error box each keep a list of their own. A script stays in force
 * until it is replaced, so one answer serves many calls. The getters return copies taken under the
 * mutex, so a test can read them while another thread still calls in.
 */
#include "tests/support/fake_desktop.h"

#include <stdexcept>

namespace quillmark::testing {

void FakeDesktop::answer(platform::DialogResult result) {
  std::lock_guard<std::mutex> lock(mutex_);
  dialog_answer_ = std::move(result);
}

void FakeDesktop::answer_font(platform::FontResult result) {
  std::lock_guard<std::mutex> lock(mutex_);
  font_answer_ = std::move(result);
}

void FakeDesktop::fail_opening(std::string reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_failure_ = std::move(reason);
}

std::vector<FakeDesktop::Call> FakeDesktop::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<platform::FontRequest> FakeDesktop::fonts_asked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fonts_asked_;
}

std::vector<std::string> FakeDesktop::opened() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

std::vector<FakeDesktop::ShownError> FakeDesktop::errors_shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_shown_;
}

// Storing the call and reading the answer happen under one lock, so a concurrent answer() falls
// wholly before or after it. The answer is copied, not moved, which leaves it in place for the
// next dialog.
platform::DialogResult FakeDesktop::record(Call call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
  return dialog_answer_;
}

platform::DialogResult FakeDesktop::open_files(const std::string& title,
                                               const std::filesystem::path& initial_dir,
                                               const std::vector<platform::FileFilter>& filters,
                                               bool multiple) {
  return record({DialogKind::open_files, title, initial_dir, filters, multiple});
}

// Has no script of its own: a file answer whose outcome is unavailable gives its error here, any
// other outcome gives nullopt. The font answer plays no part.
std::optional<std::string> FakeDesktop::dialogs_unavailable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (dialog_answer_.outcome != platform::DialogOutcome::unavailable) return std::nullopt;
  return dialog_answer_.error;
}

platform::DialogResult FakeDesktop::choose_folder(const std::string& title,
                                                  const std::filesystem::path& initial_dir) {
  return record({DialogKind::choose_folder, title, initial_dir, {}, false});
}

platform::DialogResult FakeDesktop::save_file(const std::string& title,
                                              const std::filesystem::path& initial_path,
                                              const std::vector<platform::FileFilter>& filters) {
  return record({DialogKind::save_file, title, initial_path, filters, false});
}

platform::FontResult FakeDesktop::choose_font(const platform::FontRequest& initial) {
  std::lock_guard<std::mutex> lock(mutex_);
  fonts_asked_.push_back(initial);
  return font_answer_;
}

void FakeDesktop::open_path(const std::string& path_or_url) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the throw, so opened() also lists the attempts that failed.
  opened_.push_back(path_or_url);
  if (open_failure_) throw std::runtime_error(*open_failure_);
}

void FakeDesktop::show_error(const std::string& caption, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_shown_.push_back({caption, text});
}

}  // namespace quillmark::testing
