#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Playlist.h"
#include "console_printer.h"
#include "intro_finder.h"
#include "test_support.h"
#include "video_factory.h"

using intro_finder::Fingerprint;
using intro_finder::Intro;
using test_support::media;

namespace {

// The generated series: each episode's cold open before the shared 30 s theme.
struct Episode {
  const char* file;
  double theme_start;  // < 0: the episode has no theme
};
constexpr Episode EPISODES[] = {{"series/ep1.mp4", 0},
                                {"series/ep2.mkv", 12},
                                {"series/ep3.mp4", 47},
                                {"series/ep4.mkv", 95},
                                {"series/ep5.mp4", -1}};
constexpr double THEME_SECONDS = 30;
// Enough for the latest theme (95 s + 30 s) and a little of what follows.
constexpr double WINDOW_SECONDS = 135;

const Fingerprint& fingerprint_of(int episode) {
  static std::map<int, Fingerprint> done;
  if (!done.count(episode))
    done[episode] = *intro_finder::fingerprint(media(EPISODES[episode].file), WINDOW_SECONDS);
  return done[episode];
}

}  // namespace

// Every pair of episodes with the theme finds it on both sides within a second, whatever
// the cold open before it (none, 12, 47, 95 s) and the container (MP4, Matroska).
TEST(IntroFinder, FindsTheSharedThemeAfterColdOpensOfAnyLength) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      if (i == j) continue;
      const auto match = intro_finder::best_match(fingerprint_of(i), fingerprint_of(j));
      ASSERT_TRUE(match) << EPISODES[i].file << " and " << EPISODES[j].file;
      EXPECT_NEAR(match->first.start, EPISODES[i].theme_start, 1.0);
      EXPECT_NEAR(match->first.end, EPISODES[i].theme_start + THEME_SECONDS, 1.0);
      EXPECT_NEAR(match->second.start, EPISODES[j].theme_start, 1.0);
      EXPECT_NEAR(match->second.end, EPISODES[j].theme_start + THEME_SECONDS, 1.0);
    }
  }
}

TEST(IntroFinder, AnEpisodeWithoutTheThemeMatchesNothing) {
  for (int i = 0; i < 4; ++i) {
    const auto match = intro_finder::best_match(fingerprint_of(4), fingerprint_of(i));
    EXPECT_FALSE(match) << EPISODES[i].file << ": " << match->first.start << " to " << match->first.end;
  }
}

// What must never be offered as an intro, each a pair of real files sharing it.
TEST(IntroFinder, SharedSoundThatIsNoIntroIsNotFound) {
  const struct {
    const char* first;
    const char* second;
    const char* what;
  } cases[] = {
      {"alarms/credits1.mp4", "alarms/credits2.mp4", "the same 20 s of credits at the end of 120 s episodes"},
      {"alarms/silence1.mp4", "alarms/silence2.mp4", "20 s of digital silence at their start"},
      {"alarms/tone1.mp4", "alarms/tone2.mp4", "27 s of a steady tone at their start"},
      {"alarms/short1.mp4", "alarms/short2.mp4", "a shared opening of 10 s"},
      {"alarms/recap1.mp4", "alarms/recap2.mp4", "the first episode's last minute as the second's recap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto match = intro_finder::best_match(*intro_finder::fingerprint(media(c.first)),
                                                *intro_finder::fingerprint(media(c.second)));
    EXPECT_FALSE(match) << match->first.start << " to " << match->first.end;
  }
}

