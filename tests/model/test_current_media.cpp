/*
 * Checks how CurrentMedia follows a playlist: when progress falls due for saving, which video
 * comes next or before, in order and at random, and what it answers without a playlist. The
 * fixture builds a fresh playlist of four videos for each test, with real files, since a video
 * whose file is missing is not offered. The last test replaces the record in a CurrentMediaSlot
 * while a second thread reads it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CurrentMedia.h"
#include "console_printer.h"
#include "test_support.h"

namespace {

class Media : public testing::Test {
 protected:
  void SetUp() override {
    playlist_ = std::make_shared<Playlist>();
    playlist_->set_name("Series");
    playlist_->set_guid(7);
    for (const char* n : {"a", "b", "c", "d"}) {
      const std::string path = dir_ / (std::string(n) + ".mkv");
      test_support::write_file(path, "x");
      auto v = std::make_shared<Video>(std::string(64, n[0]), path);
      // A duration of 0 would count as ended and keep the video from being chosen.
      v->set_duration(1000);
      playlist_->add_video(v);
      videos_.push_back(v);
    }
  }
  test_support::TempDir dir_;
  PlaylistPtr playlist_;
  std::vector<VideoPtr> videos_;
};

}  // namespace

TEST_F(Media, ProgressIsDueForSavingEveryTenSecondsEitherWay) {
  CurrentMedia media(playlist_);
  videos_[0]->set_progress(100);
  media.set_video(videos_[0]);
  EXPECT_EQ(playlist_->get_current_video_hash(), videos_[0]->get_hash());
  // The distance counts from the 100 the video was set with: 109 is 9 seconds on and not due, 110
  // is 10 seconds on and due, and then becomes the new reference.
  for (int s = 100; s <= 109; ++s) EXPECT_FALSE(media.set_video_progress(s)) << s;
  EXPECT_EQ(videos_[0]->get_progress(), 109);
  EXPECT_TRUE(media.set_video_progress(110));
  EXPECT_EQ(media.video_cached_progress, 110);
  EXPECT_TRUE(media.set_video_progress(200));
  EXPECT_TRUE(media.set_video_progress(150));  // a jump back saves too
  EXPECT_TRUE(media.set_video_progress(0));

  videos_[1]->set_progress(600);  // resumed
  media.set_video(videos_[1]);
  // The reference is now the new video's own 600, not the 0 saved last, or this first call would
  // already be due.
  EXPECT_FALSE(media.set_video_progress(600));
  EXPECT_TRUE(media.set_video_progress(610));
  media.end_video_progress();
  EXPECT_TRUE(media.get_video_ended());
}

TEST_F(Media, RandomPreviousWalksBackThroughTheHistory) {
  playlist_->set_random(true);
  CurrentMedia media(playlist_);
  for (int i : {0, 1, 1, 2}) media.set_video(videos_[i]);  // the same video twice is kept once
  EXPECT_EQ(media.video_history, (std::vector<VideoPtr>{videos_[0], videos_[1], videos_[2]}));
  // Asking for the previous video and setting it is one step back. After two steps from video 2
  // the history holds video 0 alone, so going back adds no entries.
  auto previous = media.get_previous_video();
  EXPECT_EQ(previous, videos_[1]);
  media.set_video(previous);
  EXPECT_EQ(media.get_previous_video(), videos_[0]);
  media.set_video(videos_[0]);
  EXPECT_EQ(media.get_previous_video(), nullptr);
  EXPECT_EQ(media.video_history, (std::vector<VideoPtr>{videos_[0]}));
  // Video 0 is not ended, so only being the current one keeps it out; 50 draws make a lucky pass
  // unlikely.
  for (int i = 0; i < 50; ++i) EXPECT_NE(media.get_next_video(), videos_[0]);
  for (int i = 1; i < 4; ++i) videos_[i]->end_progress();
  EXPECT_EQ(media.get_next_video(), nullptr);
}

TEST_F(Media, OrderedNextAndPrevious) {
  CurrentMedia media(playlist_);
  EXPECT_EQ(media.get_next_video(), videos_[0]);  // nothing set yet: the first playable one
  media.set_video(videos_[0]);
  EXPECT_EQ(media.get_next_video(), videos_[1]);
  EXPECT_EQ(media.get_previous_video(), videos_[3]);  // before the first: the last
}

TEST_F(Media, WithoutAPlaylistNothingHappens) {
  CurrentMedia media;
  media.set_video(videos_[0]);
  EXPECT_EQ(media.video, nullptr);
  EXPECT_EQ(media.get_next_video(), nullptr);
  EXPECT_EQ(media.get_previous_video(), nullptr);
  EXPECT_TRUE(media.get_video_ended());
  EXPECT_FALSE(media.set_video_progress(100));
  EXPECT_EQ(media.get_video_hash(), std::nullopt);
  EXPECT_EQ(media.get_video_by_hash(videos_[0]->get_hash()), nullptr);
  EXPECT_TRUE(media.get_videos_by_hash({videos_[0]->get_hash()}).empty());
  EXPECT_FALSE(media.is_playlist(playlist_));
}

TEST_F(Media, AVideoFromElsewhereIsLoggedAndStillSet) {
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Warning);
  CurrentMedia media(playlist_);
  auto stranger = std::make_shared<Video>(std::string(64, 'z'), "/x/stranger.mkv");
  testing::internal::CaptureStdout();
  media.set_video(stranger);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("video name=stranger hash=" + std::string(64, 'z') + " not found in playlist=Series"),
            std::string::npos)
      << out;
  EXPECT_EQ(media.video, stranger);
}

TEST_F(Media, IsPlaylistIsSafeWhileTheRecordIsReplaced) {
  auto other = std::make_shared<Playlist>();
  other->set_guid(8);
  CurrentMediaSlot slot;
  std::atomic<bool> done{false};
  std::atomic<int> matches{0};
  std::thread discovery([&] {
    while (!done) {
      // The thread may read the slot before the first set, so a new slot must already give a
      // record.
      if (slot.get()->is_playlist(playlist_)) ++matches;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // The last i is 1999, which is odd, so playlist_ is the one left in the slot for the final
    // checks.
    slot.set(std::make_shared<CurrentMedia>(i % 2 ? playlist_ : other));
  }
  done = true;
  discovery.join();
  EXPECT_TRUE(slot.get()->is_playlist(playlist_));
  EXPECT_FALSE(slot.get()->is_playlist(other));
}
