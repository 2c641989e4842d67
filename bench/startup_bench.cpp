// Start-up of the main window with 50 playlists of 2,000 videos each, the videos' files on
// disk: time from building the window to the last covers-grid row shown, and the longest
// stall of the main loop meanwhile (a 5 ms heartbeat timer). Reference, in the same run:
// reading the same 50 files with playlist_factory::load on one thread (the floor).
// Then the covers: the UI thread's time per grid row with the cover decoded on the loading
// thread, against decoding it (what the UI thread would otherwise do).
// Needs a display (DISPLAY). Usage: startup_bench [work folder]
#include <gst/gst.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Paths.h"
#include "VelmoraPlayer.h"
#include "console_printer.h"
#include "playlist_factory.h"
#include "window_bench_support.h"

namespace fs = std::filesystem;
using window_bench::Clock;
using window_bench::median;
using window_bench::ms_since;

namespace {

constexpr int PLAYLISTS = 50;
constexpr int VIDEOS = 2000;
constexpr int RUNS = 5;

void make_library(const fs::path& media) {
  for (int p = 0; p < PLAYLISTS; ++p) {
    const fs::path folder = media / ("series" + std::to_string(p));
    fs::create_directories(folder);
    auto playlist = std::make_shared<Playlist>();
    playlist->set_name("Series " + std::to_string(p));
    playlist->add_playlist_path(std::make_shared<PlaylistPath>(folder.string(), false, false));
    for (int v = 0; v < VIDEOS; ++v) {
      const fs::path file = folder / ("episode " + std::to_string(v) + ".mkv");
      if (!fs::exists(file)) std::ofstream(file) << "not a real video, but a real file";
      char hash[65];
      std::snprintf(hash, sizeof hash, "%032x%032x", p + 1, v + 1);
      auto video = std::make_shared<Video>(hash, file.string());
      video->set_duration(1500);
      video->set_size(33);
      video->set_progress(v % 3 == 0 ? 1500 : 0);
      playlist->add_video(video);
    }
    playlist->set_load_status(LoadStatus::LOADED);
    playlist_factory::save(*playlist);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work;
  if (!window_bench::start(argc, argv, "velmora-startup-bench", work)) return 1;

  std::printf("making %d playlists of %d videos in %s ...\n", PLAYLISTS, VIDEOS, work.c_str());
  make_library(work / "media");

  std::vector<double> startup, stall, reference;
  for (int run = 0; run < RUNS; ++run) {
    auto loop = Glib::MainLoop::create();
    double longest = 0, shown_at = -1;
    Clock::time_point beat = Clock::now();
    const Clock::time_point start = Clock::now();
    std::unique_ptr<VelmoraPlayer> window;
    auto heartbeat = Glib::signal_timeout().connect(
        [&] {
          longest = std::max(longest, ms_since(beat));
          beat = Clock::now();
          if (window && window->ui().liststore_playlists->children().size() == PLAYLISTS &&
              window->loading_thread_finished()) {
            shown_at = ms_since(start);
            loop->quit();
          }
          return true;
        },
        5);
    window = std::make_unique<VelmoraPlayer>();
    beat = Clock::now();  // the window's construction is not a stall of a running loop
    const double built = ms_since(start);
    loop->run();
    heartbeat.disconnect();
    startup.push_back(shown_at);
    stall.push_back(longest);
    window.reset();
    std::printf("run %d: window built in %.1f ms, %d rows shown at %.1f ms, longest stall %.1f ms\n", run + 1,
                built, PLAYLISTS, shown_at, longest);

    const Clock::time_point read = Clock::now();
    for (const auto& entry : fs::directory_iterator(Paths::SERIES_DIR()))
      playlist_factory::load(entry.path().string(), [](const std::string&) { return 0LL; });
    reference.push_back(ms_since(read));
  }
  std::printf("\nstart-up to the last grid row: median %.1f ms (goal 1500 ms)\n", median(startup));
  std::printf("longest main-loop stall:       median %.1f ms (goal 100 ms)\n", median(stall));
  std::printf("reference, reading the 50 files on one thread: median %.1f ms\n", median(reference));
  std::printf("ratio start-up / reference: %.2fx\n", median(startup) / median(reference));

  // Covers: 300 rows.
  constexpr int ROWS = 300;
  VelmoraPlayer window;
  auto loop = Glib::MainLoop::create();
  Glib::signal_timeout().connect_once([&] { loop->quit(); }, 2000);
  loop->run();
  std::vector<PlaylistPtr> extra;
  for (int i = 0; i < ROWS; ++i) {
    auto p = std::make_shared<Playlist>();
    p->set_name("Extra " + std::to_string(i));
    p->set_guid(1000 + i);
    extra.push_back(p);
  }
  const auto size = window.icons_size();
  std::vector<double> decode, ui_with_cover, ui_decoding;
  for (int run = 0; run < RUNS; ++run) {
    std::vector<Glib::RefPtr<Gdk::Pixbuf>> covers;
    Clock::time_point t = Clock::now();
    for (int i = 0; i < ROWS; ++i)
      covers.push_back(
          Gdk::Pixbuf::create_from_file(Paths::IMG_DEFAULT_COVER(), size.width, size.height, true));
    decode.push_back(ms_since(t));
    t = Clock::now();
    for (int i = 0; i < ROWS; ++i) window.liststore_playlists_append(extra[i], covers[i]);
    ui_with_cover.push_back(ms_since(t));
    t = Clock::now();
    for (int i = 0; i < ROWS; ++i) window.liststore_playlists_append(extra[i]);
    ui_decoding.push_back(ms_since(t));
    window.liststore_playlists_populate();  // back to the 50 rows
  }
  std::printf("\n%d covers: decoding and scaling them: median %.1f ms (%.2f ms each)\n", ROWS, median(decode),
              median(decode) / ROWS);
  std::printf("UI thread, rows with covers decoded on the loading thread: median %.1f ms\n",
              median(ui_with_cover));
  std::printf("UI thread, rows decoding their covers itself:             median %.1f ms\n",
              median(ui_decoding));
  std::printf("UI share of cover work / decode time: %.2fx (goal <= 0.25x)\n",
              median(ui_with_cover) / median(decode));
  return 0;
}