// The same search on the last quarter finds shared end credits; episodes that end in
// silence (the series) share none.
TEST(IntroFinder, SharedEndCreditsAreFoundAtTheEnd) {
  const auto ending = [](const char* file) {
    return *intro_finder::fingerprint(media(file), intro_finder::DEFAULT_WINDOW_SECONDS, nullptr,
                                      intro_finder::Part::ENDING);
  };
  const auto first = ending("alarms/credits1.mp4");
  EXPECT_NEAR(first.start_seconds, 90, 0.5);  // the last quarter of 120 s
  const auto match =
      intro_finder::best_match(first, ending("alarms/credits2.mp4"), intro_finder::MINIMUM_INTRO_SECONDS,
                               intro_finder::MAXIMUM_CREDITS_SECONDS);
  ASSERT_TRUE(match);
  for (const Intro& side : {match->first, match->second}) {
    EXPECT_NEAR(side.start, 100, 1.0);
    EXPECT_NEAR(side.end, 120, 1.0);
  }
  const auto none =
      intro_finder::best_match(ending("series/ep1.mp4"), ending("series/ep2.mkv"),
                               intro_finder::MINIMUM_INTRO_SECONDS, intro_finder::MAXIMUM_CREDITS_SECONDS);
  EXPECT_FALSE(none) << none->first.start << " to " << none->first.end;
}

// A shared theme followed by the same steady tone in both: the tone does not lengthen it.
TEST(IntroFinder, ASteadyToneAfterTheThemeIsNotPartOfIt) {
  const auto match = intro_finder::best_match(*intro_finder::fingerprint(media("alarms/padded1.mp4")),
                                              *intro_finder::fingerprint(media("alarms/padded2.mp4")));
  ASSERT_TRUE(match);
  for (const Intro& side : {match->first, match->second}) {
    EXPECT_NEAR(side.start, 0, 0.5);
    EXPECT_NEAR(side.end, 25, 1.0);
  }
}

