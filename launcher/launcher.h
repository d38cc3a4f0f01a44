// The program's entry: one host per user, on a loopback port, with the browser opened on
// it and a tray icon to reopen it or quit.
#pragma once

#include <string>
#include <vector>

namespace quillmark::launcher {

// The counts and times of the start-up.
inline constexpr int PORT_SEARCH_COUNT = 20;
inline constexpr int TERMINATE_CHECKS = 40;
inline constexpr double TERMINATE_CHECK_INTERVAL = 0.25;
inline constexpr double PORT_WAIT_LIMIT = 10.0;
// How long a reconnect waits for the instance lock of the host it replaced (seconds).
inline constexpr double TAKEOVER_WAIT = 5.0;
inline constexpr double PORT_WAIT_INTERVAL = 0.25;
inline constexpr double PROBE_TIMEOUT = 1.5;
inline constexpr double BROWSER_DELAY = 1.5;

// The tag of the console lines that say where the host serves, or which host a start handed
// over to.
inline constexpr const char* START_TAG = "quillmark";
inline constexpr const char* STARTUP_ERROR_CAPTION = "Quillmark — Startup Error";

// "http://localhost:{port}".
std::string host_url(int port);

// Whether a host answers POST /heartbeat on the port with a 2xx status within the probe
// time-out.
bool host_answers(int port);

// The preferred port when it is free, else the first free one of the next ports
// (PORT_SEARCH_COUNT in all, the preferred one included), else the preferred port.
int choose_port(int preferred);

// Runs the host: the whole start-up, then the tray (or the wait for a signal). Returns the
// exit code: 0 when handed over, left to a healthy host, or quit; 1 when the service
// could not be loaded. `args` are the arguments after the program's name.
int run_launcher(const std::vector<std::string>& args);

}  // namespace quillmark::launcher
