// Actions on the selected videos and the rename dialog, with real files in a throw-away home
// that has its own trash.

#include <gtest/gtest.h>

#include <filesystem>

#include "Paths.h"
#include "Texts.h"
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
namespace V = VideosListstoreColumnsIndex;

namespace {

// The trash's "files" folder holds the moved files themselves, so a file's old name can be looked
// for right in it. The path is built when asked for, under the data folder of the test's own home.
fs::path trash_files() { return fs::path(Glib::get_user_data_dir()) / "Trash" / "files"; }

}  // namespace

// Fixture for the actions of the videos menu. Tests select videos, activate a menu item and then
// compare four views of the result: the playlist in memory, the rows of the list, the files in
// media_ and the playlist read back from disk. playlist_ is the window's own object, so a change
// made by an action shows in it directly.
class VideoActions : public MainWindowTest {
 protected:
  // Playlist "P" of these files (in media_), opened; durations 100 s unless given.
  void open(const std::vector<VideoSpec>& specs) {
    // A path with "missing" in it gets no file, which is how a test asks for a video whose file is
    // gone. The content holds the path, so two files of a test differ and a file overwritten by
    // another can be told.
    for (const auto& spec : specs)
      if (spec.path.find("missing") == std::string::npos) write_file(spec.path, "content of " + spec.path);
    // The playlist has to be on disk before start(), because the window's playlists are read right
    // after it.
    write_playlist("P", specs);
    start();
    playlist_ = w().playlists().get(0);
    w().playlist_open(playlist_);
    // The files are not media: the player's "can not play" message for the loaded video
    // comes a moment later and would be counted as an answer to the dialogs under test.
    ASSERT_TRUE(run_until([&] { return w().player().get_pipeline_ready(); }));
    // Its scope ends with open(), so the texts gathered here stay apart from those of the
    // DialogAnswerer a test makes later. The wait matters when loading has already failed: leaving
    // earlier would let the message reach the test's own dialogs.
    DialogAnswerer close;
    if (w().player().get_load_state() == GtkPlayer::LoadState::FAILED) {
      ASSERT_TRUE(run_until([&] { return !close.texts().empty(); }));
    }
  }
  std::string at(const std::string& name) { return media_ / name; }
  // Counts from 0 in the playlist's present order. After a deletion or a move the same index can
  // mean another video, so tests that go on using a video keep its pointer first.
  VideoPtr video(int i) { return playlist_->get_videos()[static_cast<std::size_t>(i)]; }
  // Waits for the saves still under way, then reads the file afresh. The result is a separate
  // playlist with its own video objects, so compare names, paths, hashes or progress with it, not
  // pointers.
  PlaylistPtr saved() {
    w().saves().wait();
    return playlist_factory::load(playlist_->get_save_path(), [](const std::string&) { return 0LL; });
  }
  std::vector<std::string> row_names() {
    std::vector<std::string> out;
    // A sorted GtkListStore reorders its rows, so this gives the names in the order the list shows
    // them, not in playlist order.
    for (const auto& row : w().ui().liststore_videos->children()) {
      Glib::ustring name;
      row.get_value(V::NAME, name);
      out.push_back(name);
    }
    return out;
  }
  // Reads the first row of the playlists' store, which is enough as open() writes a single
  // playlist. The result is the figure the grid shows, to be compared with what the playlist
  // itself works out.
  int grid_percent() {
    int percent = -1;
    w().ui().liststore_playlists->children().begin()->get_value(PlaylistListstoreColumnsIndex::PERCENT,
                                                                percent);
    return percent;
  }

  TempDir media_;
  PlaylistPtr playlist_;
};

// One selected file exists and one is missing. Both videos leave the playlist, but the question
// counts just the file that can be moved.
TEST_F(VideoActions, DeleteAsksForTheExistingFilesAndMovesThemToTheTrash) {
  open({{at("one.mkv")}, {at("missing.mkv")}, {at("three.mkv")}});
  w().liststore_videos_select({video(0), video(1)});
  // Taken before the deletion: afterwards the third video is at index 0 and video(2) would be out
  // of range.
  const auto kept = video(2);
  DialogAnswerer dialogs;
  w().ui().menuitem_videos_delete->activate();
  // The count is 1 although two videos are selected, because missing.mkv has no file to move.
  EXPECT_EQ(dialogs.texts(), std::vector<std::string>{Texts::fill(Texts::DialogVideos::trash_videos, "1")});
  EXPECT_FALSE(fs::exists(at("one.mkv")));
  EXPECT_TRUE(fs::exists(trash_files() / "one.mkv"));
  EXPECT_EQ(playlist_->get_videos(), std::vector<VideoPtr>{kept});
  // Its number was 3. The videos left are numbered from 1 again, in the playlist and in the row
  // read below.
  EXPECT_EQ(kept->get_number(), 1);
  EXPECT_EQ(row_names(), std::vector<std::string>{"three"});
  int number = -1;
  w().ui().liststore_videos->children().begin()->get_value(V::NB, number);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(saved()->size(), 1u);
}

