// Start-up of the main window against the library's size: 1,000, 100,000 and 1,000,000
// videos in 500 playlists (files written by the benchmark; the videos' files need not
// exist). For each size, in child processes (a fresh address space each): the time from
// building the window to its first drawing, to the last covers-grid row with every
// playlist file read, to the grid drawn with all its covers ("covers shown"), the process's
// CPU time then, and the resident memory; the memory per video is the growth from the
// smallest library. Reference, in the same run: reading the same files with
// playlist_factory::load on one thread; the ratio is covers shown to it.
// Needs a display. Usage: library_size_bench [work folder] [rounds]
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "Playlist.h"
#include "VelmoraPlayer.h"
#include "playlist_factory.h"
#include "watch_state.h"
#include "window_bench_support.h"

namespace fs = std::filesystem;
using window_bench::Clock;
using window_bench::ms_since;

namespace {

constexpr int PLAYLISTS = 500;

fs::path library_of(const fs::path& work, int videos) { return work / ("library-" + std::to_string(videos)); }

// The library's playlist files, written once per work folder.
void make_library(const fs::path& work, int videos) {
  const fs::path folder = library_of(work, videos);
  const fs::path done = folder / "written";
  if (fs::exists(done)) return;
  fs::remove_all(folder);
  fs::create_directories(folder / "home");
  // (The data folders are fixed for a process's life: each library is written by a child.)
  setenv(Paths::TEST_HOME_VARIABLE, (folder / "home").c_str(), 1);
  const int per_playlist = videos / PLAYLISTS;
  for (int p = 0; p < PLAYLISTS; ++p) {
    auto playlist = std::make_shared<Playlist>();
    playlist->set_name("Course " + std::to_string(p));
    for (int v = 0; v < per_playlist; ++v) {
      char hash[65];
      std::snprintf(hash, sizeof hash, "%032x%032x", p + 1, v + 1);
      auto video = std::make_shared<Video>(
          hash, "/media/courses/course " + std::to_string(p) + "/lesson " + std::to_string(v) + ".mp4");
      video->set_duration(600 + v % 900);
      video->set_size(100000000 + v);
      video->set_progress(v % 3 == 0 ? 600 : 0);
      playlist->add_video(video);
    }
    playlist->set_load_status(LoadStatus::LOADED);
    playlist_factory::save(*playlist);
  }
  std::ofstream(done) << "yes";
}

// One child: prints "RESULT <drawn ms> <all rows ms> <resident MiB> <reference ms>".
int child(int argc, char** argv, const fs::path& work, int videos) {
  const fs::path home = library_of(work, videos) / "home";
  setenv(Paths::TEST_HOME_VARIABLE, home.c_str(), 1);
  gst_init(&argc, &argv);
  if (!gtk_init_check(&argc, &argv)) return 1;
  Gtk::Main::init_gtkmm_internals();
  g_main_context_acquire(nullptr);
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Error);
  const auto start = Clock::now();
  double drawn = -1, rows = -1;
  auto window = std::make_unique<VelmoraPlayer>();
  window->ui().window_root->signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        if (drawn < 0) drawn = ms_since(start);
        return false;
      },
      false);
  // "Shown": the grid drawn with every row in it (the first drawing after the last row).
  double shown = -1;
  window->ui().iconview_playlists->signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        if (rows >= 0 && shown < 0) shown = ms_since(start);
        return false;
      },
      true);
  const auto deadline = Clock::now() + std::chrono::minutes(2);
  while (Clock::now() < deadline && shown < 0) {
    g_main_context_iteration(nullptr, TRUE);
    if (rows < 0 && drawn >= 0 && window->loading_thread_finished() &&
        window->ui().liststore_playlists->children().size() == PLAYLISTS)
      rows = ms_since(start);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  const double rss = window_bench::rss_mib();
  // The floor: the same files read on one thread.
  const auto read = Clock::now();
  // Only what the player reads as playlists: the folder also holds covers, its lock, the
  // watch journals' folder.
  for (const auto& entry : fs::directory_iterator(Paths::SERIES_DIR())) {
    std::string name = entry.path().filename().string(), original;
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!entry.is_regular_file() || !name.ends_with(Playlist::SAVE_EXTENSION) ||
        watch_state::conflict_copy_of(name, original))
      continue;
    playlist_factory::load(entry.path().string(), [](const std::string&) { return 0LL; });
  }
  std::printf("\nRESULT %.1f %.1f %.1f %.1f %.1f %.1f\n", drawn, rows, rss, ms_since(read), shown, cpu_ms);
  std::fflush(stdout);
  std::_Exit(0);  // the window's teardown is not measured
}

struct Figures {
  double drawn = -1, rows = -1, rss = -1, reference = -1, shown = -1, cpu = -1;
};

Figures run_child(const char* self, const fs::path& work, int videos) {
  const std::string command = std::string("'") + self + "' --child '" + work.string() + "' " +
                              std::to_string(videos) + " 2>/dev/null";
  Figures figures;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
      if (std::sscanf(line, "RESULT %lf %lf %lf %lf %lf %lf", &figures.drawn, &figures.rows, &figures.rss,
                      &figures.reference, &figures.shown, &figures.cpu) == 6)
        break;
    }
    pclose(pipe);
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return child(argc, argv, argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "--write") {
    console_printer::detail::reset_for_tests(console_printer::DebugCodes::Error);
    make_library(argv[2], std::atoi(argv[3]));
    return 0;
  }
  const fs::path work =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "velmora-library-size-bench";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::vector<int> sizes = {1000, 100000, 1000000};
  for (int videos : sizes) {
    std::printf("writing %d videos in %d playlists ...\n", videos, PLAYLISTS);
    std::fflush(stdout);
    const std::string write =
        std::string("'") + argv[0] + "' --write '" + work.string() + "' " + std::to_string(videos);
    if (std::system(write.c_str()) != 0) return 1;
  }
  std::printf("\n%-10s %12s %14s %16s %12s %12s %14s %10s\n", "videos", "drawn (ms)", "all rows (ms)",
              "covers shown (ms)", "CPU (ms)", "RSS (MiB)", "reference (ms)", "ratio");
  double smallest_rss = -1;
  for (int videos : sizes) {
    std::vector<double> drawn, rows, rss, reference, shown, cpu;
    for (int round = 0; round < rounds; ++round) {
      const Figures f = run_child(argv[0], work, videos);
      if (f.rows < 0) std::printf("  (a run with %d videos did not show every playlist in time)\n", videos);
      drawn.push_back(f.drawn);
      rows.push_back(f.rows);
      rss.push_back(f.rss);
      reference.push_back(f.reference);
      shown.push_back(f.shown);
      cpu.push_back(f.cpu);
    }
    const double r = window_bench::median(rows), m = window_bench::median(rss);
    std::printf("%-10d %12.1f %14.1f %16.1f %12.1f %12.1f %14.1f %9.2fx\n", videos,
                window_bench::median(drawn), r, window_bench::median(shown), window_bench::median(cpu), m,
                window_bench::median(reference),
                window_bench::median(shown) / window_bench::median(reference));
    if (smallest_rss < 0) {
      smallest_rss = m;
    } else {
      std::printf("%-10s resident memory per video over the %d-video library: %.0f bytes (goal <= 400)\n", "",
                  sizes.front(), (m - smallest_rss) * 1024 * 1024 / (videos - sizes.front()));
    }
    std::fflush(stdout);
  }
  return 0;
}
