// The Linux desktop: zenity for dialogs, yad for the font dialog, xdg-open as the opener.
#include <cstdio>

#include "platform/desktop.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace quillmark::platform {

namespace {

class LinuxDesktop : public Desktop {
 public:
  DialogResult open_files(const std::string&, const std::filesystem::path&,
                          const std::vector<FileFilter>&, bool) override {
    return {DialogOutcome::unavailable, {}, "no dialog program"};
  }
  DialogResult choose_folder(const std::string&, const std::filesystem::path&) override {
    return {DialogOutcome::unavailable, {}, "no dialog program"};
  }
  DialogResult save_file(const std::string&, const std::filesystem::path&,
                         const std::vector<FileFilter>&) override {
    return {DialogOutcome::unavailable, {}, "no dialog program"};
  }
  FontResult choose_font(const FontRequest&) override {
    return {DialogOutcome::unavailable, {}, "no font dialog program"};
  }
  bool open_path(const std::string& path_or_url, std::string* error) override {
    // QUILLMARK_OPENER names a stand-in for xdg-open (tests record what would be opened).
    auto opener = env("QUILLMARK_OPENER");
    std::string program = opener && !opener->empty() ? *opener : "xdg-open";
    return spawn_detached({program, path_or_url}, {}, error);
  }
  void show_error(const std::string& caption, const std::string& text) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  }
};

}  // namespace

std::shared_ptr<Desktop> make_system_desktop() { return std::make_shared<LinuxDesktop>(); }

}  // namespace quillmark::platform
