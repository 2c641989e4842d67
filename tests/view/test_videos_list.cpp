// The videos list of the main window: rows and colours, columns and their menu, selection
// and what it allows, ratings, search and the thread bridges.

#include <gtest/gtest.h>

#include <filesystem>

#include "Paths.h"
#include "gui_support.h"
#include "main_window_support.h"
#include "playlist_factory.h"
#include "test_support.h"

using namespace main_window_support;
using gui_support::run_for;
using gui_support::run_until;
using test_support::TempDir;
using test_support::write_file;
namespace V = VideosListstoreColumnsIndex;

namespace {

// A plain copy of one list row, so a test can compare rows after the model has changed or been
// rebuilt.
struct Row {
  std::string hash, path, name, ext;
  Gdk::RGBA color;
  int number, progress, rating;
  long long duration, size;
};

// Reads the model from top to bottom in its current order, so the result also shows the sort
// order. A row's place in the vector is its place in the list, while number is the value of its
// own column.
std::vector<Row> rows(VelmoraPlayer& w) {
  std::vector<Row> out;
  for (const auto& r : w.ui().liststore_videos->children()) {
    Row row;
    Glib::ustring text;
    r.get_value(V::HASH, text), row.hash = text;
    r.get_value(V::PATH, text), row.path = text;
    r.get_value(V::NAME, text), row.name = text;
    r.get_value(V::EXT, text), row.ext = text;
    r.get_value(V::COLOR, row.color);
    r.get_value(V::NB, row.number);
    r.get_value(V::PROGRESS, row.progress);
    r.get_value(V::RATING, row.rating);
    long long wide = 0;  // glibmm's 64-bit column type
    r.get_value(V::DURATION, wide), row.duration = wide;
    r.get_value(V::SIZE, wide), row.size = wide;
    out.push_back(row);
  }
  return out;
}

// Builds a button-3 press by hand and gives it straight to the widget, so handlers run before this
// returns and the real pointer does not move. x and y are relative to window, and state carries
// modifier keys such as Ctrl. The event lives on the stack and borrows window without taking a
// reference, so it must not be freed as a GDK event.
void right_press(Gtk::Widget& widget, GdkWindow* window, double x, double y, guint state = 0) {
  GdkEventButton event{};
  event.type = GDK_BUTTON_PRESS;
  event.window = window;
  event.button = 3;
  event.x = x;
  event.y = y;
  event.state = state;
  // A hand-made event has no device of its own; GTK looks to the event's device when it opens a
  // menu and grabs input for it.
  event.device = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  gtk_widget_event(widget.gobj(), reinterpret_cast<GdkEvent*>(&event));
}

}  // namespace

// Tests call open_fixture() first, or write a playlist of their own before start() when they need
// other videos.
class VideosList : public MainWindowTest {
 protected:
  // Gives five videos in five states: 0 partly watched, 1 ended, 2 without a file, 3 ignored, 4
  // new. The numbers after each path are the duration and the position in seconds, and a final
  // true marks the video as ignored. The playlist is written before start() so that the window
  // finds it.
  void open_fixture() {
    write_file(media_ / "Episode 1.mkv", "12345");
    write_file(media_ / "Episode 2.mkv", "1234567");
    write_file(media_ / "skipped.webm", "x");
    write_file(media_ / "new.mp4", "x");
    playlist_ = write_playlist("Show", {{media_ / "Episode 1.mkv", 3661, 100},
                                        {media_ / "Episode 2.mkv", 60, 60},
                                        {media_ / "gone.mkv", 30, 0},
                                        {media_ / "skipped.webm", 30, 0, true},
                                        {media_ / "new.mp4", 30, 0}});
    start();
    // From here on playlist_ is the window's own object instead of the one that was written, so
    // changes made through video() reach the videos the window shows.
    playlist_ = w().playlists().get(0);
    // Set before the playlist is opened, because the rows take their colour when the list is
    // filled.
    playlist_->get_videos()[4]->set_is_new(true);
    w().playlist_open(playlist_);
  }
  // Counts from 0 in the playlist's order, one less than the number column shows: video(0) is the
  // row numbered 1. The index is not checked.
  VideoPtr video(int i) { return playlist_->get_videos()[static_cast<std::size_t>(i)]; }

