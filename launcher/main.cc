// quillmark: the desktop host. Everything is in the launcher library; this only hands it
// the command line and ends the process with its code.
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "platform/host_process.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The server and watchdog threads run until the process ends: end it at once rather
  // than unwinding objects they still use.
  quillmark::platform::exit_now(quillmark::launcher::run_launcher(args));
}
