// Watch state that follows the user between machines, in the real window: another
// machine's journal arriving in the shared folder, conflict copies of playlist files, and
// "Continue watching".

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "Paths.h"
#include "gui_support.h"
#include "main_window_support.h"
#include "playlist_factory.h"
#include "test_support.h"
#include "watch_state.h"

namespace fs = std::filesystem;
using gui_support::run_until;
using main_window_support::MainWindowTest;
using main_window_support::VideoSpec;
using main_window_support::write_configuration;
using main_window_support::write_playlist;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
namespace V = VideosListstoreColumnsIndex;

namespace {

// Wall clock time in milliseconds since the epoch. Journal stamps are compared between machines,
// so a steady clock, whose origin is arbitrary, would not do.
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The line is built with the program's own format_line, so these hand-made journals keep its
// format. The added newline lets the tests join several calls into one journal.
std::string journal_line(const std::string& hash, long long progress, long long rating, long long time) {
  watch_state::Change change;
  change.hash = hash;
  change.values[watch_state::PROGRESS] = progress;
  change.values[watch_state::RATING] = rating;
  change.time = time;
  return watch_state::format_line(change) + "\n";
}

// A video without a row gives a value-initialized T, which is 0 for int. The tests therefore
// compare with nonzero values such as 2, 5 and 75, which a missing row cannot match.
template <typename T>
T row_value(VelmoraPlayer& window, const VideoPtr& video, int column) {
  T value{};
  if (auto row = window.find_video_row(video->get_hash())) row->get_value(column, value);
  return value;
}

// With VELMORA_SCREENSHOT_DIR set, what the screen shows now, to look at.
void screenshot_to_look_at(const std::string& name) {
  // The main loop runs for 300 ms so that pending drawing can finish. This wait happens whether or
  // not a screenshot is then taken.
  gui_support::run_for(std::chrono::milliseconds(300));
  if (const char* dir = std::getenv("VELMORA_SCREENSHOT_DIR"))
    std::system(("import -window root " + std::string(dir) + "/" + name + ".png").c_str());
}

// Reads the percentage from the list model behind the covers, matching rows by guid. It gives -1
// when the playlist has no row.
int cover_percent(VelmoraPlayer& window, const PlaylistPtr& playlist) {
  for (const auto& row : window.ui().liststore_playlists->children()) {
    int guid = -1, percent = -1;
    row.get_value(PlaylistListstoreColumnsIndex::ID, guid);
    row.get_value(PlaylistListstoreColumnsIndex::PERCENT, percent);
    if (guid == playlist->get_guid()) return percent;
  }
  return -1;
}

}  // namespace

// The videos and the shared folder live in separate directories, so a test can count the entries
// of shared_ and find journals alone.
class WatchSharing : public MainWindowTest {
 protected:
  TempDir media_, shared_;
};

