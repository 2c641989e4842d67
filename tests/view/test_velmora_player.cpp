// The main window on a real display: start-up loading, the covers grid, views and keys,
// options and the settings-window callbacks. Each test runs in its own process and home.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "CCParser.h"
#include "Paths.h"
#include "console_printer.h"
#include "gui_support.h"
#include "main_window_support.h"
#include "playlist_factory.h"
#include "system_utils.h"
#include "test_support.h"

using namespace main_window_support;
using gui_support::run_for;
using gui_support::run_until;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

namespace {

// Reads the file anew at each call, so a test can compare what is stored before and after a step,
// or poll it inside run_until.
std::string config_text() { return test_support::read_file(Paths::CONF_FILE()); }

}  // namespace

// Google Test takes the suite's name from the fixture class. This empty subclass gives the loading
// tests a name of their own while they share start(), w() and window_ with the other suites.
class Loading : public MainWindowTest {};

TEST_F(Loading, ReadsPlaylistFilesInNameOrderAndGivesGuidsInThatOrder) {
  TempDir media;
  write_file(media / "v.txt", "x");
  // "b" is written before "A", so the expected order can not come from the order in which the
  // files were made.
  write_playlist("b", {{media / "v.txt"}});
  write_playlist("A", {{media / "v.txt"}});
  // The extension has to count in capitals too, while notes.txt beside it must not become a third
  // playlist.
  fs::rename(fs::path(Paths::SERIES_DIR()) / "A.cfg", fs::path(Paths::SERIES_DIR()) / "A.CFG");
  write_file(fs::path(Paths::SERIES_DIR()) / "notes.txt", "not a playlist");
  start();

  // The guid is the position in the sorted order: A gets 0 and b gets 1. Other tests here rely on
  // that numbering, for example when they ask for playlist 0 after deleting "A".
  const auto playlists = w().playlists().values();
  ASSERT_EQ(playlists.size(), 2u);
  EXPECT_EQ(playlists[0]->get_name(), "A");
  EXPECT_EQ(playlists[0]->get_guid(), 0);
  EXPECT_EQ(playlists[1]->get_name(), "b");
  EXPECT_EQ(playlists[1]->get_guid(), 1);
  EXPECT_EQ(grid_names(w()), (std::vector<std::string>{"A", "b"}));
  for (const auto& p : playlists) EXPECT_EQ(p->get_load_status(), LoadStatus::LOADED);
  EXPECT_TRUE(w().get_headers_loaded());
  EXPECT_TRUE(w().ui().menuitem_new_playlist->get_sensitive());
  EXPECT_TRUE(w().ui().window_root->get_sensitive());
}

