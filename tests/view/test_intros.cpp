// Intros in real windows: the "Skip Intro" button over the picture, its key, the automatic
// skip, the settings that drive them, and the main window finding a series' intros.

#include <gtest/gtest.h>

#include <filesystem>

#include "Paths.h"
#include "SettingsWindow.h"
#include "Texts.h"
#include "gtk_utils.h"
#include "gui_support.h"
#include "intro_finder.h"
#include "main_window_support.h"
#include "player_fixture.h"
#include "playlist_factory.h"
#include "test_support.h"

using gui_support::run_for;
using gui_support::run_until;
using intro_finder::Intro;
using test_support::media;
namespace fs = std::filesystem;

namespace {

// The generated episode whose 30 s theme starts at 12 s.
const char* const EPISODE = "series/ep2.mkv";
const Intro THEME{12, 42};

// Where a widget lies within another (an overlay's children have windows of their own, so
// their allocations do not say).
std::pair<int, int> place_in(Gtk::Widget& widget, Gtk::Widget& within) {
  int x = -1, y = -1;
  widget.translate_coordinates(within, 0, 0, x, y);
  return {x, y};
}

long long position_ms(GtkPlayer& player) {
  const auto* record = player.get_video_runtime_prop();
  return record ? record->position_ms : -1;
}

void real_click(Gtk::Widget& widget) { EXPECT_EQ(gui_support::real_click(widget), 0); }

void screenshot(const std::string& name) {
  if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR"))
    std::system(("import -window root " + std::string(dir) + "/" + name + ".png").c_str());
}

}  // namespace

class IntroButton : public player_fixture::Player {
 protected:
  void key(guint keyval, guint state = 0) {
    GdkEventKey event{};
    event.type = GDK_KEY_PRESS;
    event.window = window_->get_window()->gobj();
    event.keyval = keyval;
    event.state = state;
    window_->event(reinterpret_cast<GdkEvent*>(&event));
  }
  bool shown() { return player_->get_skip_intro_shown(); }
};

TEST_F(IntroButton, ShowsInsideTheIntroAndAClickSkipsToItsEnd) {
  player_->set_intro(media(EPISODE), THEME);
  load(EPISODE, true, 13);
  // Inside the intro: the button shows over the picture, at its bottom right.
  auto c = player_->controls();
  ASSERT_TRUE(run_until([&] { return shown() && c.skip_intro.get_mapped(); }));
  run_for(std::chrono::milliseconds(300));
  EXPECT_EQ(c.skip_intro.get_label(), "Skip Intro");
  const auto [x, y] = place_in(c.skip_intro, c.overlay);
  EXPECT_GT(x, c.overlay.get_allocated_width() / 2);
  EXPECT_GT(y, c.overlay.get_allocated_height() / 2);
  EXPECT_LE(x + c.skip_intro.get_allocated_width(), c.overlay.get_allocated_width());
  screenshot("skip-intro");
  real_click(player_->controls().skip_intro);
  ASSERT_TRUE(run_until([&] { return position_ms(*player_) >= 41500; })) << position_ms(*player_);
  EXPECT_LT(position_ms(*player_), 45000);
  EXPECT_FALSE(shown());

  // Back into it by the user: the button again (and no skip of it).
  player_->seek_to(20000);
  ASSERT_TRUE(run_until([&] { return shown(); }));
  run_for(std::chrono::milliseconds(500));
  EXPECT_LT(position_ms(*player_), 30000);
  // Past the intro nothing shows.
  player_->seek_to(45000);
  ASSERT_TRUE(run_until([&] { return !shown(); }));
}

TEST_F(IntroButton, NothingShowsForAnotherVideoOrWithoutAnIntro) {
  player_->set_intro(media("series/ep1.mp4"), Intro{0, 30});  // another file's intro
  load(EPISODE, true, 13);
  run_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(shown());
  // Known late (the search ended after the video started): it shows at once.
  player_->set_intro(media(EPISODE), THEME);
  EXPECT_TRUE(shown());
  player_->set_intro(media(EPISODE), std::nullopt);
  EXPECT_FALSE(shown());
}

