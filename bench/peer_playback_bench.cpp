// Playing the same 30 s 1080p30 clips in a 1280x720 window, side by side with other
// players: Velmora's player widget, `gst-launch-1.0 playbin3 ... video-sink=gtksink` (in
// the window gtksink opens itself, of its own size),
// VLC (`--vout x11`) and mpv (`--vo=x11`), each in a child process, in interleaved
// rounds; medians of the CPU seconds each spends, of its late (dropped) frames where it
// tells them, and of the time from its start to its first picture on the screen. Clips
// are made by ffmpeg (H.264/AAC in MP4, VP9/Opus in WebM). Peers that are not installed
// are left out. Sound goes nowhere (no sound device is assumed).
//
// The first picture is seen on the screen itself: the bench samples a few pixels around
// the screen's centre (every window here covers it) until one shows the clip's colours.
// Two more rows take the player's own picture path (decoding, then videoscale and
// videoconvert to the shown size) to a fakesink and to ximagesink, to tell what decoding
// and scaling cost from what showing through GTK costs.
// Needs a display. Usage: peer_playback_bench [work folder] [rounds] [another build's
// peer_playback_bench, whose player widget then runs in the same rounds: before and after]
#include <gst/gst.h>
#include <gtkmm.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "GtkPlayer.h"
#include "PictureScaler.h"
#include "bench_stats.h"
#include "peer_clips.h"
#include "player_window_bench.h"

// Xlib's macros clash with gtkmm's names: it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

using bench_stats::median;

using Clock = std::chrono::steady_clock;

constexpr int WIDTH = 1280, HEIGHT = 720;

// The child: Velmora's player widget alone in a window, playing the clip to its end; its
// late frames as the video sink counted them.
int run_velmora(int argc, char** argv, const std::string& clip) {
  return player_window_bench::play_to_end(argc, argv, clip, WIDTH, HEIGHT, [](GtkPlayer& player) {
    guint64 dropped = 0;
    GstElement* sink = nullptr;
    if (GstElement* pipeline = player.get_pipeline()) g_object_get(pipeline, "video-sink", &sink, nullptr);
    // (gtksink counts them; glsinkbin, on the GPU path, does not)
    if (sink && g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "stats")) {
      GstStructure* stats = nullptr;
      g_object_get(sink, "stats", &stats, nullptr);
      if (stats) {
        gst_structure_get_uint64(stats, "dropped", &dropped);
        gst_structure_free(stats);
      }
    }
    if (sink) gst_object_unref(sink);
    std::printf("velmora-bench dropped %llu\n", static_cast<unsigned long long>(dropped));
    std::fflush(stdout);
  });
}

struct Contestant {
  std::string name;
  std::vector<std::string> command;  // "{clip}" in a word is replaced by the clip's path
  std::string drop_marker;           // a line that counts one late frame, or
  std::string drops_prefix;          // a line giving their number after this prefix
  bool shows = true;                 // false: nothing reaches the screen
};

struct Run {
  double cpu = 0;
  std::optional<double> first_ms;
  std::optional<double> drops;
};

// True when a pixel near the screen's centre shows a saturated colour (the clip's bars;
// windows, their frames and the empty picture are grey or black).
bool picture_shown(Display* display) {
  const int screen = DefaultScreen(display);
  const int cx = DisplayWidth(display, screen) / 2, cy = DisplayHeight(display, screen) / 2;
  XImage* image =
      XGetImage(display, RootWindow(display, screen), cx - 200, cy - 100, 400, 200, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  bool seen = false;
  for (int y = 0; y < 200 && !seen; y += 25) {
    for (int x = 0; x < 400 && !seen; x += 25) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
      seen = std::max({r, g, b}) - std::min({r, g, b}) > 100;
    }
  }
  XDestroyImage(image);
  return seen;
}