TEST_F(Loading, ASearchTypedWhileTheFilesAreReadListsEachPlaylistOnce) {
  // The numbers 0 to 11 make one search text match three names, so a row that is missing and a row
  // that comes twice can both be told from the right result.
  for (int i = 0; i < 12; ++i) write_playlist("Series " + std::to_string(i), {});
  // The window is made without start(), which would also run the work posted by the loading. Here
  // that work has to be still waiting when the search text changes.
  window_ = std::make_unique<VelmoraPlayer>();
  // The files are read and their rows posted, not yet run: the window works meanwhile.
  for (int i = 0; i < 2000 && !w().get_headers_loaded(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(w().get_headers_loaded());
  // The new text filters the list before the posted rows are added. Those rows then arrive on a
  // list that may already hold the same playlists, and that is where one could be listed twice.
  w().ui().entry_playlist_search->set_text("Series 1");  // Series 1, 10 and 11
  // The thread has to end first. Only then does running the main loop and emptying the queue
  // handle everything it posted, so the count below is the final one.
  ASSERT_TRUE(run_until([&] { return w().loading_thread_finished(); }));
  run_for(std::chrono::milliseconds(50));
  w().ui_queue().run_pending();
  // A multiset keeps duplicates. A plain set would merge a row listed twice into one and the
  // comparison would still hold.
  std::multiset<std::string> names;
  for (const auto& row : w().ui().liststore_playlists->children()) {
    Glib::ustring name;
    row.get_value(PlaylistListstoreColumnsIndex::NAME, name);
    names.insert(name);
  }
  EXPECT_EQ(names, (std::multiset<std::string>{"Series 1", "Series 10", "Series 11"}));
}

TEST_F(Loading, DiscoversTheCurrentPlaylistFirstAndUnlistedPlaylistsLast) {
  write_playlist("A", {});
  write_playlist("H", {}, {}, /*hidden=*/true);
  write_playlist("b", {});
  // The current playlist is deliberately the last by name, so its place at the front of the
  // discovery can not be a result of the sorting.
  write_configuration("playlist-current = b\n");
  start();
  // By name the guids are A 0, H 1 and b 2. Discovery takes the current b first, then the listed
  // A, and the hidden H last, which makes the order 2, 0, 1.
  const int a = by_name(w(), "A")->get_guid(), h = by_name(w(), "H")->get_guid(),
            b = by_name(w(), "b")->get_guid();
  EXPECT_EQ((std::vector<int>{a, h, b}), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(w().discovery_order(), (std::vector<int>{b, a, h}));
  // Loaded and discovered, but not listed.
  EXPECT_EQ(grid_names(w()), (std::vector<std::string>{"A", "b"}));
}

TEST_F(Loading, HiddenAndMissingPlaylistsFollowTheirItems) {
  TempDir media;
  fs::create_directories(media / "gone");
  write_playlist("Zeta", {}, {media / "gone"});
  write_playlist("Hidden", {}, {}, true);
  write_playlist("NoFolders", {});
  write_playlist("Alpha", {}, {media.str()});
  // The folder exists while the playlist is written and is gone before the window starts, so
  // Zeta's file names a folder that can no longer be found.
  fs::remove(media / "gone");
  write_configuration("playlist-missing = False\n");
  start();

  EXPECT_TRUE(by_name(w(), "Zeta")->is_missing());
  // Having no folders at all is not the same as having lost one: only the latter makes a playlist
  // missing, and this one stays in the grid with the missing ones switched off.
  EXPECT_FALSE(by_name(w(), "NoFolders")->is_missing());
  EXPECT_EQ(grid_names(w()), (std::vector<std::string>{"Alpha", "NoFolders"}));

  // Setting a check item runs its handler before set_active returns. The grid and the
  // configuration can therefore be read straight afterwards, without running the main loop.
  w().ui().checkbox_playlist_hidden->set_active(true);
  EXPECT_EQ(grid_names(w()), (std::vector<std::string>{"Alpha", "Hidden", "NoFolders"}));
  w().ui().checkbox_playlist_missing->set_active(true);
  EXPECT_EQ(grid_names(w()), (std::vector<std::string>{"Alpha", "Hidden", "NoFolders", "Zeta"}));
  const std::string conf = config_text();
  EXPECT_NE(conf.find("playlist-hidden = True"), std::string::npos) << conf;
  EXPECT_NE(conf.find("playlist-missing = True"), std::string::npos) << conf;
}

TEST_F(Loading, SearchIgnoresBlanksAndLetterCase) {
  for (const char* name : {"xaby", "Other", "Abc", "ZAB"}) write_playlist(name, {});
  start();
  // The blanks and the tab around the text are dropped and the rest is looked for anywhere in the
  // name, in either case: "ab" is found at the start of Abc, in the middle of xaby and at the end
  // of ZAB.
  w().ui().entry_playlist_search->set_text("  aB \t");
  // The letter case is ignored by the search but not by the order: ZAB comes before xaby because
  // capitals sort before small letters.
  EXPECT_EQ(grid_names(w()), (std::vector<std::string>{"Abc", "ZAB", "xaby"}));
  // A text of blanks alone counts as no search, so all four names are listed again.
  w().ui().entry_playlist_search->set_text("   ");
  EXPECT_EQ(grid_names(w()).size(), 4u);
}

TEST_F(Loading, AFileThatCanNotBeReadIsSkippedAndLoadingEnds) {
  write_playlist("ok", {});
  // The length is passed because the text holds a zero byte. Built from the bare literal, the
  // string would end there and the file would be shorter than intended.
  write_file(fs::path(Paths::SERIES_DIR()) / "broken.cfg", std::string("\xff\xfe\x00garbage\n", 11));
  // A folder whose name ends in .cfg passes a check of the extension alone, so the loader has to
  // cope with something that can not be read as a file.
  fs::create_directories(fs::path(Paths::SERIES_DIR()) / "folder.cfg");
  start();
  const auto playlists = w().playlists().values();
  ASSERT_EQ(playlists.size(), 1u);
  EXPECT_EQ(playlists[0]->get_name(), "ok");
  // Both skipped names sort before "ok", yet it gets guid 0: a file that is left out uses up no
  // number.
  EXPECT_EQ(playlists[0]->get_guid(), 0);
  EXPECT_TRUE(w().get_headers_loaded());
  // Nothing was rewritten.
  EXPECT_EQ(test_support::read_file(fs::path(Paths::SERIES_DIR()) / "broken.cfg"),
            std::string("\xff\xfe\x00garbage\n", 11));
  // The user is told once which files were left out, and why.
  EXPECT_TRUE(w().ui().infobar_skipped->get_visible());
  const std::string told = w().ui().label_skipped->get_text();
  // The path followed by a colon is searched for, so that the file is named in full and in the
  // form that leads on to its reason.
  EXPECT_NE(told.find((fs::path(Paths::SERIES_DIR()) / "broken.cfg").string() + ": "), std::string::npos)
      << told;
  EXPECT_NE(told.find((fs::path(Paths::SERIES_DIR()) / "folder.cfg").string() + ": "), std::string::npos)
      << told;
}

// Three kinds of entry are left out here: a second file for a name already loaded, a name with a
// line break, and a FIFO. The names that are merely unusual have to load, with their blanks and
// tab kept as they are.
TEST_F(Loading, FifosOddNamesAndSecondFilesOfANameAreSkippedAndNeverWritten) {
  const fs::path folder = Paths::SERIES_DIR();
  write_playlist("ok", {});
  // "Dup.CFG" sorts first and is loaded; "Dup.cfg" names the same playlist: a save of the
  // one loaded must not replace it.
  fs::create_directories(folder);
  // The two files hold different settings, so get_random() further down shows which of them was
  // loaded, and the text of the other shows whether it was touched.
  write_file(folder / "Dup.CFG", "[SETTINGS]\nrandom=True\n");
  write_file(folder / "Dup.cfg", "[SETTINGS]\nkeep_playing=True\n");
  write_file(folder / "News\nWeekly.cfg", "[SETTINGS]\n");
  // Opening a FIFO for reading waits until something opens it for writing. Nothing does so here,
  // so the loader has to find out what the entry is before it opens it.
  ASSERT_EQ(mkfifo((folder / "Fifo.cfg").c_str(), 0600), 0);  // would block the loader for good
  // Names a new playlist is never given, but a file the user has may hold: they load.
  write_file(folder / " Lead.cfg", "[SETTINGS]\n");
  write_file(folder / "Trail .cfg", "[SETTINGS]\n");
  write_file(folder / "Tab\there.cfg", "[SETTINGS]\n");
  start();
  EXPECT_EQ(grid_names(w()), (std::vector<std::string>{" Lead", "Dup", "Tab\there", "Trail ", "ok"}));
  const std::string told = w().ui().label_skipped->get_text();
  for (const char* name : {"Dup.cfg", "News\nWeekly.cfg", "Fifo.cfg"})
    EXPECT_NE(told.find((folder / name).string() + ": "), std::string::npos) << name << "\n" << told;
  const auto dup = by_name(w(), "Dup");
  ASSERT_TRUE(dup);
  EXPECT_TRUE(dup->get_random());
  // A change is made and saved so that there is something to find in the file: hidden=True has to
  // land in Dup.CFG, the file that was loaded, and not in a path put together from the name and a
  // standard extension.
  dup->set_hidden(true);
  ASSERT_TRUE(playlist_factory::save(*dup));
  EXPECT_NE(read_file(folder / "Dup.CFG").find("hidden=True"), std::string::npos);
  EXPECT_EQ(read_file(folder / "Dup.cfg"), "[SETTINGS]\nkeep_playing=True\n");
}

// The default cover is decoded once and shown by every playlist without one of its own; a
// playlist's own cover is its own.
TEST_F(Loading, TheDefaultCoverIsDecodedOnceForEveryPlaylistThatShowsIt) {
  // Seventy rows without a cover of their own against one with its own: if covers were decoded row
  // by row, the set of pointers below would hold up to seventy entries, not one.
  for (int i = 0; i < 70; ++i) write_playlist("Plain " + std::to_string(i), {});
  write_playlist("Own", {});
  // An image beside the playlist's file, with the same base name, is what gives "Own" a cover of
  // its own.
  fs::copy_file(Paths::IMG_LOGO_SMALL(), fs::path(Paths::SERIES_DIR()) / "Own.png");
  start();
  // The sets hold addresses, as the question is whether the rows share one object and not whether
  // the pictures look alike. The rows keep their covers alive after the local reference goes, so
  // an address can not be used again during the walk.
  std::set<GdkPixbuf*> plain, own;
  for (const auto& row : w().ui().liststore_playlists->children()) {
    Glib::ustring name;
    Glib::RefPtr<Gdk::Pixbuf> cover;
    row.get_value(PlaylistListstoreColumnsIndex::NAME, name);
    row.get_value(PlaylistListstoreColumnsIndex::ICON, cover);
    ASSERT_TRUE(cover) << name;
    (name == "Own" ? own : plain).insert(cover->gobj());
  }
  EXPECT_EQ(w().ui().liststore_playlists->children().size(), 71U);
  EXPECT_EQ(plain.size(), 1U);
  ASSERT_EQ(own.size(), 1U);
  // The own cover must be a different object from the shared one, or changing what one row shows
  // could change the others.
  EXPECT_FALSE(plain.count(*own.begin()));
}

TEST_F(Loading, NoPlaylistsFolderStillEndsLoading) {
  // No playlist is written before this start, so there is nothing to read. The menu item and the
  // window must still be enabled, which would not happen if that step hung on a file having been
  // loaded.
  start();
  EXPECT_TRUE(w().playlists().values().empty());
  EXPECT_TRUE(w().ui().menuitem_new_playlist->get_sensitive());
  EXPECT_TRUE(w().ui().window_root->get_sensitive());
}

TEST_F(Loading, WhatStartUpDiscoveryFindsIsSavedAtOnce) {
  TempDir media;
  fs::copy_file(test_support::media("clip.mkv"), media / "e1.mkv");
  fs::copy_file(test_support::media("clip.webm"), media / "e2.webm");
  const auto written = write_playlist("P", {}, {media.str()}, false, true);
  const auto untouched = write_playlist("Q", {}, {}, false, false);
  // The text is kept from before the start. Comparing it whole at the end shows a rewrite that
  // changed anything, even one that left the playlist's meaning alone.
  const std::string untouched_text = test_support::read_file(untouched->get_save_path());
  start();  // (which runs the work the loading posted)
  // Nothing else saved the playlist: closing now keeps the scan.
  w().saves().wait();
  // The file is loaded into a new playlist instead of asking the one in the window, so the two
  // videos counted are those that reached the disk.
  const auto saved = playlist_factory::load(written->get_save_path(), [](const std::string&) { return 0LL; });
  EXPECT_EQ(saved->size(), 2u);
  // A playlist whose discovery found nothing is not rewritten.
  EXPECT_EQ(test_support::read_file(untouched->get_save_path()), untouched_text);
}

TEST_F(Loading, QuitDuringLoadingStopsTheThreadAndSavesTheOpenPlaylist) {
  TempDir media;
  write_file(media / "a.txt", "a");
  // The many files, in a folder that twenty-one playlists scan, keep the discovery busy long
  // enough for quit() to come in the middle of it.
  for (int i = 0; i < 300; ++i) write_file(media / ("junk" + std::to_string(i) + ".txt"), "junk");
  auto written = write_playlist("P", {{media / "a.txt", 100, 0}}, {media.str()}, false, true);
  for (int i = 0; i < 20; ++i) write_playlist("Q" + std::to_string(i), {}, {media.str()}, false, true);
  // The message about the stopped thread is printed at debug level. The level is raised before the
  // window exists, as the loading thread starts with it, and is put back to Warning after quit().
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Debug);
  testing::internal::CaptureStdout();
  window_ = std::make_unique<VelmoraPlayer>();
  // Waits only until the window can be used. Running start() to its end would leave the discovery
  // less work to be interrupted in.
  window_->wait_ready();
  const auto playlist = by_name(w(), "P");
  ASSERT_TRUE(playlist);
  w().playlist_open(playlist);
  // The new progress is in memory alone. Nothing but the save made by quit() can bring the 42 into
  // the file that is loaded at the end.
  playlist->get_videos().front()->set_progress(42);
  w().quit();
  const std::string out = testing::internal::GetCapturedStdout();
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Warning);
  // quit() has to stop the thread and see it end before it returns; a thread still running could
  // use the window's data after the window is gone.
  EXPECT_TRUE(w().loading_thread_finished());
  // Without this line the test would also pass if the discovery had simply finished by itself
  // before the quit.
  EXPECT_NE(out.find("Load playlist killed."), std::string::npos) << out;
  const auto saved =
      playlist_factory::load(playlist->get_save_path(), [](const std::string&) { return 0LL; });
  EXPECT_EQ(saved->get_videos().front()->get_progress(), 42);
}

// Tests of what the configuration stores and what a start takes from it. Several of them drop the
// window and start again in the same home, which stands for a second run of the program.
class Options : public MainWindowTest {};

TEST_F(Options, FirstStartShowsTheDefaults) {
  start();
  const auto& ui = w().ui();
  EXPECT_TRUE(ui.checkbox_dark_theme->get_active());
  // The check item is just the display of the option. This reads the GTK setting itself, which is
  // what changes the look of the windows.
  EXPECT_TRUE(Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme().get_value());
  EXPECT_TRUE(ui.checkbox_videos_title->get_active());
  EXPECT_TRUE(ui.checkbox_playlist_missing->get_active());
  EXPECT_FALSE(ui.checkbox_playlist_hidden->get_active());
  EXPECT_TRUE(ui.checkbox_video_rhidden->get_active());
  for (auto* column : {ui.column_number, ui.column_path, ui.column_name, ui.column_extension,
                       ui.column_percent, ui.column_duration, ui.column_rating, ui.column_size})
    EXPECT_TRUE(column->get_visible()) << column->get_title();
  EXPECT_TRUE(ui.radio_icon_medium->get_active());
  EXPECT_EQ(w().icons_size().width, 150);
  EXPECT_EQ(w().icons_size().height, 200);
  // Showing the defaults stores none of them.
  EXPECT_EQ(config_text().find("icon-size"), std::string::npos) << config_text();
  EXPECT_EQ(w().get_view_status(), GUIView::PLAYLISTS);
  EXPECT_EQ(ui.headerbar->get_title(), "Velmora Player");
  EXPECT_EQ(ui.window_about->get_version(), VELMORA_VERSION);
  // No playlist yet: the guide to the first one stands in the grid's place.
  EXPECT_TRUE(ui.box_no_playlists->get_visible());
  EXPECT_FALSE(ui.scrolledwindow_playlists->get_visible());
  EXPECT_FALSE(ui.button_display_playlists->get_visible());
  EXPECT_FALSE(ui.button_playlist_settings->get_visible());
}

TEST_F(Options, StoredValuesWinOverTheLayout) {
  // The values are spelled in different ways (no, False, false, YES), and each has to be read as a
  // boolean whatever its letter case.
  write_configuration(
      "dark-theme = no\nvideo-column-path = False\nvideos-hidden = false\nplaylist-hidden = YES\nicon-size = "
      "small\n");
  start();
  const auto& ui = w().ui();
  EXPECT_FALSE(ui.checkbox_dark_theme->get_active());
  EXPECT_FALSE(ui.column_path->get_visible());
  EXPECT_FALSE(ui.checkbox_video_rhidden->get_active());
  EXPECT_TRUE(ui.checkbox_playlist_hidden->get_active());
  EXPECT_TRUE(ui.radio_icon_small->get_active());
  EXPECT_EQ(w().icons_size().width, 90);
  // The renderer holds its own copy of the width, so it is checked apart from icons_size(): both
  // have to follow the stored size at the start.
  EXPECT_EQ(w().cellrenderer_playlist().get_icon_width(), 90);
}

// The volume the user left is the next start's; it is written once the user settles, and
// at the quit; muting is not kept as a volume of 0.
TEST_F(Options, TheVolumeIsRemembered) {
  start();
  EXPECT_EQ(w().player().get_volume(), 35);  // a first start's
  EXPECT_EQ(config_text().find("volume"), std::string::npos);
  // Three quick steps stand for a turn of the wheel or a drag. The main loop does not run in
  // between, so a delayed write has no chance to happen and the file must still lack a volume.
  for (int value : {50, 55, 60}) w().player().change_volume(value);
  EXPECT_EQ(config_text().find("volume"), std::string::npos);  // not at every step
  // run_until lets the delayed write happen. Its value has to be the last one, 60, and not one of
  // the steps passed on the way.
  ASSERT_TRUE(run_until([] { return config_text().find("volume = 60") != std::string::npos; }))
      << config_text();
  // The volume goes to 61 and is muted at once, so the delayed write has not come yet when quit()
  // runs. The quit must store the 61 and not the 0 that the player reports while muted.
  w().player().change_volume(61);
  w().player().toggle_mute();
  EXPECT_EQ(w().player().get_volume(), 0);
  w().quit(false);
  // The old window goes before the next start() makes one, so that two of them do not share the
  // configuration at the same time.
  window_.reset();
  EXPECT_NE(config_text().find("volume = 61"), std::string::npos) << config_text();
  start();
  EXPECT_EQ(w().player().get_volume(), 61);
  // A hand-edited value out of range is brought within it.
  window_.reset();
  write_configuration("volume = 250\n");
  start();
  EXPECT_EQ(w().player().get_volume(), 100);
}

// A language chosen in the tracks menu is the playlist's (in its file); the subtitle size
// is the configuration's, and the next start's.
TEST_F(Options, ChosenLanguagesAndTheSubtitleSizeAreKept) {
  TempDir media;
  fs::copy_file(test_support::media("langs-eng-jpn.mkv"), media / "episode.mkv");
  write_playlist("Anime", {{media / "episode.mkv", 4, 0}});
  start();
  const auto playlist = by_name(w(), "Anime");
  w().playlist_open(playlist, playlist->get_videos().front());
  // The player's signals are emitted by hand, which runs the window's handlers without a menu.
  // What is tested is where the window puts the choice, not how the menu finds it.
  w().player().signal_track_language_chosen().emit(Track::AUDIO, "ja");
  w().player().signal_track_language_chosen().emit(Track::SUBTITLES, "en");
  w().saves().wait();
  const std::string file = read_file(playlist->get_save_path());
  // The line break belongs to the text searched for: it makes sure that the value is exactly "ja"
  // and does not merely begin with it.
  EXPECT_NE(file.find("audio_language=ja\n"), std::string::npos) << file;
  EXPECT_NE(file.find("subtitles_language=en\n"), std::string::npos) << file;
  // The languages were stored in the playlist's file. The configuration must have gained nothing
  // from that, and the subtitle size is not there until it is chosen.
  EXPECT_EQ(config_text().find("subtitle-size"), std::string::npos);
  w().player().set_subtitle_size(CueOverlay::Size::LARGE);
  w().player().signal_subtitle_size_changed().emit(CueOverlay::Size::LARGE);
  EXPECT_NE(config_text().find("subtitle-size = large"), std::string::npos) << config_text();
  window_.reset();
  start();
  EXPECT_EQ(w().player().get_subtitle_size(), CueOverlay::Size::LARGE);
  EXPECT_EQ(by_name(w(), "Anime")->get_audio_language(), "ja");
}

// Covers of three widths, for three playlists with different progress and names, are checked after
// each change of size, because every row holds its own scaled picture or the shared one.
TEST_F(Options, CoverSizesScaleEveryCoverAndAreStored) {
  TempDir media;
  write_file(media / "a.txt", "a");
  write_playlist("Course", {{media / "a.txt", 100, 50}});
  write_playlist("Séries télévisées complètes", {{media / "a.txt", 100, 100}});
  write_playlist("Lectures", {});
  start();
  // The sizes keep the shape of 3 to 4, rounded down: a width of 250 gives 333, 90 gives 120 and
  // 150 gives 200. Medium comes last because it is the size at the start; choosing the active
  // radio item again would change nothing.
  const struct {
    Gtk::RadioMenuItem* item;
    const char* value;
    int width, height;
  } sizes[] = {{w().ui().radio_icon_big, "big", 250, 333},
               {w().ui().radio_icon_small, "small", 90, 120},
               {w().ui().radio_icon_medium, "medium", 150, 200}};
  for (const auto& size : sizes) {
    size.item->set_active(true);
    // Gives the main loop time to scale the covers and draw them before they are measured and, if
    // asked for, photographed.
    run_for(std::chrono::milliseconds(300));
    EXPECT_EQ(w().icons_size().width, size.width);
    EXPECT_EQ(w().cellrenderer_playlist().get_icon_height(), size.height);
    for (const auto& row : w().ui().liststore_playlists->children()) {
      Glib::RefPtr<Gdk::Pixbuf> cover;
      row.get_value(PlaylistListstoreColumnsIndex::ICON, cover);
      ASSERT_TRUE(cover);
      // Fitted with its proportions kept: one side fills the size, neither exceeds it.
      EXPECT_LE(cover->get_width(), size.width);
      EXPECT_LE(cover->get_height(), size.height);
      EXPECT_TRUE(cover->get_width() == size.width || cover->get_height() == size.height);
    }
    EXPECT_NE(config_text().find(std::string("icon-size = ") + size.value), std::string::npos);
    // The screenshots are made only when the variable names a folder. An ordinary run skips them
    // and does not need the import command.
    if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR")) {
      const std::string file = std::string(dir) + "/covers-" + size.value + ".png";
      const std::string command = "import -window root " + file;
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
  }
}

TEST_F(Options, DarkThemeRecoloursTheGridNames) {
  write_playlist("One", {});
  start();
  // Reads the colour from the first row again at each call, so it can be used before and after the
  // theme is changed.
  const auto name_colour = [&] {
    Gdk::RGBA colour;
    w().ui().liststore_playlists->children().begin()->get_value(PlaylistListstoreColumnsIndex::COLOR, colour);
    return colour;
  };
  // Kept from before the switch. The new colour is compared with it as well as with fontcolor(0),
  // since equality with the latter alone would hold even if the theme had changed neither.
  const Gdk::RGBA dark = name_colour();
  w().ui().checkbox_dark_theme->set_active(false);
  EXPECT_FALSE(Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme().get_value());
  EXPECT_EQ(name_colour(), w().fontcolor(0));
  EXPECT_NE(name_colour(), dark);  // Adwaita's dark text colour is light, its light one dark
  EXPECT_NE(config_text().find("dark-theme = False"), std::string::npos);
}

class Views : public MainWindowTest {};

// Follows the player widget through the three views. In the videos view it sits in the paned above
// the list, in the grid the paned is merely hidden, and for a single video the paned goes and the
// player moves into the window's box.
TEST_F(Views, ThePanedIsBuiltOnceReusedAndDestroyedForASingleVideo) {
  TempDir media;
  write_file(media / "a.txt", "a");
  write_file(media / "loose.txt", "loose");
  write_playlist("One", {{media / "a.txt"}});
  write_playlist("Two", {{media / "a.txt"}});
  start();
  const auto one = by_name(w(), "One"), two = by_name(w(), "Two");

  w().playlist_open(one);
  EXPECT_EQ(w().get_view_status(), GUIView::VIDEOS);
  // This pointer is kept to see whether the same paned is used again. Once the single video has
  // been opened it must not be followed any more, because the paned is destroyed there.
  Gtk::Paned* first = w().paned();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->get_child1(), &w().player());
  EXPECT_EQ(first->get_child2(), w().ui().media_box);
  // The divider starts in the middle of the window's height, which gives the picture and the list
  // one half each.
  EXPECT_EQ(first->get_position(), w().ui().window_root->get_height() / 2);
  EXPECT_EQ(w().attached_accel_group(), w().accelgroup_videos());
  EXPECT_TRUE(w().ui().button_display_playlists->get_visible());
  EXPECT_FALSE(w().ui().scrolledwindow_playlists->get_visible());

  // With true the window shows the grid. The paned stays alive but hidden, and the accelerators
  // change with the view, so that the keys of the videos view do not act on the grid.
  w().set_view(true);
  EXPECT_EQ(w().paned(), first);
  EXPECT_FALSE(first->get_visible());
  EXPECT_EQ(w().attached_accel_group(), w().accelgroup_playlists());

  w().playlist_open(two);
  EXPECT_EQ(w().paned(), first);
  EXPECT_TRUE(first->get_visible());

  EXPECT_EQ(w().ui().window_root->get_title(), "a");
  EXPECT_TRUE(w().open_file(media / "loose.txt"));
  EXPECT_EQ(w().get_view_status(), GUIView::SINGLE_VIDEO);
  EXPECT_EQ(w().ui().window_root->get_title(), "loose");  // the file now playing, not the last video
  EXPECT_EQ(w().paned(), nullptr);
  // The single-video view has neither of the two accelerator groups attached, as there is no list
  // and no grid for them to act on.
  EXPECT_FALSE(w().attached_accel_group());
  EXPECT_EQ(w().player().get_parent(), w().ui().box_window);
  EXPECT_FALSE(w().ui().button_playlist_settings->get_visible());
  EXPECT_FALSE(w().player().controls().random.get_visible());
  EXPECT_FALSE(w().player().controls().keep_playing.get_visible());
  EXPECT_FALSE(w().current_media()->playlist);

  // A file of a playlist opens that playlist at that video, with a new paned.
  EXPECT_TRUE(w().open_file(media / "a.txt"));
  EXPECT_EQ(w().get_view_status(), GUIView::VIDEOS);
  EXPECT_NE(w().paned(), nullptr);
  EXPECT_EQ(w().current_media()->playlist, one);
  EXPECT_EQ(w().current_media()->video, one->get_videos().front());
  EXPECT_TRUE(w().player().controls().random.get_visible());
}

