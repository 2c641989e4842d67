// The playlist settings window on a real display, opened from the main window: creating,
// renaming, stepping through playlists, offsets, and the source folders with their scans.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "Paths.h"
#include "Texts.h"
#include "gui_support.h"
#include "main_window_support.h"
#include "playlist_factory.h"
#include "test_support.h"

using namespace main_window_support;
using gui_support::run_for;
using gui_support::run_until;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;
namespace C = PathsListstoreColumns;

namespace {

std::string series(const std::string& file) { return (fs::path(Paths::SERIES_DIR()) / file).string(); }

void toggle_cell(Gtk::CellRendererToggle* cell, const char* row) {
  g_signal_emit_by_name(cell->gobj(), "toggled", row);
}

}  // namespace

class Settings : public MainWindowTest {
 protected:
  SettingsWindow& s() { return w().settings_window(); }
  const SettingsWindow::Ui& ui() { return s().ui(); }
  // Opens the settings of `name` as the settings button does.
  // Switched as any input does it (a click, a drag, Space): what the window answers is the
  // switch's state, not the pointer.
  static void toggle(Gtk::Switch& which) { which.set_active(!which.get_active()); }
  void edit(const std::string& name) {
    w().playlist_open(by_name(w(), name));
    w().ui().button_playlist_settings->clicked();
    ASSERT_TRUE(s().get_visible());
  }
  std::vector<std::string> folder_rows() {
    std::vector<std::string> out;
    for (const auto& row : ui().liststore_paths->children()) {
      Glib::ustring path;
      row.get_value(C::PATH, path);
      out.push_back(path);
    }
    return out;
  }
  std::vector<std::string> report_rows() {
    std::vector<std::string> out;
    for (const auto& row : ui().liststore_videos_path->children()) {
      Glib::ustring path;
      row.get_value(0, path);
      out.push_back(path);
    }
    return out;
  }
  std::string image() {
    const std::string path = media_ / "cover.png";
    if (!fs::exists(path)) fs::copy_file(Paths::IMG_DEFAULT_COVER(), path);
    return path;
  }
  TempDir media_;
};

TEST_F(Settings, ANewPlaylistWithACoverIsWrittenUnderItsName) {
  start();
  w().ui().menuitem_new_playlist->activate();
  ASSERT_TRUE(s().get_visible());
  EXPECT_TRUE(s().is_new_playlist());
  EXPECT_EQ(ui().settings_window->get_title(), "New Playlist");
  EXPECT_TRUE(ui().button_add->get_visible());
  EXPECT_FALSE(ui().togglebutton_edit_name->get_visible());
  EXPECT_FALSE(ui().button_previous_playlist->get_sensitive());
  EXPECT_FALSE(ui().button_delete->get_sensitive());
  EXPECT_FALSE(ui().button_path_reload_all->get_sensitive());
  // No other playlist may open while the window is up.
  EXPECT_FALSE(w().open_file(image()));

  answer_chooser(image());
  ui().button_change_image->clicked();
  EXPECT_TRUE(fs::exists(Paths::NEW_PLAYLIST_IMG_PATH()));
  ui().entry_playlist_name->set_text("  Lectures ");
  EXPECT_EQ(ui().settings_window->get_title(), "New Playlist");
  ui().button_add->clicked();

  EXPECT_FALSE(s().get_visible());
  w().saves().wait();  // the file is written by the saving thread
  EXPECT_TRUE(fs::exists(series("Lectures.cfg")));
  EXPECT_TRUE(fs::exists(series("Lectures.png")));
  EXPECT_FALSE(fs::exists(Paths::NEW_PLAYLIST_IMG_PATH()));
  EXPECT_EQ(grid_names(w()), std::vector<std::string>{"Lectures"});
  ASSERT_TRUE(w().playlists().get(0));
  EXPECT_EQ(w().playlists().get(0)->get_name(), "Lectures");

  // Opened again for editing, the window is titled after it (the entry held that name).
  edit("Lectures");
  EXPECT_EQ(ui().settings_window->get_title(), "Lectures");
  EXPECT_FALSE(s().is_new_playlist());
  ui().button_close->clicked();
}

