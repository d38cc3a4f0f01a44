// Process-level facilities of the desktop host: ending at once, the stop signals, thread
// names and the loopback port probe.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace quillmark::platform {

// Ends the process at once with `code`: standard output and error are flushed so the last
// diagnostic line is not lost and the exit clean-up runs, but no destructor or exit handler
// does and requests in progress are cut off.
[[noreturn]] void exit_now(int code);

// What exit_now does before it ends the process (the host removes its viewer copies); set
// once at start-up. It must not wait for the requests in progress.
void set_exit_cleanup(std::function<void()> cleanup);

// From now on the interrupt, terminate and hang-up signals delete `file_to_delete` (when
// not empty) and end the process with code 0. A broken connection (SIGPIPE) never ends it.
// Call once, from the main thread, before other threads start.
void end_process_on_stop_signals(const std::filesystem::path& file_to_delete);

// The process group `group` (a LibreOffice instance and what it started) ends with this
// host: the stop signals and exit_now kill it before the process ends, so a stopped host
// leaves no office converting for nobody. At most MAX_GROUPS_ENDING_WITH_HOST at once; a
// group past them is not followed (the office still dies with its parent).
inline constexpr int MAX_GROUPS_ENDING_WITH_HOST = 16;
void end_group_with_this_host(int group);
// The group has ended or been killed already.
void forget_group_ending_with_this_host(int group);

// Names the calling thread as tools such as ps and gdb show it (at most 15 characters).
void name_this_thread(const char* name);

// True when a TCP socket can be bound to `port` on the IPv4 loopback address right now
// (the socket is closed again at once). Address reuse is allowed as the HTTP server
// allows it, so a port whose old connections linger in TIME_WAIT counts as free; a port
// another program listens on does not.
bool loopback_port_is_free(int port);

}  // namespace quillmark::platform
