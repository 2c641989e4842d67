/*
 * Checks what Playlist does with its videos (adding, finding, ordering, choosing, averaging,
 * removing), with its source folders and with its own files on disk. The Library fixture fills one
 * playlist through add, which hands out a new hash each time; names and expect_numbered then read
 * the order and the numbering back after a change. PlaylistFiles covers the list and cover files
 * that follow the playlist's name.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "Paths.h"
#include "Playlist.h"
#include "test_support.h"

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

// Pads the number on the left to 64 characters, the length of a SHA-256 digest in hex: 7 gives 63
// zeros and a 7. Different numbers so give different hashes.
std::string hash_of(int i) {
  std::string h = std::to_string(i);
  return std::string(64 - h.size(), '0') + h;
}

// A playlist of videos named by `names`, whose files exist, each 100 s long and unwatched.
class Library : public testing::Test {
 protected:
  // Appends a video and gives it back. With `file` false nothing is written at its path, so the
  // video counts as missing. Another folder lets two videos share a name, as their hashes come
  // from next_ and not from the name.
  VideoPtr add(const std::string& name, bool file = true, const std::string& folder = "") {
    const std::string dir = folder.empty() ? dir_.str() : folder;
    fs::create_directories(dir);
    const std::string path = dir + "/" + name + ".mkv";
    if (file) test_support::write_file(path, "video");
    auto v = std::make_shared<Video>(hash_of(next_++), path);
    v->set_duration(100);
    playlist_.add_video(v);
    return v;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& v : playlist_.get_videos()) out.push_back(v->get_name());
    return out;
  }
  // Numbers run from 1 in list order without gaps; whatever removes or reorders videos has to
  // restore this.
  void expect_numbered() const {
    int n = 1;
    for (const auto& v : playlist_.get_videos()) EXPECT_EQ(v->get_number(), n++);
  }
  TempDir dir_;
  Playlist playlist_;
  int next_ = 1;
};

}  // namespace

TEST_F(Library, AddRemoveAndLookups) {
  auto a = add("a"), b = add("b"), c = add("c");
  EXPECT_EQ(c->get_number(), 3);
  // Only the hash is the same, the path is another: the hash alone makes a duplicate.
  auto copy = std::make_shared<Video>(a->get_hash(), "/elsewhere/a.mkv");
  try {
    playlist_.add_video(copy);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "Attempting to add a duplicated video hash " + a->get_hash());
  }
  EXPECT_EQ(playlist_.size(), 3u);
  EXPECT_EQ(playlist_.get_video_by_hash(b->get_hash()), b);
  EXPECT_EQ(playlist_.get_video_by_path(c->get_path()), c);
  // The result follows the order of the request, c before a, and an unknown hash is left out
  // instead of giving a null entry.
  EXPECT_EQ(playlist_.get_videos_by_hash({c->get_hash(), "missing", a->get_hash()}),
            (std::vector<VideoPtr>{c, a}));
  auto copy_of_list = playlist_.get_videos();
  copy_of_list.clear();
  EXPECT_EQ(playlist_.size(), 3u);

  playlist_.remove_videos({a});
  EXPECT_FALSE(playlist_.has_video(a));
  EXPECT_EQ(a->get_name(), "a");  // still valid for its holder
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c"}));
  expect_numbered();
  // The removal has moved c from third to second place, and its hash must still lead to it.
  playlist_.set_current_video_hash(c->get_hash());
  EXPECT_EQ(playlist_.get_last_played_video(), c);
}

TEST_F(Library, EveryFormOfHashIsKeptAsWrittenAndFoundOnlyByItself) {
  // The player's own hashes are lower-case SHA-256 digests, but a playlist file may hold
  // any text: each must come back as written and be found by its own text only.
  const std::string digest = "3031323334353637383961626364656630313233343536373839616263646530";
  const std::vector<std::string> texts = {
      digest,
      "0123456789abcdef0123456789abcde0",  // the very 32 bytes the digest above spells
      "abcdef" + std::string(58, '0'),
      "ABCDEF" + std::string(58, '0'),  // differs from the one above only in case
      digest.substr(1),                 // 63 digits
      digest + "0",                     // 65 digits
      digest.substr(0, 63) + "g",
      "md5:5d41402abc4b2a76b9719d911017c592",
      "x",
  };
  std::vector<VideoPtr> videos;
  for (const auto& text : texts) {
    videos.push_back(
        std::make_shared<Video>(text, dir_.str() + "/v" + std::to_string(videos.size()) + ".mkv"));
    ASSERT_NO_THROW(playlist_.add_video(videos.back())) << text;
  }
  // append_hash adds to the text it is given, so the "<" already there has to survive.
  std::string appended = "<";
  videos[0]->append_hash(appended);
  EXPECT_EQ(appended, "<" + digest);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(videos[i]->get_hash(), texts[i]);
    EXPECT_EQ(playlist_.get_video_by_hash(texts[i]), videos[i]);
    EXPECT_EQ(playlist_.get_videos_by_hash({texts[i]}), std::vector<VideoPtr>{videos[i]});
    EXPECT_THROW(playlist_.add_video(std::make_shared<Video>(texts[i], "/elsewhere.mkv")),
                 std::invalid_argument);
  }
  // Takes out the digest and the lower-case text. Their look-alikes, the 32 characters the digest
  // spells and the upper-case text, must stay, so a removal matches the exact text too.
  playlist_.remove_videos({videos[0], videos[2]});
  EXPECT_EQ(playlist_.get_video_by_hash(texts[0]), nullptr);
  EXPECT_EQ(playlist_.get_video_by_hash(texts[1]), videos[1]);
  EXPECT_EQ(playlist_.get_video_by_hash(texts[2]), nullptr);
  EXPECT_EQ(playlist_.get_video_by_hash(texts[3]), videos[3]);
  // A video can not be made with an empty hash, but looking one up is no error: it finds nothing.
  EXPECT_EQ(playlist_.get_video_by_hash(""), nullptr);
}

TEST_F(Library, MoveBlocksAndGaps) {
  std::map<std::string, VideoPtr> v;
  for (const char* n : {"1", "2", "3", "4", "5"}) v[n] = add(n);
  struct Case {
    std::vector<std::string> selection;
    bool up;
    std::vector<std::string> order;
  };
  // A selection moves one place and keeps its shape: 2 and 3 go down together and 4 passes above
  // them, while 2 and 4 each change places with their own neighbour. When one selected video is
  // already at the edge none moves, not even one with room, such as 3 in the selection of 1 and 3.
  const Case cases[] = {
      {{"2", "3"}, false, {"1", "4", "2", "3", "5"}}, {{"2", "3"}, true, {"2", "3", "1", "4", "5"}},
      {{"2", "4"}, true, {"2", "1", "4", "3", "5"}},  {{"2", "4"}, false, {"1", "3", "2", "5", "4"}},
      {{"1", "3"}, true, {"1", "2", "3", "4", "5"}},   // touches the top: nothing
      {{"3", "5"}, false, {"1", "2", "3", "4", "5"}},  // touches the bottom: nothing
      {{}, true, {"1", "2", "3", "4", "5"}},
  };
  for (const auto& c : cases) {
    // Back to 1..5 by name.
    playlist_.reorder_by_name();
    std::vector<VideoPtr> selection;
    for (const auto& n : c.selection) selection.push_back(v[n]);
    playlist_.move(selection, c.up);
    EXPECT_EQ(names(), c.order);
    expect_numbered();
  }
}

// Episodes by their numbers, case and accents aside; equal names by path.
TEST_F(Library, ReorderByNameIsNaturalThenByPath) {
  for (const char* n : {"Episode 2", "Episode 10", "Episode 1", "episodea", "Rock'n'Roll", "Rockn Roll"})
    add(n);
  TempDir other;
  add("PART 1", true, other / "z");
  add("part-1", true, other / "a");
  add("Part_1", true, other / "m");
  add("Épisode 3");
  playlist_.reorder_by_name();
  // Numbers compare by value, so 10 comes after 3, and É sorts as E. The three "part 1" names are
  // equal once case and separator are put aside, so their folders decide: a, m, z, which is not
  // the order they were added in.
  EXPECT_EQ(names(),
            (std::vector<std::string>{"Episode 1", "Episode 2", "Épisode 3", "Episode 10", "episodea",
                                      "part-1", "Part_1", "PART 1", "Rock'n'Roll", "Rockn Roll"}));
  expect_numbered();
}

TEST_F(Library, NextPreviousAndRandomChoices) {
  // An empty playlist.
  EXPECT_EQ(playlist_.get_next_ordered_video(), nullptr);
  EXPECT_EQ(playlist_.get_previous_ordered_video(), nullptr);
  EXPECT_EQ(playlist_.get_random_video(nullptr), nullptr);

  // Of these seven only a, b and c can be played: the others are ended, ignored, without a file or
  // without a length. The choices below have to step over them.
  auto a = add("a"), ended = add("ended"), b = add("b"), ignored = add("ignored"),
       missing = add("missing", false), unmeasured = add("unmeasured"), c = add("c");
  ended->end_progress();
  ignored->set_ignore(true);
  unmeasured->set_duration(0);  // counts as ended
  EXPECT_EQ(playlist_.get_next_ordered_video(), a);
  EXPECT_EQ(playlist_.get_next_ordered_video(a), b);
  EXPECT_EQ(playlist_.get_next_ordered_video(b), c);
  EXPECT_EQ(playlist_.get_next_ordered_video(c), a);  // wraps to the top
  // Without a starting video, next searches from the top and previous from the bottom.
  EXPECT_EQ(playlist_.get_previous_ordered_video(), c);
  EXPECT_EQ(playlist_.get_previous_ordered_video(b), a);
  EXPECT_EQ(playlist_.get_previous_ordered_video(a), c);
  auto stranger = std::make_shared<Video>(hash_of(999), "/x.mkv");
  // A video that is not in the list gives no place to go on from, so the search starts at the top.
  EXPECT_EQ(playlist_.get_next_ordered_video(stranger), a);
  std::map<VideoPtr, int> seen;
  // An even draw gives a and c about 300 each, with a standard deviation near 12, so the limit of
  // 200 is some eight deviations away and chance will not fail the test.
  for (int i = 0; i < 600; ++i) ++seen[playlist_.get_random_video(b)];
  // The size is checked before the two lookups below, because operator[] of a map inserts a key it
  // does not find.
  EXPECT_EQ(seen.size(), 2u);  // only a and c
  EXPECT_GT(seen[a], 200);
  EXPECT_GT(seen[c], 200);

  // Only the current video is playable.
  a->end_progress();
  c->set_ignore(true);
  // The ordered searches go all the way round and may end at the video they started from. The
  // random choice leaves the current video out, so it has nothing to give.
  EXPECT_EQ(playlist_.get_next_ordered_video(b), b);
  EXPECT_EQ(playlist_.get_previous_ordered_video(b), b);
  EXPECT_EQ(playlist_.get_random_video(b), nullptr);
  b->end_progress();
  EXPECT_EQ(playlist_.get_next_ordered_video(b), nullptr);
  EXPECT_EQ(playlist_.get_previous_ordered_video(), nullptr);
  (void)missing;
}

TEST_F(Library, RestartResetsEveryVideo) {
  auto a = add("a"), b = add("b");
  a->end_progress();
  b->set_progress(30);
  // An ignored video is not skipped by restart: its progress is expected at 0 as well.
  b->set_ignore(true);
  playlist_.restart();
  EXPECT_EQ(a->get_progress(), 0);
  EXPECT_EQ(b->get_progress(), 0);
  // a had been ended, so being offered again shows that the reset makes it playable.
  EXPECT_EQ(playlist_.get_next_ordered_video(), a);
}

TEST_F(Library, PercentRoundsHalfToEven) {
  // An empty playlist has no mean and gives 0.
  EXPECT_EQ(playlist_.get_percent(), 0);
  struct Case {
    std::vector<int> progress;
    int percent;
  };
  // 50 and 51 have the mean 50.5, 51 and 52 have 51.5: both go to the even neighbour, 50 and 52.
  // 33, 33 and 34 give 33.33, so 33. 100, 100 and 99 give 99.67, so 100 can show before every
  // video is finished.
  const Case cases[] = {
      {{50, 51}, 50}, {{51, 52}, 52}, {{0, 100}, 50}, {{33, 33, 34}, 33}, {{100, 100, 99}, 100}};
  for (const auto& c : cases) {
    Playlist p;
    for (std::size_t i = 0; i < c.progress.size(); ++i) {
      auto v = std::make_shared<Video>(hash_of(static_cast<int>(i)), "/v/" + std::to_string(i) + ".mkv");
      // With a length of 100 the progress is the percent itself.
      v->set_duration(100);
      v->set_progress(c.progress[i]);
      p.add_video(v);
    }
    auto ignored = std::make_shared<Video>(hash_of(500), "/v/ignored.mkv");
    ignored->set_duration(100);
    ignored->set_ignore(true);
    p.add_video(ignored);  // an ignored video at 0 % does not lower the mean
    EXPECT_EQ(p.get_percent(), c.percent);
  }
}

TEST_F(Library, SettingsBoundsAndLoadStatus) {
  // The start is cut to whole seconds and held between 0 and 3599: 90.7 is stored as 90, -5 as 0,
  // and both 3600 and 99999 as 3599.
  const std::pair<double, int> starts[] = {{3600, 3599}, {99999, 3599}, {-5, 0},
                                           {90.7, 90},   {0, 0},        {3599, 3599}};
  for (const auto& [given, stored] : starts) {
    playlist_.set_start_at(given);
    EXPECT_EQ(playlist_.get_start_at(), stored) << given;
  }
  testing::internal::CaptureStdout();
  // NaN is no track number. The setter reports it on standard output instead of throwing, and the
  // track stays undefined.
  playlist_.set_audio_track(std::nan(""));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("set_audio_track error:"), std::string::npos);
  EXPECT_EQ(playlist_.get_audio_track(), Track::UNDEFINED);
  playlist_.set_subtitles_track(-1);
  EXPECT_EQ(playlist_.get_subtitles_track(), Track::DISABLED);
  EXPECT_EQ(playlist_.get_load_status(), LoadStatus::WAITING_LOAD);
  playlist_.set_load_status(LoadStatus::LOADED);
  try {
    // An unknown status throws and must leave the earlier one in place, which is checked after the
    // catch.
    playlist_.set_load_status(3);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "wrong value=3");
  }
  EXPECT_EQ(playlist_.get_load_status(), LoadStatus::LOADED);
}

TEST_F(Library, SourceFolderRules) {
  // The second argument is recursion, the third discovery at startup. A recursive folder already
  // covers the paths that begin with its own, so adding those gives false and not an exception.
  auto ab = std::make_shared<PlaylistPath>("/v/ab", true, false);
  EXPECT_TRUE(playlist_.add_playlist_path(ab));
  EXPECT_FALSE(
      playlist_.add_playlist_path(std::make_shared<PlaylistPath>("/v/ab/", false, false)));  // same path
  EXPECT_FALSE(playlist_.add_playlist_path(std::make_shared<PlaylistPath>("/v/ab/c", false, false)));
  EXPECT_FALSE(
      playlist_.add_playlist_path(std::make_shared<PlaylistPath>("/v/abc", false, false)));  // text prefix

  Playlist other;
  // Neither folder is recursive here, so parent and child can both be sources. The parent may then
  // not become recursive, as it would take in the child; the child has no source below it and may.
  auto child = std::make_shared<PlaylistPath>("/v/ab/c", false, false);
  auto parent = std::make_shared<PlaylistPath>("/v/ab", false, true);
  EXPECT_TRUE(other.add_playlist_path(child));
  EXPECT_TRUE(other.add_playlist_path(parent));
  EXPECT_FALSE(other.can_recursive(parent));
  EXPECT_TRUE(other.can_recursive(child));
  // The parent is listed first although the child was added first.
  EXPECT_EQ(other.get_playlist_paths(), (std::vector<PlaylistPathPtr>{parent, child}));
  EXPECT_TRUE(other.requires_discover(true));
  EXPECT_TRUE(other.is_missing());  // none of the folders exists

  // The new path is trimmed as in the constructor, the startup mark is carried over, and the old
  // path no longer finds the folder.
  auto moved = other.update_playlist_path(parent, "/w/ab/");
  EXPECT_EQ(moved->get_path(), "/w/ab");
  EXPECT_TRUE(moved->get_startup_discover());
  EXPECT_EQ(other.get_playlist_path("/v/ab"), nullptr);
  EXPECT_EQ(other.get_playlist_path("/w/ab"), moved);
  // With no folder left to discover at startup, requires_discover(true) turns false; with false,
  // folders without that mark count too.
  moved->set_startup_discover(false);
  EXPECT_FALSE(other.requires_discover(true));
  EXPECT_TRUE(other.requires_discover(false));
  EXPECT_FALSE(Playlist().is_missing());  // no source folder
}

TEST_F(Library, VideosStatsAndRemovalBySourceFolder) {
  const std::string root = dir_ / "films";
  auto top = add("top", true, root);
  auto sub = add("sub", true, root + "/season 1");
  auto gone = add("gone", false, root + "/season 2");
  auto ignored = add("ignored", true, root);
  ignored->set_ignore(true);
  auto sibling = add("sibling", true, root + "x");  // /filmsx begins with /films
  auto outside = add("outside", true, dir_ / "else");
  auto folder = std::make_shared<PlaylistPath>(root, true, false);
  ASSERT_TRUE(playlist_.add_playlist_path(folder));

  // Being listed does not depend on being playable: gone has no file and ignored is set aside, yet
  // both belong to the folder.
  EXPECT_EQ(playlist_.get_videos_by_playlist_path(folder),
            (std::vector<VideoPtr>{top, sub, gone, ignored, sibling}));
  // With true the videos directly in the folder, top and ignored, are left out.
  EXPECT_EQ(playlist_.get_videos_by_playlist_path(folder, true), (std::vector<VideoPtr>{sub, gone, sibling}));
  // The counts are the videos neither ignored nor missing, the ignored and the missing: top, sub
  // and sibling, then ignored, then gone. Without recursion only top and ignored are counted,
  // which gives 1, 1, 0.
  EXPECT_EQ(playlist_.get_path_stats(folder), std::make_tuple(3, 1, 1));
  auto flat = std::make_shared<PlaylistPath>(root, false, false);
  EXPECT_EQ(playlist_.get_path_stats(flat), std::make_tuple(1, 1, 0));
  EXPECT_TRUE(
      playlist_.get_videos_by_playlist_path(std::make_shared<PlaylistPath>("/nowhere", true, false)).empty());

  // Switching recursion off removes the sub-folders' videos and keeps the folder.
  EXPECT_EQ(playlist_.remove_playlist_path(folder, true), (std::vector<VideoPtr>{sub, gone, sibling}));
  EXPECT_EQ(playlist_.get_playlist_path(root), folder);
  EXPECT_EQ(names(), (std::vector<std::string>{"top", "ignored", "outside"}));
  expect_numbered();
  // Without the second argument the folder goes as well, together with the videos left directly in
  // it.
  EXPECT_EQ(playlist_.remove_playlist_path(folder), (std::vector<VideoPtr>{top, ignored}));
  EXPECT_EQ(playlist_.get_playlist_path(root), nullptr);
  EXPECT_EQ(names(), (std::vector<std::string>{"outside"}));
  (void)outside;
}

// These tests share one folder, so SetUp empties it: a list or cover left by another test could
// make set_name refuse the name as taken.
class PlaylistFiles : public testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(Paths::SERIES_DIR());
    fs::create_directories(Paths::SERIES_DIR());
  }
  std::string in_series(const std::string& name) const { return Paths::SERIES_DIR() + "/" + name; }
};

TEST_F(PlaylistFiles, NamesAndRenamesItsFiles) {
  Playlist p;
  // The ending is dropped whatever its case, and the saved file gets a lower-case one.
  p.set_name("Films.CFG");
  EXPECT_EQ(p.get_name(), "Films");
  EXPECT_EQ(p.get_save_path(), in_series("Films.cfg"));
  // While the playlist has no cover file the plain call gives the default image; with false it
  // gives the playlist's own path, whether or not the file exists.
  EXPECT_EQ(p.get_icon_path(), Paths::IMG_DEFAULT_COVER());
  EXPECT_EQ(p.get_icon_path(false), in_series("Films.png"));
  test_support::write_file(in_series("Films.cfg"), "list");
  test_support::write_file(in_series("Films.png"), "cover");
  EXPECT_EQ(p.get_icon_path(), in_series("Films.png"));

  // Renaming takes the list and the cover along, so their contents must turn up under the new
  // name. The bar, percent and equals signs are ordinary characters in a file name.
  p.set_name("Movies | 100% = done");
  EXPECT_EQ(test_support::read_file(in_series("Movies | 100% = done.cfg")), "list");
  EXPECT_EQ(test_support::read_file(in_series("Movies | 100% = done.png")), "cover");
  EXPECT_FALSE(fs::exists(in_series("Films.cfg")));
  EXPECT_FALSE(fs::exists(in_series("Films.png")));
  // Without a name there is no path of its own to give, but the default cover still serves.
  Playlist unnamed;
  EXPECT_EQ(unnamed.get_icon_path(false), std::nullopt);
  EXPECT_EQ(unnamed.get_icon_path(), Paths::IMG_DEFAULT_COVER());
}

TEST_F(PlaylistFiles, RefusesNamesOutsideTheFolderAndTakenNames) {
  Playlist p;
  p.set_name("Films");
  test_support::write_file(in_series("Films.cfg"), "films");
  // The length is passed for the name with a zero byte, since the text would otherwise end at "a"
  // and be a valid name.
  for (const std::string& bad :
       std::vector<std::string>{"../escape", "a/b", ".", "..", std::string("a\0b", 3), ""}) {
    EXPECT_THROW(p.set_name(bad), std::invalid_argument) << bad;
    EXPECT_EQ(p.get_name(), "Films");
  }
  // A cover alone makes the name taken, even with no Series.cfg. The refusal has to come before
  // either file is touched, so both contents are read back.
  test_support::write_file(in_series("Series.png"), "another playlist's cover");
  EXPECT_THROW(p.set_name("Series"), std::runtime_error);
  EXPECT_EQ(p.get_name(), "Films");
  EXPECT_EQ(test_support::read_file(in_series("Films.cfg")), "films");
  EXPECT_EQ(test_support::read_file(in_series("Series.png")), "another playlist's cover");
}

TEST_F(PlaylistFiles, CoverIsFittedFromAnImage) {
  Playlist p;
  p.set_name("Films");
  // The image is fitted into a cover of 250 by 333 pixels, written under the playlist's own name.
  p.set_icon_path(Paths::IMG_LOGO_SMALL());
  int w = 0, h = 0;
  ASSERT_NE(gdk_pixbuf_get_file_info(in_series("Films.png").c_str(), &w, &h), nullptr);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(250, 333));
  p.set_icon_path(in_series("Films.png"));  // already the cover: nothing to do
  test_support::write_file(in_series("notes.txt"), "not an image");
  // A file that is no image must fail without costing the playlist the cover it has.
  EXPECT_THROW(p.set_icon_path(in_series("notes.txt")), std::runtime_error);
  ASSERT_NE(gdk_pixbuf_get_file_info(in_series("Films.png").c_str(), &w, &h), nullptr);  // kept
}