  TempDir media_;
  PlaylistPtr playlist_;
};

TEST_F(VideosList, RowsShowEachVideoInTheColourOfItsState) {
  open_fixture();
  const auto r = rows(w());
  ASSERT_EQ(r.size(), 5u);  // ignored videos are shown by default
  EXPECT_EQ(r[0].number, 1);
  EXPECT_EQ(r[0].path, media_ / "Episode 1.mkv");
  EXPECT_EQ(r[0].name, "Episode 1");
  EXPECT_EQ(r[0].ext, "mkv");
  // The percentage is cut, not rounded: 100 * 100 / 3661 is about 2.7 and shows as 2.
  EXPECT_EQ(r[0].progress, 2);  // 100 of 3661 s
  EXPECT_EQ(r[0].duration, 3661);
  EXPECT_EQ(r[0].size, 5);
  EXPECT_EQ(r[1].progress, 100);
  EXPECT_EQ(r[0].color, w().fontcolor(0));
  EXPECT_EQ(r[2].color, w().fontcolor(3));  // missing
  EXPECT_EQ(r[3].color, w().fontcolor(2));  // ignored
  EXPECT_EQ(r[4].color, w().fontcolor(1));  // found by discovery in this run

  // An ignored video whose file is missing shows as missing.
  video(2)->set_ignore(true);
  // The rows are filled again so that the colour read next is worked out with the ignore flag just
  // set.
  w().liststore_videos_populate();
  EXPECT_EQ(rows(w())[2].color, w().fontcolor(3));

  // Without the hidden-videos item, ignored videos have no row.
  w().ui().checkbox_video_rhidden->set_active(false);
  // Videos 2 and 3 are both ignored by now, so rows 1, 2 and 5 remain and the new video moves up
  // to index 2. No populate call is needed: toggling the item refreshes the list itself.
  const auto shown = rows(w());
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].name, "new");
  EXPECT_NE(test_support::read_file(Paths::CONF_FILE()).find("videos-hidden = False"), std::string::npos);
}

TEST_F(VideosList, TheLastVisibleColumnCanNotBeHidden) {
  open_fixture();
  // The header button needs its GdkWindow before press_header can use it, so the main loop gets
  // time to show the window.
  run_for(std::chrono::milliseconds(200));
  const auto& ui = w().ui();
  std::vector<Gtk::CheckMenuItem*> items = {ui.checkbox_video_cnumber,   ui.checkbox_video_cpath,
                                            ui.checkbox_video_cname,     ui.checkbox_video_cextension,
                                            ui.checkbox_video_cduration, ui.checkbox_video_csize,
                                            ui.checkbox_video_crating,   ui.checkbox_video_cprogress};
  // Hides six of the eight columns and leaves name and size.
  for (auto* item : items)
    if (item != ui.checkbox_video_cname && item != ui.checkbox_video_csize) item->set_active(false);
  EXPECT_FALSE(ui.column_path->get_visible());
  Gtk::Widget* header = ui.column_name->get_button();
  ASSERT_TRUE(header);
  // The items' sensitivity is checked only after the header menu has been opened, so each change
  // of columns needs a new press. The menu is closed again so that it does not hold the input at
  // the next press.
  const auto press_header = [&] {
    right_press(*header, header->get_window()->gobj(), 5, 5);
    run_for(std::chrono::milliseconds(100));
    ui.menu_videos_header->popdown();
  };
  // With two columns left, either one may still be hidden.
  press_header();
  EXPECT_TRUE(ui.checkbox_video_cname->get_sensitive());
  EXPECT_TRUE(ui.checkbox_video_csize->get_sensitive());

  ui.checkbox_video_csize->set_active(false);
  press_header();
  EXPECT_FALSE(ui.checkbox_video_cname->get_sensitive());
  EXPECT_NE(test_support::read_file(Paths::CONF_FILE()).find("video-column-size = False"), std::string::npos);
}

