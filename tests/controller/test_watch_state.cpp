// Journals of what was watched: their lines, the merge of several machines' journals, and
// the share that keeps them, on real files in a throw-away folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "test_support.h"
#include "watch_state.h"

namespace fs = std::filesystem;
using namespace watch_state;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

const std::string H1(64, 'a'), H2(64, 'b'), H3(64, 'c');

Change change(const std::string& hash, long long time, std::optional<long long> progress,
              std::optional<long long> rating = std::nullopt,
              std::optional<long long> ignore = std::nullopt) {
  Change c;
  c.hash = hash;
  c.time = time;
  c.values[PROGRESS] = progress;
  c.values[RATING] = rating;
  c.values[IGNORE] = ignore;
  return c;
}

void append_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << text;
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A library of playlists as the main window holds it, and what the share told it.
struct Library {
  std::vector<PlaylistPtr> playlists;
  std::mutex lock;
  std::vector<std::string> changed_hashes;
  std::vector<Started> started;
  int changed_calls = 0;

  Share::Hooks hooks() {
    Share::Hooks h;
    h.playlists = [this] { return playlists; };
    h.changed = [this](const std::vector<std::pair<PlaylistPtr, std::vector<VideoPtr>>>& changes) {
      std::lock_guard guard(lock);
      ++changed_calls;
      for (const auto& [playlist, videos] : changes)
        for (const auto& video : videos) changed_hashes.push_back(video->get_hash());
    };
    h.started = [this](const std::vector<Started>& list) {
      std::lock_guard guard(lock);
      started = list;
    };
    return h;
  }

  PlaylistPtr add_playlist(const std::vector<std::tuple<std::string, long long, long long>>& videos) {
    auto playlist = std::make_shared<Playlist>();
    for (const auto& [hash, progress, duration] : videos) {
      auto video = std::make_shared<Video>(hash, "/videos/" + hash.substr(0, 4) + ".mp4");
      video->set_duration(duration);
      video->set_progress(progress);
      playlist->add_video(video);
    }
    playlist->set_load_status(LoadStatus::LOADED);
    playlists.push_back(playlist);
    return playlist;
  }
};

}  // namespace

TEST(WatchJournal, LinesAreReadStrictlyAndWrittenBack) {
  const std::string h = H1;
  struct Case {
    std::string line;
    bool valid;
  };
  const std::vector<Case> cases = {
      {h + "|progress=120|duration=1500|rating=4|ignore=False|time=1766000000000", true},
      {h + "|rating=5|time=1", true},
      {h + "|progress=12|time=1766000000000\r", true},            // written on Windows
      {h + "|progress=12|colour=blue|time=1766000000000", true},  // a key of a later version
      {h + "|ignore=TRUE|time=5", true},
      {h + "|progress=12", false},  // no time: a torn line
      {h + "|progress=12|time=", false},
      {h + "|progress=12|time=0", false},
      {h + "|progress=-1|time=5", false},
      {h + "|rating=6|time=5", false},
      {h + "|ignore=maybe|time=5", false},
      {h + "|progress=1e3|time=5", false},
      {h + "|progress|time=5", false},
      {"|progress=1|time=5", false},
      {"progress=1|time=5", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = parse_line(c.line);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(parse_line(format_line(*parsed))->values, parsed->values);
    }
  }
  const auto full = parse_line(cases[0].line);
  EXPECT_EQ(format_line(*full), cases[0].line);
  EXPECT_EQ(*parse_line(h + "|ignore=TRUE|time=5")->values[IGNORE], 1);
}

