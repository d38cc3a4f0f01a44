// The Linux desktop: zenity for dialogs, yad for the font dialog, xdg-open as the opener.
#include "platform/desktop_linux.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace quillmark::platform {

namespace {

namespace fs = std::filesystem;

// Separates the chosen files of a multiple selection. A newline is the one character that
// practically never occurs in a document's name, unlike zenity's default "|".
constexpr const char* PATH_SEPARATOR = "\n";
// Separates family, style and size in yad's font answer; family names never contain it.
constexpr const char* FONT_SEPARATOR = "|";

bool has_display() {
  auto display = env("DISPLAY");
  auto wayland = env("WAYLAND_DISPLAY");
  return (display && !display->empty()) || (wayland && !wayland->empty());
}

std::string program(const char* variable, const char* fallback) {
  auto chosen = env(variable);
  return chosen && !chosen->empty() ? *chosen : std::string(fallback);
}

std::string strip_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + separator.size();
  }
  return parts;
}

// A filter pattern as the GTK dialog matches it. Windows matches patterns without regard
// to case and reads "*.*" as every file; GTK does neither, so "Minutes.PDF" would be
// hidden by "*.pdf" and a file without an extension by "*.*".
std::string gtk_pattern(const std::string& pattern) {
  if (pattern == "*.*") return "*";
  std::string out;
  for (char c : pattern) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

void add_filters(std::vector<std::string>& argv, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    std::string patterns;
    for (const auto& p : split(f.patterns, " ")) {
      if (p.empty()) continue;
      if (!patterns.empty()) patterns += ' ';
      patterns += gtk_pattern(p);
    }
    argv.push_back("--file-filter=" + f.label + " | " + patterns);
  }
}