// The picture keeps its share of the height when the window's size changes (a playlist
// opened before the window was maximised got the height of the small window's half), and a
// moved divider sets the share.
TEST_F(Views, ThePictureKeepsItsShareOfTheHeightAsTheWindowChanges) {
  TempDir media;
  write_file(media / "a.txt", "a");
  write_playlist("One", {{media / "a.txt"}});
  start();
  auto& window = *w().ui().window_root;
  // A maximised window does not take a new size, so it is restored before the resize. The window
  // manager answers later, hence the wait for a height below 800.
  window.unmaximize();
  window.resize(900, 500);
  ASSERT_TRUE(run_until([&] { return window.get_height() < 800; })) << window.get_height();
  w().playlist_open(by_name(w(), "One"));
  Gtk::Paned* paned = w().paned();
  ASSERT_NE(paned, nullptr);
  // The divider's place as a fraction of the paned's height. The height must not be 0, which is
  // why the first wait looks for more than 100 pixels before it uses the fraction.
  const auto share = [&] {
    return static_cast<double>(paned->get_position()) / paned->get_allocated_height();
  };
  ASSERT_TRUE(run_until([&] {
    return paned->get_allocated_height() > 100 && std::abs(share() - 0.5) < 0.02;
  })) << share();
  // The height is noted so that the next wait can ask for at least 100 pixels more. Otherwise it
  // would be met at once by the old size, whose share is already one half.
  const int small = paned->get_allocated_height();
  window.resize(900, 980);
  ASSERT_TRUE(run_until([&] {
    return paned->get_allocated_height() > small + 100 && std::abs(share() - 0.5) < 0.02;
  })) << paned->get_allocated_height()
      << " " << share();
  // The user moves the divider to a third: the third is kept.
  const int large = paned->get_allocated_height();
  // In a paned 900 pixels high this puts the divider at 300. When the height shrinks to 420 the
  // same share means about 140, where a fixed position would still be 300.
  paned->set_position(large / 3);
  w().keep_paned_share();  // (what the end of a drag of the divider does)
  run_for(std::chrono::milliseconds(200));
  window.resize(900, 500);
  ASSERT_TRUE(run_until([&] {
    return paned->get_allocated_height() < large - 100 && std::abs(share() - 1.0 / 3) < 0.02;
  })) << paned->get_allocated_height()
      << " " << share();
}

