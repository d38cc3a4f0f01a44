// Named points where a test can keep the host waiting. A test that must look at a state
// which lasts only while something is slow (the progress of a build, "Cancel" during an
// analysis, a conversion under way) holds the host at that point for as long as it looks,
// instead of hoping the machine is slow enough.
//
// The points are live only when the process was started with QUILLMARK_TEST_HOLD_DIR
// naming a folder that is this user's own and shut to everyone else (mode 0700, no link);
// in any other process every point returns at once. Nothing a request carries can turn
// them on: the folder is read from the process's own environment alone.
//
// A test holds point N by creating the file `<dir>/N`. The process, on reaching N, appends
// a line to `<dir>/N.reached` and waits until `<dir>/N` is gone (at most HOLD_TIME_LIMIT,
// so a test that dies holding a point leaves no host stuck for good).
#pragma once

#include <chrono>
#include <string_view>

namespace quillmark::platform {

inline constexpr std::chrono::minutes HOLD_TIME_LIMIT{5};

// Waits while a test holds `name` (letters, digits, '.', '-' and '_'); returns at once
// when holds are off or the point is not held.
void test_hold_point(std::string_view name);

// Whether holds are live in this process (the folder named by the environment qualifies).
bool test_holds_enabled();

}  // namespace quillmark::platform