Run run_one(Display* display, const Contestant& who, const std::string& clip) {
  std::vector<std::string> words;
  for (std::string word : who.command) {
    if (const size_t at = word.find("{clip}"); at != std::string::npos) word.replace(at, 6, clip);
    words.push_back(word);
  }
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    std::vector<char*> args;
    for (auto& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  Run run;
  int drops = 0;
  std::optional<double> told_drops;
  std::string pending;
  bool open = true;
  const auto deadline = start + std::chrono::seconds(120);
  while (open && Clock::now() < deadline) {
    pollfd fd{out[0], POLLIN, 0};
    const bool looking = who.shows && !run.first_ms;
    if (poll(&fd, 1, looking ? 3 : 200) > 0) {
      char buffer[4096];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) {
        open = false;
      } else {
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
          const std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          if (!who.drop_marker.empty() && line.find(who.drop_marker) != std::string::npos) ++drops;
          if (!who.drops_prefix.empty()) {
            const size_t at = line.find(who.drops_prefix);
            if (at != std::string::npos) told_drops = std::atof(line.c_str() + at + who.drops_prefix.size());
          }
        }
      }
    }
    if (looking && picture_shown(display)) {
      run.first_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
  }
  if (open) kill(child, SIGKILL);
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!who.drop_marker.empty()) run.drops = drops;
  if (told_drops) run.drops = told_drops;
  // The next one starts on an empty screen (a picture left there is waited for 10 s at most).
  for (int i = 0; i < 500 && picture_shown(display); ++i) usleep(20000);
  return run;
}