TEST_F(Settings, ClosingANewPlaylistWritesNothing) {
  start();
  w().ui().menuitem_new_playlist->activate();
  answer_chooser(image());
  ui().button_change_image->clicked();
  ASSERT_TRUE(fs::exists(Paths::NEW_PLAYLIST_IMG_PATH()));
  ui().entry_playlist_name->set_text("Draft");
  // The window manager's close acts as the close button.
  GdkEventAny event{};
  event.type = GDK_DELETE;
  event.window = ui().settings_window->get_window()->gobj();
  ui().settings_window->event(reinterpret_cast<GdkEvent*>(&event));
  EXPECT_FALSE(s().get_visible());
  EXPECT_FALSE(fs::exists(Paths::NEW_PLAYLIST_IMG_PATH()));
  EXPECT_FALSE(fs::exists(series("Draft.cfg")));
  EXPECT_TRUE(w().playlists().values().empty());
  EXPECT_TRUE(grid_names(w()).empty());
}

TEST_F(Settings, RenamesToATakenEmptyOrUnsafeNameAreRefusedAndNothingIsWritten) {
  write_playlist("films", {});
  write_playlist("Series", {});
  start();
  const auto playlist = by_name(w(), "Series");
  const std::string before = read_file(series("Series.cfg"));
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"Films", Texts::fill(Texts::DialogPlaylist::name_exist, "Films")},
      {"SERIES", Texts::fill(Texts::DialogPlaylist::name_exist, "SERIES")},
      {"   ", std::string(Texts::WindowSettings::playlist_name_empty)},
      {"a/b", Playlist::check_name("a/b")},
      {"..", Playlist::check_name("..")},
  };
  for (const auto& c : cases) {
    DialogAnswerer dialogs;
    edit("Series");
    toggle(*ui().switch_keep_playing);  // a change the refused step must not write
    ui().entry_playlist_name->set_text(c.name);
    ui().button_close->clicked();
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{c.message}) << c.name;
    EXPECT_FALSE(s().get_visible());
    EXPECT_EQ(playlist->get_name(), "Series");
    w().saves().wait();  // (a save asked for would be written by now)
    EXPECT_EQ(read_file(series("Series.cfg")), before) << c.name;
  }
  EXPECT_FALSE(fs::exists(series("Films.cfg")));
  EXPECT_FALSE(fs::exists(series("a")));

  // An accepted name renames the files and the title follows.
  edit("Series");
  press_widget(*ui().togglebutton_edit_name);
  EXPECT_TRUE(ui().entry_playlist_name->get_sensitive());
  ui().entry_playlist_name->set_text("Shows");
  EXPECT_EQ(ui().settings_window->get_title(), "Shows");
  ui().button_close->clicked();
  EXPECT_TRUE(fs::exists(series("Shows.cfg")));
  EXPECT_FALSE(fs::exists(series("Series.cfg")));
  EXPECT_EQ(w().ui().headerbar->get_title(), "Shows");
}

