// Playback coordination of the main window with real clips: where a video starts, how its
// progress reaches the playlist file, and what comes after it.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "Texts.h"
#include "gui_support.h"
#include "main_window_support.h"
#include "playlist_factory.h"
#include "test_support.h"

using namespace main_window_support;
using gui_support::run_for;
using gui_support::run_until;
using test_support::TempDir;
namespace fs = std::filesystem;

namespace {

// (Saves run on the window's saving thread: what was asked is written first.)
long long saved_progress(VelmoraPlayer& window, const PlaylistPtr& playlist, std::size_t index) {
  window.saves().wait();
  const auto saved =
      playlist_factory::load(playlist->get_save_path(), [](const std::string&) { return 0LL; });
  return saved->get_videos()[index]->get_progress();
}

}  // namespace

class Playback : public MainWindowTest {
 protected:
  // A playlist of `count` copies of a real 3-second clip.
  PlaylistPtr clips(int count, bool keep_playing = false, bool random = false, int start_at = 0) {
    std::vector<VideoSpec> specs;
    for (int i = 0; i < count; ++i) {
      const std::string path = (media_.path() / ("part" + std::to_string(i + 1) + ".webm")).string();
      fs::copy_file(test_support::media("clip.webm"), path);
      specs.push_back({path, 3, 0});
    }
    write_playlist("Clips", specs);
    start();
    auto playlist = w().playlists().get(0);
    playlist->set_keep_playing(keep_playing);
    playlist->set_random(random);
    playlist->set_start_at(start_at);
    return playlist;
  }
  // Position reports of the player, in order.
  void record_positions() {
    w().player().signal_video_time_changed().connect([this](int s) { positions_.push_back(s); });
  }

  TempDir media_;
  std::vector<int> positions_;
};

TEST_F(Playback, ProgressIsSavedEveryTenSecondsAndAtOnceAfterAJump) {
  auto playlist = clips(1);
  auto video = playlist->get_videos()[0];
  video->set_duration(600);
  w().playlist_open(playlist);
  ASSERT_EQ(w().current_media()->video, video);
  const struct {
    int seconds;
    long long saved;  // what the file holds afterwards
  } steps[] = {{1, 0},     {9, 0}, {10, 10}, {11, 10}, {19, 10}, {20, 20},
               {100, 100}, {5, 5}, {14, 5},  {15, 15}, {7, 15},  {0, 0}};
  for (const auto& step : steps) {
    w().on_media_player_video_time_changed(step.seconds);
    EXPECT_EQ(video->get_progress(), step.seconds);
    EXPECT_EQ(saved_progress(w(), playlist, 0), step.saved) << "at " << step.seconds;
  }
  // The row's percentage follows every second, through the posted update.
  w().on_media_player_video_time_changed(300);
  w().ui_queue().run_pending();
  int percent = -1;
  w().ui().liststore_videos->children().begin()->get_value(VideosListstoreColumnsIndex::PROGRESS, percent);
  EXPECT_EQ(percent, 50);
  // The start button at 25 s into a video loaded at 0 saves 0.
  w().on_media_player_video_start();
  EXPECT_EQ(saved_progress(w(), playlist, 0), 0);
}

TEST_F(Playback, KeepPlayingPlaysTheClipsInOrderThenSaysAllWerePlayed) {
  DialogAnswerer dialogs;
  auto playlist = clips(3, /*keep_playing=*/true);
  std::vector<VideoPtr> loaded;
  const auto videos = playlist->get_videos();
  w().playlist_open(playlist, videos[0]);
  ASSERT_TRUE(run_until(
      [&] {
        const auto now = w().current_media()->video;
        if (now && (loaded.empty() || loaded.back() != now)) loaded.push_back(now);
        return !dialogs.texts().empty();
      },
      std::chrono::seconds(40)));
  EXPECT_EQ(loaded, videos);
  EXPECT_EQ(dialogs.texts(), std::vector<std::string>{std::string(Texts::DialogPlaylist::all_videos_played)});
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(videos[i]->ended()) << i;
    EXPECT_EQ(saved_progress(w(), playlist, i), 3) << i;  // real playback wrote the file
  }
  EXPECT_FALSE(w().player().is_playing());
}

