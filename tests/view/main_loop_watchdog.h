#pragma once
// Aborts the test program, with a backtrace of every thread, when the main loop has not
// turned for a while: a hang fails the test instead of stalling the whole run.

#include <glibmm/main.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class MainLoopWatchdog {
 public:
  explicit MainLoopWatchdog(std::chrono::seconds limit = std::chrono::seconds(5));
  ~MainLoopWatchdog();
  // Prints every thread's stack to standard error (through gdb).
  static void dump_threads();
  MainLoopWatchdog(const MainLoopWatchdog&) = delete;
  MainLoopWatchdog& operator=(const MainLoopWatchdog&) = delete;

 private:
  std::atomic<long long> beat_ms_;
  sigc::connection heartbeat_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};
