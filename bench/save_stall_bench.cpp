// How long saving the open playlist holds up the main loop, at 100,000 and 1,000,000
// videos. A GLib main loop beats every 5 ms and, as the window's UI thread does each
// second of playback, reads the playlist (its name and size, which take its lock). Ten
// saves are asked, one every 200 ms:
//  - reference: each save made on the loop itself (how the window saved before);
//  - the window's way: each save handed to the saving thread (SaveQueue).
// Printed: the longest gap between beats (the worst stall) for each, and their ratio.
// Usage: save_stall_bench [work folder]
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "Paths.h"
#include "console_printer.h"
#include "playlist_factory.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int SAVES = 10;

PlaylistPtr make_playlist(int count, const std::string& folder) {
  auto p = std::make_shared<Playlist>();
  p->set_name("Big " + std::to_string(count));
  p->set_load_status(LoadStatus::LOADED);
  p->add_playlist_path(std::make_shared<PlaylistPath>(folder, true, false));
  for (int i = 0; i < count; ++i) {
    char hash[65];
    std::snprintf(hash, sizeof hash, "%064x", i + 1);
    auto v = std::make_shared<Video>(
        hash, folder + "/Season " + std::to_string(i / 100) + " - Episode " + std::to_string(i) + ".mkv");
    v->set_duration(1500 + i % 900);
    v->set_progress(i % 700);
    v->set_size(700000000 + i);
    p->add_video(v);
  }
  return p;
}

struct Figures {
  double longest_ms = 0;
  double total_ms = 0;
};

// Runs the beating loop while `ask` is called every 200 ms, SAVES times; then waits for
// `settle` (the saves to be written).
Figures run(const PlaylistPtr& playlist, const std::function<void()>& ask,
            const std::function<void()>& settle) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct State {
    Clock::time_point last;
    double longest = 0;
    const PlaylistPtr* playlist;
    std::size_t seen = 0;
  } state{Clock::now(), 0, &playlist};
  const guint beat = g_timeout_add(
      5,
      [](gpointer data) -> gboolean {
        auto& s = *static_cast<State*>(data);
        const auto now = Clock::now();
        s.longest = std::max(s.longest, std::chrono::duration<double, std::milli>(now - s.last).count());
        s.last = now;
        s.seen += (*s.playlist)->size() + (*s.playlist)->get_name().size();  // what the UI reads
        return G_SOURCE_CONTINUE;
      },
      &state);
  struct Asking {
    const std::function<void()>* ask;
    int left;
    GMainLoop* loop;
  } asking{&ask, SAVES, loop};
  g_timeout_add(
      200,
      [](gpointer data) -> gboolean {
        auto& a = *static_cast<Asking*>(data);
        (*a.ask)();
        if (--a.left > 0) return G_SOURCE_CONTINUE;
        g_main_loop_quit(a.loop);
        return G_SOURCE_REMOVE;
      },
      &asking);
  const auto start = Clock::now();
  state.last = start;
  g_main_loop_run(loop);
  settle();
  Figures figures;
  figures.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  figures.longest_ms = state.longest;
  g_source_remove(beat);
  g_main_loop_unref(loop);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "velmora-save-stall-bench";
  fs::remove_all(work);
  fs::create_directories(work / "home");
  setenv(Paths::TEST_HOME_VARIABLE, (work / "home").c_str(), 1);
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Error);
  for (const int count : {100000, 1000000}) {
    std::printf("making a playlist of %d videos ...\n", count);
    const auto playlist = make_playlist(count, (work / "media").string());
    playlist_factory::save(*playlist);  // its file exists, as an open playlist's does
    const Figures on_loop = run(
        playlist, [&] { playlist_factory::save(*playlist); }, [] {});
    playlist_factory::SaveQueue queue;
    const Figures queued = run(
        playlist, [&] { queue.save(playlist); }, [&] { queue.wait(); });
    std::printf("%7d videos: longest main-loop stall, saving on the loop: %7.1f ms\n", count,
                on_loop.longest_ms);
    std::printf("%7d videos: longest main-loop stall, saving thread:      %7.1f ms (goal <= 50 ms)\n", count,
                queued.longest_ms);
    std::printf("%7d videos: ratio saving thread / on the loop: %.3fx\n\n", count,
                queued.longest_ms / on_loop.longest_ms);
  }
  return 0;
}