// "scheme://…", as the browser's address or a help page's.
bool is_address(const std::string& text) {
  size_t colon = text.find("://");
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

bool is_existing_folder(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// A dialog program's answer, whatever the dialog: started, finished in time, and what it
// printed. `failure` is set when there is no answer to read.
struct DialogRun {
  ProcessResult process;
  std::optional<DialogOutcome> failure;
  std::string error;
};

class LinuxDesktop : public Desktop {
 public:
  explicit LinuxDesktop(LinuxDesktopOptions options) : options_(options) {}

  DialogResult open_files(const std::string& title, const fs::path& initial_dir,
                          const std::vector<FileFilter>& filters, bool multiple) override {
    std::vector<std::string> argv = {zenity(), "--file-selection", "--title=" + title};
    if (multiple) {
      argv.push_back("--multiple");
      argv.push_back(std::string("--separator=") + PATH_SEPARATOR);
    }
    // The trailing separator opens the dialog inside the folder.
    if (is_existing_folder(initial_dir)) argv.push_back("--filename=" + (initial_dir / "").string());
    add_filters(argv, filters);
    return path_dialog(argv, multiple);
  }

  DialogResult choose_folder(const std::string& title, const fs::path& initial_dir) override {
    std::vector<std::string> argv = {zenity(), "--file-selection", "--directory", "--title=" + title};
    // Without a trailing separator the folder is selected in its parent, so OK chooses it.
    if (is_existing_folder(initial_dir)) {
      fs::path folder = initial_dir.lexically_normal();
      if (!folder.has_filename()) folder = folder.parent_path();
      argv.push_back("--filename=" + folder.string());
    }
    return path_dialog(argv, false);
  }

  DialogResult save_file(const std::string& title, const fs::path& initial_path,
                         const std::vector<FileFilter>& filters) override {
    std::vector<std::string> argv = {zenity(), "--file-selection", "--save", "--confirm-overwrite",
                                     "--title=" + title};
    if (!initial_path.empty()) argv.push_back("--filename=" + initial_path.string());
    add_filters(argv, filters);
    return path_dialog(argv, false);
  }

  FontResult choose_font(const FontRequest& initial) override {
    std::vector<std::string> argv = {program("QUILLMARK_YAD", "yad"),
                                     "--font",
                                     "--title=Font",
                                     "--on-top",
                                     "--center",
                                     "--fontname=" + detail::pango_font_description(initial),
                                     "--separate-output",
                                     std::string("--separator=") + FONT_SEPARATOR};
    DialogRun run = run_dialog(argv);
    if (run.failure) return {*run.failure, {}, run.error};
    if (run.process.exit_code != 0) return {DialogOutcome::cancelled, {}, ""};
    std::string answer = strip_line_end(run.process.out);
    if (answer.empty()) return {DialogOutcome::cancelled, {}, ""};
    auto font = detail::parse_yad_font(answer);
    if (!font)
      return {DialogOutcome::failed, {}, "The font dialog gave an answer that cannot be read: " + answer};
    return {DialogOutcome::chosen, *font, ""};
  }

  void open_path(const std::string& path_or_url) override {
    // No display check here: the opener knows best what it can open where (a browser
    // over SSH, a text-mode viewer), and it reports nothing back to us anyway.
    // An address goes as it is. A file goes as an absolute path, so that a name starting
    // with "-" can never be read as an option by the opener.
    std::string target = path_or_url;
    if (!target.empty() && target[0] != '/' && !is_address(target)) {
      std::error_code ec;
      fs::path absolute = fs::absolute(target, ec);
      if (!ec) target = absolute.string();
    }
    spawn_detached({program("QUILLMARK_OPENER", "xdg-open"), target}, {});
  }

  std::optional<std::string> dialogs_unavailable() const override {
    if (has_display()) return std::nullopt;
    return "No graphical display is available to show the dialog.";
  }

  void show_error(const std::string& caption, const std::string& text) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    if (!has_display()) return;
    run_process({zenity(), "--error", "--no-markup", "--title=" + caption, "--text=" + text},
                options_.dialog_timeout);
  }

 private:
  static std::string zenity() { return program("QUILLMARK_ZENITY", "zenity"); }

  DialogRun run_dialog(const std::vector<std::string>& argv) const {
    DialogRun run;
    if (!has_display()) {
      run.failure = DialogOutcome::unavailable;
      run.error = "No graphical display is available to show the dialog.";
      return run;
    }
    run.process = run_process(argv, options_.dialog_timeout);
    const auto& p = run.process;
    if (!p.started) {
      run.failure = DialogOutcome::unavailable;
      run.error = "The dialog program could not be started (" + p.error + ").";
    } else if (p.timed_out) {
      run.failure = DialogOutcome::failed;
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.dialog_timeout);
      run.error =
          "The dialog did not answer within " + std::to_string(seconds.count()) + " seconds and was closed.";
    } else if (p.exit_code != 0 && p.err.find("cannot open display") != std::string::npos) {
      run.failure = DialogOutcome::unavailable;
      run.error = "The dialog cannot be shown on this display.";
    } else if (p.exit_code != 0 && p.exit_code != 1) {
      // 1 is zenity's and yad's answer for Cancel or a closed window.
      run.failure = DialogOutcome::failed;
      std::string detail = strip_line_end(p.err);
      run.error = "The dialog program failed (exit code " + std::to_string(p.exit_code) + ")" +
                  (detail.empty() ? "." : ": " + detail);
    }
    return run;
  }

  DialogResult path_dialog(const std::vector<std::string>& argv, bool multiple) const {
    DialogRun run = run_dialog(argv);
    if (run.failure) return {*run.failure, {}, run.error};
    DialogResult result{DialogOutcome::cancelled, {}, ""};
    if (run.process.exit_code != 0) return result;
    std::string answer = strip_line_end(run.process.out);
    if (answer.empty()) return result;
    for (auto& path : multiple ? split(answer, PATH_SEPARATOR) : std::vector<std::string>{answer}) {
      if (!path.empty()) result.paths.push_back(path);
    }
    if (!result.paths.empty()) result.outcome = DialogOutcome::chosen;
    return result;
  }

  LinuxDesktopOptions options_;
};

