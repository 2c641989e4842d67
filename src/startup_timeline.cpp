#include "startup_timeline.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

namespace startup_timeline {
namespace {

// The process's start in seconds since boot: field 22 of /proc/self/stat, in clock ticks
// (a tick is 10 ms: fine for a start that takes a second). -1 when it can not be read.
double process_start_s() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command's name, in parentheses, may hold spaces: fields are counted after it.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::strtod(field.c_str(), nullptr) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return -1;
}

double boot_time_s() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

const bool ENABLED = std::getenv("VELMORA_TIMELINE") != nullptr;
std::mutex lock;

}  // namespace

bool enabled() { return ENABLED; }

double since_process_start_ms() {
  static const double start = process_start_s();
  return start < 0 ? -1 : (boot_time_s() - start) * 1000.0;
}

void mark(std::string_view what) {
  if (!ENABLED) return;
  const double at = since_process_start_ms();
  std::lock_guard guard(lock);
  std::fprintf(stderr, "velmora-timeline %.1f %.*s\n", at, static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
}

void mark_once(std::string_view what) {
  if (!ENABLED) return;
  {
    static std::set<std::string, std::less<>> seen;
    std::lock_guard guard(lock);
    if (!seen.emplace(what).second) return;
  }
  mark(what);
}

}  // namespace startup_timeline