TEST(WatchJournal, TheLastWriterWinsEachFieldAndTiesGoToTheLargerMachineId) {
  Merger merger;
  // The laptop rates at 10, the desktop moves the progress at 20 with an old rating left
  // out of its line: each field keeps its own latest change.
  EXPECT_TRUE(merger.apply(change(H1, 10, std::nullopt, 4), "laptop"));
  EXPECT_TRUE(merger.apply(change(H1, 20, 300), "desktop"));
  EXPECT_FALSE(merger.apply(change(H1, 5, 100, 1), "tv"));  // older: loses both
  const auto* entry = merger.find(H1);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)[PROGRESS].value, 300);
  EXPECT_EQ((*entry)[RATING].value, 4);
  EXPECT_EQ(merger.machine((*entry)[RATING].machine), "laptop");
  // The same line twice (a journal read again) changes nothing.
  EXPECT_FALSE(merger.apply(change(H1, 20, 300), "desktop"));
  // A tie: the larger machine id wins, whichever is read first.
  for (const bool laptop_first : {true, false}) {
    Merger m;
    const auto a = change(H2, 50, 111), b = change(H2, 50, 222);
    if (laptop_first) {
      m.apply(a, "laptop");
      m.apply(b, "desktop");
    } else {
      m.apply(b, "desktop");
      m.apply(a, "laptop");
    }
    EXPECT_EQ((*m.find(H2))[PROGRESS].value, 111) << laptop_first;
  }
}

TEST(WatchJournal, AMachineWhoseClockIsAnHourBehindStillMakesNewerChanges) {
  const long long desktop_time = 1'766'000'000'000;
  long long laptop_wall = desktop_time - 3'600'000;  // an hour behind
  HybridClock laptop([&] { return laptop_wall; });
  Merger merger;
  merger.apply(change(H1, desktop_time, 600), "desktop");
  laptop.observe(merger.latest_time());
  laptop_wall += 1000;  // the user watches on after reading the desktop's change
  const long long t = laptop.now();
  EXPECT_GT(t, desktop_time);
  EXPECT_TRUE(merger.apply(change(H1, t, 900), "laptop"));
  EXPECT_EQ((*merger.find(H1))[PROGRESS].value, 900);
  EXPECT_GT(laptop.now(), t);  // always increasing
}

TEST(WatchJournal, NewLinesAreReadFromWhereTheLastReadStoppedAndATornLineWaits) {
  TempDir dir;
  const fs::path path = dir / "laptop.watch";
  write_file(path, format_line(change(H1, 10, 100)) + "\n" + H2 + "|progress=5");  // torn
  Cursor cursor;
  auto result = read_new_lines(path, cursor);
  ASSERT_EQ(result.changes.size(), 1U);
  EXPECT_TRUE(result.torn_end);
  EXPECT_EQ(result.bad_lines, 0);
  append_file(path, "0|time=20\ngarbage line\n");
  result = read_new_lines(path, cursor);
  ASSERT_EQ(result.changes.size(), 1U);
  EXPECT_EQ(result.changes[0].hash, H2);
  EXPECT_EQ(*result.changes[0].values[PROGRESS], 50);
  EXPECT_EQ(result.bad_lines, 1);
  EXPECT_TRUE(read_new_lines(path, cursor).changes.empty());  // nothing new
  // Replaced by a shorter file (its machine compacted it): read again from the start.
  write_file(path.string() + ".new", format_line(change(H3, 30, 7)) + "\n");
  fs::rename(path.string() + ".new", path);
  result = read_new_lines(path, cursor);
  ASSERT_EQ(result.changes.size(), 1U);
  EXPECT_EQ(result.changes[0].hash, H3);
  // A FIFO is never waited on.
  ASSERT_EQ(mkfifo((dir / "fifo.watch").c_str(), 0600), 0);
  Cursor fifo_cursor;
  EXPECT_FALSE(read_new_lines(dir / "fifo.watch", fifo_cursor).read);
}

TEST(WatchJournal, FileNamesOfJournalsAndOfConflictCopies) {
  std::string machine, original;
  EXPECT_TRUE(journal_machine("3f9a.watch", machine));
  EXPECT_EQ(machine, "3f9a");
  EXPECT_FALSE(journal_machine(".3f9a.watch", machine));
  EXPECT_FALSE(journal_machine("3f9a.watch.tmp", machine));
  EXPECT_FALSE(journal_machine("3f9a.sync-conflict-20261217-101500-ABCDEFG.watch", machine));
  EXPECT_TRUE(conflict_copy_of("Name.sync-conflict-20261217-101500-ABCDEFG.cfg", original));
  EXPECT_EQ(original, "Name.cfg");
  EXPECT_TRUE(conflict_copy_of("My.Show.sync-conflict-20261217-101500-7.CFG", original));
  EXPECT_EQ(original, "My.Show.CFG");
  EXPECT_FALSE(conflict_copy_of("Name.cfg", original));
  EXPECT_FALSE(conflict_copy_of("Talk about .sync-conflict-s.cfg", original));
}

