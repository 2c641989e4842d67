// CPU time of playing one 30 s 720p clip to its end in GtkPlayer, against
// `gst-launch-1.0 playbin3 uri=... video-sink=gtksink` on the same display in the same run.
// Needs a display (DISPLAY). Usage: player_bench [folder for the clip]
#include <gst/gst.h>
#include <gtkmm.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "GtkPlayer.h"
#include "console_printer.h"

namespace {

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  const std::string clip = folder + "/velmora-bench-720p.mkv";
  if (!std::filesystem::exists(clip)) {
    const std::string make =
        "gst-launch-1.0 -q videotestsrc num-buffers=750 pattern=ball ! "
        "video/x-raw,width=1280,height=720,framerate=25/1 ! vp8enc deadline=1 cpu-used=16 ! "
        "matroskamux ! filesink location='" +
        clip + "'";
    if (std::system(make.c_str()) != 0) return 1;
  }
  gchar* uri = gst_filename_to_uri(clip.c_str(), nullptr);

  // The reference, as a child process.
  const auto reference_start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execlp("gst-launch-1.0", "gst-launch-1.0", "-q", "playbin3", (std::string("uri=") + uri).c_str(),
           "video-sink=gtksink", nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double reference_wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - reference_start).count();
  const double reference_cpu = cpu_seconds(RUSAGE_CHILDREN);

  // GtkPlayer in a window, as the program uses it.
  gst_init(&argc, &argv);
  auto app = Gtk::Application::create("org.velmora.bench", Gio::APPLICATION_NON_UNIQUE);
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Error);
  Gtk::Window window;
  window.set_default_size(1280, 760);
  auto* player = Gtk::make_managed<GtkPlayer>(window);
  window.add(*player);
  window.show_all();
  double start_cpu = 0, ours_cpu = 0, ours_wall = 0;
  auto start = std::chrono::steady_clock::now();
  player->signal_video_end().connect([&](bool, bool) {
    ours_cpu = cpu_seconds(RUSAGE_SELF) - start_cpu;
    ours_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    app->quit();
  });
  Glib::signal_idle().connect_once([&] {
    start_cpu = cpu_seconds(RUSAGE_SELF);
    start = std::chrono::steady_clock::now();
    player->set_video(clip);
  });
  app->hold();
  app->run();
  std::printf(
      "30 s of 720p VP8: gst-launch playbin3 %.2f s CPU (%.1f s wall); GtkPlayer %.2f s CPU (%.1f s wall); "
      "ratio %.3f\n",
      reference_cpu, reference_wall, ours_cpu, ours_wall, ours_cpu / reference_cpu);
  g_free(uri);
  return 0;
}