// The rules on fingerprints made by hand: an item every 0.125 s, music as items that change
// from one to the next, a steady sound as one item repeated.
TEST(IntroFinder, OnlyInformativeStretchesOfAnIntrosLengthMatch) {
  std::uint32_t state = 12345;
  const auto music = [&](int items) {
    std::vector<std::uint32_t> made;
    for (int i = 0; i < items; ++i) made.push_back(state = state * 1664525u + 1013904223u);
    return made;
  };
  const auto steady = [](int items) {
    return std::vector<std::uint32_t>(static_cast<std::size_t>(items), 0x5a5a5a5au);
  };
  const auto print = [](std::vector<std::uint32_t> items, double duration = 0) {
    Fingerprint made;
    made.items = std::move(items);
    made.item_seconds = 0.125;
    made.duration_seconds = duration;
    return made;
  };
  const auto join = [](std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const auto theme = music(240);        // 30 s
  const auto long_theme = music(1040);  // 130 s
  // 30 s of one steady sound in both: nothing; the shared theme: found.
  EXPECT_FALSE(
      intro_finder::best_match(print(join(music(80), steady(240))), print(join(music(80), steady(240)))));
  const auto found = intro_finder::best_match(print(join(music(80), theme)), print(join(music(40), theme)));
  ASSERT_TRUE(found);
  EXPECT_NEAR(found->first.start, 10, 0.8);
  EXPECT_NEAR(found->second.start, 5, 0.8);
  // The theme then 20 s of the same steady sound: the theme alone.
  const auto padded = intro_finder::best_match(print(join(theme, join(steady(160), music(80)))),
                                               print(join(theme, join(steady(160), music(80)))));
  ASSERT_TRUE(padded);
  EXPECT_NEAR(padded->first.end, 30, 1.0);
  // Longer than an intro, or most of the video: nothing.
  EXPECT_FALSE(intro_finder::best_match(print(long_theme), print(long_theme)));
  EXPECT_FALSE(intro_finder::best_match(print(theme, 50), print(theme, 200)));
  EXPECT_TRUE(intro_finder::best_match(print(theme, 200), print(theme, 200)));
}

TEST(IntroFinder, FilesWithoutSoundOrNotMediaAreReportedNotHung) {
  // A video without sound, a text file, a truncated file and a FIFO.
  test_support::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo.mkv").c_str(), 0600), 0);
  for (const auto& path : {media("container.mp4"), media("movie.mkv"), media("truncated.mp4"),
                           media("empty.mp4"), dir / "fifo.mkv"}) {
    EXPECT_THROW(intro_finder::fingerprint(path, 30), std::runtime_error) << path;
  }
}

TEST(IntroFinder, AFingerprintStopsWhenAsked) {
  int asked = 0;
  EXPECT_FALSE(intro_finder::fingerprint(media("series/ep4.mkv"), 600, [&] { return ++asked > 3; }));
}

namespace {

Intro intro(double start, double end) { return Intro{start, end}; }
const std::string HASH_A(64, 'a'), HASH_B(64, 'b'), HASH_C(64, 'c');

}  // namespace

TEST(IntroCache, RoundTripsAndSkipsWhatItCanNotRead) {
  test_support::TempDir dir;
  intro_finder::Cache cache;
  cache.set(HASH_A, intro(12.5, 42.25));
  cache.set(HASH_B, std::nullopt);
  const std::string path = dir / "sub/Series.intros";
  ASSERT_TRUE(cache.save(path));  // the folder is made
  const auto back = intro_finder::Cache::load(path);
  EXPECT_EQ(back.entries(), cache.entries());
  EXPECT_TRUE(back.has(HASH_B));
  EXPECT_FALSE(back.get(HASH_B));
  EXPECT_FALSE(back.has(HASH_C));

  // Bad lines are skipped with a warning; the good ones stay.
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Warning);
  test_support::write_file(path, cache.text() + "short|none\n" + HASH_C + "|start=9|end=3\n" + HASH_C +
                                     "|start=x|end=5\n" + HASH_C + "|start=1|end=2|more\n");
  testing::internal::CaptureStdout();
  const auto partly = intro_finder::Cache::load(path);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(partly.entries(), cache.entries());
  EXPECT_NE(out.find("line 4 skipped"), std::string::npos) << out;
  EXPECT_NE(out.find("line 7 skipped"), std::string::npos) << out;

  // Credits are kept beside the intros, in the same file.
  cache.set(HASH_A, intro(100, 120), intro_finder::Cache::Kind::CREDITS);
  cache.set(HASH_C, std::nullopt, intro_finder::Cache::Kind::CREDITS);
  ASSERT_TRUE(cache.save(path));
  auto with_credits = intro_finder::Cache::load(path);
  EXPECT_EQ(with_credits.entries(), cache.entries());
  EXPECT_EQ(with_credits.entries(intro_finder::Cache::Kind::CREDITS),
            (intro_finder::Cache::Entries{{HASH_A, intro(100, 120)}, {HASH_C, std::nullopt}}));
  EXPECT_FALSE(with_credits.has(HASH_C));         // its intro is not known
  EXPECT_TRUE(with_credits.keep_only({HASH_A}));  // a video gone takes its credits along
  EXPECT_EQ(with_credits.entries(intro_finder::Cache::Kind::CREDITS).size(), 1u);
  // A file of another analysis is ignored whole (the first one's may hold credits or
  // silence taken for intros); a missing one is empty.
  for (const char* header : {"# something else\n", "# Velmora Player intros, analysis 1\n"}) {
    test_support::write_file(path, header + HASH_A + "|start=1000|end=30000\n");
    EXPECT_TRUE(intro_finder::Cache::load(path).entries().empty()) << header;
  }
  EXPECT_TRUE(intro_finder::Cache::load(dir / "missing.intros").entries().empty());
  // A FIFO in its place is refused, never waited on.
  ASSERT_EQ(mkfifo((dir / "fifo.intros").c_str(), 0600), 0);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(intro_finder::Cache::load(dir / "fifo.intros").entries().empty());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("is not a regular file"), std::string::npos);
}

TEST(IntroCache, AShorterFindingDoesNotReplaceALongerOne) {
  intro_finder::Cache cache;
  cache.set(HASH_A, intro(10, 40));
  cache.set(HASH_A, intro(12, 30));
  cache.set(HASH_A, std::nullopt);
  EXPECT_EQ(cache.get(HASH_A), intro(10, 40));
  cache.set(HASH_B, std::nullopt);
  cache.set(HASH_B, intro(0, 20));
  EXPECT_EQ(cache.get(HASH_B), intro(0, 20));
}