bool installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--velmora") return run_velmora(argc, argv, argv[2]);
  const fs::path work =
      fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "velmora-peer-bench");
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  fs::create_directories(work);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "peer_playback_bench needs a display\n");
    return 1;
  }
  const auto made = peer_clips::make(work);
  if (!made) return 1;
  const std::map<std::string, std::string>& clips = *made;
  // mpv tells its dropped frames through a script; VLC logs each picture it shows too late.
  const fs::path mpv_script = work / "print-drops.lua";
  std::ofstream(mpv_script) << "mp.register_event('end-file', function()\n"
                               "  local n = (mp.get_property_number('frame-drop-count') or 0) +\n"
                               "            (mp.get_property_number('decoder-frame-drop-count') or 0)\n"
                               "  io.stderr:write('velmora-bench dropped ' .. n .. '\\n')\n"
                               "end)\n";
  const std::string size = std::to_string(WIDTH) + "x" + std::to_string(HEIGHT);
  std::vector<Contestant> contestants = {
      {"Velmora", {"/proc/self/exe", "--velmora", "{clip}"}, "", "velmora-bench dropped "},
      {"gst-launch (own win)",
       {"gst-launch-1.0", "-q", "playbin3", "uri=file://{clip}", "video-sink=gtksink", "audio-sink=fakesink"},
       "",
       ""}};
  // Where the player's CPU goes, in the same rounds: its own picture path (decoding, then
  // videoscale and videoconvert to the shown size; 1280x720 here) ending in a fakesink
  // (nothing shown: the floor of decoding, scaling and converting) and in ximagesink (X11
  // without GTK). The player's figure less these tells what showing through GTK costs.
  const std::string threads = std::to_string(PictureScaler::converter_threads());
  const std::string picture_path = "videoscale method=4-tap n-threads=" + threads +
                                   " add-borders=false ! videoconvert n-threads=" + threads +
                                   " ! video/x-raw,format=BGRx,width=" + std::to_string(WIDTH) +
                                   ",height=" + std::to_string(HEIGHT);
  for (const auto& [label, sink, shows] : {std::tuple{"same path, fakesink", "fakesink sync=true", false},
                                           std::tuple{"same path, ximagesink", "ximagesink", true}}) {
    // gst-launch takes its description one word per argument.
    Contestant path{label, {"gst-launch-1.0", "-q"}, "", ""};
    std::istringstream words("filesrc location={clip} ! decodebin3 name=d d.video_0 ! queue ! " +
                             picture_path + " ! " + sink +
                             " d.audio_0 ! queue ! audioconvert ! audioresample ! fakesink sync=true");
    for (std::string word; words >> word;) path.command.push_back(word);
    path.shows = shows;
    contestants.push_back(path);
  }
  if (argc > 3)
    contestants.push_back(
        {"Velmora (other)", {argv[3], "--velmora", "{clip}"}, "", "velmora-bench dropped "});
  if (installed("cvlc")) {
    // VLC refuses to run as root: it then runs as nobody (the display takes local clients).
    std::vector<std::string> vlc = {"cvlc",
                                    "-vv",
                                    "--intf",
                                    "dummy",
                                    "--vout",
                                    "x11",
                                    "--aout",
                                    "dummy",
                                    "--play-and-exit",
                                    "--width",
                                    std::to_string(WIDTH),
                                    "--height",
                                    std::to_string(HEIGHT),
                                    "{clip}"};
    if (geteuid() == 0) {
      const fs::path home = work / "vlc-home";
      fs::create_directories(home);
      fs::permissions(home, fs::perms::all);
      vlc.insert(vlc.begin(), {"env", "HOME=" + home.string(), "setpriv", "--reuid=65534", "--regid=65534",
                               "--clear-groups"});
    }
    contestants.push_back({"VLC --vout x11", vlc, "too late to be displayed", ""});
  }
  if (installed("mpv")) {
    contestants.push_back({"mpv --vo=x11",
                           {"mpv", "--vo=x11", "--ao=null", "--geometry=" + size, "--no-terminal",
                            "--script=" + mpv_script.string(), "{clip}"},
                           "",
                           "velmora-bench dropped "});
  }
  // The clip's path goes into gst-launch's descriptions as it stands: the work folder must
  // need no escaping (no spaces, quotes or "!").
  std::printf("%d interleaved rounds, 30 s of 1080p30 each, %s window, medians\n", rounds, size.c_str());
  for (const auto& [kind, clip] : clips) {
    std::map<std::string, std::vector<Run>> runs;
    for (int round = 0; round < rounds; ++round) {
      for (const auto& who : contestants) {
        runs[who.name].push_back(run_one(display, who, clip));
      }
    }
    std::printf("\n%s\n%-22s %10s %10s %14s %10s %10s\n", kind.c_str(), "player", "CPU s", "late",
                "first (ms)", "CPU ratio", "first rat.");
    auto figure = [&](const std::string& name, auto pick) -> std::optional<double> {
      std::vector<double> values;
      for (const auto& run : runs[name]) {
        if (auto v = pick(run)) values.push_back(*v);
      }
      if (values.size() != runs[name].size() || values.empty()) return std::nullopt;
      return median(values);
    };
    const auto cpu_of = [](const Run& r) { return std::optional<double>(r.cpu); };
    const auto first_of = [](const Run& r) { return r.first_ms; };
    const auto drops_of = [](const Run& r) { return r.drops; };
    const auto vlc_cpu = figure("VLC --vout x11", cpu_of), vlc_first = figure("VLC --vout x11", first_of);
    for (const auto& who : contestants) {
      const auto cpu = figure(who.name, cpu_of), first = figure(who.name, first_of),
                 late = figure(who.name, drops_of);
      auto text = [](std::optional<double> v, const char* format) {
        char buffer[32] = "-";
        if (v) std::snprintf(buffer, sizeof buffer, format, *v);
        return std::string(buffer);
      };
      std::printf(
          "%-22s %10s %10s %14s %10s %10s\n", who.name.c_str(), text(cpu, "%.2f").c_str(),
          text(late, "%.0f").c_str(), text(first, "%.0f").c_str(),
          text(cpu && vlc_cpu ? std::optional(*cpu / *vlc_cpu) : std::nullopt, "%.2f").c_str(),
          text(first && vlc_first ? std::optional(*first / *vlc_first) : std::nullopt, "%.2f").c_str());
    }
  }
  std::printf("\nRatios are against VLC --vout x11 in the same rounds.\n");
  XCloseDisplay(display);
  return 0;
}
