// The player's engine on its own, headless: a fakesink instead of the picture, the real
// test media, and its events read as the widget reads them. What it promises: events in
// order and of the load they belong to only, the last of several quick seeks wins, track
// switches while playing and paused, a broken file gives an error and a fresh pipeline,
// and a stop during a load leaves nothing behind.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PlayerEngine.h"
#include "test_support.h"

using test_support::media;
using Kind = PlayerEngine::Event::Kind;

namespace {

class Engine : public testing::Test {
 protected:
  void SetUp() override {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    // The events come through the default main context, as they do to the window's thread.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    engine_ = std::make_unique<PlayerEngine>(gst_element_factory_make("fakesink", nullptr),
                                             [this](const PlayerEngine::Event& event) {
                                               events_.push_back(event);
                                               // A new pipeline's sink is "placed" at once.
                                               if (event.kind == Kind::SINK && event.sink)
                                                 engine_->sink_placed(event.sink.get());
                                             });
  }
  void TearDown() override {
    engine_.reset();
    PlayerEngine::finish_detached();
    g_main_context_release(nullptr);
  }
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return true;
  }
  // The first event of `kind` for `generation` at or after `from`, or null.
  const PlayerEngine::Event* find(Kind kind, unsigned generation, std::size_t from = 0) const {
    for (std::size_t i = from; i < events_.size(); ++i)
      if (events_[i].kind == kind && events_[i].generation == generation) return &events_[i];
    return nullptr;
  }
  std::size_t index_of(Kind kind, unsigned generation) const {
    for (std::size_t i = 0; i < events_.size(); ++i)
      if (events_[i].kind == kind && events_[i].generation == generation) return i;
    return events_.size();
  }
  bool loaded(unsigned generation) const { return find(Kind::LOADED, generation) != nullptr; }
  // The last position reported for the seek `serial` of `generation`, or -1.
  long long last_position(unsigned generation, unsigned serial) const {
    long long position = -1;
    for (const auto& e : events_)
      if (e.kind == Kind::POSITION && e.generation == generation && e.seek_serial == serial)
        position = e.position_ms;
    return position;
  }
  std::unique_ptr<PlayerEngine> engine_;
  std::vector<PlayerEngine::Event> events_;
};

}  // namespace

TEST_F(Engine, ALoadReportsItsStreamsThenLoadedAtItsStart) {
  engine_->load(1, media("clip.mkv"), 2000, 0, 0, false, 1);
  ASSERT_TRUE(run_until([&] { return loaded(1); }));
  const std::size_t collection = index_of(Kind::COLLECTION, 1), at = index_of(Kind::LOADED, 1);
  EXPECT_LT(collection, at);  // the tracks are known before the video is said to be loaded
  const auto* event = find(Kind::LOADED, 1);
  EXPECT_NEAR(static_cast<double>(event->position_ms), 2000, 100);
  EXPECT_NEAR(static_cast<double>(event->duration_ms), 4600, 100);
  EXPECT_FALSE(event->reload);
  // Paused where it was asked to stay: no position moves on its own.
  const std::size_t before = events_.size();
  run_until([] { return false; }, std::chrono::seconds(1));
  for (std::size_t i = before; i < events_.size(); ++i) {
    if (events_[i].kind == Kind::POSITION) {
      EXPECT_NEAR(static_cast<double>(events_[i].position_ms), 2000, 100);
    }
  }
}

TEST_F(Engine, OfSeveralQuickSeeksTheLastOneWins) {
  engine_->load(1, media("ff-multi.mkv"), 0, 0, 0, false, 1);
  ASSERT_TRUE(run_until([&] { return loaded(1); }));
  for (unsigned serial = 2; serial <= 6; ++serial) engine_->seek(1000 * serial, serial);
  ASSERT_TRUE(run_until([&] { return std::abs(last_position(1, 6) - 6000) < 150; }))
      << "last position of the last seek: " << last_position(1, 6);
  engine_->play();
  ASSERT_TRUE(run_until([&] { return last_position(1, 6) > 6500; }));  // plays on from there
}

TEST_F(Engine, EventsOfAnEarlierLoadNeverFollowTheNewOnes) {
  engine_->load(1, media("clip.mkv"), 0, 0, 0, true, 1);
  engine_->load(2, media("ff-h264.mp4"), 1000, 0, 0, true, 1);
  ASSERT_TRUE(run_until([&] { return loaded(2) && last_position(2, 1) > 1500; }));
  const auto first_of_2 =
      std::find_if(events_.begin(), events_.end(), [](const auto& e) { return e.generation == 2; });
  for (auto it = first_of_2; it != events_.end(); ++it) {
    EXPECT_NE(it->generation, 1u) << "an event of the first load after the second's";
  }
}

// Requests made faster than a video loads: only the latest reaches the pipeline (the one
// under way, if any, finishes its preroll first).
TEST_F(Engine, OfQuickLoadsOnlyTheLatestIsLoaded) {
  engine_->load(1, media("clip.mkv"), 0, 0, 0, false, 1);
  engine_->load(2, media("clip.webm"), 0, 0, 0, false, 1);
  engine_->load(3, media("ff-h264.mp4"), 1000, 0, 0, false, 1);
  ASSERT_TRUE(run_until([&] { return loaded(3); }));
  EXPECT_FALSE(loaded(2));
  EXPECT_EQ(find(Kind::COLLECTION, 2), nullptr);
  EXPECT_NEAR(static_cast<double>(find(Kind::LOADED, 3)->position_ms), 1000, 100);
}