// With no file to move there is nothing to confirm: both entries go without a dialog, and 3 - 2 =
// 1 video is left.
TEST_F(VideoActions, DeletingOnlyMissingFilesAsksNothing) {
  open({{at("missing-a.mkv")}, {at("missing-b.mkv")}, {at("c.mkv")}});
  w().liststore_videos_select({video(0), video(1)});
  DialogAnswerer dialogs;
  w().ui().menuitem_videos_delete->activate();
  EXPECT_TRUE(dialogs.texts().empty());
  EXPECT_EQ(playlist_->size(), 1u);
}

// Two ways for a deletion to come to nothing: the user says no, or says yes and the trash can not
// take the files. In both the videos must stay in the playlist, since their files stay on disk.
TEST_F(VideoActions, NoAnswerOrATrashFailureChangesNothing) {
  open({{at("a.mkv")}, {at("b.mkv")}});
  w().liststore_videos_select({video(0), video(1)});
  {
    // The block ends this answerer before the next one is made, so the second deletion is not
    // answered with no as well.
    DialogAnswerer no(Gtk::RESPONSE_NO);
    w().ui().menuitem_videos_delete->activate();
  }
  EXPECT_EQ(playlist_->size(), 2u);
  // A trash that can not be made: a plain file where its folder should be.
  fs::create_directories(fs::path(Glib::get_user_data_dir()));
  write_file((fs::path(Glib::get_user_data_dir()) / "Trash").string(), "in the way");
  // The whole text is compared later, so a change to the playlist's file would be seen even if the
  // number of videos stayed the same.
  const std::string before = read_file(playlist_->get_save_path());
  w().liststore_videos_select({video(0), video(1)});
  DialogAnswerer yes;
  // The failures are told on standard output, one line for each file, so it is captured around the
  // deletion alone.
  testing::internal::CaptureStdout();
  w().ui().menuitem_videos_delete->activate();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(yes.texts(), std::vector<std::string>{Texts::fill(Texts::DialogVideos::trash_videos, "2")});
  EXPECT_TRUE(fs::exists(at("a.mkv")));
  EXPECT_TRUE(fs::exists(at("b.mkv")));
  EXPECT_EQ(playlist_->size(), 2u);
  EXPECT_EQ(row_names().size(), 2u);
  // A save still on its way could change the file after the comparison and go unnoticed, so the
  // saves are waited for first.
  w().saves().wait();
  EXPECT_EQ(read_file(playlist_->get_save_path()), before);
  EXPECT_NE(out.find("Not moved to the trash: " + at("a.mkv")), std::string::npos) << out;
  EXPECT_NE(out.find("Not moved to the trash: " + at("b.mkv")), std::string::npos) << out;
}

// Needs a video that really plays, so it does not use open(), which writes plain text files that
// can not be played.
TEST_F(VideoActions, DeletingThePlayingVideoStopsThePlayerFirst) {
  // A copy, because the deletion moves the file away and the clip itself has to stay for other
  // tests.
  fs::copy_file(test_support::media("clip.webm"), at("playing.webm"));
  write_playlist("P", {{at("playing.webm"), 3, 0}});
  start();
  playlist_ = w().playlists().get(0);
  w().playlist_open(playlist_, video(0));
  ASSERT_TRUE(run_until([&] { return w().player().is_playing(); }));
  bool stopped = false;
  // Connected once the video plays, so a stop signalled while it was being loaded is not taken for
  // the one the deletion causes.
  w().player().signal_video_stop().connect([&] { stopped = true; });
  w().liststore_videos_select({video(0)});
  DialogAnswerer yes;
  w().ui().menuitem_videos_delete->activate();
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(w().player().is_playing());
  EXPECT_EQ(playlist_->size(), 0u);
}