TEST(IntroCache, FollowsItsPlaylistsNameAndNeverLeavesItsFolder) {
  EXPECT_EQ(intro_finder::cache_path("/c/intros", "Series"), "/c/intros/Series.intros");
  EXPECT_EQ(intro_finder::cache_path("/c/intros", "../x"), "");
  EXPECT_EQ(intro_finder::cache_path("/c/intros", "a/b"), "");

  test_support::TempDir dir;
  const std::string folder = dir / "intros";
  std::filesystem::create_directories(folder);
  test_support::write_file(dir / "outside.intros", "kept");
  test_support::write_file(folder + "/Old.intros", "old");
  intro_finder::rename_cache(folder, "Old", "New");
  EXPECT_EQ(test_support::read_file(folder + "/New.intros"), "old");
  EXPECT_FALSE(std::filesystem::exists(folder + "/Old.intros"));
  intro_finder::rename_cache(folder, "New", "../outside");  // refused: nothing moves
  intro_finder::delete_cache(folder, "../outside");
  EXPECT_EQ(test_support::read_file(dir / "outside.intros"), "kept");
  EXPECT_TRUE(std::filesystem::exists(folder + "/New.intros"));
  intro_finder::delete_cache(folder, "New");
  intro_finder::delete_cache(folder, "Never there");
  EXPECT_FALSE(std::filesystem::exists(folder + "/New.intros"));
}

namespace {

// A playlist of the generated series (copied, so that files can be renamed), and a finder
// whose reports are collected.
struct SeriesFixture : testing::Test {
  test_support::TempDir dir;
  PlaylistPtr playlist = std::make_shared<Playlist>();
  std::mutex lock;
  std::condition_variable changed;
  intro_finder::Cache::Entries found, found_credits;  // guarded by lock
  std::vector<std::pair<int, int>> progress;
  std::vector<std::string> progress_of;  // the playlist of each report
  bool ended = false;

  void SetUp() override {
    std::filesystem::create_directories(dir / "series");
    playlist->set_name("Series");
    for (const auto& episode : EPISODES) {
      const std::string copy = dir / episode.file;
      std::filesystem::copy_file(media(episode.file), copy);
      playlist->add_video(std::make_shared<Video>(video_factory::file_hash(copy), copy));
    }
  }
  std::unique_ptr<intro_finder::Finder> finder() {
    return std::make_unique<intro_finder::Finder>(
        dir / "cache",
        [this](const PlaylistPtr&, const intro_finder::Cache::Entries& intros,
               const intro_finder::Cache::Entries& credits) {
          std::lock_guard guard(lock);
          for (const auto& [hash, intro] : intros) found[hash] = intro;
          for (const auto& [hash, ending] : credits) found_credits[hash] = ending;
        },
        [this](const PlaylistPtr& p, int done, int total) {
          std::lock_guard guard(lock);
          progress.emplace_back(done, total);
          progress_of.push_back(p->get_name());
          ended = done == total;
          changed.notify_all();
        },
        WINDOW_SECONDS);
  }
  void wait_end() {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(120), [&] { return ended; }));
  }
  std::string hash(int episode) { return playlist->get_videos()[episode]->get_hash(); }
};

}  // namespace