// A stream's language tag may come after its collection: the engine follows the
// preferred language once it is known, and the user's own choice then wins.
TEST_F(Engine, APreferredLanguageChoosesItsTrackAndTheUsersChoiceWins) {
  const auto last_audio = [&](unsigned generation) {
    int track = PlayerEngine::UNCHANGED;
    for (const auto& e : events_)
      if (e.kind == Kind::COLLECTION && e.generation == generation &&
          e.audio_track != PlayerEngine::UNCHANGED)
        track = e.audio_track;
    return track;
  };
  engine_->prefer_languages("ja", "");
  engine_->load(1, media("langs-eng-jpn.mkv"), 0, 0, 0, false, 1);
  ASSERT_TRUE(run_until([&] { return loaded(1) && last_audio(1) == 1; })) << last_audio(1);
  engine_->select_tracks(0, 0);
  EXPECT_TRUE(run_until([&] { return last_audio(1) == 0; })) << last_audio(1);
  // Without a language, the number decides.
  engine_->prefer_languages("", "");
  engine_->load(2, media("langs-eng-jpn.mkv"), 0, 1, 0, false, 1);
  ASSERT_TRUE(run_until([&] { return loaded(2); }));
  run_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(last_audio(2), 1);
}

TEST_F(Engine, TracksSwitchWhilePlayingAndWhilePaused) {
  engine_->load(1, media("ff-multi.mkv"), 0, 0, 0, true, 1);
  ASSERT_TRUE(run_until([&] { return loaded(1) && last_position(1, 1) > 500; }));
  // Playing: switched in place, and the video plays on.
  engine_->select_tracks(1, 0);
  const long long playing_at = last_position(1, 1);
  ASSERT_TRUE(run_until([&] { return last_position(1, 1) > playing_at + 1000; }))
      << "stuck at " << last_position(1, 1);
  // Paused: the video is loaded again where it was, with the new choice made before any
  // stream flows.
  engine_->pause();
  ASSERT_TRUE(run_until([&] {
    return std::any_of(events_.rbegin(), events_.rend(),
                       [](const auto& e) { return e.kind == Kind::STATE && e.state == GST_STATE_PAUSED; });
  }));
  run_until([] { return false; }, std::chrono::milliseconds(300));
  const long long paused_at = last_position(1, 1);
  const std::size_t from = events_.size();
  engine_->select_tracks(0, -1);
  ASSERT_TRUE(run_until([&] {
    for (std::size_t i = from; i < events_.size(); ++i)
      if (events_[i].kind == Kind::LOADED && events_[i].reload) return true;
    return false;
  }));
  for (std::size_t i = from; i < events_.size(); ++i) {
    if (events_[i].kind == Kind::LOADED) {
      EXPECT_NEAR(static_cast<double>(events_[i].position_ms), static_cast<double>(paused_at), 300);
    }
  }
  EXPECT_EQ(find(Kind::ERROR, 1), nullptr);
}

TEST_F(Engine, ABrokenFileGivesAnErrorAndAFreshPipelineThatPlaysTheNext) {
  engine_->load(1, media("movie.mkv"), 0, 0, 0, true, 1);  // text, not a video
  ASSERT_TRUE(run_until([&] { return find(Kind::ERROR, 1) != nullptr; }));
  EXPECT_FALSE(find(Kind::ERROR, 1)->message.empty());
  EXPECT_FALSE(loaded(1));
  engine_->load(2, media("clip.mkv"), 0, 0, 0, true, 1);
  ASSERT_TRUE(run_until([&] { return loaded(2) && last_position(2, 1) > 300; }));
  EXPECT_TRUE(
      std::any_of(events_.begin(), events_.end(), [](const auto& e) { return e.kind == Kind::SINK; }));
}

// The owner stops with a new generation (as it loads with one): nothing of the stopped
// load follows the stop's first event, and the next load plays.
TEST_F(Engine, AStopDuringALoadLeavesNothingOfIt) {
  engine_->load(1, media("ff-h264.mp4"), 0, 0, 0, true, 1);
  ASSERT_TRUE(run_until([&] { return !events_.empty(); }));  // the load is under way
  engine_->stop(2);
  run_until([] { return false; }, std::chrono::seconds(2));
  const auto first_of_stop =
      std::find_if(events_.begin(), events_.end(), [](const auto& e) { return e.generation == 2; });
  for (auto it = first_of_stop; it != events_.end(); ++it) {
    EXPECT_NE(it->generation, 1u) << "an event of the stopped load after the stop";
  }
  EXPECT_FALSE(loaded(2));
  engine_->load(3, media("clip.mkv"), 0, 0, 0, true, 1);
  ASSERT_TRUE(run_until([&] { return loaded(3) && last_position(3, 1) > 300; }));
}