// Another machine's journal appears in the folder: its changes reach every playlist that
// holds the video, except the progress of the video playing here.
TEST(WatchShare, AnotherMachinesChangesReachTheLibraryButNotThePlayingPosition) {
  TempDir folder;
  Library library;
  const auto a = library.add_playlist({{H1, 0, 1000}, {H2, 10, 1000}});
  const auto b = library.add_playlist({{H1, 0, 1000}});
  Share share(library.hooks(), folder.str(), "desktop");
  share.library_ready();
  share.set_playing(H2);
  share.flush();
  const long long later = now_ms() + 5000;
  write_file(folder / "laptop.watch", format_line(change(H1, later, 420, 4)) + "\n" +
                                          format_line(change(H2, later, 900, 2)) + "\n" +
                                          format_line(change(H3, later, 77)) + "\n");
  share.poke();
  share.flush();
  EXPECT_EQ(a->get_video_by_hash(H1)->get_progress(), 420);
  EXPECT_EQ(a->get_video_by_hash(H1)->get_rating(), 4);
  EXPECT_EQ(b->get_video_by_hash(H1)->get_progress(), 420);
  EXPECT_EQ(a->get_video_by_hash(H2)->get_progress(), 10) << "the playing video moved under the user";
  EXPECT_EQ(a->get_video_by_hash(H2)->get_rating(), 2);
  {
    std::lock_guard guard(library.lock);
    EXPECT_EQ(std::count(library.changed_hashes.begin(), library.changed_hashes.end(), H1), 2);
  }
  // The playing video's own progress, saved here, wins over the other machine's.
  a->get_video_by_hash(H2)->set_progress(20);
  share.record(a);
  share.flush();
  EXPECT_EQ(share.merged(H2, PROGRESS), 20);
  EXPECT_NE(read_file(folder / "desktop.watch").find(H2 + "|progress=20"), std::string::npos);
  // A hash unknown here is kept, and applied when the video appears.
  EXPECT_EQ(share.merged(H3, PROGRESS), 77);
  auto video = std::make_shared<Video>(H3, "/videos/new.mp4");
  video->set_duration(1000);
  b->add_video(video);
  share.record(b);
  share.flush();
  EXPECT_EQ(video->get_progress(), 77);
  // None of this was written back as a change of this machine.
  EXPECT_EQ(read_file(folder / "desktop.watch").find(H1), std::string::npos);
}

TEST(WatchShare, ChangesMadeHereAreAppendedOncePerChangeAndSurviveARestart) {
  TempDir folder;
  Library library;
  const auto playlist = library.add_playlist({{H1, 0, 1000}, {H2, 0, 1000}});
  {
    Share share(library.hooks(), folder.str(), "desktop");
    share.library_ready();
    share.flush();
    EXPECT_FALSE(fs::exists(folder / "desktop.watch")) << "nothing watched, nothing written";
    playlist->get_video_by_hash(H1)->set_progress(300);
    share.record(playlist);
    share.record(playlist);  // saved twice without a change: one line
    playlist->get_video_by_hash(H2)->set_rating(3);
    playlist->get_video_by_hash(H2)->set_ignore(true);
    share.record(playlist);
    share.flush();
  }
  const std::string text = read_file(folder / "desktop.watch");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  const auto h1 = parse_line(text.substr(0, text.find('\n')));
  ASSERT_TRUE(h1);
  EXPECT_EQ(h1->values[PROGRESS], 300);
  EXPECT_EQ(h1->values[DURATION], 1000);
  EXPECT_FALSE(h1->values[RATING]);  // only what changed
  // Another machine, later, reads it all.
  Library other;
  const auto copy = other.add_playlist({{H1, 0, 1000}, {H2, 0, 1000}});
  Share share(other.hooks(), folder.str(), "laptop");
  share.library_ready();
  share.flush();
  EXPECT_EQ(copy->get_video_by_hash(H1)->get_progress(), 300);
  EXPECT_EQ(copy->get_video_by_hash(H2)->get_rating(), 3);
  EXPECT_TRUE(copy->get_video_by_hash(H2)->get_ignore());
  std::lock_guard guard(other.lock);
  ASSERT_EQ(other.started.size(), 1U);
  EXPECT_EQ(other.started[0].hash, H1);
}

