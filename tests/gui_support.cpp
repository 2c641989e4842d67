#include "gui_support.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace gui_support {

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  if (done()) return true;
  // A real main loop, as in the program, checked every few milliseconds.
  auto loop = Glib::MainLoop::create();
  const auto end = std::chrono::steady_clock::now() + bound;
  auto check = Glib::signal_timeout().connect(
      [&] {
        if (done() || std::chrono::steady_clock::now() > end) {
          loop->quit();
          return false;
        }
        return true;
      },
      5);
  loop->run();
  check.disconnect();
  return done();
}

void run_for(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  run_until([&] { return std::chrono::steady_clock::now() > end; }, duration + std::chrono::seconds(1));
}

int run_command(const std::string& command) {
  std::atomic<bool> done{false};
  int status = -1;
  std::thread runner([&] {
    status = std::system(command.c_str());
    done = true;
  });
  run_until([&] { return done.load(); }, std::chrono::minutes(2));
  runner.join();
  return status;
}

}  // namespace gui_support
