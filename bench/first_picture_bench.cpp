// From process start to the first picture on the screen, `velmora-player --open-file`
// against `mpv --vo=x11` in the same interleaved rounds (when mpv is installed), for a
// 1080p H.264/AAC MP4 and a VP9/Opus WebM made by ffmpeg, with an empty library and with
// 100,000 videos in 500 playlists (the clip in the last one read, so the player also hands
// it over to its playlist). Each start is a real process on a private session bus; the
// first picture is seen on the screen itself (a few lines of pixels sampled until one shows
// the clip's colours). Both look for a sound output as they would on a desktop (mpv is not
// told --ao=null: where there is none, each finds that out). Velmora's own start-up timeline
// (VELMORA_TIMELINE) is printed beside it: the median time of each milestone. Needs a display. Usage:
// first_picture_bench [work folder] [rounds]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Paths.h"
#include "Playlist.h"
#include "bench_stats.h"
#include "peer_clips.h"
#include "playlist_factory.h"

// Xlib's macros clash with the project's names: it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench_stats::median;

namespace {

constexpr int PLAYLISTS = 500;

// True when a pixel on a few lines across the screen shows one of the clip's saturated
// bars (magenta, red, green, yellow): GTK's greys and its blue selection never match.
bool picture_shown(Display* display) {
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  for (int line = 1; line < 12; ++line) {
    XImage* image =
        XGetImage(display, RootWindow(display, screen), 0, height * line / 12, width, 1, AllPlanes, ZPixmap);
    if (image == nullptr) continue;
    bool seen = false;
    for (int x = 0; x < width && !seen; x += 4) {
      const unsigned long pixel = XGetPixel(image, x, 0);
      const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
      seen = (r > 160 && b > 160 && g < 90) || (r > 180 && g < 70 && b < 70) ||
             (g > 160 && r < 90 && b < 90) || (r > 180 && g > 180 && b < 70);
    }
    XDestroyImage(image);
    if (seen) return true;
  }
  return false;
}

struct Run {
  std::optional<double> first_ms;
  std::map<std::string, double> timeline;  // milestone -> ms since the process began
};

Run run_one(Display* display, const std::vector<std::string>& words, const std::string& home) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 2);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, 1);
    close(out[0]);
    close(out[1]);
    if (!home.empty()) setenv(Paths::TEST_HOME_VARIABLE, home.c_str(), 1);
    setenv("VELMORA_TIMELINE", "1", 1);
    std::vector<char*> args;
    for (auto word : words) args.push_back(strdup(word.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  Run run;
  std::string pending;
  const auto deadline = start + std::chrono::seconds(30);
  // After the first picture, a second more to read the timeline's later milestones.
  std::optional<Clock::time_point> until;
  bool open = true;
  while (Clock::now() < (until ? *until : deadline)) {
    pollfd fd{out[0], POLLIN, 0};
    if (open && poll(&fd, 1, run.first_ms ? 50 : 3) > 0) {
      char buffer[4096];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) {
        open = false;
      } else {
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
          const std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          constexpr std::string_view PREFIX = "velmora-timeline ";
          if (!line.starts_with(PREFIX)) continue;
          char* rest = nullptr;
          const double at = std::strtod(line.c_str() + PREFIX.size(), &rest);
          if (rest && *rest == ' ') run.timeline.emplace(rest + 1, at);
        }
      }
    }
    if (!run.first_ms && picture_shown(display)) {
      run.first_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      until = Clock::now() + std::chrono::seconds(1);
    }
  }
  kill(child, SIGTERM);
  for (int i = 0; i < 200 && waitpid(child, nullptr, WNOHANG) == 0; ++i) usleep(25000);
  if (waitpid(child, nullptr, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  close(out[0]);
  // The next one starts on an empty screen.
  for (int i = 0; i < 250 && picture_shown(display); ++i) usleep(20000);
  return run;
}

// 500 playlists, `videos` videos in all (their files need not exist); the clip is the last
// video of the last playlist read.
void make_library(const fs::path& home, int videos, const std::vector<std::string>& clips) {
  if (fs::exists(home / "written")) return;
  fs::remove_all(home);
  fs::create_directories(home);
  const pid_t child = fork();  // the data folders are fixed for a process's life
  if (child == 0) {
    setenv(Paths::TEST_HOME_VARIABLE, home.c_str(), 1);
    const int per_playlist = videos / PLAYLISTS;
    for (int p = 0; p < PLAYLISTS; ++p) {
      auto playlist = std::make_shared<Playlist>();
      playlist->set_name("Course " + std::to_string(1000 + p));
      for (int v = 0; v < per_playlist; ++v) {
        char hash[65];
        std::snprintf(hash, sizeof hash, "%032x%032x", p + 1, v + 1);
        auto video = std::make_shared<Video>(
            hash, "/media/courses/course " + std::to_string(p) + "/lesson " + std::to_string(v) + ".mp4");
        video->set_duration(600 + v % 900);
        video->set_size(100000000 + v);
        playlist->add_video(video);
      }
      if (p == PLAYLISTS - 1) {
        for (std::size_t c = 0; c < clips.size(); ++c) {
          char hash[65];
          std::snprintf(hash, sizeof hash, "%064zx", c + 1);
          auto video = std::make_shared<Video>(hash, clips[c]);
          video->set_duration(30);
          playlist->add_video(video);
        }
      }
      playlist->set_load_status(LoadStatus::LOADED);
      playlist_factory::save(*playlist);
    }
    _exit(0);
  }
  waitpid(child, nullptr, 0);
  std::ofstream(home / "written") << "yes";
}

bool installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work =
      fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "velmora-first-picture-bench");
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  fs::create_directories(work);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "first_picture_bench needs a display\n");
    return 1;
  }
  // A private session bus: no player the user runs takes the start over.
  FILE* bus = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  char address[512] = {}, pid[32] = {};
  if (!bus || !std::fgets(address, sizeof address, bus) || !std::fgets(pid, sizeof pid, bus)) {
    std::fprintf(stderr, "first_picture_bench: no dbus-daemon\n");
    return 1;
  }
  pclose(bus);
  address[std::strcspn(address, "\n")] = 0;
  setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);

  const auto made = peer_clips::make(work);
  if (!made) return 1;
  const std::map<std::string, std::string>& clips = *made;
  std::vector<std::string> clip_paths;
  for (const auto& [kind, clip] : clips) clip_paths.push_back(clip);
  const std::vector<std::pair<std::string, fs::path>> libraries = {{"empty library", work / "home-empty"},
                                                                   {"100,000 videos", work / "home-100k"}};
  fs::create_directories(work / "home-empty");
  std::printf("writing the 100,000-video library ...\n");
  make_library(work / "home-100k", 100000, clip_paths);
  const std::string velmora = (fs::path(argv[0]).parent_path().parent_path() / "velmora-player").string();
  const bool mpv = installed("mpv");

  std::printf("%d interleaved rounds; process start to first picture, medians\n", rounds);
  for (const auto& [kind, clip] : clips) {
    std::map<std::string, std::vector<Run>> runs;
    for (int round = 0; round < rounds; ++round) {
      for (const auto& [name, home] : libraries) {
        fs::remove(home / ".config" / "velmora-player.ini");  // no playlist remembered between runs
        runs["Velmora, " + name].push_back(run_one(display, {velmora, "--open-file", clip}, home.string()));
      }
      if (mpv) runs["mpv --vo=x11"].push_back(run_one(display, {"mpv", "--vo=x11", clip}, ""));
    }
    const auto first_of = [&](const std::string& name) -> std::optional<double> {
      std::vector<double> values;
      for (const auto& run : runs[name])
        if (run.first_ms) values.push_back(*run.first_ms);
      if (values.size() != runs[name].size() || values.empty()) return std::nullopt;
      return median(values);
    };
    const auto mpv_first = mpv ? first_of("mpv --vo=x11") : std::nullopt;
    std::printf("\n%s\n%-28s %12s %14s\n", kind.c_str(), "", "first (ms)", "ratio to mpv");
    for (const auto& [name, list] : runs) {
      const auto first = first_of(name);
      char ratio[32] = "-";
      if (first && mpv_first) std::snprintf(ratio, sizeof ratio, "%.2f (goal 1.20)", *first / *mpv_first);
      std::printf("%-28s %12s %14s\n", name.c_str(),
                  first ? std::to_string(static_cast<int>(*first)).c_str() : "-", ratio);
    }
    for (const auto& [name, home] : libraries) {
      std::printf("\n  Velmora's timeline, %s (ms since the process began, medians):\n", name.c_str());
      std::multimap<double, std::string> ordered;
      std::map<std::string, std::vector<double>> times;
      for (const auto& run : runs["Velmora, " + name])
        for (const auto& [label, at] : run.timeline) times[label].push_back(at);
      for (auto& [label, values] : times) ordered.emplace(median(values), label);
      for (const auto& [at, label] : ordered) std::printf("  %8.0f  %s\n", at, label.c_str());
    }
  }
  if (!mpv) std::printf("\n(mpv is not installed: scripts/install-deps --bench installs it)\n");
  kill(std::atoi(pid), SIGTERM);
  XCloseDisplay(display);
  return 0;
}