TEST_F(Views, BackSpaceSavesStopsAndReturnsToTheGrid) {
  TempDir media;
  write_file(media / "a.txt", "a");
  write_playlist("One", {{media / "a.txt", 100, 0}});
  start();
  const auto one = by_name(w(), "One");
  w().playlist_open(one);
  EXPECT_EQ(w().ui().window_root->get_title(), "a");
  // The change is made on the video in memory, as playback would make it. The BackSpace key has to
  // save the playlist before the window lets go of it.
  one->get_videos().front()->set_progress(77);
  press_key(w(), GDK_KEY_BackSpace);
  EXPECT_EQ(w().get_view_status(), GUIView::PLAYLISTS);
  EXPECT_EQ(w().ui().headerbar->get_title(), "Velmora Player");
  EXPECT_FALSE(w().current_media()->playlist);
  w().saves().wait();
  // Loading the file again proves the save; the row's percentage below proves the other half, that
  // the grid was refreshed on the way back. With a duration of 100, a progress of 77 is 77
  // percent.
  const auto saved = playlist_factory::load(one->get_save_path(), [](const std::string&) { return 0LL; });
  EXPECT_EQ(saved->get_videos().front()->get_progress(), 77);
  // The grid shows the new percentage.
  int percent = -1;
  w().ui().liststore_playlists->children().begin()->get_value(PlaylistListstoreColumnsIndex::PERCENT,
                                                              percent);
  EXPECT_EQ(percent, 77);
}

TEST_F(Views, OpeningAnotherFileSavesTheOpenPlaylistFirst) {
  TempDir media;
  write_file(media / "a.txt", "a");
  write_file(media / "loose.txt", "l");
  write_playlist("One", {{media / "a.txt", 100, 0}});
  start();
  const auto one = by_name(w(), "One");
  w().playlist_open(one);
  // Two changes of different kinds, one on a video and one on the playlist itself, are left
  // unsaved. Both have to be in the file after the other file is opened, since the window then no
  // longer holds the playlist.
  one->get_videos().front()->set_progress(63);
  one->set_random(true);
  EXPECT_TRUE(w().open_file(media / "loose.txt"));
  w().saves().wait();
  const auto saved = playlist_factory::load(one->get_save_path(), [](const std::string&) { return 0LL; });
  EXPECT_EQ(saved->get_videos().front()->get_progress(), 63);
  EXPECT_TRUE(saved->get_random());
}

TEST_F(Views, CtrlSOpensTheSettingsOnlyWhenTheOpenPlaylistIsLoaded) {
  write_playlist("One", {});
  start();
  int clicks = 0;
  // Counts what the key does by way of the button: the shortcut clicks it, so a count that stays
  // the same means the key was ignored.
  w().ui().button_playlist_settings->signal_clicked().connect([&] { ++clicks; });
  const auto one = by_name(w(), "One");

  // The status is set by hand to hold the playlist in a half-loaded state, in which it may be
  // opened but its settings may not be edited.
  one->set_load_status(LoadStatus::LOADING);
  w().playlist_open(one);
  EXPECT_TRUE(w().ui().label_playlist_not_fully_loaded->get_visible());
  EXPECT_FALSE(w().ui().button_playlist_settings->get_sensitive());
  press_key(w(), GDK_KEY_s, GDK_CONTROL_MASK);
  EXPECT_EQ(clicks, 0);

  one->set_load_status(LoadStatus::LOADED);
  // The window goes back to the grid and the playlist is opened again, because the label and the
  // button are brought up to date when a playlist is opened, not by set_load_status() alone.
  w().set_view(true);
  w().playlist_open(one);
  EXPECT_FALSE(w().ui().label_playlist_not_fully_loaded->get_visible());
  press_key(w(), GDK_KEY_s, GDK_CONTROL_MASK);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(w().settings_window().get_visible());
  EXPECT_EQ(w().settings_window().current_playlist(), one);
  // The settings window is closed first, so that it is out of the way when the view changes to the
  // single video.
  w().settings_window().ui().button_close->clicked();

  // Never in the single-video view.
  TempDir media;
  write_file(media / "loose.txt", "x");
  w().open_file(media / "loose.txt");
  press_key(w(), GDK_KEY_s, GDK_CONTROL_MASK);
  EXPECT_EQ(clicks, 1);
}

TEST_F(Views, CtrlHActsOnTheCurrentViewsItemOnly) {
  TempDir media;
  write_file(media / "a.txt", "a");
  write_file(media / "loose.txt", "x");
  write_playlist("One", {{media / "a.txt"}});
  start();
  auto& ui = w().ui();
  // In the grid the key turns on the hidden playlists, which are off at the start, and leaves the
  // item for the videos on. Both items are checked after each press, so a key that acted on the
  // wrong one is seen.
  press_key(w(), GDK_KEY_h, GDK_CONTROL_MASK);
  EXPECT_TRUE(ui.checkbox_playlist_hidden->get_active());
  EXPECT_TRUE(ui.checkbox_video_rhidden->get_active());

  w().playlist_open(by_name(w(), "One"));
  press_key(w(), GDK_KEY_h, GDK_CONTROL_MASK);
  EXPECT_TRUE(ui.checkbox_playlist_hidden->get_active());
  EXPECT_FALSE(ui.checkbox_video_rhidden->get_active());

  w().open_file(media / "loose.txt");
  // In the single-video view there is no list to filter, and both items keep the state they had
  // before the press.
  press_key(w(), GDK_KEY_h, GDK_CONTROL_MASK);
  EXPECT_FALSE(ui.checkbox_video_rhidden->get_active());
  EXPECT_TRUE(ui.checkbox_playlist_hidden->get_active());
}

TEST_F(Views, CtrlFFocusesTheSearchInTheGrid) {
  start();
  EXPECT_FALSE(w().ui().entry_playlist_search->has_focus());
  press_key(w(), GDK_KEY_f, GDK_CONTROL_MASK);
  // The focus may change a turn of the main loop after the key, so the loop runs for a moment
  // before it is checked.
  run_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(w().ui().entry_playlist_search->has_focus());
}

TEST_F(Views, FullScreenHidesTheVideosArea) {
  TempDir media;
  write_file(media / "a.txt", "a");
  write_playlist("One", {{media / "a.txt"}});
  start();
  w().playlist_open(by_name(w(), "One"));
  w().ui().window_root->fullscreen();
  // fullscreen() is a request to the window manager. The area is hidden when the new window state
  // is reported, so both directions wait for the change and do not check it at once.
  EXPECT_TRUE(run_until([&] { return !w().ui().media_box->get_visible(); }));
  w().ui().window_root->unfullscreen();
  EXPECT_TRUE(run_until([&] { return w().ui().media_box->get_visible(); }));
}