TEST_F(Settings, HostileNamesNeitherEscapeTheFolderNorReplaceFiles) {
  // Each name through the real window, as a new playlist and as a rename of "Series". The
  // files of the playlists folder and of its parent must be exactly those expected.
  write_playlist("Keep", {});
  write_playlist("Series", {});
  fs::create_directories(Paths::SERIES_DIR());
  write_file(series("Broken.cfg"), "not UTF-8 \xff");  // a file that could not be loaded
  start();
  const std::string keep = read_file(series("Keep.cfg"));
  const std::string parent = fs::path(Paths::SERIES_DIR()).parent_path().string();
  const auto taken = [](const std::string& typed) {
    return Texts::fill(Texts::DialogPlaylist::name_exist, typed);
  };
  const std::string longest(Playlist::MAX_NAME_BYTES, 'L');
  const struct {
    std::string typed;
    std::string refusal;  // empty: accepted
    std::string file;     // the accepted name's file
  } cases[] = {
      {"..\\evil", "", "..\\evil.cfg"},  // a backslash is part of a Linux name
      {"Keep.cfg", taken("Keep.cfg"), ""},
      {"keep.CFG", taken("keep.CFG"), ""},
      {"Broken", taken("Broken") + "\n" + series("Broken.cfg"), ""},
      {"News\nWeekly", Playlist::check_name("News\nWeekly"), ""},
      {"Tab\there", Playlist::check_new_name("Tab\there"), ""},
      {longest + "L", Playlist::check_name(longest + "L"), ""},
      {longest, "", longest + ".cfg"},
      {"../up", Playlist::check_name("../up"), ""},
  };
  const auto files_here = [&] {
    w().saves().wait();
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(Paths::SERIES_DIR()))
      names.insert(e.path().filename().string());
    return names;
  };
  const std::set<std::string> at_start = files_here();
  const auto parent_files = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(parent)) names.insert(e.path().filename().string());
    return names;
  };
  const std::set<std::string> parent_at_start = parent_files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // As a new playlist.
    {
      DialogAnswerer dialogs;
      w().ui().menuitem_new_playlist->activate();
      ui().entry_playlist_name->set_text(c.typed);
      ui().button_add->clicked();
      if (c.refusal.empty()) {
        EXPECT_TRUE(dialogs.texts().empty()) << testing::PrintToString(dialogs.texts());
        EXPECT_EQ(files_here().size(), at_start.size() + 1);  // (once the saving thread has written it)
        EXPECT_TRUE(fs::exists(series(c.file)));
        w().on_window_psettings_playlist_delete(by_name(w(), Playlist::normalize_name(c.typed)));
      } else {
        EXPECT_EQ(dialogs.texts(), std::vector<std::string>{c.refusal});
        ui().button_close->clicked();
      }
      EXPECT_EQ(files_here(), at_start);
    }
    // As a rename.
    {
      DialogAnswerer dialogs;
      edit("Series");
      ui().entry_playlist_name->set_text(c.typed);
      ui().button_close->clicked();
      const auto series_playlist =
          by_name(w(), c.refusal.empty() ? Playlist::normalize_name(c.typed) : "Series");
      ASSERT_TRUE(series_playlist);
      if (c.refusal.empty()) {
        EXPECT_TRUE(dialogs.texts().empty()) << testing::PrintToString(dialogs.texts());
        EXPECT_TRUE(fs::exists(series(c.file)));
        EXPECT_FALSE(fs::exists(series("Series.cfg")));
        series_playlist->set_name("Series");  // back, for the next case
      } else {
        EXPECT_EQ(dialogs.texts(), std::vector<std::string>{c.refusal});
        EXPECT_EQ(series_playlist->get_name(), "Series");
      }
      EXPECT_EQ(files_here(), at_start);
    }
    EXPECT_EQ(read_file(series("Keep.cfg")), keep);
    EXPECT_EQ(read_file(series("Broken.cfg")), "not UTF-8 \xff");
    EXPECT_EQ(parent_files(), parent_at_start);
  }
}

TEST_F(Settings, PreviousAndNextSkipHiddenAndLoadingPlaylists) {
  for (const char* name : {"A", "B", "C"}) write_playlist(name, {});
  write_playlist("H", {}, {}, /*hidden=*/true);
  write_playlist("L", {});
  start();
  by_name(w(), "L")->set_load_status(LoadStatus::LOADING);
  edit("B");
  EXPECT_TRUE(ui().button_previous_playlist->get_sensitive());
  EXPECT_TRUE(ui().button_next_playlist->get_sensitive());
  ui().button_next_playlist->clicked();
  EXPECT_EQ(s().current_playlist(), by_name(w(), "C"));
  EXPECT_EQ(w().current_media()->playlist, by_name(w(), "C"));  // the change callback opened it
  EXPECT_EQ(ui().entry_playlist_name->get_text(), "C");
  EXPECT_FALSE(ui().button_next_playlist->get_sensitive());
  EXPECT_TRUE(ui().button_previous_playlist->get_sensitive());

  // Hidden now, while hidden playlists are not listed: previous saves and stays.
  toggle(*ui().switch_hidden);
  EXPECT_TRUE(by_name(w(), "C")->get_hidden());
  ui().button_previous_playlist->clicked();
  EXPECT_EQ(s().current_playlist(), by_name(w(), "C"));
  w().saves().wait();
  const auto saved = playlist_factory::load(series("C.cfg"), [](const std::string&) { return 0LL; });
  EXPECT_TRUE(saved->get_hidden());
  ui().button_close->clicked();
}

TEST_F(Settings, ClosingAndSteppingNeverWaitForAFileBeingWritten) {
  write_playlist("A", {});
  write_playlist("B", {});
  start();
  edit("A");
  {
    SaveHeld writing(by_name(w(), "A"));
    toggle(*ui().switch_keep_playing);
    ui().button_next_playlist->clicked();  // saves A
    EXPECT_EQ(s().current_playlist(), by_name(w(), "B"));
    EXPECT_TRUE(writing.release());
  }
  {
    SaveHeld writing(by_name(w(), "B"));
    toggle(*ui().switch_random_playing);
    ui().button_close->clicked();  // saves B
    EXPECT_FALSE(s().get_visible());
    EXPECT_TRUE(writing.release());
  }
  w().saves().wait();
  const auto load = [](const std::string& file) {
    return playlist_factory::load(series(file), [](const std::string&) { return 0LL; });
  };
  EXPECT_TRUE(load("A.cfg")->get_keep_playing());
  EXPECT_TRUE(load("B.cfg")->get_random());
}