// Episodes that share their end credits and no opening: no intro, the credits found and
// kept in the cache file.
TEST_F(SeriesFixture, SharedCreditsAreFoundAndNoIntro) {
  auto show = std::make_shared<Playlist>();
  show->set_name("Credits");
  std::filesystem::create_directories(dir / "Show");
  for (const char* name : {"credits1.mp4", "credits2.mp4"}) {
    const std::string copy = dir / (std::string("Show/") + name);
    std::filesystem::copy_file(media(std::string("alarms/") + name), copy);
    show->add_video(std::make_shared<Video>(video_factory::file_hash(copy), copy));
  }
  {
    auto f = finder();
    f->analyse(show);
    wait_end();
  }
  std::lock_guard guard(lock);
  for (const auto& video : show->get_videos()) {
    SCOPED_TRACE(video->get_name());
    ASSERT_TRUE(found.count(video->get_hash()));
    EXPECT_FALSE(found[video->get_hash()]);
    ASSERT_TRUE(found_credits.count(video->get_hash()) && found_credits[video->get_hash()]);
    EXPECT_NEAR(found_credits[video->get_hash()]->start, 100, 1.0);
  }
  const auto cached = intro_finder::Cache::load(dir / "cache/Credits.intros");
  EXPECT_EQ(cached.entries(intro_finder::Cache::Kind::CREDITS), found_credits);
  EXPECT_EQ(cached.entries(), found);
}

// Season folders with one episode each (and one without the theme beside it): each
// episode is compared with the nearest episodes of the folders beside its own.
TEST_F(SeriesFixture, EpisodesInSeasonFoldersOfTheirOwnFindTheirIntro) {
  auto seasons = std::make_shared<Playlist>();
  seasons->set_name("Seasons");
  const std::pair<int, const char*> placed[] = {
      {1, "Show/Season 1"}, {4, "Show/Season 1"}, {2, "Show/Season 2"}};
  for (const auto& [episode, folder] : placed) {
    std::filesystem::create_directories(dir / folder);
    const std::string copy = dir / folder / std::filesystem::path(EPISODES[episode].file).filename();
    std::filesystem::copy_file(media(EPISODES[episode].file), copy);
    seasons->add_video(std::make_shared<Video>(video_factory::file_hash(copy), copy));
  }
  {
    auto f = finder();
    f->analyse(seasons);
    wait_end();
  }
  std::lock_guard guard(lock);
  const auto& videos = seasons->get_videos();
  ASSERT_TRUE(found.count(videos[0]->get_hash()) && found.count(videos[2]->get_hash()));
  const auto first = found[videos[0]->get_hash()], third = found[videos[2]->get_hash()];
  ASSERT_TRUE(first && third);
  EXPECT_NEAR(first->start, EPISODES[1].theme_start, 1.0);
  EXPECT_NEAR(third->start, EPISODES[2].theme_start, 1.0);
  EXPECT_FALSE(found[videos[1]->get_hash()]);  // the episode without the theme
}

TEST_F(SeriesFixture, FindsEachEpisodesIntroCachesItAndKeepsItAcrossRenames) {
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Info);
  testing::internal::CaptureStdout();
  {
    auto f = finder();
    f->analyse(playlist, hash(2));
    wait_end();
  }
  const std::string log = testing::internal::GetCapturedStdout();
  {
    std::lock_guard guard(lock);
    ASSERT_EQ(found.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(EPISODES[i].file);
      const auto& intro = found[hash(i)];
      if (EPISODES[i].theme_start < 0) {
        EXPECT_FALSE(intro);
        continue;
      }
      ASSERT_TRUE(intro);
      EXPECT_NEAR(intro->start, EPISODES[i].theme_start, 1.0);
      EXPECT_NEAR(intro->end, EPISODES[i].theme_start + THEME_SECONDS, 1.0);
    }
    // Progress counts up to the videos analysed, and each result is logged.
    EXPECT_EQ(progress.front(), std::make_pair(0, 5));
    EXPECT_EQ(progress.back(), std::make_pair(5, 5));
  }
  EXPECT_NE(log.find("Intro of \"ep3\": 0:47 to 1:17"), std::string::npos) << log;
  EXPECT_NE(log.find("No intro found in \"ep5\""), std::string::npos) << log;

  // The cache file holds them by content: after a rename, a new finder reports them at once
  // and analyses nothing.
  const auto cached = intro_finder::Cache::load(dir / "cache/Series.intros").entries();
  EXPECT_EQ(cached, found);
  // A video that left the playlist leaves the cache at its next analysis; a missing one stays.
  intro_finder::Cache with_stranger = intro_finder::Cache::load(dir / "cache/Series.intros");
  with_stranger.set(HASH_C, intro(1, 20));
  ASSERT_TRUE(with_stranger.save(dir / "cache/Series.intros"));
  std::filesystem::rename(dir / "series/ep2.mkv", dir / "series/renamed.mkv");
  std::filesystem::remove(dir / "series/ep5.mp4");
  playlist->get_videos()[1]->set_path(dir / "series/renamed.mkv");
  {
    std::lock_guard guard(lock);
    found.clear();
    progress.clear();
    ended = false;
  }
  auto f = finder();
  f->analyse(playlist);
  wait_end();
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(found, cached);
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 0}}));
  }
  EXPECT_EQ(intro_finder::Cache::load(dir / "cache/Series.intros").entries(), cached);

  // The finder renames and deletes the cache on its own thread, after the work on it.
  f->rename_cache("Series", "Renamed");
  for (int i = 0; i < 200 && f->busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(dir / "cache/Series.intros"));
  EXPECT_EQ(intro_finder::Cache::load(dir / "cache/Renamed.intros").entries(), cached);
  f->delete_cache("Renamed");
  for (int i = 0; i < 200 && f->busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(dir / "cache/Renamed.intros"));
}