class Keys : public MainWindowTest {};

// In the windowed videos view the arrows move the list: Alt with them seeks 5 s, and
// Space plays and pauses. In full screen the arrows alone seek.
TEST_F(Keys, SeekAndPlayPauseInTheVideosViewAndInFullScreen) {
  TempDir media;
  fs::copy_file(test_support::media("ff-multi.mkv"), media / "lecture.mkv");
  write_playlist("P", {{media / "lecture.mkv", 10, 0}});
  start();
  int second = -1;
  // Keeps the last second the player reported. The seeks end later than the key press returns, so
  // the checks wait for this number to change.
  w().player().signal_video_time_changed().connect([&](int s) { second = s; });
  const auto playlist = by_name(w(), "P");
  w().playlist_open(playlist, playlist->get_videos().front());
  ASSERT_TRUE(run_until([&] { return w().player().is_playing(); }));
  // Playback is paused before the seeks; a running video would move the second on by itself and
  // the exact positions below could be missed.
  w().player().pause();
  w().player().set_video_position(2);
  ASSERT_TRUE(run_until([&] { return second == 2; }));
  w().ui().treeview_videos->grab_focus();

  // From second 2, one step of 5 leads to 7. The two steps back then give 2 and, as -3 does not
  // exist, 0.
  press_key(w(), GDK_KEY_Right, GDK_MOD1_MASK);
  EXPECT_TRUE(run_until([&] { return second == 7; })) << second;
  press_key(w(), GDK_KEY_Left, GDK_MOD1_MASK);
  press_key(w(), GDK_KEY_Left, GDK_MOD1_MASK);  // not before the start
  EXPECT_TRUE(run_until([&] { return second == 0; })) << second;
  EXPECT_FALSE(w().player().is_playing());

  press_key(w(), GDK_KEY_space);
  EXPECT_TRUE(w().player().is_playing());
  press_key(w(), GDK_KEY_space);
  EXPECT_FALSE(w().player().is_playing());
  // A focused button takes Space itself: the Random toggle toggles, playback stays.
  auto& random = w().player().controls().random;
  // With the focus on a button, Space has to reach that button first. If the window took the key
  // before the focused widget, the toggle could not be used from the keyboard.
  random.grab_focus();
  ASSERT_TRUE(random.has_focus());
  const bool random_before = random.get_active();
  // (GTK ends a key's activation of a button at the key's release, or 250 ms on.)
  press_key(w(), GDK_KEY_space);
  EXPECT_TRUE(run_until([&] { return random.get_active() != random_before; }));
  EXPECT_FALSE(w().player().is_playing());
  press_key(w(), GDK_KEY_space);
  EXPECT_TRUE(run_until([&] { return random.get_active() == random_before; }));
  EXPECT_FALSE(w().player().is_playing());
  w().ui().treeview_videos->grab_focus();
  // A click on a bar button leaves the focus in the list: Space still plays and pauses.
  ASSERT_EQ(gui_support::real_click(random), 0);
  EXPECT_TRUE(run_until([&] { return random.get_active() != random_before; }));  // clicked
  EXPECT_FALSE(random.has_focus());
  press_key(w(), GDK_KEY_space);
  EXPECT_TRUE(w().player().is_playing());
  // Random keeps the state the click gave it, so the Space went to the player and not to the
  // button.
  EXPECT_NE(random.get_active(), random_before);
  w().player().pause();
  // Alt+M mutes and gives the volume back.
  const int volume = w().player().get_volume();
  ASSERT_GT(volume, 0);
  press_key(w(), GDK_KEY_m, GDK_MOD1_MASK);
  EXPECT_EQ(w().player().get_volume(), 0);
  press_key(w(), GDK_KEY_m, GDK_MOD1_MASK);
  EXPECT_EQ(w().player().get_volume(), volume);

  w().ui().window_root->fullscreen();
  ASSERT_TRUE(run_until([&] { return !w().ui().media_box->get_visible(); }));
  // The list is hidden in full screen, so the arrows need no Alt. The ten-second video goes from 0
  // to 5, then to 10, stays at 10 for the third press, and returns to 5.
  press_key(w(), GDK_KEY_Right);
  EXPECT_TRUE(run_until([&] { return second == 5; })) << second;
  press_key(w(), GDK_KEY_Right);
  press_key(w(), GDK_KEY_Right);  // not past the end
  EXPECT_TRUE(run_until([&] { return second == 10; })) << second;
  press_key(w(), GDK_KEY_Left);
  EXPECT_TRUE(run_until([&] { return second == 5; })) << second;
  // M alone mutes here: no list to search.
  press_key(w(), GDK_KEY_m);
  EXPECT_EQ(w().player().get_volume(), 0);
  press_key(w(), GDK_KEY_m);
  EXPECT_EQ(w().player().get_volume(), volume);
  w().ui().window_root->unfullscreen();
}

// A playlist plays at the speed it was left at; the speed keys change it for the playlist,
// which keeps it in its file; a file opened alone plays at normal speed.
TEST_F(Keys, SpeedIsThePlaylistsAndTheBracketsStepIt) {
  TempDir media;
  fs::copy_file(test_support::media("ff-multi.mkv"), media / "lecture.mkv");
  fs::copy_file(test_support::media("clip.webm"), media / "alone.webm");
  const auto written = write_playlist("P", {{media / "lecture.mkv", 10, 0}});
  // The speed is put into the file before the window starts, so the 1.5 has to come through
  // loading and opening and not from a key.
  written->set_speed(1.5);
  ASSERT_TRUE(playlist_factory::save(*written));
  start();
  const auto playlist = by_name(w(), "P");
  ASSERT_EQ(playlist->get_speed(), 1.5);
  w().playlist_open(playlist, playlist->get_videos().front());
  EXPECT_EQ(w().player().get_speed(), 1.5);
  w().ui().treeview_videos->grab_focus();
  // One step is 0.25: 1.5 goes up to 1.75, two steps down give 1.25, and one more step up in full
  // screen gives 1.5 again. These values are exact in a double, so they can be compared for
  // equality.
  press_key(w(), GDK_KEY_bracketright);
  EXPECT_EQ(w().player().get_speed(), 1.75);
  EXPECT_EQ(playlist->get_speed(), 1.75);
  press_key(w(), GDK_KEY_bracketleft);
  press_key(w(), GDK_KEY_bracketleft);
  EXPECT_EQ(playlist->get_speed(), 1.25);
  w().ui().window_root->fullscreen();
  ASSERT_TRUE(run_until([&] { return !w().ui().media_box->get_visible(); }));
  press_key(w(), GDK_KEY_bracketright);
  EXPECT_EQ(playlist->get_speed(), 1.5);
  w().ui().window_root->unfullscreen();
  ASSERT_TRUE(run_until([&] { return w().ui().media_box->get_visible(); }));
  // The key leaves the playlist, which saves it. The file then holds the speed reached by the
  // steps, which happens to be the one it started with.
  press_key(w(), GDK_KEY_BackSpace);  // saves
  w().saves().wait();
  const auto saved =
      playlist_factory::load(playlist->get_save_path(), [](const std::string&) { return 0LL; });
  EXPECT_EQ(saved->get_speed(), 1.5);

  EXPECT_TRUE(w().open_file(media / "alone.webm"));
  // The player goes back to normal speed for the single file. That change must not be taken for
  // the user's and written to the playlist, which keeps its 1.5.
  EXPECT_EQ(w().player().get_speed(), 1.0);
  EXPECT_EQ(playlist->get_speed(), 1.5);
}

// These tests call the window's callbacks directly, in place of the settings window that would
// call them, and then look at the grid, the list, the registry and the files.
class SettingsCallbacks : public MainWindowTest {};

TEST_F(SettingsCallbacks, DeleteRemovesThePlaylistFilesButNeverTheVideos) {
  TempDir media;
  write_file(media / "a.txt", "a");
  write_playlist("A", {{media / "a.txt"}});
  write_playlist("B", {});
  write_playlist("C", {});
  start();
  const auto a = by_name(w(), "A");
  ASSERT_EQ(a->get_guid(), 0);
  // Makes a cover file at the playlist's own path, so that the deletion has one to remove; without
  // it the check below would hold for a file that never existed.
  system_utils::format_img(Paths::IMG_DEFAULT_COVER(), *a->get_icon_path(false), 50, 50, std::nullopt, "png");
  // The playlist is open when it is deleted, the harder case: the window has to let go of it and
  // return to the grid as well as remove its files.
  w().playlist_open(a);

  w().on_window_psettings_playlist_delete(a);
  EXPECT_FALSE(fs::exists(a->get_save_path()));
  EXPECT_FALSE(fs::exists(*a->get_icon_path(false)));
  EXPECT_TRUE(fs::exists(media / "a.txt"));
  EXPECT_EQ(grid_names(w()), (std::vector<std::string>{"B", "C"}));
  EXPECT_FALSE(w().playlists().get(0));
  EXPECT_FALSE(w().current_media()->playlist);
  EXPECT_EQ(w().get_view_status(), GUIView::PLAYLISTS);
  // Three playlists had the guids 0, 1 and 2. The next one is 3 although two are left, so a freed
  // number is not given to a new playlist.
  EXPECT_EQ(w().playlists().next_guid(), 3);
}