// Style words of a Pango font description, as they end one ("Bold", "Semi-Bold Italic").
bool is_pango_style_word(const std::string& word) {
  static const char* const WORDS[] = {
      "thin",           "ultralight",     "extralight", "light",         "semilight",    "demilight",
      "book",           "regular",        "normal",     "medium",        "semibold",     "demibold",
      "bold",           "ultrabold",      "extrabold",  "heavy",         "black",        "ultrablack",
      "extrablack",     "ultraheavy",     "roman",      "oblique",       "italic",       "smallcaps",
      "ultracondensed", "extracondensed", "condensed",  "semicondensed", "semiexpanded", "expanded",
      "extraexpanded",  "ultraexpanded"};
  std::string w = ascii_lower(word);
  w.erase(std::remove(w.begin(), w.end(), '-'), w.end());
  return std::find(std::begin(WORDS), std::end(WORDS), w) != std::end(WORDS);
}

std::optional<double> read_size(std::string text) {
  text = ascii_lower(text);
  if (text.size() > 2 && text.compare(text.size() - 2, 2, "px") == 0) text.resize(text.size() - 2);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

// yad separates a font's parts with commas as well as blanks.
std::string trim_text(const std::string& text) { return trim(text, " \t,"); }

}  // namespace

namespace detail {

std::optional<FontRequest> parse_yad_font(const std::string& output) {
  std::string text = strip_line_end(output);
  std::string family, style;
  std::optional<double> size;
  size_t last = text.rfind(FONT_SEPARATOR);
  size_t middle =
      last == std::string::npos || last == 0 ? std::string::npos : text.rfind(FONT_SEPARATOR, last - 1);
  if (middle != std::string::npos) {
    family = text.substr(0, middle);
    style = text.substr(middle + 1, last - middle - 1);
    size = read_size(trim_text(text.substr(last + 1)));
  } else {
    std::vector<std::string> words;
    for (const auto& w : split(text, " ")) {
      if (!w.empty()) words.push_back(w);
    }
    if (!words.empty()) {
      size = read_size(words.back());
      if (size) words.pop_back();
    }
    size_t family_end = words.size();
    while (family_end > 1 && is_pango_style_word(words[family_end - 1])) --family_end;
    for (size_t i = 0; i < words.size(); ++i) {
      std::string& part = i < family_end ? family : style;
      if (!part.empty()) part += ' ';
      part += words[i];
    }
  }
  family = trim_text(family);
  if (family.empty() || !size) return std::nullopt;

  std::string face = ascii_lower(style);
  face.erase(std::remove_if(face.begin(), face.end(), [](char c) { return c == ' ' || c == '-'; }),
             face.end());
  auto has = [&](const char* word) { return face.find(word) != std::string::npos; };
  FontRequest font;
  font.family = family;
  font.size = std::max(6, static_cast<int>(std::floor(*size)));
  // Bold means a weight of 700 or more; semi-bold (600) is not.
  font.bold = (has("bold") && !has("semibold") && !has("demibold")) || has("heavy") || has("black");
  font.italic = has("italic") || has("oblique");
  return font;
}

std::string pango_font_description(const FontRequest& font) {
  // The comma ends the family list, so a family whose last word looks like a style
  // ("Arial Black") stays whole.
  std::string text = (font.family.empty() ? std::string("Arial") : font.family) + ",";
  if (font.bold) text += " Bold";
  if (font.italic) text += " Italic";
  text += ' ';
  text += std::to_string(std::max(1, font.size));
  return text;
}

}  // namespace detail

std::shared_ptr<Desktop> make_linux_desktop(LinuxDesktopOptions options) {
  return std::make_shared<LinuxDesktop>(options);
}

std::shared_ptr<Desktop> make_system_desktop() { return make_linux_desktop(); }

}  // namespace quillmark::platform