// The loaded video's progress belongs to the player, so the menu leaves it alone while it is
// unfinished. With 100 s for each video, progress in seconds and in percent are the same number.
TEST_F(VideoActions, FillLeavesTheLoadedVideoAndRestartWaitsForItsEnd) {
  open({{at("a.mkv"), 100, 40}, {at("b.mkv"), 100, 10}, {at("c.mkv"), 100, 0}});
  // The rest of the test depends on a.mkv being the loaded video, so this stops it early if
  // another one was loaded.
  ASSERT_EQ(w().current_media()->video, video(0));
  w().liststore_videos_select({video(0), video(1), video(2)});
  w().ui().menuitem_videos_fill_prg->activate();
  EXPECT_EQ(video(0)->get_progress(), 40);
  EXPECT_TRUE(video(1)->ended());
  EXPECT_TRUE(video(2)->ended());
  // Filling sets the progress to the full duration: b.mkv goes from 10 to 100 s, in the file too.
  EXPECT_EQ(saved()->get_videos()[1]->get_progress(), 100);
  EXPECT_EQ(grid_percent(), playlist_->get_percent());

  // Restart skips the loaded video until it has ended.
  w().ui().menuitem_videos_restart_prg->activate();
  EXPECT_EQ(video(0)->get_progress(), 40);
  EXPECT_EQ(video(1)->get_progress(), 0);
  // Changes the video behind the menu's back. Selecting it alone afterwards is a change of
  // selection, through which the menu items can take in the new state.
  video(0)->end_progress();
  w().liststore_videos_select({video(0)});
  ASSERT_TRUE(w().ui().menuitem_videos_restart_prg->get_sensitive());
  w().ui().menuitem_videos_restart_prg->activate();
  EXPECT_EQ(video(0)->get_progress(), 0);
  EXPECT_EQ(saved()->get_videos()[0]->get_progress(), 0);
}

// Ignoring changes a row's colour while ignored videos are shown, and removes the row while they
// are hidden. Both ways the playlist's percentage has to follow.
TEST_F(VideoActions, IgnoreWithIgnoredVideosShownAndHidden) {
  open({{at("a.mkv"), 100, 100}, {at("b.mkv"), 100, 0}, {at("c.mkv"), 100, 0}});
  const int before = grid_percent();
  w().liststore_videos_select({video(1)});
  // Without b.mkv, 100 of 200 s are watched instead of 100 of 300, so the figure in the grid must
  // change.
  w().ui().menuitem_videos_ignore->activate();
  EXPECT_TRUE(video(1)->get_ignore());
  Gdk::RGBA colour;
  w().ui().liststore_videos->children()[1].get_value(V::COLOR, colour);
  EXPECT_EQ(colour, w().fontcolor(2));
  EXPECT_NE(grid_percent(), before);  // ignored videos do not count
  EXPECT_TRUE(saved()->get_videos()[1]->get_ignore());

  w().ui().checkbox_video_rhidden->set_active(false);
  // The index is the one in the playlist, not in the list: with b.mkv hidden, c.mkv is in the
  // second row.
  w().liststore_videos_select({video(2)});
  w().ui().menuitem_videos_ignore->activate();
  EXPECT_EQ(row_names(), std::vector<std::string>{"a"});
  // a.mkv alone still counts, and it is watched to its end: 100 of 100 s.
  EXPECT_EQ(grid_percent(), 100);

  // The ignored videos need their rows back before they can be selected and unignored.
  w().ui().checkbox_video_rhidden->set_active(true);
  w().liststore_videos_select({video(1), video(2)});
  w().ui().menuitem_videos_unignore->activate();
  EXPECT_FALSE(video(2)->get_ignore());
  EXPECT_EQ(grid_percent(), before);
}