// The first time the journals meet a library (sharing turned on, or the first start of a
// version that keeps them), its values count as of its playlist file's last write.
TEST(WatchShare, AtFirstUseTheNewerOfTheLibraryAndTheJournalsWins) {
  TempDir folder;
  Library library;
  const auto playlist = library.add_playlist({{H1, 500, 1000}, {H2, 200, 1000}});
  playlist->set_name("Seeded");
  fs::create_directories(fs::path(playlist->get_save_path()).parent_path());
  write_file(playlist->get_save_path(), "");
  const long long now = now_ms();
  // Ten minutes before the file's write, and ten minutes after it.
  write_file(folder / "laptop.watch", format_line(change(H1, now - 600'000, 50)) + "\n" +
                                          format_line(change(H2, now + 600'000, 800)) + "\n");
  Share share(library.hooks(), folder.str(), "desktop");
  share.library_ready();
  share.flush();
  EXPECT_EQ(playlist->get_video_by_hash(H1)->get_progress(), 500);
  EXPECT_EQ(playlist->get_video_by_hash(H2)->get_progress(), 800);
  EXPECT_EQ(share.merged(H1, PROGRESS), 500);
  fs::remove(playlist->get_save_path());
}

TEST(WatchShare, CompactionKeepsTheMergedStateAndATornOwnLineIsEnded) {
  TempDir folder;
  Library library;
  const auto playlist = library.add_playlist({{H1, 0, 100000}, {H2, 0, 100000}});
  const std::uint64_t COMPACT = 16 * 1024;
  // A torn line left by a crash.
  write_file(folder / "desktop.watch", format_line(change(H2, 5, 40)) + "\n" + H1 + "|progress=7");
  bool compacted = false;
  {
    Share share(library.hooks(), folder.str(), "desktop");
    share.set_compact_bytes(COMPACT);
    share.library_ready();
    share.flush();
    std::uint64_t last_size = 0;
    for (int i = 1; i <= 800; ++i) {
      playlist->get_video_by_hash(H1)->set_progress(i);
      share.record(playlist);
      share.flush();
      const auto size = fs::file_size(folder / "desktop.watch");
      compacted = compacted || size < last_size;
      last_size = size;
    }
    playlist->get_video_by_hash(H2)->set_rating(5);
    share.record(playlist);
    share.flush();
  }
  EXPECT_TRUE(compacted);
  EXPECT_LT(fs::file_size(folder / "desktop.watch"), COMPACT);
  Library other;
  other.add_playlist({});
  Share share(other.hooks(), folder.str(), "laptop");
  share.flush();
  EXPECT_EQ(share.merged(H1, PROGRESS), 800);
  EXPECT_EQ(share.merged(H2, PROGRESS), 40);  // the journal's value, taken at start-up
  EXPECT_EQ(playlist->get_video_by_hash(H2)->get_progress(), 40);
  EXPECT_EQ(share.merged(H2, RATING), 5);
  Cursor cursor;
  EXPECT_EQ(read_new_lines(folder / "desktop.watch", cursor).bad_lines, 0);
}

TEST(WatchShare, MovingToAnotherFolderTakesThisMachinesChangesAlong) {
  TempDir local, shared;
  Library library;
  const auto playlist = library.add_playlist({{H1, 0, 1000}});
  Share share(library.hooks(), local.str(), std::string(LOCAL_MACHINE));
  share.library_ready();
  playlist->get_video_by_hash(H1)->set_progress(250);
  share.record(playlist);
  share.flush();
  share.set_folder(shared.str(), "desktop");
  share.flush();
  const std::string text = read_file(shared / "desktop.watch");
  EXPECT_NE(text.find(H1 + "|progress=250"), std::string::npos) << text;
  EXPECT_EQ(share.folder(), shared.str());
}

TEST(WatchShare, StartedVideosAreListedMostRecentlyWatchedFirst) {
  TempDir folder;
  Library library;
  library.add_playlist({{H1, 0, 1000}, {H2, 0, 1000}, {H3, 0, 1000}});
  const long long now = now_ms();
  write_file(folder / "laptop.watch", format_line(change(H1, now - 3000, 100)) + "\n" +
                                          format_line(change(H2, now - 1000, 200)) + "\n" +
                                          format_line(change(H3, now - 2000, 1000)) + "\n");  // finished
  Share share(library.hooks(), folder.str(), "desktop");
  share.library_ready();
  share.flush();
  {
    std::lock_guard guard(library.lock);
    ASSERT_EQ(library.started.size(), 2U);
    EXPECT_EQ(library.started[0].hash, H2);
    EXPECT_EQ(library.started[1].hash, H1);
    EXPECT_EQ(library.started[1].progress, 100);
  }
  // Watched here now: first.
  const auto playlist = library.playlists[0];
  playlist->get_video_by_hash(H1)->set_progress(130);
  share.record(playlist);
  share.flush();
  std::lock_guard guard(library.lock);
  ASSERT_EQ(library.started.size(), 2U);
  EXPECT_EQ(library.started[0].hash, H1);
  EXPECT_EQ(library.started[0].progress, 130);
}

// The shared folder away when the player ends (a network folder, a removed disk): what
// could not be written is kept here and goes into the journal at the next start, so the
// older value the journals hold never undoes it.
TEST(WatchShare, ChangesThatCouldNotBeWrittenAreKeptForTheNextStart) {
  TempDir shared, keep;
  const fs::path folder = shared / "sync";
  Library library;
  const auto playlist = library.add_playlist({{H1, 0, 1000}});
  {
    Share share(library.hooks(), folder.string(), "desktop", keep.str());
    share.library_ready();
    playlist->get_video_by_hash(H1)->set_progress(100);
    share.record(playlist);
    share.flush();
    fs::remove_all(folder);  // gone
    playlist->get_video_by_hash(H1)->set_progress(700);
    share.record(playlist);
    share.flush();
  }
  EXPECT_TRUE(fs::exists(keep / "desktop.unwritten"));
  // Back, with the older journal in it (the sync engine brought it again).
  fs::create_directories(folder);
  write_file(folder / "desktop.watch", format_line(change(H1, now_ms() - 60000, 100)) + "\n");
  Library again;
  const auto copy = again.add_playlist({{H1, 0, 1000}});
  Share share(again.hooks(), folder.string(), "desktop", keep.str());
  share.library_ready();
  share.flush();
  EXPECT_EQ(copy->get_video_by_hash(H1)->get_progress(), 700);
  EXPECT_NE(read_file(folder / "desktop.watch").find("|progress=700|"), std::string::npos);
  EXPECT_FALSE(fs::exists(keep / "desktop.unwritten"));
}

// A playlist file dated ahead (a clock set wrong, a copy that kept its date) must not make
// the values read from it outrank what the user changes afterwards.
TEST(WatchShare, APlaylistFileDatedAheadNeverOutranksLaterChanges) {
  TempDir folder;
  Library library;
  const auto playlist = library.add_playlist({{H1, 300, 1000}});
  playlist->set_name("Ahead");
  fs::create_directories(fs::path(playlist->get_save_path()).parent_path());
  write_file(playlist->get_save_path(), "");
  fs::last_write_time(playlist->get_save_path(), fs::file_time_type::clock::now() + std::chrono::hours(24));
  Share share(library.hooks(), folder.str(), "desktop");
  share.library_ready();
  share.flush();
  EXPECT_EQ(share.merged(H1, PROGRESS), 300);
  playlist->get_video_by_hash(H1)->set_progress(400);
  share.record(playlist);
  share.flush();
  share.record(playlist);  // saved again, unchanged
  share.flush();
  EXPECT_EQ(playlist->get_video_by_hash(H1)->get_progress(), 400);
  EXPECT_EQ(share.merged(H1, PROGRESS), 400);
  fs::remove(playlist->get_save_path());
}