TEST_F(SettingsCallbacks, AddListsTheNewPlaylistWithoutSavingIt) {
  start();
  auto playlist = std::make_shared<Playlist>();
  playlist->set_name("Fresh");
  // The caller gives the new playlist its guid before handing it over. In an empty registry that
  // is 0, the number it is looked up by below.
  playlist->set_guid(w().playlists().next_guid());
  playlist->set_load_status(LoadStatus::LOADED);
  w().on_window_psettings_playlist_add(playlist);
  EXPECT_EQ(w().playlists().get(0), playlist);
  EXPECT_EQ(grid_names(w()), (std::vector<std::string>{"Fresh"}));
  // Adding puts the playlist into the registry and the grid only. Its file is made by a save that
  // is not part of this callback.
  EXPECT_FALSE(fs::exists(playlist->get_save_path()));
}

TEST_F(SettingsCallbacks, CloseAfterARenameUpdatesTitleAndRowButNotTheList) {
  TempDir media;
  write_file(media / "a.txt", "a");
  write_playlist("Old", {{media / "a.txt"}});
  start();
  const auto playlist = by_name(w(), "Old");
  w().playlist_open(playlist);
  // The settings window would have changed the name already when it closes, so the callback finds
  // a playlist whose name differs from the title and from the row.
  playlist->set_name("New");
  // A row the list rebuild would drop again: it shows the list was not rebuilt.
  auto extra = *w().ui().liststore_videos->append();
  extra.set_value(VideosListstoreColumnsIndex::HASH, Glib::ustring("marker"));
  w().on_window_psettings_playlist_close(playlist);
  EXPECT_EQ(w().ui().headerbar->get_title(), "New");
  EXPECT_EQ(grid_names(w()), (std::vector<std::string>{"New"}));
  EXPECT_EQ(w().ui().liststore_videos->children().size(), 2u);
}

TEST_F(SettingsCallbacks, ChangeSavesTheOldPlaylistAndShowsTheNewOne) {
  TempDir media;
  write_file(media / "a.txt", "a");
  write_file(media / "b.txt", "b");
  write_playlist("One", {{media / "a.txt", 100, 0}});
  // Two has more videos than One, so the number of rows tells whether the list really changed
  // along with the title.
  write_playlist("Two", {{media / "b.txt", 100, 0}, {media / "a.txt", 100, 0}});
  start();
  const auto one = by_name(w(), "One"), two = by_name(w(), "Two");
  w().playlist_open(one);
  one->get_videos().front()->set_progress(30);
  // The old playlist has to be queued for saving before the window turns to the new one;
  // afterwards nothing would save the 30 set above.
  w().on_window_psettings_playlist_change(two);
  EXPECT_EQ(w().current_media()->playlist, two);
  EXPECT_EQ(w().ui().headerbar->get_title(), "Two");
  EXPECT_EQ(w().ui().liststore_videos->children().size(), 2u);
  w().saves().wait();
  const auto saved = playlist_factory::load(one->get_save_path(), [](const std::string&) { return 0LL; });
  EXPECT_EQ(saved->get_videos().front()->get_progress(), 30);
}

TEST_F(SettingsCallbacks, RestartResetsProgressAndRefreshesGridAndList) {
  TempDir media;
  write_file(media / "a.txt", "a");
  // A progress equal to the duration is a video seen to its end, so the row and the grid both
  // start at 100 percent and have something to lose.
  write_playlist("One", {{media / "a.txt", 100, 100}});
  start();
  const auto one = by_name(w(), "One");
  w().playlist_open(one);
  w().on_window_psettings_playlist_restart(one);
  EXPECT_EQ(one->get_videos().front()->get_progress(), 0);
  int percent = -1;
  // The callback changes three places: the video itself, the playlist's row in the grid and the
  // video's row in the open list. They are checked one by one, as the rows hold their own copies
  // of the number.
  w().ui().liststore_playlists->children().begin()->get_value(PlaylistListstoreColumnsIndex::PERCENT,
                                                              percent);
  EXPECT_EQ(percent, 0);
  w().ui().liststore_videos->children().begin()->get_value(VideosListstoreColumnsIndex::PROGRESS, percent);
  EXPECT_EQ(percent, 0);
}

TEST_F(SettingsCallbacks, AWaitingPlaylistDoesNotOpenFromTheGrid) {
  write_playlist("One", {});
  start();
  const auto one = by_name(w(), "One");
  // The statuses are set by hand to compare the two unfinished states: a playlist that is still
  // waiting can not be opened, one whose loading has begun can.
  one->set_load_status(LoadStatus::WAITING_LOAD);
  w().ui().iconview_playlists->item_activated(Gtk::TreePath("0"));
  EXPECT_EQ(w().get_view_status(), GUIView::PLAYLISTS);
  one->set_load_status(LoadStatus::LOADING);
  w().ui().iconview_playlists->item_activated(Gtk::TreePath("0"));
  EXPECT_EQ(w().get_view_status(), GUIView::VIDEOS);
}

// Makes saves fail for real and follows what the user is told: the bar in the window, the list
// kept by unsaved(), and the question asked at the quit.
class Saving : public MainWindowTest {
 protected:
  // The playlists folder replaced by a file: every save fails (permissions would not stop
  // a test that runs as root).
  static void break_playlists_folder() {
    // Removing the folder removes the playlist files with it. After mend_playlists_folder() the
    // folder is empty, so a save that works has to write its file from nothing.
    fs::remove_all(Paths::SERIES_DIR());
    write_file(Paths::SERIES_DIR(), "not a folder");
  }
  static void mend_playlists_folder() {
    fs::remove(Paths::SERIES_DIR());
    fs::create_directories(Paths::SERIES_DIR());
  }
};

TEST_F(Saving, AFailedSaveIsShownOnceAndAskedAboutAtQuit) {
  TempDir media;
  write_file(media / "a.txt", "a");
  write_playlist("One", {{media / "a.txt", 100, 0}});
  start();
  const auto one = by_name(w(), "One");
  auto& bar = *w().ui().infobar_save;
  EXPECT_FALSE(bar.get_visible());

  // The folder is broken after the start, so the playlist is loaded normally and only the save can
  // fail.
  break_playlists_folder();
  w().playlist_open(one);
  one->get_videos().front()->set_progress(30);
  press_key(w(), GDK_KEY_BackSpace);  // saves the open playlist
  ASSERT_TRUE(run_until([&] { return bar.get_visible(); }));
  const std::string text = w().ui().label_save_problem->get_text();
  // Asking rfind to look at position 0 alone tests whether the text begins with this sentence, and
  // it does so without searching the rest.
  EXPECT_EQ(text.rfind("What you change is not being saved. ", 0), 0u) << text;
  EXPECT_NE(text.find(Paths::SERIES_DIR()), std::string::npos) << text;
  // The playlist is noted by name as unsaved. The quit looks at this later, even though the user
  // has closed the bar by then.
  EXPECT_EQ(w().unsaved().count("One"), 1u);
  if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR")) {
    run_for(std::chrono::milliseconds(300));  // drawn
    const std::string command = "import -window root " + std::string(dir) + "/save-failed.png";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  // Closed by the user, it stays closed for the rest of the run.
  bar.response(Gtk::RESPONSE_CLOSE);
  EXPECT_FALSE(bar.get_visible());
  // A second failure, with the bar already dismissed. The loop runs for a moment before the check,
  // so that a late result of the save could still have shown it.
  w().playlist_open(one);
  press_key(w(), GDK_KEY_BackSpace);
  run_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(bar.get_visible());

  {
    // Quitting asks; Cancel stays.
    DialogAnswerer stay(Gtk::RESPONSE_CANCEL);
    w().quit();
    EXPECT_FALSE(w().get_quit());
    ASSERT_EQ(stay.texts().size(), 1u);
    EXPECT_EQ(stay.texts().front(), "Some changes could not be saved.");
  }
  {
    // Mended meanwhile: Try Again saves, then the window quits.
    mend_playlists_folder();
    DialogAnswerer again(Gtk::RESPONSE_YES);
    w().quit();
    EXPECT_TRUE(w().get_quit());
    EXPECT_EQ(again.texts().size(), 1u);
  }
  EXPECT_TRUE(w().unsaved().empty());
  const auto saved = playlist_factory::load(one->get_save_path(), [](const std::string&) { return 0LL; });
  // The 30 was set before the first failed save. It is in the file in the end because the playlist
  // kept its change in memory through the failures.
  EXPECT_EQ(saved->get_videos().front()->get_progress(), 30);
}

TEST_F(Saving, QuitAnywayLeavesWithoutSaving) {
  write_playlist("One", {});
  start();
  break_playlists_folder();
  w().playlist_open(by_name(w(), "One"));
  press_key(w(), GDK_KEY_BackSpace);
  // No is the answer that gives up the changes. It has to end the window after one question, even
  // though the folder is still broken and another save would fail.
  DialogAnswerer leave(Gtk::RESPONSE_NO);
  w().quit();
  EXPECT_TRUE(w().get_quit());
  EXPECT_EQ(leave.texts().size(), 1u);
  mend_playlists_folder();
}

