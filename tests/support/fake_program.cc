/*
 * Writes a shell script that poses as a desktop program and reads back what a run of it recorded.
 * Script, answer and error text share one temporary folder, where a run leaves its process ids and
 * arguments. The argument file gets its final name only once it is complete, so a polling test
 * never reads half a list.
 */
#include "tests/support/fake_program.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "tests/support/office_fixtures.h"

namespace quillmark::testing {

namespace fs = std::filesystem;

FakeProgram::FakeProgram(const FakeProgramBehaviour& behaviour) : script_(dir_.path() / "fake-program") {
  // The folder name is made by mkdtemp from a fixed prefix: it holds no quote.
  const std::string dir = dir_.path().string();
  // Both texts go into files that the script prints with cat, so quotes, dollar signs and newlines
  // in them need no shell escaping.
  platform::write_file_atomic(dir_.path() / "answer", behaviour.answer);
  platform::write_file_atomic(dir_.path() / "error", behaviour.error);
  std::ostringstream script;
  // Each argument is ended by a NUL, the one byte an argument cannot hold, so spaces and newlines
  // in it survive.
  script << "#!/bin/sh\n"
         << "echo $$ > '" << dir << "/pids'\n"
         << ": > '" << dir << "/argv.part'\n"
         << "for a in \"$@\"; do printf '%s\\000' \"$a\" >> '" << dir << "/argv.part'; done\n"
         << "mv '" << dir << "/argv.part' '" << dir << "/argv'\n";
  // The script waits here before it prints anything, so a hanging program gives no answer while
  // its child sleeps.
  if (behaviour.hang) script << "sleep 600 &\necho $! >> '" << dir << "/pids'\nwait\n";
  script << "cat '" << dir << "/answer'\n"
         << "cat '" << dir << "/error' >&2\n"
         << "exit " << behaviour.exit_code << "\n";
  platform::write_file_atomic(script_, script.str());
  fs::permissions(script_, fs::perms::owner_all);
}

std::optional<std::vector<std::string>> FakeProgram::arguments() const {
  auto text = platform::read_file(dir_.path() / "argv");
  if (!text) return std::nullopt;
  std::vector<std::string> args;
  size_t start = 0;
  // The arguments "a" and "" are stored as a, NUL, NUL. The first pass takes "a" and moves start
  // to 2, the second finds the NUL there and adds "", and start 3 ends the loop. An empty file
  // gives an empty list, a missing one nullopt.
  while (start < text->size()) {
    size_t end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    args.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::optional<std::vector<std::string>> FakeProgram::wait_for_arguments(
    std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto args = arguments()) return args;
    // Tested after a look at the file, so even a zero timeout tries once.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<int> FakeProgram::pids() const {
  std::vector<int> out;
  std::ifstream in(dir_.path() / "pids");
  int pid = 0;
  while (in >> pid) out.push_back(pid);
  return out;
}

bool process_running(int pid) {
  std::string line = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may hold a ')' itself, so the last one counts. In
  // "42 (a) b) Z 1" it is at index 8, and the state letter Z at 10 makes the result false.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace quillmark::testing