TEST_F(Playback, WithoutKeepPlayingTheEndStopsThere) {
  DialogAnswerer dialogs;
  auto playlist = clips(2);
  const auto videos = playlist->get_videos();
  bool ended = false;
  w().player().signal_video_end().connect([&](bool, bool) { ended = true; });
  w().playlist_open(playlist, videos[0]);
  ASSERT_TRUE(run_until([&] { return ended; }, std::chrono::seconds(20)));
  run_for(std::chrono::milliseconds(300));
  EXPECT_EQ(w().current_media()->video, videos[0]);
  EXPECT_TRUE(videos[0]->ended());
  EXPECT_TRUE(dialogs.texts().empty());
}

TEST_F(Playback, RandomNeverRepeatsAndPreviousWalksTheHistoryBack) {
  auto playlist = clips(5, false, /*random=*/true);
  w().playlist_open(playlist);
  ASSERT_TRUE(w().current_media()->video);
  std::vector<VideoPtr> seen{w().current_media()->video};
  for (int i = 0; i < 12; ++i) {
    w().on_media_player_video_next();
    const auto now = w().current_media()->video;
    EXPECT_NE(now, seen.back());
    seen.push_back(now);
  }
  // Back through the history: each previous is the one loaded before.
  for (int i = 0; i < 3; ++i) {
    seen.pop_back();
    w().on_media_player_video_previous();
    EXPECT_EQ(w().current_media()->video, seen.back());
  }
}

TEST_F(Playback, TheStartOffsetSkipsIntrosButNotProgress) {
  auto playlist = clips(3, false, false, /*start_at=*/2);
  const auto videos = playlist->get_videos();
  videos[0]->set_progress(1);
  videos[1]->end_progress();
  record_positions();
  w().playlist_open(playlist, videos[0]);
  ASSERT_TRUE(run_until([&] { return !positions_.empty(); }));
  EXPECT_GE(positions_.front(), 2);

  // An ended video activated in the list starts again at the offset, not at 0.
  positions_.clear();
  w().liststore_videos_select({videos[1]});
  const auto rows = w().ui().treeselection_videos->get_selected_rows();
  ASSERT_EQ(rows.size(), 1u);
  w().ui().treeview_videos->row_activated(rows.front(), *w().ui().column_name);
  EXPECT_EQ(w().current_media()->video, videos[1]);
  EXPECT_EQ(videos[1]->get_progress(), 3);  // until playback reports otherwise
  ASSERT_TRUE(run_until([&] { return !positions_.empty(); }));
  EXPECT_EQ(positions_.front(), 2);
}

TEST_F(Playback, AMissingFileAsksNothingOfThePlayingVideo) {
  DialogAnswerer dialogs;
  auto playlist = clips(2);
  const auto videos = playlist->get_videos();
  w().playlist_open(playlist, videos[0]);
  ASSERT_TRUE(run_until([&] { return w().player().is_playing(); }));
  if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR")) {
    run_for(std::chrono::milliseconds(1200));
    const std::string command = "import -window root " + std::string(dir) + "/videos-playing.png";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  fs::remove(videos[1]->get_path());
  w().set_video(videos[1]);
  EXPECT_EQ(dialogs.texts(), std::vector<std::string>{std::string(Texts::DialogVideos::missing)});
  EXPECT_EQ(w().current_media()->video, videos[0]);
  EXPECT_TRUE(w().player().is_playing());
}

TEST_F(Playback, ActivatingTheLoadedVideoSeeksWithoutReloading) {
  auto playlist = clips(1);
  const auto video = playlist->get_videos()[0];
  w().playlist_open(playlist, video);
  ASSERT_TRUE(run_until([&] { return w().player().is_playing(); }));
  const auto* runtime = w().player().get_video_runtime_prop();
  ASSERT_TRUE(runtime);
  video->set_progress(2);
  w().set_video(video, true, true);
  EXPECT_EQ(w().player().get_video_runtime_prop(), runtime);  // the same file, not reloaded
  EXPECT_EQ(w().current_media()->video, video);
}

TEST_F(Playback, TheToggleButtonsBelongToTheOpenPlaylist) {
  auto playlist = clips(2);
  w().playlist_open(playlist);
  w().player().set_random(true);
  w().player().set_keep_playing(true);
  EXPECT_TRUE(playlist->get_random());
  EXPECT_TRUE(playlist->get_keep_playing());
  // Reopening brings the buttons in line with the playlist again.
  playlist->set_random(false);
  w().set_view(true);
  w().playlist_open(playlist);
  EXPECT_FALSE(w().player().get_random());
}