// Every on/off setting follows its switch however it is switched (here as the keyboard
// does), and the player of the open playlist follows at once.
TEST_F(Settings, EverySwitchChangesThePlaylistAndThePlayerFollows) {
  write_playlist("A", {});
  start();
  const auto a = by_name(w(), "A");
  w().playlist_open(a);
  edit("A");
  a->set_skip_intros(false);
  for (int round = 0; round < 2; ++round) {
    const bool on = round == 0;
    toggle(*ui().switch_hidden);
    toggle(*ui().switch_keep_playing);
    toggle(*ui().switch_random_playing);
    toggle(*ui().switch_skip_intros);
    EXPECT_EQ(a->get_hidden(), on);
    EXPECT_EQ(a->get_keep_playing(), on);
    EXPECT_EQ(a->get_random(), on);
    EXPECT_EQ(a->get_skip_intros(), on);
    EXPECT_EQ(w().player().get_keep_playing(), on);
    EXPECT_EQ(w().player().get_random(), on);
  }
  ui().button_close->clicked();
}

TEST_F(Settings, StartOffsetAndTracksFollowTheSpinButtons) {
  write_playlist("P", {});
  start();
  by_name(w(), "P")->set_start_at(3599);
  edit("P");
  EXPECT_EQ(ui().spinbutton_start_at_min->get_value_as_int(), 59);
  EXPECT_EQ(ui().spinbutton_start_at_sec->get_value_as_int(), 59);
  ui().spinbutton_start_at_min->set_value(2);
  ui().spinbutton_start_at_sec->set_value(5);
  EXPECT_EQ(by_name(w(), "P")->get_start_at(), 125);
  ui().spinbutton_audio->set_value(-1);
  ui().spinbutton_subtitles->set_value(2);
  EXPECT_EQ(by_name(w(), "P")->get_audio_track(), -1);
  EXPECT_EQ(by_name(w(), "P")->get_subtitles_track(), 2);
  ui().button_close->clicked();
}

TEST_F(Settings, RestartAndDeleteAskFirst) {
  write_file(media_ / "a.txt", "a");
  write_playlist("P", {{media_ / "a.txt", 100, 50}});
  start();
  edit("P");
  {
    DialogAnswerer no(Gtk::RESPONSE_NO);
    ui().button_restart->clicked();
    ui().button_delete->clicked();
    // The two questions; the player may also say that "a.txt" is not a video it can play.
    const auto& texts = no.texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return !t.starts_with("The video"); }),
              2);
  }
  EXPECT_EQ(by_name(w(), "P")->get_videos().front()->get_progress(), 50);
  EXPECT_TRUE(s().get_visible());
  DialogAnswerer yes;
  ui().button_restart->clicked();
  EXPECT_EQ(by_name(w(), "P")->get_videos().front()->get_progress(), 0);
  EXPECT_TRUE(s().get_visible());
  // Its intros cache goes with it (on the finder's thread).
  fs::create_directories(Paths::INTROS_DIR());
  write_file(Paths::INTROS_DIR() + "/P.intros", "# Velmora Player intros, analysis 2\n");
  write_file(Paths::INTROS_DIR() + "/Other.intros", "# Velmora Player intros, analysis 2\n");
  ui().button_delete->clicked();
  EXPECT_FALSE(s().get_visible());
  EXPECT_FALSE(fs::exists(series("P.cfg")));
  EXPECT_TRUE(fs::exists(media_ / "a.txt"));
  EXPECT_TRUE(run_until([&] { return !fs::exists(Paths::INTROS_DIR() + "/P.intros"); }));
  EXPECT_TRUE(fs::exists(Paths::INTROS_DIR() + "/Other.intros"));
  EXPECT_EQ(w().get_view_status(), GUIView::PLAYLISTS);
}

class SourceFolders : public Settings {
 protected:
  // A playlist "P" with these folders (path, recursive), opened in the settings window.
  void edit_with(const std::vector<std::pair<std::string, bool>>& folders,
                 const std::vector<VideoSpec>& videos = {}) {
    write_playlist("P", videos);
    start();
    const auto playlist = by_name(w(), "P");
    for (const auto& [path, recursive] : folders)
      ASSERT_TRUE(playlist->add_playlist_path(std::make_shared<PlaylistPath>(path, recursive, true)));
    edit("P");
  }
  PlaylistPtr p() { return by_name(w(), "P"); }
};