TEST_F(VideosList, SelectionDecidesWhatTheMenuAllows) {
  open_fixture();
  const auto& ui = w().ui();
  // Only the loaded video, unfinished: its progress belongs to the player.
  ASSERT_EQ(w().current_media()->video, video(0));
  w().liststore_videos_select({video(0)});
  EXPECT_EQ(w().selected_videos(), std::vector<VideoPtr>{video(0)});
  EXPECT_FALSE(ui.menuitem_videos_restart_prg->get_sensitive());
  EXPECT_FALSE(ui.menuitem_videos_fill_prg->get_sensitive());
  EXPECT_TRUE(ui.menuitem_videos_rename->get_sensitive());
  EXPECT_TRUE(ui.menuitem_videos_ignore->get_sensitive());
  EXPECT_FALSE(ui.menuitem_videos_unignore->get_sensitive());

  // Once it has ended, it may be restarted.
  video(0)->end_progress();
  // Clearing the selection first makes the next call a real change, so the menu is judged again
  // with the video's new state.
  w().liststore_videos_select({});
  w().liststore_videos_select({video(0)});
  EXPECT_TRUE(ui.menuitem_videos_restart_prg->get_sensitive());
  EXPECT_FALSE(ui.menuitem_videos_fill_prg->get_sensitive());

  // Two videos, one of them missing.
  w().liststore_videos_select({video(1), video(2)});
  // For restart and fill, one fitting video is enough: video 1 stands at 60 of 60 s and can be
  // restarted but not filled, video 2 at 0 of 30 s can be filled. Rename and open are refused for
  // this pair, while delete accepts a missing file.
  EXPECT_EQ(w().selected_videos().size(), 2u);
  EXPECT_FALSE(ui.menuitem_videos_rename->get_sensitive());
  EXPECT_FALSE(ui.menuitem_videos_open->get_sensitive());
  EXPECT_TRUE(ui.menuitem_videos_delete->get_sensitive());
  EXPECT_TRUE(ui.menuitem_videos_restart_prg->get_sensitive());  // video 1 has progress
  EXPECT_TRUE(ui.menuitem_videos_fill_prg->get_sensitive());     // video 2 has not ended

  // The ignored one alone.
  w().liststore_videos_select({video(3)});
  EXPECT_FALSE(ui.menuitem_videos_ignore->get_sensitive());
  EXPECT_TRUE(ui.menuitem_videos_unignore->get_sensitive());
}

TEST_F(VideosList, RightClickSelectsTheRowUnlessItIsSelectedAndCtrlAdds) {
  open_fixture();
  // Cell areas are only meaningful once the tree view has been laid out.
  run_for(std::chrono::milliseconds(200));
  auto& view = *w().ui().treeview_videos;
  // row counts from 0 in the list as shown. get_cell_area answers in coordinates of the bin
  // window, which leaves out the header, so the event must name that window or the press would
  // land on another row.
  const auto press_row = [&](int row, guint state = 0) {
    Gdk::Rectangle cell;
    view.get_cell_area(Gtk::TreePath(std::to_string(row)), *w().ui().column_name, cell);
    right_press(view, view.get_bin_window()->gobj(), cell.get_x() + 5, cell.get_y() + cell.get_height() / 2,
                state);
    run_for(std::chrono::milliseconds(50));
    w().ui().menu_videos->popdown();
  };
  w().liststore_videos_select({video(1)});
  press_row(2);
  EXPECT_EQ(w().selected_videos(), std::vector<VideoPtr>{video(2)});
  press_row(4, GDK_CONTROL_MASK);
  EXPECT_EQ(w().selected_videos(), (std::vector<VideoPtr>{video(2), video(4)}));
  // Rows 2 and 4 are selected here; a press that selected afresh would leave only one.
  press_row(2);  // already selected: the selection stays
  EXPECT_EQ(w().selected_videos().size(), 2u);
}