TEST_F(Views, AFirstStartShowsTheWayToANewPlaylistInsteadOfAnEmptyGrid) {
  // While the playlist files are read, the window says so (and offers nothing yet).
  window_ = std::make_unique<VelmoraPlayer>();
  EXPECT_TRUE(w().ui().box_no_playlists->get_visible());
  EXPECT_EQ(w().ui().label_no_playlists->get_text(), "Loading playlists…");
  EXPECT_FALSE(w().ui().button_first_playlist->get_visible());
  window_.reset();
  start();
  auto& guide = *w().ui().box_no_playlists;
  EXPECT_TRUE(guide.get_visible());
  EXPECT_FALSE(w().ui().scrolledwindow_playlists->get_visible());
  EXPECT_EQ(w().ui().label_no_playlists->get_text(), "No playlists yet");
  EXPECT_EQ(w().ui().button_first_playlist->get_label(), "New Playlist");
  EXPECT_TRUE(w().ui().button_first_playlist->get_visible());
  EXPECT_TRUE(w().ui().image_no_playlists->get_visible());
  if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR")) {
    run_for(std::chrono::milliseconds(300));  // drawn
    const std::string command = "import -window root " + std::string(dir) + "/first-start.png";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  // Its button opens the settings window for a new playlist; the first cover replaces it.
  w().ui().button_first_playlist->clicked();
  auto& settings = w().settings_window();
  ASSERT_TRUE(settings.get_visible());
  EXPECT_TRUE(settings.is_new_playlist());
  settings.ui().entry_playlist_name->set_text("Lectures");
  settings.ui().button_add->clicked();
  EXPECT_FALSE(guide.get_visible());
  EXPECT_TRUE(w().ui().scrolledwindow_playlists->get_visible());
  // A search that matches nothing is not a first start.
  w().ui().entry_playlist_search->set_text("nothing like it");
  EXPECT_FALSE(guide.get_visible());
  w().ui().entry_playlist_search->set_text("");
  // Nor is the videos view; back in the grid, only covers.
  w().playlist_open(by_name(w(), "Lectures"));
  EXPECT_FALSE(guide.get_visible());
  press_key(w(), GDK_KEY_BackSpace);
  EXPECT_FALSE(guide.get_visible());
  EXPECT_TRUE(w().ui().scrolledwindow_playlists->get_visible());
}

namespace {

// The path has to be absolute, since GLib returns null for a relative one and a string can not be
// made from that. The text GLib returns belongs to the caller, hence the copy and the g_free.
std::string file_uri(const std::string& path) {
  gchar* text = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = text;
  g_free(text);
  return out;
}

}  // namespace

TEST_F(Views, DroppedFilesOpenAsFromTheCommandLine) {
  TempDir media;
  fs::copy_file(test_support::media("clip.mkv"), media / "episode.mkv");
  fs::copy_file(test_support::media("clip.webm"), media / "loose.webm");
  write_file(media / "notes.txt", "not a video");
  write_playlist("Series", {{media / "episode.mkv", 4, 0}});
  start();
  const auto uri = file_uri;
  // A file of a playlist opens that playlist at it; the other files are only named.
  testing::internal::CaptureStdout();
  // The first file decides what opens and the rest is printed as not opened. The output is
  // captured around this call alone, so the line found must come from it.
  EXPECT_TRUE(w().open_dropped({uri(media / "episode.mkv"), uri(media / "notes.txt")}));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("not opened: " + (media / "notes.txt")), std::string::npos) << out;
  ASSERT_TRUE(w().current_media()->playlist);
  EXPECT_EQ(w().current_media()->playlist->get_name(), "Series");
  // A lone video plays alone, the window named after it.
  EXPECT_TRUE(w().open_dropped({uri(media / "loose.webm")}));
  EXPECT_FALSE(w().current_media()->playlist);
  EXPECT_EQ(w().ui().window_root->get_title(), "loose");
  // Not a video: refused with the message for a file that can not be played (a message
  // that does not wait for an answer).
  EXPECT_FALSE(w().open_dropped({uri(media / "notes.txt")}));
  EXPECT_EQ(w().player().get_told().first, "The video \"notes.txt\" could not be played.");
  // A web address has no local path, so it is refused in the same way, even though its name ends
  // like a video's.
  EXPECT_FALSE(w().open_dropped({"http://example.org/a.mkv"}));
}

// The first picture does not wait for the library: a file opened while the playlist files
// are still read plays at once as a file alone, then joins the playlist that holds it as
// soon as that is read, playing on (never loaded again) from the playlist's position; the
// playlist keeps its progress from then on. A file no playlist holds stays alone.
TEST_F(Views, AFileOpenedWhileThePlaylistsAreReadPlaysAtOnceAndJoinsItsPlaylist) {
  TempDir media;
  fs::copy_file(test_support::media("clip.mkv"), media / "episode.mkv");
  fs::copy_file(test_support::media("clip.webm"), media / "loose.webm");
  // A large course read first: the file is asked for long before its playlist is read.
  std::vector<VideoSpec> lessons;
  for (int i = 0; i < 50000; ++i) lessons.push_back({"/nowhere/lesson " + std::to_string(i) + ".mkv"});
  write_playlist("A large course", lessons);
  write_playlist("Series", {{media / "episode.mkv", 4, 2}});
  const std::string episode = media / "episode.mkv";
  window_ = std::make_unique<VelmoraPlayer>();
  ASSERT_TRUE(w().open_file(episode));
  ASSERT_FALSE(w().get_headers_loaded()) << "the library was read before the file was asked for";
  EXPECT_EQ(w().get_view_status(), GUIView::SINGLE_VIDEO);
  EXPECT_FALSE(w().current_media()->playlist);
  EXPECT_EQ(w().ui().window_root->get_title(), "episode");
  const unsigned generation = w().player().get_generation();

  ASSERT_TRUE(run_until([&] { return w().current_media()->playlist != nullptr; }));
  const auto playlist = w().current_media()->playlist;
  EXPECT_EQ(playlist->get_name(), "Series");
  ASSERT_TRUE(w().current_media()->video);
  EXPECT_EQ(w().current_media()->video->get_path(), episode);
  EXPECT_EQ(w().get_view_status(), GUIView::VIDEOS);
  EXPECT_EQ(w().selected_videos(), std::vector<VideoPtr>{w().current_media()->video});
  // The playlist's position (2 s) is taken; the video plays on from there.
  const auto at = [&] {
    const auto* record = w().player().get_video_runtime_prop();
    return record ? record->position_s : -1;
  };
  EXPECT_TRUE(run_until([&] { return at() >= 2 && w().player().is_playing(); })) << at();
  EXPECT_EQ(w().player().get_generation(), generation);
  EXPECT_EQ(w().get_attach_path(), "");
  // Its progress is the playlist's: the end of the video is kept in the playlist's file.
  const auto saved_progress = [&] {
    w().saves().wait();
    const auto saved =
        playlist_factory::load(playlist->get_save_path(), [](const std::string&) { return -1; });
    const auto video = saved ? saved->get_video_by_path(episode) : nullptr;
    return video ? video->get_progress() : -1;
  };
  EXPECT_TRUE(run_until([&] { return saved_progress() == 4; }, std::chrono::seconds(10))) << saved_progress();

  // The covers read while the player showed come with the covers' view.
  ASSERT_TRUE(run_until([&] { return w().loading_thread_finished(); }));
  w().set_view(true);
  EXPECT_EQ(grid_names(w()), (std::vector<std::string>{"A large course", "Series"}));

  // Once every file is read, a file no playlist holds plays alone and stays so.
  ASSERT_TRUE(w().open_file(media / "loose.webm"));
  EXPECT_EQ(w().get_attach_path(), "");
  run_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(w().current_media()->playlist);
  EXPECT_EQ(w().get_view_status(), GUIView::SINGLE_VIDEO);
}

// A file asked for at start-up begins loading while the window is built, in the player's
// view: opening it then goes on with that load instead of making another.
TEST_F(Views, AFileAskedForAtStartUpIsLoadedOnce) {
  TempDir media;
  fs::copy_file(test_support::media("clip.mkv"), media / "alone.mkv");
  window_ = std::make_unique<VelmoraPlayer>(Glib::RefPtr<Gtk::Application>(), media / "alone.mkv");
  ASSERT_TRUE(w().player().get_video_runtime_prop());
  EXPECT_EQ(w().get_view_status(), GUIView::SINGLE_VIDEO);
  const unsigned generation = w().player().get_generation();
  ASSERT_TRUE(w().open_file(media / "alone.mkv"));
  EXPECT_EQ(w().player().get_generation(), generation);
  EXPECT_EQ(w().ui().window_root->get_title(), "alone");
  EXPECT_TRUE(run_until([&] { return w().player().is_playing(); }));
  ASSERT_TRUE(run_until([&] { return w().loading_thread_finished(); }));
}

// A failure while the message of an earlier one shows joins it: the newest first, each
// file named once; closed, the next failure starts a new message.
TEST_F(Views, FailureMessagesAreNeverStale) {
  TempDir media;
  write_file(media / "empty.mp4", "");
  // Random bytes under a video's name: unlike the empty file, this one has content that has to be
  // examined before it can fail. The fixed seed gives the same bytes in each run.
  std::string noise(64 * 1024, '\0');
  std::mt19937 random(7);
  for (auto& c : noise) c = static_cast<char>(random());
  write_file(media / "random_bytes.mkv", noise);
  start();
  // Waits until the headline names this file. The failure is reported by the player some time
  // after open_file() has returned true, so the result of that call says nothing about it.
  const auto failed = [&](const std::string& name) {
    return run_until(
        [&] { return w().player().get_told().first == "The video \"" + name + "\" could not be played."; });
  };
  ASSERT_TRUE(w().open_file(media / "empty.mp4"));
  ASSERT_TRUE(failed("empty.mp4"));
  ASSERT_TRUE(w().open_file(media / "random_bytes.mkv"));
  ASSERT_TRUE(failed("random_bytes.mkv")) << w().player().get_told().first;
  EXPECT_EQ(w().ui().window_root->get_title(), "random_bytes");
  // The headline holds the newest failure and the detail the earlier ones. Both are copied here
  // and assigned again below through std::tie, after the next failure has changed them.
  auto [text, detail] = w().player().get_told();
  EXPECT_NE(detail.find("The video \"empty.mp4\" could not be played."), std::string::npos) << detail;
  // The first file again: named once, in front.
  ASSERT_TRUE(w().open_file(media / "empty.mp4"));
  ASSERT_TRUE(failed("empty.mp4"));
  std::tie(text, detail) = w().player().get_told();
  // empty.mp4 failed again, so it has moved from the detail to the headline and must not stay
  // behind in the detail as well.
  EXPECT_EQ(detail.find("empty.mp4"), std::string::npos) << detail;
  EXPECT_NE(detail.find("random_bytes.mkv"), std::string::npos) << detail;
  // Closed by the user: the next message tells only what comes next.
  for (Gtk::Window* window : Gtk::Window::list_toplevels())
    if (auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window); dialog && dialog->get_visible())
      dialog->response(Gtk::RESPONSE_CLOSE);
  // Closing the dialog clears what was told. If the text were kept, the next failure would bring
  // back files the user has already read about.
  EXPECT_EQ(w().player().get_told().first, "");
  ASSERT_TRUE(w().open_file(media / "random_bytes.mkv"));
  ASSERT_TRUE(failed("random_bytes.mkv"));
  EXPECT_EQ(w().player().get_told().second.find("empty.mp4"), std::string::npos);
}

