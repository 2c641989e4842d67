// How long merging other machines' watch journals takes: 100,000 journal lines (four
// machines of 25,000 lines over 20,000 videos) read, merged field by field and applied to a
// library of those 20,000 videos in 10 playlists, on the share's own thread.
//  - start-up: a share opens the folder and matches the library (every line read);
//  - follow: 100,000 new lines appended to one journal are read and applied;
//  - reference: reading the same bytes and splitting them into lines, nothing else.
// Printed: medians of 5 rounds and their ratios to the reference. Goal: ≤ 0.5 s.
// Usage: watch_merge_bench [work folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "watch_state.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int VIDEOS = 20000, MACHINES = 4, LINES_PER_MACHINE = 25000, PLAYLISTS = 10;

std::string hash_of(int i) {
  char hash[65];
  std::snprintf(hash, sizeof hash, "%064x", i + 1);
  return hash;
}

std::string journal_text(int machine, int lines, long long first_time) {
  std::mt19937 random(static_cast<unsigned>(machine * 7919 + lines));
  std::string text;
  for (int i = 0; i < lines; ++i) {
    watch_state::Change change;
    change.hash = hash_of(static_cast<int>(random() % VIDEOS));
    change.values[watch_state::PROGRESS] = random() % 1500;
    change.values[watch_state::DURATION] = 1500;
    if (i % 5 == 0) change.values[watch_state::RATING] = random() % 6;
    change.time = first_time + i * 7 + machine;
    text += watch_state::format_line(change) + '\n';
  }
  return text;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "velmora-watch-bench";
  fs::remove_all(work);
  fs::create_directories(work / "shared");
  const long long base = 1'766'000'000'000;
  for (int m = 0; m < MACHINES; ++m) {
    std::ofstream out(work / "shared" / ("machine-" + std::to_string(m) + ".watch"), std::ios::binary);
    out << journal_text(m, LINES_PER_MACHINE, base);
  }
  const std::string follow_text = journal_text(9, MACHINES * LINES_PER_MACHINE, base + 10'000'000);

  std::vector<PlaylistPtr> library;
  for (int p = 0; p < PLAYLISTS; ++p) {
    auto playlist = std::make_shared<Playlist>();
    for (int i = p; i < VIDEOS; i += PLAYLISTS) {
      auto video = std::make_shared<Video>(hash_of(i), "/videos/" + std::to_string(i) + ".mkv");
      video->set_duration(1500);
      playlist->add_video(video);
    }
    playlist->set_load_status(LoadStatus::LOADED);
    library.push_back(playlist);
  }

  std::vector<double> startup, follow, reference;
  for (int round = 0; round < 5; ++round) {
    for (const auto& playlist : library)
      for (const auto& video : playlist->get_videos()) {
        video->set_progress(0);
        video->set_rating(0);
      }
    fs::remove(work / "shared" / "machine-9.watch");
    fs::remove(work / "shared" / "here.watch");

    // Reference: the bytes read and cut into lines.
    auto start = Clock::now();
    std::size_t lines = 0;
    for (int m = 0; m < MACHINES; ++m) {
      std::ifstream in(work / "shared" / ("machine-" + std::to_string(m) + ".watch"), std::ios::binary);
      std::string line;
      while (std::getline(in, line)) lines += line.empty() ? 0 : 1;
    }
    reference.push_back(seconds_since(start));

    int changed = 0;
    watch_state::Share::Hooks hooks;
    hooks.playlists = [&] { return library; };
    hooks.changed = [&](const auto& changes) {
      for (const auto& [playlist, videos] : changes) changed += static_cast<int>(videos.size());
    };
    start = Clock::now();
    watch_state::Share share(hooks, (work / "shared").string(), "here");
    share.library_ready();
    share.flush();
    startup.push_back(seconds_since(start));

    {
      std::ofstream out(work / "shared" / "machine-9.watch", std::ios::binary);
      out << follow_text;
    }
    start = Clock::now();
    share.poke();
    share.flush();
    follow.push_back(seconds_since(start));
    std::printf("round %d: %zu lines; start-up %.3f s, follow %.3f s, reference %.4f s; %d videos changed\n",
                round + 1, lines, startup.back(), follow.back(), reference.back(), changed);
  }
  const double ref = bench_stats::median(reference);
  std::printf("\nmedian of 5, 100,000 journal lines over %d videos in %d playlists:\n", VIDEOS, PLAYLISTS);
  std::printf("  start-up merge and match: %.3f s (%.0fx the reference; goal 0.5 s)\n",
              bench_stats::median(startup), bench_stats::median(startup) / ref);
  std::printf("  new lines followed:       %.3f s (%.0fx the reference)\n", bench_stats::median(follow),
              bench_stats::median(follow) / ref);
  std::printf("  reference (read, split):  %.4f s\n", ref);
  fs::remove_all(work);
  return 0;
}
