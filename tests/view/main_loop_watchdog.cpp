/*
 * Detects a main loop that has stopped turning. A Glib timeout stores the time of its last run in
 * an atomic, and a separate thread compares it with the limit, dumping the stacks and aborting
 * when it is exceeded.
 */
#include "main_loop_watchdog.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

MainLoopWatchdog::MainLoopWatchdog(std::chrono::seconds limit) : beat_ms_(now_ms()) {
  // The beat comes from the main loop; it stops when the loop stops turning.
  heartbeat_ = Glib::signal_timeout().connect(
      [this] {
        beat_ms_ = now_ms();
        return true;
      },
      100);
  thread_ = std::thread([this, limit_ms = static_cast<long long>(limit.count()) * 1000] {
    std::unique_lock guard(lock_);
    // Checked every 200 ms, so a 5 s limit trips roughly 5.0 to 5.2 s after the last beat.
    while (!wake_.wait_for(guard, std::chrono::milliseconds(200), [this] { return stop_; })) {
      if (now_ms() - beat_ms_ <= limit_ms) continue;
      std::fprintf(stderr, "\nThe main loop has not turned for %lld s: backtraces of every thread follow.\n",
                   limit_ms / 1000);
      std::fflush(stderr);
      dump_threads();
      std::abort();
    }
  });
}

void MainLoopWatchdog::dump_threads() {
  const std::string command =
      "gdb -p " + std::to_string(getpid()) + " -batch -ex 'thread apply all bt' 1>&2 2>/dev/null";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "(gdb could not attach)\n");
}

MainLoopWatchdog::~MainLoopWatchdog() {
  {
    // Without the lock, the notification could fall between the thread's check of stop_ and its
    // sleep.
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  heartbeat_.disconnect();
}