TEST_F(IntroButton, AutomaticSkipOnEnteringButNotAfterTheUsersSeekIntoIt) {
  player_->set_skip_intro_automatically(true);
  player_->set_intro(media(EPISODE), THEME);
  // Playback that reaches the intro jumps over it.
  load(EPISODE, true, 11);
  ASSERT_TRUE(run_until([&] { return position_ms(*player_) >= 41500; })) << position_ms(*player_);
  EXPECT_FALSE(shown());
  // A seek into it by the user is respected: the button instead.
  player_->seek_to(15000);
  ASSERT_TRUE(run_until([&] { return shown(); }));
  run_for(std::chrono::milliseconds(1500));
  EXPECT_LT(position_ms(*player_), 20000);
  EXPECT_TRUE(shown());
  // Back to before the intro: it is skipped again when playback reaches it.
  player_->seek_to(11000);
  ASSERT_TRUE(run_until([&] { return position_ms(*player_) >= 41500; })) << position_ms(*player_);
  // A video that starts inside its intro (a start offset in it) is skipped at once too.
  load(EPISODE, true, 20);
  ASSERT_TRUE(run_until([&] { return position_ms(*player_) >= 41500; })) << position_ms(*player_);
  // A seek into the intro made before the intro was known is respected as well.
  player_->set_intro(media(EPISODE), std::nullopt);
  player_->seek_to(15000);
  ASSERT_TRUE(run_until([&] { return position_ms(*player_) >= 15000 && position_ms(*player_) < 20000; }));
  player_->set_intro(media(EPISODE), THEME);
  EXPECT_TRUE(shown());
  run_for(std::chrono::milliseconds(1000));
  EXPECT_LT(position_ms(*player_), 20000);
  // An intro at the very start: the start button goes back before it, and it is skipped.
  player_->set_intro(media(EPISODE), Intro{0, 10});
  player_->seek_to(0);
  ASSERT_TRUE(run_until([&] { return position_ms(*player_) >= 9500; })) << position_ms(*player_);
  EXPECT_LT(position_ms(*player_), 14000);
}

TEST_F(IntroButton, InFullScreenTheButtonStandsAboveTheBarAndSPressesIt) {
  player_->set_intro(media(EPISODE), THEME);
  load(EPISODE, true, 13);
  player_->set_fullscreen(true);
  auto c = player_->controls();
  // (Once the window has its full-screen size and the bar lies over the picture.)
  ASSERT_TRUE(run_until([&] {
    return gtk_utils::window_is_fullscreen(*window_) && shown() &&
           place_in(c.toolbox, c.overlay).second > 480;
  }));
  run_for(std::chrono::milliseconds(500));
  EXPECT_LE(place_in(c.skip_intro, c.overlay).second + c.skip_intro.get_allocated_height(),
            place_in(c.toolbox, c.overlay).second);
  screenshot("skip-intro-fullscreen");
  // S (not Ctrl+S) presses it.
  key(GDK_KEY_s, GDK_CONTROL_MASK);
  run_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(shown());
  EXPECT_LT(position_ms(*player_), 30000);
  key(GDK_KEY_s);
  ASSERT_TRUE(run_until([&] { return position_ms(*player_) >= 41500; })) << position_ms(*player_);
  EXPECT_FALSE(shown());
  player_->set_fullscreen(false);
}

namespace {

// The generated series as a playlist of copies (the theme at 0, 12, 47 and 95 s; none in
// the fifth), the second episode watched up to `progress` seconds.
class SeriesWindow : public main_window_support::MainWindowTest {
 protected:
  PlaylistPtr series(long long progress, bool skip_intros = false) {
    std::vector<main_window_support::VideoSpec> specs;
    fs::create_directories(dir_.path() / "Series");
    for (const char* name : {"ep1.mp4", "ep2.mkv", "ep3.mp4", "ep4.mkv", "ep5.mp4"}) {
      const std::string path = (dir_.path() / "Series" / name).string();
      fs::copy_file(media(std::string("series/") + name), path);
      specs.push_back({path, 60, std::string(name) == "ep2.mkv" ? progress : 0});
    }
    auto written = main_window_support::write_playlist("Series", specs);
    if (skip_intros) {
      written->set_skip_intros(true);
      EXPECT_TRUE(playlist_factory::save(*written));
    }
    start();
    return main_window_support::by_name(w(), "Series");
  }
  test_support::TempDir dir_;
};

}  // namespace