TEST_F(SeriesFixture, AnotherPlaylistStopsTheWorkUnderWay) {
  auto other = std::make_shared<Playlist>();
  other->set_name("Other");
  auto f = finder();
  f->analyse(playlist);
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return !progress.empty(); }));
  }
  f->analyse(other);  // empty: ends at once
  for (int i = 0; i < 600 && f->busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(f->busy());
  std::lock_guard guard(lock);
  ASSERT_EQ(progress_of.back(), "Other");
  EXPECT_EQ(progress.back(), std::make_pair(0, 0));
  // The series was left unfinished, and nothing of it came after the other playlist.
  EXPECT_EQ(std::count(progress_of.begin(), progress_of.end(), "Other"), 1);
  EXPECT_LT(std::count(progress_of.begin(), progress_of.end(), "Series"), 6);
}

// The finder's own threading without a pipeline (so ThreadSanitizer can follow it: GLib's
// locks inside GStreamer are hidden from it): a playlist whose every video the cache knows.
class IntroFinderThread : public SeriesFixture {};

TEST_F(IntroFinderThread, ReportsTheCacheAndMovesItsFileOnItsOwnThread) {
  // Everything known (the credits too: none), so no pipeline runs.
  intro_finder::Cache cache;
  for (int i = 0; i < 5; ++i) {
    cache.set(hash(i),
              i == 4 ? std::nullopt
                     : std::optional<Intro>(intro(EPISODES[i].theme_start, EPISODES[i].theme_start + 30)));
    cache.set(hash(i), std::nullopt, intro_finder::Cache::Kind::CREDITS);
  }
  ASSERT_TRUE(cache.save(dir / "cache/Series.intros"));
  auto f = finder();
  for (int round = 0; round < 3; ++round) {
    {
      std::lock_guard guard(lock);
      found.clear();
      ended = false;
    }
    f->analyse(playlist);
    wait_end();
    std::lock_guard guard(lock);
    EXPECT_EQ(found, cache.entries());
    EXPECT_EQ(found_credits, cache.entries(intro_finder::Cache::Kind::CREDITS));
  }
  f->rename_cache("Series", "Renamed");
  playlist->set_name("Renamed");
  {
    std::lock_guard guard(lock);
    found.clear();
    ended = false;
  }
  f->analyse(playlist);  // after the rename, in order: it reads the renamed file
  wait_end();
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(found, cache.entries());
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "cache/Series.intros"));
  f->delete_cache("Renamed");
  for (int i = 0; i < 200 && f->busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(f->busy());
  EXPECT_FALSE(std::filesystem::exists(dir / "cache/Renamed.intros"));
}
