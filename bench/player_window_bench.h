#pragma once
// The child process of the playback benchmarks: the player widget alone in a window,
// playing one clip to its end, as the program shows it.

#include <gst/gst.h>
#include <gtkmm.h>

#include <functional>
#include <string>

#include "GtkPlayer.h"
#include "console_printer.h"

namespace player_window_bench {

// 0 once the clip has played to its end; 1 when it has not within 120 s (a clip that fails
// to play never ends). `at_end` reads what it needs of the player at the end.
inline int play_to_end(int argc, char** argv, const std::string& clip, int width, int height,
                       const std::function<void(GtkPlayer&)>& at_end = {}) {
  gst_init(&argc, &argv);
  auto app = Gtk::Application::create("org.velmora.bench", Gio::APPLICATION_NON_UNIQUE);
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Error);
  Gtk::Window window;
  window.set_default_size(width, height);
  auto* player = Gtk::make_managed<GtkPlayer>(window);
  window.add(*player);
  window.show_all();
  int status = 1;
  player->signal_video_end().connect([&](bool, bool) {
    if (at_end) at_end(*player);
    status = 0;
    app->quit();
  });
  Glib::signal_idle().connect_once([&] { player->set_video(clip); });
  Glib::signal_timeout().connect_seconds_once([&] { app->quit(); }, 120);
  app->hold();
  app->run();
  return status;
}

}  // namespace player_window_bench