TEST_F(SeriesWindow, OpeningTheSeriesFindsEachIntroCachesItAndOffersTheSkip) {
  auto playlist = series(13);
  ASSERT_TRUE(playlist);
  const auto episode = playlist->get_videos()[1];
  w().playlist_open(playlist, episode);
  ASSERT_TRUE(
      run_until([&] { return w().intros().size() == 5 && !w().intros_busy(); }, std::chrono::seconds(60)));
  const auto& found = w().intros().at(episode->get_hash());
  ASSERT_TRUE(found);
  EXPECT_NEAR(found->start, 12, 1.0);
  EXPECT_NEAR(found->end, 42, 1.0);
  EXPECT_FALSE(w().intros().at(playlist->get_videos()[4]->get_hash()));
  // Kept in the user's cache folder, never in the playlist file.
  EXPECT_EQ(intro_finder::Cache::load(Paths::INTROS_DIR() + "/Series.intros").entries(), w().intros());
  w().saves().wait();
  EXPECT_EQ(test_support::read_file(playlist->get_save_path()).find("intro"), std::string::npos);
  // The episode plays inside its intro: the button is offered. Paused, it goes (nothing
  // to skip over a still picture) and comes back with playback.
  ASSERT_TRUE(run_until([&] { return w().player().get_skip_intro_shown(); }));
  w().player().pause();
  EXPECT_FALSE(w().player().get_skip_intro_shown());
  w().player().play();
  ASSERT_TRUE(run_until([&] { return w().player().get_skip_intro_shown(); }));
  // S in the list starts its search, never a skip.
  w().ui().treeview_videos->grab_focus();
  main_window_support::press_key(w(), GDK_KEY_s);
  run_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(w().player().get_skip_intro_shown());
  EXPECT_LT(position_ms(w().player()), 30000);
  EXPECT_TRUE(w().typing_in_videos_view());
  main_window_support::press_key(w(), GDK_KEY_Escape);
  // Alt+S skips.
  main_window_support::press_key(w(), GDK_KEY_s, GDK_MOD1_MASK);
  ASSERT_TRUE(run_until([&] { return position_ms(w().player()) >= 41000; })) << position_ms(w().player());
}

TEST_F(SeriesWindow, WithTheSwitchOnTheIntroIsSkippedWithoutAsking) {
  auto playlist = series(11, true);
  ASSERT_TRUE(playlist && playlist->get_skip_intros());
  w().playlist_open(playlist, playlist->get_videos()[1]);
  // Whether the intro is known before playback reaches it or only once it is inside it,
  // playback lands at its end.
  ASSERT_TRUE(run_until([&] { return position_ms(w().player()) >= 41000; }, std::chrono::seconds(60)))
      << position_ms(w().player());
  EXPECT_FALSE(w().player().get_skip_intro_shown());
}

