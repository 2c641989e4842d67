/*
 * Keeps the GTK main loop turning while a test waits. The other helpers all end in run_until:
 * run_for gives it a condition on the clock, run_command one that a worker thread sets, and
 * real_click goes through run_command.
 */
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
  // The bound is a second longer than the wait, so the condition ends the loop first.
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
  // The join also covers a command that outlasts the two minutes: status is read only after the
  // thread has written it.
  runner.join();
  return status;
}

int real_click(Gtk::Widget& widget) {
  int x = 0, y = 0;
  widget.get_toplevel()->get_window()->get_origin(x, y);
  const auto area = widget.get_allocation();
  int wx = 0, wy = 0;
  widget.translate_coordinates(*widget.get_toplevel(), area.get_width() / 2, area.get_height() / 2, wx, wy);
  return run_command("xdotool mousemove " + std::to_string(x + wx) + " " + std::to_string(y + wy) +
                     " sleep 0.2 click 1");
}

}  // namespace gui_support