TEST_F(SourceFolders, AFolderAlreadyTakenInIsRefused) {
  fs::create_directories(media_ / "films/series");
  edit_with({{media_ / "films", true}});
  DialogAnswerer dialogs;
  answer_chooser(media_ / "films/series");
  ui().button_path_add->clicked();
  EXPECT_EQ(dialogs.texts(),
            std::vector<std::string>{std::string(Texts::WindowSettings::playlist_path_cant_add)});
  EXPECT_EQ(p()->get_playlist_paths().size(), 1u);
  EXPECT_TRUE(ui().settings_window->get_sensitive());
}

// (From GDK's X11 backend, without the X headers' macros.)
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

// The folder chooser through the X server, as a keyboard user meets it: it opens at home
// (not on an empty "Recent"), Ctrl+L, a typed path and Enter choose that folder, and the
// next chooser opens where that choice was made.
TEST_F(SourceFolders, TheChooserGoesWhereYouTypeAndOpensWhereYouLeftIt) {
  // (Two folders inside: with one, GTK's inline completion would offer it, and Enter take it.)
  fs::create_directories(media_ / "typed folder/deeper");
  fs::create_directories(media_ / "typed folder/other");
  edit_with({});
  const std::string typed = media_ / "typed folder";
  std::string opened_in, selected;
  std::thread driver;
  const auto began = std::chrono::steady_clock::now();
  auto drive = Glib::signal_timeout().connect(
      [&] {
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
          auto* chooser = dynamic_cast<Gtk::FileChooserDialog*>(window);
          if (!chooser || !chooser->get_mapped()) continue;
          // (A chooser the keys never answered is closed, so the test fails, not hangs.)
          if (std::chrono::steady_clock::now() - began > std::chrono::seconds(30))
            chooser->response(Gtk::RESPONSE_CANCEL);
          // (GTK reports the folder once it has begun to load it.)
          if (opened_in.empty()) opened_in = chooser->get_current_folder();
          if (driver.joinable() || opened_in.empty()) continue;
          const auto xid = gdk_x11_window_get_xid(chooser->get_window()->gobj());
          driver = std::thread([xid, typed] {
            // (Not run_command: that turns this thread's main loop, which the test's owns.)
            const std::string command = "timeout 20 xdotool windowactivate --sync " + std::to_string(xid) +
                                        " sleep 0.5 key ctrl+l sleep 0.3 type --delay 20 '" + typed +
                                        "' && timeout 20 xdotool sleep 0.5 key Return";
            EXPECT_EQ(std::system(command.c_str()), 0);
          });
        }
        return true;
      },
      100);
  ui().button_path_add->clicked();  // returns once the chooser is answered
  drive.disconnect();
  ASSERT_TRUE(driver.joinable());
  driver.join();
  EXPECT_EQ(opened_in, Paths::HOME_DIR());
  ASSERT_TRUE(run_until([&] { return !s().scan_running(); }, std::chrono::seconds(30)));
  const auto folders = p()->get_playlist_paths();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0]->get_path(), typed);
  ui().button_path_close->clicked();

  // The next chooser shows that folder, chosen already among its siblings.
  auto look = Glib::signal_timeout().connect(
      [&] {
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
          auto* chooser = dynamic_cast<Gtk::FileChooserDialog*>(window);
          if (!chooser || !chooser->get_mapped()) continue;
          opened_in = chooser->get_current_folder();
          selected = chooser->get_filename();
          if (opened_in.empty()) continue;
          if (!selected.empty() || std::chrono::steady_clock::now() - began > std::chrono::seconds(60))
            chooser->response(Gtk::RESPONSE_CANCEL);
        }
        return true;
      },
      100);
  ui().button_path_add->clicked();
  look.disconnect();
  EXPECT_EQ(opened_in, media_.str());
  EXPECT_EQ(selected, typed);
  EXPECT_EQ(p()->get_playlist_paths().size(), 1u);
}

