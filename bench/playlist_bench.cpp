// Load and save of large playlists against plain references measured in the same run:
//  - load vs a bare loop that reads the lines and splits them at '|' (no stat calls);
//  - the atomic save vs a plain overwrite of the same bytes;
//  - a save of 10,000 videos against the 10-second progress interval it runs in.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Paths.h"
#include "bench_stats.h"
#include "console_printer.h"
#include "playlist_factory.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Times each call of `body` on its own, so one slow run hardly moves the result. Whatever `body`
// captures keeps the state of the last run, which main reads afterwards.
double median_ms(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return bench_stats::median(times);
}

// Pads the decimal index with leading 'a's to 64 characters: 42 becomes 62 'a's followed by "42".
// No digit is an 'a', so different indexes never give the same hash.
std::string hash_of(int i) {
  std::string h = std::to_string(i);
  return std::string(64 - h.size(), 'a') + h;
}

// The season is part of the file name, not a subfolder: index 250 gives "Season 2 - Episode
// 250.mkv" directly in `folder`, so creating that one folder is enough for all the files.
PlaylistPtr make_playlist(const std::string& name, int count, const std::string& folder) {
  auto p = std::make_shared<Playlist>();
  p->set_name(name);
  p->set_load_status(LoadStatus::LOADED);
  p->add_playlist_path(std::make_shared<PlaylistPath>(folder, true, false));
  for (int i = 0; i < count; ++i) {
    auto v = std::make_shared<Video>(hash_of(i), folder + "/Season " + std::to_string(i / 100) +
                                                     " - Episode " + std::to_string(i) + ".mkv");
    // Durations run from 1500 to 2399 and progress from 0 to 699, so no video is further along
    // than its length.
    v->set_duration(1500 + i % 900);
    v->set_progress(i % 700);
    v->set_size(700000000 + i);
    v->set_rating(i % 6);
    p->add_video(v);
  }
  return p;
}

// Each column is copied into its own string, as a minimal parser would do. The count of non-empty
// columns ("a||b" gives 2) keeps the work in use and lets main see that something was read.
std::size_t bare_split(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::size_t columns = 0;
  while (std::getline(in, line)) {
    std::size_t start = 0;
    while (true) {
      const auto at = line.find('|', start);
      std::string column = line.substr(start, at == std::string::npos ? std::string::npos : at - start);
      columns += !column.empty();
      if (at == std::string::npos) break;
      start = at + 1;
    }
  }
  return columns;
}

void plain_overwrite(const std::string& path, const std::string& text, bool sync) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  // Moves stdio's buffer to the kernel first: fsync only writes out what the kernel already holds.
  std::fflush(f);
  if (sync) fsync(fileno(f));
  std::fclose(f);
}

}  // namespace

int main() {
  std::string home = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
  // mkdtemp replaces the X's inside `home` itself, so every path built from it below names the
  // real folder.
  if (!mkdtemp(home.data())) return 1;
  setenv(Paths::TEST_HOME_VARIABLE, home.c_str(), 1);
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Error);
  const int runs = 7;
  std::printf("%-28s %10s %10s %10s %10s\n", "case", "median ms", "MB/s", "reference", "ratio");

  struct Case {
    const char* label;
    int count;
    // When false, no file is created and every path in the playlist points at nothing.
    bool files_exist;
  };
  for (const Case& c :
       {Case{"10,000 videos, files exist", 10000, true}, Case{"50,000 videos, files exist", 50000, true},
        Case{"10,000 videos, files missing", 10000, false}}) {
    // The suffix keeps the two 10,000 cases apart; with a shared folder the missing case would
    // find the files made by the first.
    const std::string folder =
        home + "/videos-" + std::to_string(c.count) + (c.files_exist ? "" : "-missing");
    auto playlist = make_playlist("Bench " + std::to_string(c.count) + (c.files_exist ? "" : " missing"),
                                  c.count, folder);
    if (c.files_exist) {
      fs::create_directories(folder);
      for (const auto& v : playlist->get_videos()) std::fclose(std::fopen(v->get_path().c_str(), "w"));
    }
    // This untimed save puts on disk the file that both the load and bare_split read.
    playlist_factory::save(*playlist);
    const std::string path = playlist->get_save_path();
    const std::string text = playlist_factory::to_text(*playlist);
    const double mb = static_cast<double>(text.size()) / 1e6;

    // Loaded playlists are kept until after the timing: freeing them is not loading.
    std::vector<PlaylistPtr> kept;
    const double load_ms = median_ms(
        runs, [&] { kept.push_back(playlist_factory::load(path, [](const std::string&) { return 0LL; })); });
    // Read before the copies are freed, and they are freed before the split is timed.
    const std::size_t loaded = kept.back()->size();
    kept.clear();
    std::size_t columns = 0;
    const double split_ms = median_ms(runs, [&] { columns = bare_split(path); });
    if (loaded != static_cast<std::size_t>(c.count) || columns == 0) {
      std::fprintf(stderr, "load lost videos: %zu of %d\n", loaded, c.count);
      return 1;
    }
    const double save_ms = median_ms(runs, [&] { playlist_factory::save(*playlist); });
    const std::string plain = home + "/plain.cfg";
    const double plain_ms = median_ms(runs, [&] { plain_overwrite(plain, text, false); });
    const double synced_ms = median_ms(runs, [&] { plain_overwrite(plain, text, true); });

    // Megabytes per millisecond times 1000 gives MB/s: 2 MB in 40 ms is 50. A ratio above 1 means
    // slower than the reference.
    std::printf("load  %-22s %10.2f %10.1f %10.2f %9.2fx  (vs read+split)\n", c.label, load_ms,
                mb / load_ms * 1000, split_ms, load_ms / split_ms);
    std::printf("save  %-22s %10.2f %10.1f %10.2f %9.2fx  (vs plain overwrite)\n", c.label, save_ms,
                mb / save_ms * 1000, plain_ms, save_ms / plain_ms);
    std::printf("save  %-22s %10.2f %10.1f %10.2f %9.2fx  (vs plain overwrite + fsync)\n", c.label, save_ms,
                mb / save_ms * 1000, synced_ms, save_ms / synced_ms);
    // 10 s is 10,000 ms, so a 25 ms save prints 0.250 %.
    if (c.count == 10000 && c.files_exist) {
      std::printf("save  of 10,000 videos is %.3f %% of the 10 s progress interval\n",
                  save_ms / 10000.0 * 100);
    }
  }
  fs::remove_all(home);
  return 0;
}
