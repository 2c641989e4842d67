// CPU time of playing one 30 s 720p clip to its end in GtkPlayer, against
// `gst-launch-1.0 playbin3 uri=... video-sink=gtksink` on the same display, in interleaved
// rounds of the same run: each side is a child process, the order swaps every round, and
// the medians are compared, so a machine busier at one moment weighs on both sides alike.
// gst-launch's gtksink opens its own window at the clip's size (1280x720); GtkPlayer's
// window is 1280x760, its picture area the same width.
// Needs a display (DISPLAY). Usage: player_bench [folder for the clip] [rounds, 5]
#include <gst/gst.h>
#include <gtkmm.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "player_window_bench.h"
#include "window_bench_support.h"

namespace {

struct Run {
  double cpu = -1;  // negative when the child failed
  double wall = 0;
};

Run run_child(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Run run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child")
    return player_window_bench::play_to_end(argc, argv, argv[2], 1280, 760);
  const std::string folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::filesystem::create_directories(folder);
  const std::string clip = std::filesystem::absolute(folder + "/velmora-bench-720p.mkv").string();
  if (!std::filesystem::exists(clip)) {
    const std::string make =
        "gst-launch-1.0 -q videotestsrc num-buffers=750 pattern=ball ! "
        "video/x-raw,width=1280,height=720,framerate=25/1 ! vp8enc deadline=1 cpu-used=16 ! "
        "matroskamux ! filesink location='" +
        clip + "'";
    if (std::system(make.c_str()) != 0) return 1;
  }
  gchar* uri = gst_filename_to_uri(clip.c_str(), nullptr);
  const std::vector<std::string> reference = {"gst-launch-1.0", "-q", "playbin3", std::string("uri=") + uri,
                                              "video-sink=gtksink"};
  const std::vector<std::string> ours = {"/proc/self/exe", "--child", clip};
  g_free(uri);

  std::vector<double> reference_cpu, ours_cpu, reference_wall, ours_wall;
  for (int round = 0; round < rounds; ++round) {
    const bool ours_first = round % 2 == 1;
    for (int side = 0; side < 2; ++side) {
      const bool is_ours = (side == 0) == ours_first;
      const Run run = run_child(is_ours ? ours : reference);
      if (run.cpu < 0) {
        std::printf("round %d: %s failed\n", round + 1, is_ours ? "GtkPlayer" : "gst-launch");
        return 1;
      }
      (is_ours ? ours_cpu : reference_cpu).push_back(run.cpu);
      (is_ours ? ours_wall : reference_wall).push_back(run.wall);
      std::printf("round %d: %-10s %6.2f s CPU (%.1f s wall)\n", round + 1,
                  is_ours ? "GtkPlayer" : "gst-launch", run.cpu, run.wall);
      std::fflush(stdout);
    }
  }
  const double ref = window_bench::median(reference_cpu), our = window_bench::median(ours_cpu);
  std::printf(
      "30 s of 720p VP8, medians of %d interleaved rounds: gst-launch playbin3 %.2f s CPU (%.1f s wall); "
      "GtkPlayer %.2f s CPU (%.1f s wall); ratio %.3f\n",
      rounds, ref, window_bench::median(reference_wall), our, window_bench::median(ours_wall), our / ref);
  return 0;
}