// A move is made in playlist order, so it first takes the list back to sorting by number.
// Otherwise the user would see rows change places in an order that has nothing to do with the
// move.
TEST_F(VideoActions, MovingKeepsTheListSortedByNumberAndSaves) {
  open({{at("a.mkv")}, {at("b.mkv")}, {at("c.mkv")}, {at("d.mkv")}, {at("e.mkv")}});
  // Pointers are kept because the indexes change with the moves below.
  const auto a = video(0), b = video(1), c = video(2), d = video(3), e = video(4);
  w().ui().column_name->clicked();
  w().ui().column_name->clicked();  // sorted by name, descending
  w().liststore_videos_select({a, c});
  w().ui().menuitem_videos_move_up->activate();  // the first is already first: nothing moves
  // c.mkv could go up by itself but stays too: a selection that starts at the top is not moved in
  // part. The list has left its descending name order all the same.
  EXPECT_EQ(playlist_->get_videos(), (std::vector<VideoPtr>{a, b, c, d, e}));
  EXPECT_EQ(row_names(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  // A block and a gapped selection, down.
  w().liststore_videos_select({b, c});
  w().ui().menuitem_videos_move_down->activate();
  // The block passes d.mkv as a whole and keeps its inner order. The same two videos stay
  // selected, so the move can be repeated.
  EXPECT_EQ(playlist_->get_videos(), (std::vector<VideoPtr>{a, d, b, c, e}));
  EXPECT_EQ(row_names(), (std::vector<std::string>{"a", "d", "b", "c", "e"}));
  EXPECT_EQ(w().selected_videos(), (std::vector<VideoPtr>{b, c}));
  // The order is now a, d, b, c, e, so a and b have d between them. The checks below ask for
  // agreement rather than one set order: same first video on disk, five rows and numbers from 1 to
  // 5.
  w().liststore_videos_select({a, b});
  w().ui().menuitem_videos_move_down->activate();
  const auto order = playlist_->get_videos();
  // Compared by hash because the playlist read from disk has video objects of its own.
  EXPECT_EQ(saved()->get_videos()[0]->get_hash(), order[0]->get_hash());
  EXPECT_EQ(row_names().size(), 5u);
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i]->get_number(), static_cast<int>(i) + 1);

  // With the number column hidden, the list still goes back to playlist order first.
  w().ui().checkbox_video_cnumber->set_active(false);
  // Sorts by name again, so that the move has an order to undo.
  w().ui().column_name->clicked();
  // The second video has one above it, so moving it up is a real move.
  w().liststore_videos_select({order[1]});
  w().ui().menuitem_videos_move_up->activate();
  std::vector<std::string> expected;
  for (const auto& video : playlist_->get_videos()) expected.push_back(video->get_name());
  EXPECT_EQ(row_names(), expected);
}

TEST_F(VideoActions, OpenFolderWithoutAFileManagerSaysSo) {
  open({{at("a.mkv")}});
  // The call gives access to the list itself, so emptying it leaves the window no program to open
  // the folder with. The message then names the folder, not the selected file.
  system_utils::detail::file_managers().clear();
  w().liststore_videos_select({video(0)});
  DialogAnswerer dialogs;
  w().ui().menuitem_videos_open->activate();
  EXPECT_EQ(dialogs.texts(),
            std::vector<std::string>{Texts::fill(Texts::DialogVideos::cant_open_dir, media_.str())});
}

// Adds the rename dialog to the fixture. After rename() the dialog's visibility tells the outcome:
// hidden when the name was applied, still open when it was refused.
class RenameDialog : public VideoActions {
 protected:
  DialogRenameSingle& d() { return w().dialog_rename_single(); }
  void rename(int index, const std::string& name, bool on_disk) {
    w().liststore_videos_select({video(index)});
    // The menu item returns while the dialog is open, so its widgets can be worked from here as a
    // user would.
    w().ui().menuitem_videos_rename->activate();
    ASSERT_TRUE(d().ui().dialog_rename->get_visible());
    // Set in both directions on each call, so a choice left from an earlier rename does not
    // matter.
    d().ui().switch_hardrive->set_active(on_disk);
    d().ui().entry_name->set_text(name);
    d().ui().button_apply->clicked();
  }
};

