// Finding intros: the fingerprint of a video's first quarter of sound, timed against
// decoding its whole sound to a fakesink in the same run (the floor any sound analysis
// pays), per second of sound, and the comparison of two such fingerprints. The 10-minute
// H.264/AAC and VP9/Opus files are made by ffmpeg in a temporary folder.
//   intro_bench [rounds]
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "intro_finder.h"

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
  fs::remove_all(dir);
  return 0;
}
