// Finding intros: the fingerprint of a video's first quarter of sound, timed against
// decoding its whole sound to a fakesink in the same run (the floor any sound analysis
// pays), per second of sound, and the comparison of two such fingerprints. The 10-minute
// H.264/AAC and VP9/Opus files are made by ffmpeg in a temporary folder. Then a season of
// 12 episodes of 8 minutes (a shared theme after cold opens, shared end credits) analysed
// end to end by the finder, intros and credits, against real time and against decoding
// the season's whole sound.
//   intro_bench [rounds]
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Playlist.h"
#include "bench_stats.h"
#include "intro_finder.h"
#include "video_factory.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench_stats::median;

constexpr double WINDOW_SECONDS = 600;

double seconds_of(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The reference: only the first audio stream decoded and converted as the fingerprint
// needs it (mono, 11025 Hz), to a fakesink, as fast as it goes.
void decode_to_fakesink(const std::string& path, const std::string& demuxer, const std::string& audio_chain) {
  const std::string description = "filesrc location=\"" + path + "\" ! " + demuxer +
                                  " name=d d.audio_0 ! queue ! " + audio_chain +
                                  " ! audioconvert ! audioresample ! "
                                  "audio/x-raw,format=S16LE,channels=1,rate=11025 ! fakesink sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    std::fprintf(stderr, "reference pipeline: %s\n", error ? error->message : "?");
    std::exit(1);
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) std::fprintf(stderr, "reference pipeline failed\n");
  gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(nullptr, nullptr);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path dir = fs::temp_directory_path() / "velmora-intro-bench";
  fs::create_directories(dir);
  struct File {
    std::string name, make, demuxer, audio_chain;
  };
  const std::string source =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=600 "
      "-f lavfi -i \"sine=frequency=440:beep_factor=3:sample_rate=48000:duration=600\" ";
  const std::vector<File> files = {
      {"h264-aac.mp4", source + "-c:v libx264 -preset ultrafast -c:a aac -b:a 128k ", "qtdemux",
       "aacparse ! avdec_aac"},
      {"vp9-opus.webm", source + "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 300k -c:a libopus ",
       "matroskademux", "opusparse ! opusdec"},
  };
  std::printf("Finding intros: the first quarter of 10-minute videos, median of %d rounds\n", rounds);
  std::vector<intro_finder::Fingerprint> prints;
  for (const auto& file : files) {
    const std::string path = (dir / file.name).string();
    if (!fs::exists(path) && std::system((file.make + "\"" + path + "\"").c_str()) != 0) {
      std::fprintf(stderr, "ffmpeg could not make %s\n", path.c_str());
      return 1;
    }
    std::vector<double> ours, reference;
    for (int round = 0; round < rounds; ++round) {  // interleaved, so both see the same load
      reference.push_back(seconds_of([&] { decode_to_fakesink(path, file.demuxer, file.audio_chain); }));
      ours.push_back(seconds_of([&] { prints.push_back(*intro_finder::fingerprint(path, WINDOW_SECONDS)); }));
    }
    const double o = median(ours), r = median(reference);
    // What the fingerprint covers: the first quarter of the video's length.
    const double analysed = static_cast<double>(prints.back().items.size()) * prints.back().item_seconds;
    std::printf(
        "  %-14s fingerprint of %.0f s %6.2f s (%5.0fx real time)   decode %.0f s to fakesink %6.2f s "
        "(%5.0fx)"
        "   ratio per second of sound %.2f\n",
        file.name.c_str(), analysed, o, analysed / o, WINDOW_SECONDS, r, WINDOW_SECONDS / r,
        (o / analysed) / (r / WINDOW_SECONDS));
  }
  // Two fingerprints compared at every alignment, as each pair of episodes is.
  std::vector<double> compare;
  for (int round = 0; round < rounds; ++round)
    compare.push_back(seconds_of([&] { intro_finder::best_match(prints.front(), prints.back()); }));
  std::printf("  comparing two such fingerprints (%zu items each): %.1f ms\n", prints.front().items.size(),
              median(compare) * 1000);

  // A season, analysed as a playlist is when it opens: 12 episodes of 8 minutes, each with
  // its own tunes (a note every quarter second, pitches from a hash of a seed), the shared
  // 30 s theme after a cold open of 1 to 56 s, and the same 40 s of credits at its end.
  // Where nothing is analysed, a plain tone fills the episode (it is quick to make).
  constexpr int EPISODES = 12;
  constexpr int EPISODE_SECONDS = 480;
  const auto tune = [](int seed, int seconds) {
    const std::string n = "(floor(t*4)+" + std::to_string(seed) + "*1000)";
    const std::string pitch =
        "floor(24*(sin(" + n + "*12.9898)*43758.5453-floor(sin(" + n + "*12.9898)*43758.5453)))";
    return "aevalsrc=exprs='0.3*sin(2*PI*t*220*pow(2\\," + pitch + "/12))+0.15*sin(2*PI*t*330*pow(2\\," +
           pitch + "/12))':s=22050:d=" + std::to_string(seconds);
  };
  auto season = std::make_shared<Playlist>();
  season->set_name("Season");
  std::map<std::string, std::pair<double, double>> truth;  // each episode's theme
  std::vector<std::string> paths;
  for (int k = 0; k < EPISODES; ++k) {
    const std::string path = (dir / ("episode " + std::to_string(k + 1) + ".mp4")).string();
    const int cold = 1 + (k * 5) % 56;
    const int filler = EPISODE_SECONDS - cold - 30 - 60 - 80 - 40;
    const std::string graph = tune(100 + k, cold) + "[c];" + tune(7, 30) + "[t];" + tune(300 + k, 60) +
                              "[p];sine=frequency=" + std::to_string(200 + 5 * k) +
                              ":sample_rate=22050:duration=" + std::to_string(filler) + "[f];" +
                              tune(200 + k, 80) + "[q];" + tune(9, 40) +
                              "[e];[c][t][p][f][q][e]concat=n=6:v=0:a=1[a]";
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=gray:s=160x120:r=10:d=" +
        std::to_string(EPISODE_SECONDS) + " -filter_complex \"" + graph +
        "\" -map 0:v -map '[a]' -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
        "-shortest \"" +
        path + "\"";
    if (!fs::exists(path) && std::system(make.c_str()) != 0) {
      std::fprintf(stderr, "ffmpeg could not make %s\n", path.c_str());
      return 1;
    }
    season->add_video(std::make_shared<Video>(video_factory::file_hash(path), path));
    paths.push_back(path);
    truth[season->get_videos().back()->get_hash()] = {cold, cold + 30.0};
  }
  std::vector<double> analysed, decoded;
  intro_finder::Cache::Entries intros, credits;
  for (int round = 0; round < rounds; ++round) {
    decoded.push_back(seconds_of([&] {
      for (const auto& path : paths) decode_to_fakesink(path, "qtdemux", "aacparse ! avdec_aac");
    }));
    fs::remove_all(dir / "cache");
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    analysed.push_back(seconds_of([&] {
      intro_finder::Finder finder((dir / "cache").string(),
                                  [&](const PlaylistPtr&, const intro_finder::Cache::Entries& i,
                                      const intro_finder::Cache::Entries& c) {
                                    std::lock_guard guard(lock);
                                    for (const auto& [hash, found] : i) intros[hash] = found;
                                    for (const auto& [hash, found] : c) credits[hash] = found;
                                  },
                                  [&](const PlaylistPtr&, int finished, int total) {
                                    std::lock_guard guard(lock);
                                    done = finished == total;
                                    ended.notify_all();
                                  });
      finder.analyse(season);
      std::unique_lock guard(lock);
      ended.wait(guard, [&] { return done; });
    }));
  }
  const auto count = [](const intro_finder::Cache::Entries& entries) {
    return std::count_if(entries.begin(), entries.end(),
                         [](const auto& entry) { return entry.second.has_value(); });
  };
  // How far each boundary found lies from where the shared sound starts and ends.
  std::vector<double> intro_errors, credit_errors;
  for (const auto& [hash, theme] : truth) {
    const auto& intro = intros[hash];
    const auto& ending = credits[hash];
    std::printf(
        "  theme %5.1f-%5.1f found %s   credits %d-%d found %s\n", theme.first, theme.second,
        intro ? (std::to_string(intro->start) + "-" + std::to_string(intro->end)).c_str() : "none",
        EPISODE_SECONDS - 40, EPISODE_SECONDS,
        ending ? (std::to_string(ending->start) + "-" + std::to_string(ending->end)).c_str() : "none");
    if (const auto& found = intros[hash]) {
      intro_errors.push_back(std::abs(found->start - theme.first));
      intro_errors.push_back(std::abs(found->end - theme.second));
    }
    if (const auto& found = credits[hash]) {
      credit_errors.push_back(std::abs(found->start - (EPISODE_SECONDS - 40)));
      credit_errors.push_back(std::abs(found->end - EPISODE_SECONDS));
    }
  }
  const auto largest = [](const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
  };
  std::printf("  boundary errors: intros median %.2f s, max %.2f s; credits median %.2f s, max %.2f s\n",
              intro_errors.empty() ? 0.0 : median(intro_errors), largest(intro_errors),
              credit_errors.empty() ? 0.0 : median(credit_errors), largest(credit_errors));
  const double season_seconds = EPISODES * EPISODE_SECONDS;
  const double a = median(analysed), d = median(decoded);
  std::printf(
      "Season of %d episodes of %d minutes, intros and credits: %.2f s (%.0fx real time; intros %ld, credits "
      "%ld "
      "found)   decode the whole season to fakesink %.2f s (%.0fx)   ratio %.2f\n",
      EPISODES, EPISODE_SECONDS / 60, a, season_seconds / a, static_cast<long>(count(intros)),
      static_cast<long>(count(credits)), d, season_seconds / d, a / d);
  if (!std::getenv("INTRO_BENCH_KEEP")) fs::remove_all(dir);
  return 0;
}