// One run through renames that build on each other: first the name in the playlist, then the file.
// The order matters, as later steps start from the names and paths left by earlier ones.
TEST_F(RenameDialog, InThePlaylistOnlyOrOnDisk) {
  open({{at("Episode 1.mkv")}, {at("noext")}, {at("taken.mkv")}});
  // The spaces around the name are dropped, so "  Pilot " becomes "Pilot". With the switch off,
  // the file keeps its old name.
  rename(0, "  Pilot ", false);
  EXPECT_FALSE(d().ui().dialog_rename->get_visible());
  EXPECT_EQ(video(0)->get_name(), "Pilot");
  EXPECT_TRUE(fs::exists(at("Episode 1.mkv")));
  EXPECT_EQ(row_names()[0], "Pilot");
  EXPECT_EQ(saved()->get_videos()[0]->get_name(), "Pilot");
  EXPECT_EQ(d().ui().label_harddrive->get_text(), std::string(Texts::DialogRenameSingle::hdrive_off));

  // A folder separator is harmless in the name the player shows; the file stays as it is.
  rename(1, "AC/DC Live", false);
  EXPECT_FALSE(d().ui().dialog_rename->get_visible());
  EXPECT_EQ(video(1)->get_name(), "AC/DC Live");
  EXPECT_EQ(video(1)->get_path(), at("noext"));
  EXPECT_EQ(saved()->get_videos()[1]->get_name(), "AC/DC Live");

  // The same name with the switch on: the file takes the video's name.
  rename(0, "Pilot", true);
  EXPECT_EQ(d().ui().label_harddrive->get_text(), std::string(Texts::DialogRenameSingle::hdrive_on));
  EXPECT_TRUE(fs::exists(at("Pilot.mkv")));
  EXPECT_FALSE(fs::exists(at("Episode 1.mkv")));
  EXPECT_EQ(video(0)->get_path(), at("Pilot.mkv"));
  EXPECT_EQ(saved()->get_videos()[0]->get_path(), at("Pilot.mkv"));

  // No extension: nothing shown for it, no dot added.
  w().liststore_videos_select({video(1)});
  w().ui().menuitem_videos_rename->activate();
  EXPECT_EQ(d().ui().entry_extension->get_text(), "");
  d().ui().entry_name->set_text("renamed");
  d().ui().button_apply->clicked();
  EXPECT_TRUE(fs::exists(at("renamed")));

  // A backslash is part of a Linux file name: the file stays in its folder.
  rename(0, "..\\escaped", true);
  EXPECT_TRUE(fs::exists(at("..\\escaped.mkv")));
  // If the backslash were taken for a separator, ".." would lead one folder up and the file would
  // be next to media_, which is where this looks.
  EXPECT_FALSE(fs::exists(fs::path(at("x")).parent_path().parent_path() / "escaped.mkv"));
  EXPECT_EQ(saved()->get_videos()[0]->get_path(), at("..\\escaped.mkv"));
}

TEST_F(RenameDialog, TheDialogClosesWithoutWaitingForThePlaylistsFile) {
  open({{at("Episode 1.mkv")}});
  {
    // While this holds the playlist's save, the dialog must close and the row must change. saved()
    // waits for the saves, so it can come only after the block.
    SaveHeld writing(playlist_);
    rename(0, "Pilot", true);
    EXPECT_FALSE(d().ui().dialog_rename->get_visible());
    EXPECT_EQ(row_names()[0], "Pilot");
    EXPECT_TRUE(writing.release());
  }
  EXPECT_TRUE(fs::exists(at("Pilot.mkv")));
  EXPECT_EQ(saved()->get_videos()[0]->get_path(), at("Pilot.mkv"));
}