TEST_F(WatchSharing, AnotherMachinesJournalMovesTheListAndTheCoverButNeverThePlayingVideo) {
  const fs::path a = media_ / "a.mkv", b = media_ / "b.mkv";
  fs::copy_file(test_support::media("chapters.mkv"), a);
  fs::copy_file(test_support::media("chapters.mkv"), b);
  write_playlist("Series", {{a, 600, 0}, {b, 600, 0}});
  // Written before start(), so the window comes up with sharing already on. The machine id gives
  // this machine's journal its name, desktop-1.watch, which is read at the end.
  write_configuration("watch-share-folder = " + shared_.str() + "\nmachine-id = desktop-1\n");
  start();
  const auto playlist = w().playlists().get(0);
  const auto videos = playlist->get_videos();
  w().playlist_open(playlist, videos[0]);
  ASSERT_TRUE(run_until([&] { return w().player().is_playing(); }));
  const int cover_before = cover_percent(w(), playlist);

  // The laptop watched both, later; its journal arrives whole, as a sync engine brings it.
  const long long later = now_ms() + 1000;
  // Both entries are stamped a second ahead of the clock, which makes them newer than what
  // starting playback has just recorded here. The text goes to a temporary name first, and the
  // rename then shows the finished journal in one step.
  write_file(shared_ / ".laptop-2.watch.tmp", journal_line(videos[0]->get_hash(), 300, 2, later) +
                                                  journal_line(videos[1]->get_hash(), 450, 5, later));
  fs::rename(shared_ / ".laptop-2.watch.tmp", shared_ / "laptop-2.watch");
  // Told by the folder itself (no look every few seconds needed): within a second or so.
  ASSERT_TRUE(
      run_until([&] { return row_value<int>(w(), videos[1], V::RATING) == 5; }, std::chrono::seconds(10)));
  // The column holds a percentage while the video holds seconds: 450 of 600 is 75.
  EXPECT_EQ(row_value<int>(w(), videos[1], V::PROGRESS), 75);
  EXPECT_EQ(videos[1]->get_progress(), 450);
  // For the video being played the rating is taken over but the position is not. Playback began
  // near 0 and has run for seconds only, so reaching 300 could only come from the journal.
  EXPECT_EQ(row_value<int>(w(), videos[0], V::RATING), 2);
  EXPECT_LT(videos[0]->get_progress(), 300) << "the playing video was moved under the user";
  EXPECT_TRUE(w().player().is_playing());
  EXPECT_EQ(w().current_media()->video, videos[0]);
  EXPECT_GT(cover_percent(w(), playlist), cover_before);
  // Saved as any change is.
  w().saves().wait();
  // Loaded afresh from disk, since the playlist in memory would show the new values even if
  // nothing had been saved. Waiting for the saves first is what makes the file complete.
  const auto saved =
      playlist_factory::load(playlist->get_save_path(), [](const std::string&) { return 0LL; });
  EXPECT_EQ(saved->get_videos()[1]->get_progress(), 450);
  EXPECT_EQ(saved->get_videos()[1]->get_rating(), 5);
  // This machine's own journal never repeats what it was told.
  w().watch_share()->flush();
  // Only the second video's hash is looked for: the first one is playing here, so this machine may
  // rightly have an entry of its own for it.
  EXPECT_EQ(read_file(shared_ / "desktop-1.watch").find(videos[1]->get_hash()), std::string::npos);
}

TEST_F(WatchSharing, TurningSharingOnTakesWhatWasWatchedHereAlongAndOffLeavesTheFolder) {
  const fs::path a = media_ / "a.mkv";
  fs::copy_file(test_support::media("chapters.mkv"), a);
  write_playlist("Series", {{a, 600, 120}});
  start();
  EXPECT_TRUE(w().watch_share_folder().empty());
  w().set_watch_share_folder(shared_.str());
  w().watch_share()->flush();
  EXPECT_EQ(w().watch_share()->folder(), shared_.str());
  EXPECT_EQ(w().watch_share_folder(), shared_.str());
  std::vector<std::string> journals;
  for (const auto& entry : fs::directory_iterator(shared_.path()))
    journals.push_back(entry.path().filename());
  // Stops the test here if there is no journal, because journals[0] is read next. No machine id
  // was configured, so the file name has to come from the listing.
  ASSERT_EQ(journals.size(), 1U);
  // The separators on both sides keep a longer number, such as 1200, from matching.
  EXPECT_NE(read_file(shared_ / journals[0]).find("|progress=120|"), std::string::npos);
  // The id is kept: turned off and on again, the same journal.
  w().set_watch_share_folder("");
  w().watch_share()->flush();
  EXPECT_NE(w().watch_share()->folder(), shared_.str());
  w().set_watch_share_folder(shared_.str());
  w().watch_share()->flush();
  // A new id would have made a second file beside the first, so a count of one shows that the id
  // was kept.
  EXPECT_EQ(std::distance(fs::directory_iterator(shared_.path()), fs::directory_iterator()), 1);
}

TEST_F(WatchSharing, ASyncEnginesConflictCopyOfAPlaylistIsNeverLoadedAndIsNamed) {
  write_playlist("Lectures", {});
  // The conflict mark sits before the extension, so the copy still ends in .cfg and cannot be told
  // from a playlist by its extension.
  const fs::path copy = fs::path(Paths::SERIES_DIR()) / "Lectures.sync-conflict-20261217-101500-ABCDEFG.cfg";
  fs::copy_file(fs::path(Paths::SERIES_DIR()) / "Lectures.cfg", copy);
  const std::string text = read_file(copy);
  start();
  const auto playlists = w().playlists().values();
  ASSERT_EQ(playlists.size(), 1U);
  EXPECT_EQ(playlists[0]->get_name(), "Lectures");
  ASSERT_TRUE(w().ui().infobar_skipped->get_visible());
  const std::string told = w().ui().label_skipped->get_text();
  EXPECT_NE(told.find(copy.string()), std::string::npos) << told;
  // The quotes matter: the path of the copy also contains Lectures, but only the playlist's own
  // name stands between quotes.
  EXPECT_NE(told.find("\"Lectures\""), std::string::npos) << told;
  EXPECT_EQ(read_file(copy), text);  // left as it was
}