TEST_F(SeriesWindow, TheSettingsWindowSwitchesItAndShowsTheSearch) {
  auto playlist = series(0);
  w().playlist_open(playlist);
  ASSERT_TRUE(
      run_until([&] { return !w().intros_busy() && w().intros().size() == 5; }, std::chrono::seconds(60)));
  auto& s = w().settings_window();
  s.show(playlist, false, false);
  const auto& ui = s.ui();
  EXPECT_FALSE(ui.switch_skip_intros->get_active());
  // Nothing is being searched now: what was found shows (every episode but the one
  // without the theme).
  EXPECT_TRUE(ui.label_intros_progress->get_visible());
  EXPECT_EQ(ui.label_intros_progress->get_text(), "Intros: 4 of 5 videos · Credits: 0 of 5");
  run_for(std::chrono::milliseconds(300));
  screenshot("settings-window-intros");
  // Switched on: the playlist skips, and its file says so once saved.
  ui.switch_skip_intros->set_active(true);
  EXPECT_TRUE(playlist->get_skip_intros());
  ui.switch_next_at_credits->set_active(true);
  EXPECT_TRUE(playlist->get_next_at_credits());
  // While the search works on this playlist, the window says how far it has come.
  s.set_intros_progress(playlist, 3, 12);
  EXPECT_TRUE(ui.label_intros_progress->get_visible());
  EXPECT_EQ(ui.label_intros_progress->get_text(), "Finding intros: 3 / 12");
  s.set_intros_progress(playlist, 12, 12, 3, 2);
  EXPECT_EQ(ui.label_intros_progress->get_text(), "Intros: 3 of 5 videos · Credits: 2 of 5");
  s.set_intros_progress(playlist, 12, 12);  // nothing told
  EXPECT_FALSE(ui.label_intros_progress->get_visible());
  auto other = std::make_shared<Playlist>();
  s.set_intros_progress(other, 1, 4);  // another playlist's search
  EXPECT_FALSE(ui.label_intros_progress->get_visible());
  // Renamed, the playlist takes its intros along.
  ui.entry_playlist_name->set_text("Renamed Series");
  ui.button_close->clicked();
  w().saves().wait();
  EXPECT_EQ(playlist->get_name(), "Renamed Series");
  EXPECT_NE(test_support::read_file(playlist->get_save_path()).find("\nskip_intros=True\n"),
            std::string::npos);
  EXPECT_NE(test_support::read_file(playlist->get_save_path()).find("\nnext_at_credits=True\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(Paths::INTROS_DIR() + "/Series.intros"));
  EXPECT_EQ(intro_finder::Cache::load(Paths::INTROS_DIR() + "/Renamed Series.intros").entries(),
            w().intros());
}

namespace {

// Two episodes that share 20 s of end credits (100 to 120 s) and no opening, with keep
// playing on, and the playlist's switch to go on at the credits as given.
class CreditsWindow : public main_window_support::MainWindowTest {
 protected:
  PlaylistPtr show(bool next_at_credits) {
    std::vector<main_window_support::VideoSpec> specs;
    fs::create_directories(dir_.path() / "Show");
    for (const char* name : {"credits1.mp4", "credits2.mp4"}) {
      const std::string path = (dir_.path() / "Show" / name).string();
      fs::copy_file(media(std::string("alarms/") + name), path);
      specs.push_back({path, 120, 0});
    }
    auto written = main_window_support::write_playlist("Show", specs);
    written->set_keep_playing(true);
    written->set_next_at_credits(next_at_credits);
    EXPECT_TRUE(playlist_factory::save(*written));
    start();
    auto playlist = main_window_support::by_name(w(), "Show");
    w().playlist_open(playlist, playlist->get_videos()[0]);
    EXPECT_TRUE(
        run_until([&] { return w().credits().size() == 2 && !w().intros_busy(); }, std::chrono::seconds(60)));
    return playlist;
  }
  Gtk::Button& button() { return w().player().controls().next_episode; }
  test_support::TempDir dir_;
};

}  // namespace

TEST_F(CreditsWindow, TheCreditsOfferTheNextEpisodeAndCountAsWatched) {
  auto playlist = show(false);
  const auto first = playlist->get_videos()[0];
  // Nothing at the start: the shared credits are no intro.
  ASSERT_TRUE(run_until([&] { return position_ms(w().player()) > 500; }));
  EXPECT_FALSE(w().intros().at(first->get_hash()));
  EXPECT_FALSE(w().player().get_skip_intro_shown());
  EXPECT_FALSE(w().player().get_next_episode_shown());
  // At the credits: the button (no countdown: the switch is off), and the video counts as
  // watched, in the playlist's file too.
  w().player().seek_to(98000);
  ASSERT_TRUE(run_until([&] { return w().player().get_next_episode_shown(); }, std::chrono::seconds(10)));
  EXPECT_GE(position_ms(w().player()), 99000);
  EXPECT_EQ(button().get_label(), "Next Episode");
  ASSERT_TRUE(run_until([&] { return first->get_progress() == 120; }));
  w().saves().wait();
  EXPECT_EQ(playlist_factory::load(playlist->get_save_path(), [](const std::string&) { return 0LL; })
                ->get_videos()[0]
                ->get_progress(),
            120);
  // Paused, it goes; Alt+N while it shows goes on as Next does.
  w().player().pause();
  EXPECT_FALSE(w().player().get_next_episode_shown());
  w().player().play();
  ASSERT_TRUE(run_until([&] { return w().player().get_next_episode_shown(); }));
  main_window_support::press_key(w(), GDK_KEY_n, GDK_MOD1_MASK);
  ASSERT_TRUE(run_until([&] { return w().current_media()->video == playlist->get_videos()[1]; }));
  EXPECT_FALSE(w().player().get_next_episode_shown());
}

TEST_F(CreditsWindow, WithTheSwitchOnItGoesOnByItselfUnlessTheUserActs) {
  auto playlist = show(true);
  const auto videos = playlist->get_videos();
  // The countdown shows on the button, then the next episode starts.
  w().player().seek_to(99500);
  ASSERT_TRUE(run_until([&] { return w().player().get_next_episode_shown(); }, std::chrono::seconds(10)));
  EXPECT_EQ(button().get_label(), "Next Episode in 5");
  screenshot("next-episode-countdown");
  ASSERT_TRUE(run_until([&] { return w().current_media()->video == videos[1]; }, std::chrono::seconds(10)));
  EXPECT_EQ(videos[0]->get_progress(), 120);
  // On the next one, a key pressed during the countdown cancels it: the button stays,
  // and the video plays on to its credits' end.
  ASSERT_TRUE(run_until([&] { return w().player().get_load_state() == GtkPlayer::LoadState::LOADED; }));
  w().player().seek_to(99500);
  ASSERT_TRUE(
      run_until([&] { return button().get_label() == "Next Episode in 5"; }, std::chrono::seconds(10)));
  main_window_support::press_key(w(), GDK_KEY_Up);
  EXPECT_EQ(button().get_label(), "Next Episode");
  run_for(std::chrono::seconds(6));
  EXPECT_EQ(w().current_media()->video, videos[1]);
  EXPECT_TRUE(w().player().get_next_episode_shown());
  // The last episode: asked for the next one, there is none; the button goes and does not
  // come back for this video (nor a countdown).
  main_window_support::press_key(w(), GDK_KEY_n, GDK_MOD1_MASK);
  run_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(w().current_media()->video, videos[1]);
  EXPECT_FALSE(w().player().get_next_episode_shown());
}

// A Matroska file with chapters made by ffmpeg (Cold open 0 s, Opening 5 s, Part A 25 s,
// Ending 45 s of 60 s): marks, a menu, keys, and the opening and ending they name, with
// nothing found by the sound.
TEST_F(IntroButton, ChaptersAreListedSteppedThroughAndNameTheOpeningAndEnding) {
  load("chapters.mkv", true, 1);
  ASSERT_TRUE(run_until([&] { return player_->get_chapters().size() == 4; })) << describe();
  run_for(std::chrono::milliseconds(200));
  screenshot("chapter-marks");
  // The tracks menu lists them, by number, title and time; choosing one goes there.
  std::vector<std::string> labels;
  Gtk::MenuItem* third = nullptr;
  for (Gtk::Widget* child : player_->controls().tracks.get_popup()->get_children()) {
    auto* item = dynamic_cast<Gtk::MenuItem*>(child);
    if (!item || item->get_label() != "Chapters") continue;
    for (Gtk::Widget* entry : item->get_submenu()->get_children()) {
      auto* chapter = dynamic_cast<Gtk::MenuItem*>(entry);
      labels.push_back(chapter->get_label());
      if (labels.size() == 3) third = chapter;
    }
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"1. Cold open (0:00)", "2. Opening (0:05)", "3. Part A (0:25)",
                                              "4. Ending (0:45)"}));
  ASSERT_NE(third, nullptr);
  third->activate();
  ASSERT_TRUE(run_until([&] { return position_ms(*player_) >= 25000 && position_ms(*player_) < 27000; }));
  // Alt+Page Up near a chapter's start: the chapter before (the opening), whose button
  // shows; Alt+Page Down: the next chapter.
  key(GDK_KEY_Page_Up, GDK_MOD1_MASK);
  ASSERT_TRUE(run_until([&] { return position_ms(*player_) >= 5000 && position_ms(*player_) < 7000; }));
  ASSERT_TRUE(run_until([&] { return shown(); }));
  key(GDK_KEY_s, GDK_MOD1_MASK);  // skipped to the opening's end
  ASSERT_TRUE(run_until([&] { return position_ms(*player_) >= 25000; }));
  EXPECT_LT(position_ms(*player_), 28000);
  key(GDK_KEY_Page_Down, GDK_MOD1_MASK);
  ASSERT_TRUE(run_until([&] { return position_ms(*player_) >= 45000; }));
  // The ending chapter: the next episode is offered.
  ASSERT_TRUE(run_until([&] { return player_->get_next_episode_shown(); }));
  EXPECT_EQ(player_->get_credits_start_ms(), 45000);
  key(GDK_KEY_Page_Down, GDK_MOD1_MASK);  // none after the last: it stays
  run_for(std::chrono::milliseconds(300));
  EXPECT_GE(position_ms(*player_), 45000);
  EXPECT_LT(position_ms(*player_), 50000);
}