TEST_F(VideosList, ARatingClickedIsInThePlaylistFileAtOnce) {
  open_fixture();
  run_for(std::chrono::milliseconds(200));
  auto& view = *w().ui().treeview_videos;
  w().liststore_videos_select({video(1)});
  Gdk::Rectangle cell;
  view.get_cell_area(Gtk::TreePath("1"), *w().ui().column_rating, cell);
  // The click is left with the renderer and handled when the cell is next drawn, hence the
  // queue_draw() and the wait below. The point lies 61 pixels into the cell, which must give a
  // rating of 4.
  w().cellrenderer_rating().set_pending_click(std::make_pair(cell.get_x() + 61, cell.get_y() + 2));
  view.queue_draw();
  ASSERT_TRUE(run_until([&] { return video(1)->get_rating() == 4; }));
  // Waits for the pending save to finish; otherwise the load below could read the file before the
  // rating is in it. Loading makes a new playlist, so the check sees the disk and not the object
  // in memory.
  w().saves().wait();
  const auto saved =
      playlist_factory::load(playlist_->get_save_path(), [](const std::string&) { return 0LL; });
  EXPECT_EQ(saved->get_videos()[1]->get_rating(), 4);
  EXPECT_EQ(rows(w())[1].rating, 4);
}

// The matcher is static and needs no window. "SODE 1" begins inside the name, so a prefix match
// would not do, and "ÉTÉ" needs case folding beyond ASCII.
TEST(VideosSearch, MatchesPartsOfNamesInAnyCase) {
  EXPECT_TRUE(VelmoraPlayer::treeview_videos_search_matches("Episode 1", "ep"));
  EXPECT_TRUE(VelmoraPlayer::treeview_videos_search_matches("Episode 1", "SODE 1"));
  EXPECT_TRUE(VelmoraPlayer::treeview_videos_search_matches("Été à Paris", "ÉTÉ"));
  EXPECT_FALSE(VelmoraPlayer::treeview_videos_search_matches("Episode 1", "skipped"));
}

TEST_F(VideosList, SortingResetsToAscendingNumbers) {
  open_fixture();
  auto& column = *w().ui().column_name;
  column.clicked();
  int sort_column = -1;
  Gtk::SortType order;
  w().ui().liststore_videos->get_sort_column_id(sort_column, order);
  EXPECT_EQ(sort_column, V::NAME);
  w().treeview_reset_sorting();
  w().ui().liststore_videos->get_sort_column_id(sort_column, order);
  EXPECT_EQ(sort_column, V::NB);
  EXPECT_EQ(order, Gtk::SORT_ASCENDING);
  // The reset left this column ascending, so one click turns it round. The second reset must
  // therefore restore the direction and not only the column.
  w().ui().column_number->clicked();  // descending
  w().treeview_reset_sorting();
  w().ui().liststore_videos->get_sort_column_id(sort_column, order);
  EXPECT_EQ(order, Gtk::SORT_ASCENDING);
  EXPECT_EQ(rows(w()).front().number, 1);
}

// A click on the Name header sorts as discovery does: numbers as numbers, case ignored.
TEST_F(VideosList, TextColumnsSortInNaturalOrder) {
  // Plain text order would put "Lecture 10" before "Lecture 2" and the lower-case "lecture 2"
  // after all the others. The names are also written out of order, so an unsorted list fails too.
  std::vector<VideoSpec> videos;
  for (const char* name : {"Lecture 10", "lecture 2", "Lecture 1", "Lecture 12", "Lecture 11", "Intro"}) {
    write_file(media_ / (std::string(name) + ".mkv"), "x");
    videos.push_back({media_ / (std::string(name) + ".mkv"), 30, 0});
  }
  playlist_ = write_playlist("Course", videos);
  start();
  w().playlist_open(w().playlists().get(0));
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& r : rows(w())) out.push_back(r.name);
    return out;
  };
  const std::vector<std::string> natural{"Intro",      "Lecture 1",  "lecture 2",
                                         "Lecture 10", "Lecture 11", "Lecture 12"};
  w().ui().column_name->clicked();
  EXPECT_EQ(names(), natural);
  w().ui().column_name->clicked();  // descending
  EXPECT_EQ(names(), std::vector<std::string>(natural.rbegin(), natural.rend()));
  // All files share one folder and one extension, so sorting by path must give the same order as
  // by name. The first click on another column sorts ascending again.
  w().ui().column_path->clicked();
  EXPECT_EQ(names(), natural);
}