// With sharing off the journal is kept here: it still orders what was started.
TEST_F(WatchSharing, ContinueWatchingListsStartedVideosNewestFirstAndResumesOne) {
  const fs::path x = media_ / "x.mkv", y = media_ / "y.mkv", z = media_ / "z.mkv", done = media_ / "done.mkv";
  for (const auto& path : {x, y, z, done}) fs::copy_file(test_support::media("chapters.mkv"), path);
  const auto first = write_playlist("Course", {{x, 60, 0}, {done, 60, 0}});
  const auto second = write_playlist("Series", {{y, 60, 0}, {z, 60, 0}});
  const long long now = now_ms();
  const auto hash = [](const PlaylistPtr& p, int i) { return p->get_videos()[i]->get_hash(); };
  fs::create_directories(fs::path(Paths::APP_DIR()) / "watch-state");
  // Newest first, the stamps give done (5 s ago), y (10 s), z (20 s) and x (30 s). The playlists
  // themselves say 0 for all four, so the positions can only come from this journal. Since done is
  // at 60 of 60 and newest, it would head the list if finished videos were not left out.
  write_file(
      fs::path(Paths::APP_DIR()) / "watch-state" / "local.watch",
      journal_line(hash(first, 0), 12, 0, now - 30000) + journal_line(hash(second, 0), 20, 0, now - 10000) +
          journal_line(hash(second, 1), 5, 0, now - 20000) + journal_line(hash(first, 1), 60, 0, now - 5000));
  start();
  ASSERT_TRUE(run_until([&] { return w().continue_watching().size() == 3; }));
  std::vector<std::string> names;
  for (const auto& [playlist, video] : w().continue_watching()) names.push_back(video->get_name());
  EXPECT_EQ(names, (std::vector<std::string>{"y", "z", "x"}));  // "done" is finished
  EXPECT_TRUE(w().ui().box_continue_watching->get_visible());
  EXPECT_EQ(w().ui().box_continue_items->get_children().size(), 3U);
  screenshot_to_look_at("continue-watching");

  // Connected before the click, so that the first position reported after it is caught too.
  std::vector<int> positions;
  w().player().signal_video_time_changed().connect([&](int s) { positions.push_back(s); });
  static_cast<Gtk::Button*>(w().ui().box_continue_items->get_children()[0])->clicked();
  EXPECT_EQ(w().get_view_status(), GUIView::VIDEOS);
  EXPECT_EQ(w().current_media()->playlist->get_name(), "Series");
  ASSERT_TRUE(w().current_media()->video);
  EXPECT_EQ(w().current_media()->video->get_name(), "y");
  // The journal left y at 20. Reaching 21 shows that it really plays on, and the first position
  // being at least 20 shows that it did not start from the beginning and jump.
  ASSERT_TRUE(run_until([&] { return !positions.empty() && positions.back() >= 21; }));
  EXPECT_GE(positions.front(), 20) << "it did not resume where it was left";
  EXPECT_FALSE(w().ui().box_continue_watching->get_visible());  // not in the videos view
  // Watching here moves it to the front: x, watched now, comes first.
  w().set_view(true);
  const auto course = main_window_support::by_name(w(), "Course");
  w().playlist_open(course, course->get_videos()[0]);
  // The journal left x at 12, so 14 means that it has been watched further here. Its new stamp
  // must also beat that of y, which was played a moment ago.
  ASSERT_TRUE(run_until([&] { return course->get_videos()[0]->get_progress() >= 14; }));
  w().set_view(true);
  ASSERT_TRUE(run_until([&] {
    return !w().continue_watching().empty() && w().continue_watching()[0].second->get_name() == "x";
  }));
}
