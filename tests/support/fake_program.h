// A stand-in for a desktop program (zenity, yad, xdg-open): a small script that records
// the argument vector it was started with, prints a chosen answer and exits with a chosen
// code. Tests point the real platform code at it through QUILLMARK_ZENITY and friends.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_files.h"

namespace quillmark::testing {

struct FakeProgramBehaviour {
  std::string answer;  // written to standard output, as it is
  std::string error;   // written to standard error
  int exit_code = 0;
  bool hang = false;  // starts a child that sleeps for ten minutes, and waits for it
};

class FakeProgram {
 public:
  explicit FakeProgram(const FakeProgramBehaviour& behaviour = {});

  const std::filesystem::path& path() const { return script_; }

  // The arguments after the program name, or nothing when it has not run (yet).
  std::optional<std::vector<std::string>> arguments() const;
  // Waits until it has run (for programs that are started and not waited for).
  std::optional<std::vector<std::string>> wait_for_arguments(std::chrono::milliseconds timeout) const;
  // The process ids it recorded: its own, then its sleeping child's when it hangs.
  std::vector<int> pids() const;

 private:
  TempDir dir_;
  std::filesystem::path script_;
};

// A desktop session as the dialogs need it: a display to show them on (the fakes never
// draw), or none at all.
struct WithDisplay {
  ScopedEnv display{"DISPLAY", ":0"};
  ScopedEnv wayland{"WAYLAND_DISPLAY", ""};
};
struct WithoutDisplay {
  ScopedEnv display{"DISPLAY", ""};
  ScopedEnv wayland{"WAYLAND_DISPLAY", ""};
};

// Whether a process runs (exists and is not a zombie waiting to be reaped).
bool process_running(int pid);

}  // namespace quillmark::testing