TEST_F(Views, FilesDraggedFromAnotherWindowAreOpenedOrRefused) {
  // Real drags through the X server (xdotool's pointer), from a window that offers a file
  // as text/uri-list, as a file manager does, onto the main window.
  TempDir media;
  fs::copy_file(test_support::media("clip.mkv"), media / "episode.mkv");
  fs::copy_file(test_support::media("clip.webm"), media / "dragged.webm");
  write_file(media / "notes.txt", "not a video");
  write_playlist("Series", {{media / "episode.mkv", 4, 0}});
  start();
  // Shared with the handler below by reference: drag() puts the next file here before the pointer
  // moves, and the handler reads it when the data is asked for.
  std::string uri;
  Gtk::Window source;
  source.set_title("drag source");
  source.set_default_size(120, 120);
  // Kept above the main window, so that the press of the button lands on the source and does not
  // fall through to a window covering it.
  source.set_keep_above(true);
  source.move(40, 300);
  Gtk::EventBox box;
  box.set_size_request(120, 120);
  source.add(box);
  box.drag_source_set({Gtk::TargetEntry("text/uri-list")}, Gdk::BUTTON1_MASK, Gdk::ACTION_COPY);
  box.signal_drag_data_get().connect([&](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data,
                                         guint, guint) { data.set_uris({uri}); });
  source.show_all();
  // The pointer can only grab a window that is on the screen. Being shown by GTK is not enough, so
  // this waits until the X server can display it.
  ASSERT_TRUE(run_until([&] { return source.get_window() && source.get_window()->is_viewable(); }));
  run_for(std::chrono::milliseconds(300));
  const auto drag = [&](const std::string& path) {
    uri = file_uri(path);
    int x = 0, y = 0;
    source.get_window()->get_origin(x, y);
    // The press lands in the middle of the 120-pixel source. The short move of 20 pixels starts
    // the drag, as GTK takes a press for one only after some distance, and the pauses let both
    // windows follow before the button is let go over the main window.
    const std::string command =
        "xdotool mousemove " + std::to_string(x + 60) + " " + std::to_string(y + 60) +
        " mousedown 1 sleep 0.2 mousemove_relative 20 20 sleep 0.2 mousemove 600 500 sleep 0.3"
        " mousemove 800 600 sleep 0.3 mousemove 810 610 sleep 0.3 mouseup 1";
    EXPECT_EQ(gui_support::run_command(command), 0);
  };

  // A file of a playlist opens that playlist at it.
  drag(media / "episode.mkv");
  // (The drop's data arrives through the X server a moment after the button is let go.)
  ASSERT_TRUE(run_until([&] { return w().current_media()->playlist != nullptr; }));
  EXPECT_EQ(w().current_media()->playlist->get_name(), "Series");
  EXPECT_EQ(w().get_view_status(), GUIView::VIDEOS);
  // A lone video plays alone, the window named after it.
  drag(media / "dragged.webm");
  EXPECT_TRUE(run_until([&] { return w().ui().window_root->get_title() == "dragged"; }));
  EXPECT_FALSE(w().current_media()->playlist);
  EXPECT_EQ(w().get_view_status(), GUIView::SINGLE_VIDEO);
  // Not a video: refused with the message for a file that can not be played, nothing else
  // changes.
  DialogAnswerer dialogs;
  drag(media / "notes.txt");
  // The result is not used, because the comparison that follows fails with the texts in view if no
  // dialog came in time.
  run_until([&] { return !dialogs.texts().empty(); });
  EXPECT_EQ(dialogs.texts(), std::vector<std::string>{"The video \"notes.txt\" could not be played."});
  EXPECT_EQ(w().ui().window_root->get_title(), "dragged");
}

namespace {

// Every key of the shortcuts window's entries, without the modifiers GTK ignores.
void listed_keys(GtkWidget* widget, std::set<std::pair<guint, guint>>& keys) {
  if (GTK_IS_SHORTCUTS_SHORTCUT(widget)) {
    gchar* accelerators = nullptr;
    g_object_get(widget, "accelerator", &accelerators, nullptr);
    if (accelerators) {
      gchar** each = g_strsplit(accelerators, " ", -1);
      for (gchar** one = each; *one; ++one) {
        guint key = 0;
        GdkModifierType mods{};
        // GTK sets the key to 0 for a part it can not read, and such a part is left out. The
        // others are brought to small letters and to the usual modifiers, the same form the test
        // gives the accelerators it compares with.
        gtk_accelerator_parse(*one, &key, &mods);
        if (key) keys.emplace(gdk_keyval_to_lower(key), mods & gtk_accelerator_get_default_mod_mask());
      }
      g_strfreev(each);
      g_free(accelerators);
    }
  }
  if (GTK_IS_CONTAINER(widget)) {
    // forall visits the internal children as well, which gtk_container_foreach would pass over. A
    // C callback can not capture anything, so the set travels through the data pointer.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          listed_keys(child, *static_cast<std::set<std::pair<guint, guint>>*>(data));
        },
        &keys);
  }
}

}  // namespace

TEST_F(Views, TheShortcutsWindowListsEveryKeyTheWindowAnswers) {
  start();
  press_key(w(), GDK_KEY_F1);
  auto* shortcuts = w().shortcuts_window();
  ASSERT_NE(shortcuts, nullptr);
  EXPECT_TRUE(shortcuts->get_visible());
  EXPECT_EQ(shortcuts->get_transient_for(), w().ui().window_root);
  std::set<std::pair<guint, guint>> keys;
  // The keys are gathered from the finished window and not from its layout file, so what is
  // compared is what the user can read there.
  listed_keys(GTK_WIDGET(shortcuts->gobj()), keys);

  // The menus' accelerators, as the window has them...
  std::set<std::pair<guint, guint>> accelerators;
  for (const auto& group : {w().accelgroup_playlists(), w().accelgroup_videos()}) {
    // The search stops when the callback returns TRUE. It returns FALSE each time, which turns the
    // search into a walk over the whole group.
    gtk_accel_group_find(
        group->gobj(),
        [](GtkAccelKey* key, GClosure*, gpointer data) {
          static_cast<std::set<std::pair<guint, guint>>*>(data)->emplace(
              gdk_keyval_to_lower(key->accel_key), key->accel_mods & gtk_accelerator_get_default_mod_mask());
          return FALSE;
        },
        &accelerators);
  }
  // Guards the comparison below: if the walk found nothing, there would be hardly anything to look
  // up and the test would pass without having checked the menus.
  EXPECT_GE(accelerators.size(), 12u);
  // ...and the keys the window and the player answer in their own handlers.
  const guint none = 0, ctrl = GDK_CONTROL_MASK, alt = GDK_MOD1_MASK;
  // Keys handled in code are in no accelerator group and can not be collected, so they are written
  // out here. A key added to such a handler has to be added to this table by hand, or its absence
  // from the shortcuts window goes unnoticed.
  for (const auto& key : std::vector<std::pair<guint, guint>>{{GDK_KEY_f, ctrl},
                                                              {GDK_KEY_s, ctrl},
                                                              {GDK_KEY_s, none},
                                                              {GDK_KEY_s, alt},
                                                              {GDK_KEY_n, alt},
                                                              {GDK_KEY_Page_Up, alt},
                                                              {GDK_KEY_Page_Down, alt},
                                                              {GDK_KEY_m, none},
                                                              {GDK_KEY_m, alt},
                                                              {GDK_KEY_BackSpace, none},
                                                              {GDK_KEY_space, none},
                                                              {GDK_KEY_Return, none},
                                                              {GDK_KEY_Left, alt},
                                                              {GDK_KEY_Right, alt},
                                                              {GDK_KEY_bracketleft, none},
                                                              {GDK_KEY_bracketright, none},
                                                              {GDK_KEY_g, alt},
                                                              {GDK_KEY_h, alt},
                                                              {GDK_KEY_j, alt},
                                                              {GDK_KEY_k, alt},
                                                              {GDK_KEY_F11, none},
                                                              {GDK_KEY_Escape, none},
                                                              {GDK_KEY_Left, none},
                                                              {GDK_KEY_Up, none},
                                                              {GDK_KEY_Down, none},
                                                              {GDK_KEY_F1, none},
                                                              {GDK_KEY_AudioPlay, none},
                                                              {GDK_KEY_AudioNext, none}})
    accelerators.insert(key);
  // The comparison goes one way: a key that is answered must be listed. An entry in the window
  // that matches none of these keys does not fail the test.
  for (const auto& key : accelerators)
    EXPECT_TRUE(keys.contains(key)) << gtk_accelerator_name(key.first,
                                                            static_cast<GdkModifierType>(key.second));

  if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR")) {
    run_for(std::chrono::milliseconds(400));
    EXPECT_EQ(std::system(("import -window root " + std::string(dir) + "/shortcuts.png").c_str()), 0);
  }
  // Closed, it opens again with Ctrl+?.
  shortcuts->hide();
  // Shift is sent along with Ctrl because the question mark is a shifted key on many keyboards,
  // and the shortcut has to work with both held.
  press_key(w(), GDK_KEY_question, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  EXPECT_TRUE(shortcuts->get_visible());
}