TEST_F(SourceFolders, AddingScansTheFolderWhileFrozenAndReportsEachVideo) {
  fs::create_directories(media_ / "films/series");
  fs::copy_file(test_support::media("clip.mkv"), media_ / "films/one.mkv");
  fs::copy_file(test_support::media("container.mp4"), media_ / "films/two.mp4");
  write_file(media_ / "films/notes.txt", "not a video");
  write_file(media_ / "films/readme.pdf", "not a video either");
  fs::create_symlink(media_ / "nowhere.mkv", media_ / "films/vanished.mkv");
  fs::copy_file(test_support::media("clip.webm"), media_ / "playing.webm");
  edit_with({{media_ / "films/series", false}}, {{media_ / "playing.webm", 3, 0}});
  w().player().play();
  const std::size_t rows_before = w().ui().liststore_videos->children().size();

  answer_chooser(media_ / "films");
  ui().button_path_add->clicked();
  // Frozen at once; the report is up with the wait text.
  EXPECT_FALSE(ui().settings_window->get_sensitive());
  EXPECT_TRUE(ui().dialog_paths->get_visible());
  EXPECT_EQ(ui().dialog_paths->get_title(), "Discovering Videos");
  ASSERT_TRUE(run_until([&] { return !s().scan_running(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(ui().settings_window->get_sensitive());
  EXPECT_TRUE(ui().button_path_close->get_sensitive());
  EXPECT_EQ(ui().label_dialog_paths->get_text(), "Scan done, the following videos went added:");
  // The videos found, then under "Skipped" what was left out and why (not the subtitles).
  const auto reported = report_rows();
  const auto heading = std::find(reported.begin(), reported.end(), "Skipped");
  ASSERT_NE(heading, reported.end()) << testing::PrintToString(reported);
  std::vector<std::string> found(reported.begin(), heading), left(heading + 1, reported.end());
  std::sort(found.begin(), found.end());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(found, (std::vector<std::string>{media_ / "films/one.mkv", media_ / "films/two.mp4"}));
  ASSERT_EQ(left.size(), 2u) << testing::PrintToString(left);
  EXPECT_EQ(left[0], media_ / "films/readme.pdf" + ": not a video");
  EXPECT_EQ(left[1].rfind(media_ / "films/vanished.mkv" + ": can not be read: ", 0), 0u) << left[1];
  // The new folder's row is added when its scan ends.
  EXPECT_EQ(folder_rows(), (std::vector<std::string>{media_ / "films/series", media_ / "films"}));
  int active = -1;
  ui().liststore_paths->children()[1].get_value(C::ACTIVE, active);
  EXPECT_EQ(active, 2);
  // The open playlist's list got the videos while it played.
  ASSERT_TRUE(run_until([&] { return w().ui().liststore_videos->children().size() == rows_before + 2; }));
  EXPECT_EQ(p()->size(), 3u);

  if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR")) {
    ui().notebook->set_current_page(1);
    run_for(std::chrono::milliseconds(300));
    EXPECT_EQ(std::system(("import -window root " + std::string(dir) + "/settings-report.png").c_str()), 0);
  }
  ui().button_path_close->clicked();
  EXPECT_FALSE(ui().dialog_paths->get_visible());
  EXPECT_TRUE(report_rows().empty());
}

// A series folder added without Recursive holds no video itself: the report says where the
// videos are and offers the switch, which adds them. "Rescan all" reports what it added.
TEST_F(SourceFolders, AFolderWhoseVideosAreAllInSubFoldersOffersRecursive) {
  fs::create_directories(media_ / "show/Season 1");
  fs::create_directories(media_ / "show/Season 2/extras");
  fs::copy_file(test_support::media("clip.mkv"), media_ / "show/Season 1/e01.mkv");
  fs::copy_file(test_support::media("clip.webm"), media_ / "show/Season 2/e01.webm");
  fs::copy_file(test_support::media("container.mp4"), media_ / "show/Season 2/extras/making-of.mp4");
  write_file(media_ / "show/Season 1/e01.srt", "subtitles, not a video");
  write_file(media_ / "show/cover.txt", "not a video");
  edit_with({}, {});

  answer_chooser(media_ / "show");
  ui().button_path_add->clicked();
  ASSERT_TRUE(run_until([&] { return !s().scan_running(); }, std::chrono::seconds(30)));
  EXPECT_EQ(
      ui().label_dialog_paths->get_text(),
      "No videos directly in this folder; its sub-folders hold 3 videos. Turn on Recursive to add them.");
  EXPECT_TRUE(ui().button_path_recursive->get_visible());
  EXPECT_EQ(p()->size(), 0u);
  if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR")) {
    run_for(std::chrono::milliseconds(300));
    EXPECT_EQ(
        std::system(("import -window root " + std::string(dir) + "/settings-season-folder.png").c_str()), 0);
  }

  ui().button_path_recursive->clicked();
  EXPECT_FALSE(ui().button_path_recursive->get_visible());
  ASSERT_TRUE(run_until([&] { return !s().scan_running(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(p()->get_playlist_path(media_ / "show")->get_recursive());
  EXPECT_EQ(p()->size(), 3u);
  EXPECT_EQ(ui().label_dialog_paths->get_text(),
            std::string(Texts::WindowSettings::adding_recursive_videos_done));
  ui().button_path_close->clicked();

  // A video that appears later is reported by "Rescan all"; a rescan that finds nothing
  // new opens no report.
  fs::copy_file(test_support::media("ff-h264.mp4"), media_ / "show/Season 2/e02.mp4");
  ui().button_path_reload_all->clicked();
  ASSERT_TRUE(run_until([&] { return !s().scan_running(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(run_until([&] { return ui().dialog_paths->get_visible(); }));
  EXPECT_EQ(ui().label_dialog_paths->get_text(), "Rescan done, the following videos went added or moved:");
  EXPECT_EQ(report_rows(), std::vector<std::string>{media_ / "show/Season 2/e02.mp4"});
  ui().button_path_close->clicked();
  ui().button_path_reload_all->clicked();
  ASSERT_TRUE(run_until([&] { return !s().scan_running(); }, std::chrono::seconds(30)));
  run_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(ui().dialog_paths->get_visible());
}

TEST_F(SourceFolders, RecursionRules) {
  fs::create_directories(media_ / "films/series");
  fs::create_directories(media_ / "empty/sub");
  fs::create_directories(media_ / "tree/season");
  // Real videos: the only messages are then the settings window's.
  fs::copy_file(test_support::media("clip.mkv"), media_ / "tree/a.mkv");
  fs::copy_file(test_support::media("clip.webm"), media_ / "tree/season/b.mkv");
  edit_with({{media_ / "empty", false},
             {media_ / "films", false},
             {media_ / "films/series", false},
             {media_ / "tree", true}},
            {{media_ / "tree/a.mkv"}, {media_ / "tree/season/b.mkv"}});
  ASSERT_EQ(folder_rows()[1], media_ / "films");
  DialogAnswerer dialogs;

  // /films may not become recursive while /films/series is a folder of its own.
  toggle_cell(ui().cellrenderertoggle_recursive, "1");
  EXPECT_EQ(dialogs.texts(),
            std::vector<std::string>{std::string(Texts::WindowSettings::playlist_path_cant_recursive)});
  EXPECT_FALSE(p()->get_playlist_path(media_ / "films")->get_recursive());

  // Only empty sub-folders: the flag without a scan or a report.
  toggle_cell(ui().cellrenderertoggle_recursive, "0");
  EXPECT_TRUE(p()->get_playlist_path(media_ / "empty")->get_recursive());
  EXPECT_FALSE(s().scan_running());
  EXPECT_FALSE(ui().dialog_paths->get_visible());
  EXPECT_TRUE(ui().settings_window->get_sensitive());

  // Off: exactly the videos of the sub-folders go, and are reported.
  toggle_cell(ui().cellrenderertoggle_recursive, "3");
  EXPECT_FALSE(p()->get_playlist_path(media_ / "tree")->get_recursive());
  ASSERT_EQ(p()->size(), 1u);
  EXPECT_EQ(p()->get_videos().front()->get_path(), media_ / "tree/a.mkv");
  EXPECT_EQ(report_rows(), std::vector<std::string>{media_ / "tree/season/b.mkv"});
  EXPECT_EQ(ui().dialog_paths->get_title(), "Removing recursive videos");

  // The start-up flag flips in the row and in the folder.
  toggle_cell(ui().cellrenderertoggle_r_startup, "2");
  EXPECT_FALSE(p()->get_playlist_path(media_ / "films/series")->get_startup_discover());
}

TEST_F(SourceFolders, APathWithTheColumnSeparatorIsRefused) {
  fs::create_directories(media_ / "a|b");
  edit_with({});
  DialogAnswerer dialogs;
  answer_chooser(media_ / "a|b");
  ui().button_path_add->clicked();
  EXPECT_EQ(dialogs.texts(),
            std::vector<std::string>{Texts::fill(Texts::WindowSettings::add_path_error, "|")});
  EXPECT_TRUE(p()->get_playlist_paths().empty());
}

TEST_F(SourceFolders, RepointingPreviewsInColourAndCancelChangesNothing) {
  fs::create_directories(media_ / "old");
  fs::create_directories(media_ / "new");
  write_file(media_ / "old/x.mkv", "x");
  write_file(media_ / "new/y.mkv", "y");
  edit_with({{media_ / "old", false}}, {{media_ / "old/x.mkv"}, {media_ / "old/y.mkv"}});
  ui().treeselection_path->select(Gtk::TreePath("0"));
  EXPECT_TRUE(ui().button_path_edit->get_sensitive());
  answer_chooser(media_ / "new");
  ui().button_path_edit->clicked();
  ASSERT_TRUE(ui().dialog_edit->get_visible());
  const auto rows = ui().liststore_edit_path->children();
  ASSERT_EQ(rows.size(), 2u);
  const auto colour = [&](int row, int column) {
    Gdk::RGBA value;
    rows[row].get_value(column, value);
    return value;
  };
  Glib::ustring new_path;
  rows[0].get_value(3, new_path);
  EXPECT_EQ(new_path, media_ / "new/x.mkv");
  EXPECT_EQ(colour(0, 0), colour(1, 1));  // x exists now, y will exist: default colour
  EXPECT_EQ(colour(0, 1), colour(1, 0));  // x will be missing, y is missing now: error colour
  EXPECT_NE(colour(0, 0), colour(0, 1));
  if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR")) {
    run_for(std::chrono::milliseconds(300));
    EXPECT_EQ(std::system(("import -window root " + std::string(dir) + "/settings-repoint.png").c_str()), 0);
  }

  ui().button_edit_path_cancel->clicked();
  EXPECT_FALSE(ui().dialog_edit->get_visible());
  EXPECT_EQ(p()->get_videos()[0]->get_path(), media_ / "old/x.mkv");
  EXPECT_TRUE(p()->get_playlist_path(media_ / "old"));

  // Apply moves every path and the folder.
  answer_chooser(media_ / "new");
  ui().treeselection_path->select(Gtk::TreePath("0"));
  ui().button_path_edit->clicked();
  ui().button_edit_path_apply->clicked();
  EXPECT_EQ(p()->get_videos()[1]->get_path(), media_ / "new/y.mkv");
  EXPECT_TRUE(p()->get_playlist_path(media_ / "new"));
  EXPECT_EQ(folder_rows(), std::vector<std::string>{media_ / "new"});
  EXPECT_FALSE(ui().button_path_edit->get_sensitive());
}

TEST_F(SourceFolders, RemovingAFolderWithoutVideosOpensNoReport) {
  fs::create_directories(media_ / "quiet");
  fs::create_directories(media_ / "busy");
  write_file(media_ / "busy/v.mkv", "v");
  edit_with({{media_ / "busy", false}, {media_ / "quiet", false}}, {{media_ / "busy/v.mkv"}});
  ui().treeselection_path->select(Gtk::TreePath("1"));
  ui().button_path_remove->clicked();
  EXPECT_FALSE(ui().dialog_paths->get_visible());
  EXPECT_EQ(folder_rows(), std::vector<std::string>{media_ / "busy"});
  ui().treeselection_path->select(Gtk::TreePath("0"));
  ui().button_path_remove->clicked();
  EXPECT_TRUE(ui().dialog_paths->get_visible());
  EXPECT_EQ(report_rows(), std::vector<std::string>{media_ / "busy/v.mkv"});
  EXPECT_EQ(p()->size(), 0u);
  EXPECT_TRUE(folder_rows().empty());
}

TEST_F(SourceFolders, RescanningAVanishedFolderStillUnfreezesTheWindow) {
  fs::create_directories(media_ / "gone");
  fs::create_directories(media_ / "here");
  fs::copy_file(test_support::media("clip.mkv"), media_ / "here/new.mkv");
  edit_with({{media_ / "gone", false}, {media_ / "here", false}});
  fs::remove(media_ / "gone");
  ui().button_path_reload_all->clicked();
  EXPECT_FALSE(ui().settings_window->get_sensitive());
  ASSERT_TRUE(run_until([&] { return !s().scan_running(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(ui().settings_window->get_sensitive());
  EXPECT_EQ(p()->size(), 1u);
  // The rescan reports the video it added (the vanished folder only logs).
  EXPECT_TRUE(run_until([&] { return ui().dialog_paths->get_visible(); }));
  EXPECT_EQ(report_rows(), std::vector<std::string>{media_ / "here/new.mkv"});
}

TEST_F(Settings, CtrlNOpensTheWindowForANewPlaylist) {
  start();
  press_key(w(), GDK_KEY_n, GDK_CONTROL_MASK);
  ASSERT_TRUE(s().get_visible());
  EXPECT_TRUE(s().is_new_playlist());
  EXPECT_EQ(s().current_playlist()->get_guid(), 0);
  EXPECT_EQ(s().current_playlist()->get_load_status(), LoadStatus::LOADED);
  EXPECT_TRUE(w().playlists().values().empty());  // nothing enters the table before "Add"
  ui().button_close->clicked();
}