TEST_F(VideosList, BridgesActOnlyForTheOpenPlaylist) {
  open_fixture();
  auto other = std::make_shared<Playlist>();
  auto stray = std::make_shared<Video>(fake_hash(999), media_ / "stray.mkv");
  w().liststore_videos_add_glib(other, stray);
  w().liststore_videos_remove_glib(other, video(1));
  // Runs whatever the two calls may have posted, so the unchanged count shows they were ignored
  // and not merely still waiting.
  w().ui_queue().run_pending();
  EXPECT_EQ(rows(w()).size(), 5u);

  // From another thread, for the open playlist: the row work is posted to the UI thread.
  std::thread([&] { w().liststore_videos_add_glib(playlist_, stray); }).join();
  // The thread has ended but this one has not run its main loop since, so the row can't be there
  // yet.
  EXPECT_EQ(rows(w()).size(), 5u);
  ASSERT_TRUE(run_until([&] { return rows(w()).size() == 6u; }));
  // A video posted after a rebuild had listed it gets no second row.
  w().liststore_videos_add(stray);
  EXPECT_EQ(rows(w()).size(), 6u);
  // 30 of 60 s is 50 percent; the row showed 100 before.
  video(1)->set_progress(30);
  std::thread([&] { w().liststore_videos_update_glib(playlist_, video(1), RowParts::PROGRESS); }).join();
  ASSERT_TRUE(run_until([&] {
    for (const auto& row : rows(w()))
      if (row.name == "Episode 2") return row.progress == 50;
    return false;
  }));
  w().liststore_videos_remove_glib(playlist_, stray);
  ASSERT_TRUE(run_until([&] { return rows(w()).size() == 5u; }));
}

// A long playlist's list shows its first rows at once and the others in short batches: the
// window answers meanwhile, and in the end every video has one row, in the playlist's
// order; the video chosen is selected at once, and a video removed meanwhile never comes.
TEST_F(VideosList, ALongPlaylistsListFillsInBatchesEveryRowOnceInOrder) {
  constexpr int COUNT = 1500;
  std::vector<VideoSpec> lessons;
  // None of these files exist; missing videos are listed as well, so the test needs no files on
  // disk.
  for (int i = 0; i < COUNT; ++i) lessons.push_back({"/nowhere/lesson " + std::to_string(i) + ".mkv"});
  write_playlist("Long course", lessons);
  start();
  const auto playlist = by_name(w(), "Long course");
  // A copy of the list, so it still holds the removed video and the original order when the
  // expected hashes are built.
  const auto videos = playlist->get_videos();
  const VideoPtr chosen = videos[1200], removed = videos[1300];
  w().playlist_open(playlist, chosen);
  EXPECT_EQ(w().selected_videos(), std::vector<VideoPtr>{chosen});
  // Called before the test runs the main loop again, so the batches still to come must leave this
  // video out.
  w().liststore_videos_remove(removed);
  // Waits for at least the full count, not exactly it: a surplus row must reach the strict check
  // below and not end as a timeout. The extra 100 ms give a late batch the chance to add one.
  ASSERT_TRUE(run_until([&] { return rows(w()).size() >= COUNT - 1; }));
  run_for(std::chrono::milliseconds(100));
  const auto listed = rows(w());
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(COUNT - 1));
  std::vector<std::string> expected;
  for (const auto& video : videos)
    if (video != removed) expected.push_back(video->get_hash());
  std::vector<std::string> hashes;
  for (const auto& row : listed) hashes.push_back(row.hash);
  // Comparing whole hash lists catches a wrong order, a gap and a duplicate at once.
  EXPECT_EQ(hashes, expected);
  EXPECT_EQ(w().selected_videos(), std::vector<VideoPtr>{chosen});
  // The list is shown at the chosen video.
  Gtk::TreeModel::Path top, bottom;
  // There is no visible range until the view has laid out its rows, so this is asked repeatedly.
  ASSERT_TRUE(run_until([&] { return w().ui().treeview_videos->get_visible_range(top, bottom); }));
  // The removed video stood at 1300, after the chosen one, so the chosen row's index is still
  // 1200.
  const int at = 1200;
  EXPECT_TRUE(top[0] <= at && at <= bottom[0]) << top[0] << "-" << bottom[0];
}
