// Discovery costs, against references measured in the same run:
//  - 200 new small videos: median ms per file for type detection, hashing and the
//    duration probe, and the probe against GStreamer's own GstDiscoverer on the same files;
//  - a rescan of a folder of 10,000 files the playlist already knows, against a bare
//    listing of the same folder (a rescan must not open known files).
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "console_printer.h"
#include "duration_probe.h"
#include "video_factory.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench_stats::median;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string media = argc > 1 ? argv[1] : "build/media";
  gst_init(&argc, &argv);
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Error);
  std::string dir = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;

  // 200 distinct small videos: the test clips with a few different bytes appended.
  const char* sources[] = {"clip.mkv", "clip.webm", "noext", "container.avi", "container.ogv"};
  std::vector<std::string> files;
  fs::create_directories(dir + "/new");
  for (int i = 0; i < 200; ++i) {
    const std::string path = dir + "/new/video" + std::to_string(i);
    fs::copy_file(media + "/" + sources[i % 5], path);
    std::ofstream(path, std::ios::app) << i;
    files.push_back(path);
  }
  DurationProbe probe;
  GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, nullptr);
  std::vector<double> typing, hashing, probing, reference;
  for (const auto& f : files) {
    auto start = Clock::now();
    video_factory::file_is_video(f);
    typing.push_back(ms_since(start));
    start = Clock::now();
    video_factory::file_hash(f);
    hashing.push_back(ms_since(start));
    start = Clock::now();
    probe.get_video_duration(f);
    probing.push_back(ms_since(start));
    gchar* uri = gst_filename_to_uri(f.c_str(), nullptr);
    start = Clock::now();
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, nullptr);
    reference.push_back(ms_since(start));
    if (info) g_object_unref(info);
    g_free(uri);
  }
  g_object_unref(discoverer);
  std::printf("200 new small videos, median ms per file:\n");
  std::printf("  type %.3f   hash %.3f   probe %.3f   (GstDiscoverer %.3f, probe/discoverer %.2f)\n",
              median(typing), median(hashing), median(probing), median(reference),
              median(probing) / median(reference));

  // A rescan of 10,000 known files.
  auto playlist = std::make_shared<Playlist>();
  playlist->set_name("Known");
  const std::string known = dir + "/known";
  fs::create_directories(known);
  for (int i = 0; i < 10000; ++i) {
    const std::string path = known + "/episode " + std::to_string(i) + ".mkv";
    std::ofstream(path) << "not even a video: a rescan must not look inside";
    std::string hash = std::to_string(i);
    playlist->add_video(std::make_shared<Video>(std::string(64 - hash.size(), 'b') + hash, path));
  }
  auto folder = std::make_shared<PlaylistPath>(known, false, false);
  playlist->add_playlist_path(folder);
  std::vector<double> rescans, listings;
  for (int run = 0; run < 7; ++run) {
    auto start = Clock::now();
    video_factory::discover(playlist, [](const std::string&) { return 0LL; });
    rescans.push_back(ms_since(start));
    start = Clock::now();
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(known)) n += e.is_regular_file();
    listings.push_back(ms_since(start));
    if (n != 10000 || playlist->size() != 10000) return 1;
  }
  std::printf("rescan of 10,000 known files: %.2f ms (bare listing with file types %.2f ms, ratio %.2f)\n",
              median(rescans), median(listings), median(rescans) / median(listings));
  fs::remove_all(dir);
  return 0;
}
