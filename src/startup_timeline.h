#pragma once
// Where a start's time goes: with the environment variable VELMORA_TIMELINE set (to
// anything), each milestone of the start prints one line to standard error,
//   velmora-timeline <ms since the process began> <milestone>
// so a slow start can be read off the program itself (bench/first_picture_bench reads them).
// Without it a mark costs one test of a flag. Any thread.

#include <string_view>

namespace startup_timeline {

bool enabled();
// Prints the milestone (every time it is reached).
void mark(std::string_view what);
// Prints the milestone the first time only (the first picture, not every one).
void mark_once(std::string_view what);
// Milliseconds since the process began (its start as the kernel counts it).
double since_process_start_ms();

}  // namespace startup_timeline