// The names are tried with the switch on, where they have to serve as file names. That is why
// "sub/a" is refused here, while a separator is accepted in a name for the playlist alone.
TEST_F(RenameDialog, RefusedNamesKeepTheDialogOpenAndChangeNothing) {
  open({{at("a.mkv")}, {at("taken.mkv")}});
  // Each refusal is logged and told in the dialog itself, where the user looks.
  const struct {
    // The name typed, then a part of the text expected in the log and a part of the one expected
    // in the dialog. "taken" gets the extension of a.mkv and so meets taken.mkv; the two spaces
    // are trimmed to an empty name.
    const char* name;
    const char* logged;
    const char* shown;
  } cases[] = {{"taken", "already existent path ", "is already in the video's folder"},
               {"a|b", "\"|\"", "\"|\""},
               {"sub/a", "folder separator", "folder separator"},
               {"  ", "can not be empty", "can not be empty"},
               {"a\nb", "line break", "line break"},
               {"..", "can not be", "can not be"}};
  for (const auto& c : cases) {
    // Captured anew for each name, so the message of an earlier refusal can not make a later one
    // pass.
    testing::internal::CaptureStdout();
    rename(0, c.name, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(d().ui().dialog_rename->get_visible()) << c.name;
    EXPECT_NE(out.find(c.logged), std::string::npos) << c.name << ": " << out;
    EXPECT_TRUE(d().ui().label_error->get_visible()) << c.name;
    EXPECT_NE(d().ui().label_error->get_text().raw().find(c.shown), std::string::npos)
        << c.name << ": " << d().ui().label_error->get_text().raw();
    EXPECT_EQ(video(0)->get_name(), "a");
    EXPECT_TRUE(fs::exists(at("a.mkv")));
    // Had a.mkv been moved over it, the content would name a.mkv's path instead.
    EXPECT_EQ(read_file(at("taken.mkv")), "content of " + at("taken.mkv"));
  }
  // Typing again clears the message.
  d().ui().entry_name->set_text("b");
  EXPECT_FALSE(d().ui().label_error->get_visible());
  d().ui().button_cancel->clicked();
  EXPECT_FALSE(d().ui().dialog_rename->get_visible());
}

// A file named in Latin-1 is shown with U+FFFD: applied unchanged, with "on disk" on, its
// name on disk keeps its own bytes; a real new name renames it.
TEST_F(RenameDialog, AFileNameThatIsNotUtf8IsNeverMangled) {
  // The byte E9 followed by a dot is not valid UTF-8, so the name can not be shown as it is on
  // disk.
  open({{at("caf\xe9.mkv")}});
  EXPECT_EQ(video(0)->get_name(), "caf\xef\xbf\xbd");
  // The text equals the name shown, so it counts as unchanged. Writing it to disk would put the
  // three bytes of U+FFFD in place of E9, and the old name would be lost.
  rename(0, "caf\xef\xbf\xbd", true);
  EXPECT_FALSE(d().ui().dialog_rename->get_visible());
  EXPECT_TRUE(fs::exists(at("caf\xe9.mkv")));
  EXPECT_EQ(video(0)->get_path(), at("caf\xe9.mkv"));
  // C3 A9 is "é" in UTF-8, so this is a different, valid name and the file takes it.
  rename(0, "Caf\xc3\xa9", true);
  EXPECT_FALSE(fs::exists(at("caf\xe9.mkv")));
  EXPECT_TRUE(fs::exists(at("Caf\xc3\xa9.mkv")));
  EXPECT_EQ(video(0)->get_path(), at("Caf\xc3\xa9.mkv"));
}

TEST_F(RenameDialog, AMissingFileIsRenamedInThePlaylistOnly) {
  open({{at("a.mkv")}, {at("missing.mkv")}});
  w().liststore_videos_select({video(0)});
  w().ui().menuitem_videos_rename->activate();
  // Turned on for a file that exists, then cancelled. The switch found off for the missing file is
  // then due to that file, not to a value nobody had changed.
  d().ui().switch_hardrive->set_active(true);
  d().ui().button_cancel->clicked();
  w().liststore_videos_select({video(1)});
  w().ui().menuitem_videos_rename->activate();
  EXPECT_FALSE(d().ui().switch_hardrive->get_active());
  EXPECT_FALSE(d().ui().switch_hardrive->get_sensitive());
  d().ui().entry_name->set_text("found later");
  d().ui().button_apply->clicked();
  EXPECT_EQ(video(1)->get_name(), "found later");
  // The path still names the missing file, so the video is found again if the file comes back.
  EXPECT_EQ(video(1)->get_path(), at("missing.mkv"));
  // Takes pictures of the dialog and the menu when the variable names a folder; without it the
  // test ends here.
  if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR")) {
    w().liststore_videos_select({video(0)});
    w().ui().menuitem_videos_rename->activate();
    // Gives the window time to be drawn before the screen is grabbed.
    run_for(std::chrono::milliseconds(300));
    EXPECT_EQ(std::system(("import -window root " + std::string(dir) + "/rename-dialog.png").c_str()), 0);
    d().ui().button_cancel->clicked();
    w().ui().menu_videos->show_all();
    w().ui().menu_videos->popup_at_widget(w().ui().treeview_videos, Gdk::GRAVITY_CENTER,
                                          Gdk::GRAVITY_NORTH_WEST, nullptr);
    run_for(std::chrono::milliseconds(300));
    EXPECT_EQ(std::system(("import -window root " + std::string(dir) + "/context-menu.png").c_str()), 0);
    w().ui().menu_videos->popdown();
  }
}
