// CPU time of playing the same 30 s 720p H.264/AAC clip in the main window with an empty
// library and with 100,000 videos, either in another playlist (a big library, a small list
// open) or in the clip's own playlist (its list of 100,000 rows open), in child processes
// run in interleaved rounds. Playback must not cost more because the library is big.
// Needs a display. Usage: library_playback_bench [work folder] [rounds]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "Playlist.h"
#include "VelmoraPlayer.h"
#include "playlist_factory.h"
#include "window_bench_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int BIG_LIBRARY = 100000;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One measurement: the library written, the window up, the clip played to its end from
// the open playlist; prints the CPU seconds of the playback alone.
int child(const char* self, const fs::path& work, int videos, bool elsewhere) {
  // Each run in a home of its own under the work folder.
  std::string folder = (work / ("run-" + std::to_string(videos) + (elsewhere ? "-elsewhere" : ""))).string();
  char* args[] = {const_cast<char*>(self), folder.data(), nullptr};
  int count = 2;
  char** argv = args;
  fs::path home;
  if (!window_bench::start(count, argv, "unused", home)) return 1;
  auto playlist = std::make_shared<Playlist>();
  playlist->set_name("Course");
  auto clip = std::make_shared<Video>(std::string(64, 'c'), (work / "clip.mp4").string());
  clip->set_duration(30);
  playlist->add_video(clip);
  auto archive = std::make_shared<Playlist>();
  archive->set_name("Archive");
  for (int v = 0; v < videos; ++v) {
    char hash[65];
    std::snprintf(hash, sizeof hash, "%064x", v + 1);
    auto video = std::make_shared<Video>(hash, "/media/course/lesson " + std::to_string(v) + ".mp4");
    video->set_duration(600 + v % 900);
    video->set_size(100000000 + v);
    (elsewhere ? archive : playlist)->add_video(video);
  }
  playlist->set_load_status(LoadStatus::LOADED);
  playlist_factory::save(*playlist);
  playlist.reset();
  if (elsewhere) {
    archive->set_load_status(LoadStatus::LOADED);
    playlist_factory::save(*archive);
  }
  archive.reset();

  VelmoraPlayer window;
  while (!window.loading_thread_finished()) g_main_context_iteration(nullptr, TRUE);
  PlaylistPtr course;
  for (const auto& p : window.playlists().values())
    if (p->get_name() == "Course") course = p;
  if (!course) return 1;
  window.playlist_open(course, course->get_videos()[0]);
  bool ended = false;
  window.player().signal_video_end().connect([&](bool, bool) { ended = true; });
  // From the first position report: the clip is playing.
  bool started = false;
  window.player().signal_video_time_changed().connect([&](int) { started = true; });
  const auto deadline = window_bench::Clock::now() + std::chrono::seconds(20);
  while (!started && window_bench::Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  const double before = cpu_seconds();
  const auto end = window_bench::Clock::now() + std::chrono::seconds(45);
  while (!ended && window_bench::Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  const double used = cpu_seconds() - before;
  const auto area = window.player().controls().overlay.get_allocation();
  std::fprintf(stderr, "picture area %dx%d\n", area.get_width(), area.get_height());
  // (The console log shares standard output: the figure has a line of its own.)
  std::printf("\nRESULT %.3f %d\n", used, ended ? 1 : 0);
  std::fflush(stdout);
  std::_Exit(0);  // the window's teardown is not measured
}

double run_child(const char* self, const fs::path& work, int videos, bool elsewhere = false) {
  const std::string command = std::string("'") + self + "' --child '" + work.string() + "' " +
                              std::to_string(videos) + (elsewhere ? " elsewhere" : "");
  std::FILE* pipe = popen(command.c_str(), "r");
  double used = -1;
  int ended = 0;
  if (pipe) {
    char line[4096];
    while (std::fgets(line, sizeof line, pipe))
      if (std::sscanf(line, "RESULT %lf %d", &used, &ended) == 2) break;
    pclose(pipe);
  }
  if (!ended) std::fprintf(stderr, "  (a run with %d videos did not reach the clip's end)\n", videos);
  return used;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--child") {
    return child(argv[0], argv[2], std::atoi(argv[3]), argc > 4 && std::string(argv[4]) == "elsewhere");
  }
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "velmora-library-bench";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  fs::create_directories(work);
  const fs::path clip = work / "clip.mp4";
  if (!fs::exists(clip)) {
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=30:duration=30 "
        "-f lavfi -i sine=frequency=440:duration=30 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
        "-c:a aac '" +
        clip.string() + "'";
    if (std::system(make.c_str()) != 0) return 1;
  }
  std::printf("CPU seconds to play 30 s of 720p H.264/AAC in the main window, median of %d rounds\n", rounds);
  std::vector<double> empty, other, big;
  for (int round = 0; round < rounds; ++round) {
    // The order turns every round, so a machine busier at one moment weighs on each alike.
    struct Case {
      std::vector<double>& cpu;
      int videos;
      bool elsewhere;
    };
    const Case cases[] = {{empty, 0, false}, {other, BIG_LIBRARY, true}, {big, BIG_LIBRARY, false}};
    for (int turn = 0; turn < 3; ++turn) {
      const Case& c = cases[(round + turn) % 3];
      c.cpu.push_back(run_child(argv[0], work, c.videos, c.elsewhere));
    }
    if (empty.back() < 0 || other.back() < 0 || big.back() < 0) {
      std::printf("round %d: a run failed\n", round + 1);
      return 1;
    }
    std::printf(
        "  round %d: empty library %.2f s, %d videos in another playlist %.2f s, in the open one %.2f s\n",
        round + 1, empty.back(), BIG_LIBRARY, other.back(), big.back());
    std::fflush(stdout);
  }
  const double e = window_bench::median(empty), o = window_bench::median(other),
               b = window_bench::median(big);
  std::printf(
      "empty library %.2f CPU s; %d videos in another playlist %.2f CPU s, ratio %.3f; in the open "
      "playlist %.2f CPU s, ratio %.3f (goal <= 1.05)\n",
      e, BIG_LIBRARY, o, o / e, b, b / e);
  return 0;
}
