/*
 * Runs video discovery against real files in throw-away folders and checks which videos reach the
 * playlist, in what order and with what values. The first tests call the MIME and hash functions
 * directly, as discovery's results rest on both. The others share a fixture: a test places media
 * files, registers a folder with the playlist, runs a scan, then compares what the callbacks and
 * the printed output recorded. The playlist outlives a scan, so a second scan in the same test
 * meets the paths and hashes of the first. A test that wants a clean start must replace the
 * playlist before it registers the next folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "console_printer.h"
#include "playlist_factory.h"
#include "test_support.h"
#include "video_factory.h"

namespace fs = std::filesystem;
using test_support::media;
using test_support::TempDir;

namespace {

// Lengths are known from the file names, so the tests need no pipeline.
long long length_of(const std::string& path) { return static_cast<long long>(path.size()); }

// Each test gets its own folder and playlist. The recorded lists and output describe the latest
// run alone, while the playlist gathers videos over all runs until a test swaps it.
class Discovery : public testing::Test {
 protected:
  void SetUp() override {
    // The printer's level is global state, so it is set again here. One test raises it to Debug,
    // and several others search the output for messages that must appear at Warning.
    console_printer::detail::reset_for_tests(console_printer::DebugCodes::Warning);
    playlist_ = std::make_shared<Playlist>();
    playlist_->set_name("Series");
  }
  // Copies a media file to a path below the test's folder, making parent folders as needed. An
  // existing file is overwritten, which lets a test change the content under a path the playlist
  // already knows.
  std::string place(const std::string& media_file, const std::string& as) {
    const std::string path = dir_ / as;
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(media(media_file), path, fs::copy_options::overwrite_existing);
    return path;
  }
  // A video of its own content (a copy would be skipped as the same video).
  std::string place_unique(const std::string& as) {
    // Appending the relative name after the video data changes the hash but leaves the start of
    // the file as it was, so it is still recognised as a video. Different names therefore give
    // different contents.
    const std::string path = place("clip.mkv", as);
    std::ofstream(path, std::ios::app) << as;
    return path;
  }
  // Registers the folder with whatever playlist_ points to at the moment of the call, besides
  // returning it. This is why a later run() without folders scans it again.
  PlaylistPathPtr source(const std::string& folder, bool recursive) {
    auto p = std::make_shared<PlaylistPath>(folder, recursive, false);
    playlist_->add_playlist_path(p);
    return p;
  }
  // Runs discovery, recording the callbacks' videos and printed output.
  void run(const std::optional<std::vector<PlaylistPathPtr>>& folders = std::nullopt,
           const video_factory::QuitCallback& quit = nullptr) {
    added_.clear();
    updated_.clear();
    testing::internal::CaptureStdout();
    // The length function returns the path's byte count, so the expected duration of any video can
    // be worked out from its path.
    video_factory::discover(
        playlist_, length_of, folders,
        [&](const PlaylistPtr& p, const VideoPtr& v) {
          EXPECT_EQ(p, playlist_);
          // The video must already be in the playlist when the callback fires, so a receiver can
          // look it up there.
          EXPECT_TRUE(p->has_video(v));
          added_.push_back(v);
        },
        [&](const PlaylistPtr&, const VideoPtr& v) { updated_.push_back(v); }, quit);
    out_ = testing::internal::GetCapturedStdout();
  }
  // Keeps the order of the callbacks, which the ordering tests compare directly.
  std::vector<std::string> added_paths() const {
    std::vector<std::string> paths;
    for (const auto& v : added_) paths.push_back(v->get_path());
    return paths;
  }
  TempDir dir_;
  PlaylistPtr playlist_;
  std::vector<VideoPtr> added_, updated_;
  std::string out_;
};

}  // namespace

TEST(Identity, MimeTypesAndVideosByContent) {
  const std::pair<const char*, bool> cases[] = {
      {"clip.mkv", true},      {"clip.webm", true},     {"noext", true},        {"wrong-extension.txt", true},
      {"container.mp4", true}, {"container.avi", true}, {"container.ts", true}, {"container.ogv", true},
      {"movie.mkv", false},    {"subs.srt", false},     {"missing.mkv", false}};
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Error);
  // The extension decides nothing: movie.mkv holds text and is refused, while a video named .txt
  // or without an extension is accepted. A missing file answers false.
  for (const auto& [file, video] : cases) EXPECT_EQ(video_factory::file_is_video(media(file)), video) << file;
  EXPECT_EQ(video_factory::get_mime(media("clip.mkv")), "video/x-matroska");
  EXPECT_EQ(video_factory::get_mime(media("missing.mkv")), std::nullopt);
}

TEST(Identity, HashIsTheSha256OfTheWholeFile) {
  TempDir dir;
  test_support::write_file(dir / "empty", "");
  test_support::write_file(dir / "abc", "abc");
  // This makes 24593 bytes, three times 8192 and 17 more. A hash that lost the short last block,
  // or took padding into it, would differ from the tool's.
  std::string big(3 * 8192 + 17, 'x');  // crosses block boundaries
  test_support::write_file(dir / "big", big);
  // An empty file is valid input: it gives the digest of zero bytes, not an error.
  EXPECT_EQ(video_factory::file_hash(dir / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(video_factory::file_hash(dir / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Against the system's own tool on a real video and on a multi-block file.
  for (const std::string& path : {media("clip.mkv"), dir / "big"}) {
    const std::string command = "sha256sum '" + path + "' > '" + (dir / "sum") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // A SHA-256 digest is 32 bytes, thus 64 hex digits. The tool prints the file name after them,
    // which is cut off here.
    EXPECT_EQ(video_factory::file_hash(path), test_support::read_file(dir / "sum").substr(0, 64)) << path;
  }
  EXPECT_THROW(video_factory::file_hash(dir / "missing"), std::runtime_error);
  // A FIFO is refused at once, not read until a writer comes.
  ASSERT_EQ(mkfifo((dir / "fifo.mkv").c_str(), 0600), 0);
  EXPECT_THROW(video_factory::file_hash(dir / "fifo.mkv"), std::runtime_error);
}

TEST_F(Discovery, FindsVideosByContentAndMeasuresThem) {
  const std::string a = place("clip.mkv", "a.mkv");
  const std::string b = place("noext", "b");
  const std::string c = place("wrong-extension.txt", "c.txt");
  place("movie.mkv", "d.mkv");        // text
  place("clip.webm", "e.webm.part");  // unfinished download
  // The folder joins the playlist before the scan starts, so the run() at the end of this test
  // covers the same folder.
  run({{source(dir_.str(), false)}});
  EXPECT_EQ(playlist_->size(), 3u);
  std::vector<std::string> paths = added_paths();
  // Only the copy is sorted. added_ keeps its callback order, which the check of the numbers below
  // depends on.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{a, b, c}));
  for (const auto& v : added_) {
    EXPECT_TRUE(v->get_is_new());
    EXPECT_EQ(v->get_duration(), static_cast<long long>(v->get_path().size()));
    EXPECT_EQ(v->get_size(), static_cast<long long>(fs::file_size(v->get_path())));
    EXPECT_EQ(v->get_hash(), video_factory::file_hash(v->get_path()));
    // Numbers count from 1 in the order of adding: the video at index 0 has number 1, the one at
    // index 2 has number 3.
    EXPECT_EQ(v->get_number(),
              static_cast<int>(std::find(added_.begin(), added_.end(), v) - added_.begin()) + 1);
  }
  EXPECT_EQ(playlist_->get_video_by_path(a)->get_name(), "a");
  EXPECT_TRUE(updated_.empty());
  // A second scan finds nothing new and calls nothing.
  run();
  EXPECT_TRUE(added_.empty());
  EXPECT_EQ(playlist_->size(), 3u);
}

TEST_F(Discovery, CopiesAreSkippedWhileTheFirstExists) {
  const std::string first = place("clip.mkv", "one/first.mkv");
  run({{source(dir_ / "one", false)}});
  ASSERT_EQ(playlist_->size(), 1u);
  // Placed after the first scan, so its hash is already known while first.mkv still exists. That
  // is what tells a copy from a move.
  place("clip.mkv", "two/copy.mkv");
  // The skip message is printed at Debug level and would be missing at the fixture's Warning
  // level.
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Debug);
  run({{source(dir_ / "two", false)}});
  EXPECT_TRUE(added_.empty());
  EXPECT_TRUE(updated_.empty());
  EXPECT_EQ(playlist_->get_videos()[0]->get_path(), first);
  EXPECT_NE(out_.find("\t\tSkipping video because hash exists... " + playlist_->get_videos()[0]->get_hash() +
                      "\n\t\t\tImported path: " + first + "\n\t\t\tSkipped path: " + (dir_ / "two/copy.mkv") +
                      "\n"),
            std::string::npos)
      << out_;
}

TEST_F(Discovery, MovedAndRenamedVideosKeepTheirHistory) {
  const std::string old_path = place("clip.mkv", "season/Episode 1.mkv");
  auto folder = source(dir_.str(), true);
  run();
  ASSERT_EQ(added_.size(), 1u);
  VideoPtr video = added_[0];
  video->set_progress(42);
  video->set_rating(4);
  video->set_ignore(true);
  video->set_name("Pilot");
  // Cleared here so that the last check shows the scan setting it again for a moved video.
  video->set_is_new(false);

  fs::create_directories(dir_ / "renamed");
  // A rename keeps the bytes, so the hash matches a known video whose old path no longer exists.
  // Discovery then gives that video the new path instead of adding another.
  fs::rename(old_path, dir_ / "renamed/S01E01.webm");
  run();
  EXPECT_TRUE(added_.empty());
  // Compares shared pointers, so the very same object must be reported. A new video with equal
  // values would fail.
  ASSERT_EQ(updated_, (std::vector<VideoPtr>{video}));
  EXPECT_EQ(playlist_->size(), 1u);
  EXPECT_EQ(video->get_path(), dir_ / "renamed/S01E01.webm");
  EXPECT_EQ(video->get_name(), "Pilot");
  // The new path ends in .webm, yet the extension stays mkv, which is what the content is.
  EXPECT_EQ(video->get_extension(), "mkv");
  EXPECT_EQ(video->get_progress(), 42);
  EXPECT_EQ(video->get_rating(), 4);
  EXPECT_TRUE(video->get_ignore());
  EXPECT_TRUE(video->get_is_new());
  (void)folder;
}

TEST_F(Discovery, KnownPathsAreNeverHashedAgain) {
  const std::string path = place("clip.mkv", "a.mkv");
  run({{source(dir_.str(), false)}});
  const std::string hash = playlist_->get_videos()[0]->get_hash();
  place("clip.webm", "a.mkv");  // different content under the known path
  run();
  EXPECT_TRUE(added_.empty());
  EXPECT_TRUE(updated_.empty());
  // A known path is skipped before its content is looked at, so the stored hash remains that of
  // the first file even though the bytes on disk have changed.
  EXPECT_EQ(playlist_->get_video_by_path(path)->get_hash(), hash);
}

TEST_F(Discovery, LinksAreStoredUnderTheirOwnPath) {
  // Lies outside the scanned folder, so its files can be reached through links alone.
  TempDir elsewhere;
  fs::copy_file(media("clip.mkv"), elsewhere / "real.mkv");
  fs::create_directories(dir_ / "lib");
  fs::create_symlink(elsewhere / "real.mkv", dir_ / "lib/link.mkv");
  fs::create_symlink(elsewhere / "gone.mkv", dir_ / "lib/broken.mkv");
  fs::create_directory_symlink(elsewhere.path(), dir_ / "lib/folder-link");
  // Has a content of its own. Were the folder link followed, this file would be added and the list
  // below would differ; a copy of clip.mkv could be dropped as a duplicate and hide that.
  fs::copy_file(media("clip.webm"), elsewhere / "only-through-folder-link.webm");
  test_support::write_file(dir_ / "lib/shortcut.lnk", "not a link at all");
  run({{source(dir_ / "lib", true)}});
  EXPECT_EQ(added_paths(), (std::vector<std::string>{dir_ / "lib/link.mkv"}));
  EXPECT_NE(out_.find(dir_ / "lib/broken.mkv"), std::string::npos) << out_;  // warned, skipped
}

TEST_F(Discovery, RecursiveWalkTakesAFoldersFilesBeforeItsSubFolders) {
  place("clip.mkv", "root/deep/deeper/t.mkv");
  place("clip.webm", "root/deep/s.webm");
  place("noext", "root/r");
  run({{source(dir_ / "root", true)}});
  EXPECT_EQ(added_paths(), (std::vector<std::string>{dir_ / "root/r", dir_ / "root/deep/s.webm",
                                                     dir_ / "root/deep/deeper/t.mkv"}));
  // Not recursive: only the folder's own files.
  playlist_ = std::make_shared<Playlist>();
  // The new playlist knows no paths, so r counts as new again. Had the old one been kept, nothing
  // would be added.
  run({{source(dir_ / "root", false)}});
  EXPECT_EQ(added_paths(), (std::vector<std::string>{dir_ / "root/r"}));
}

// Episodes join in the order of their numbers whatever order the file system lists them
// in (made here newest first, which is how tmpfs lists them), a folder's files before its
// sub-folders, season 2 after season 1 and before season 10.
TEST_F(Discovery, FoldersAreListedInNaturalOrder) {
  // The lower-case e01 tests that case is ignored: by plain byte order it would come after E10.
  // Likewise "Trailer 2" would come before "trailer 1", and "Season 10" before "Season 2".
  const char* episodes[] = {"E05.mkv", "E03.mkv", "e01.mkv", "E04.mkv", "E02.mkv", "E10.mkv"};
  for (const char* season : {"Season 10", "Season 2", "Season 1"}) {
    // All files come from the same clip, so without contents of their own all but one would be
    // skipped as copies.
    for (const char* episode : episodes) place_unique(std::string("show/") + season + "/" + episode);
  }
  place_unique("show/Trailer 2.mkv");
  place_unique("show/trailer 1.mkv");
  run({{source(dir_ / "show", true)}});
  std::vector<std::string> expected = {dir_ / "show/trailer 1.mkv", dir_ / "show/Trailer 2.mkv"};
  for (const char* season : {"Season 1", "Season 2", "Season 10"}) {
    for (const char* episode : {"e01.mkv", "E02.mkv", "E03.mkv", "E04.mkv", "E05.mkv", "E10.mkv"}) {
      expected.push_back(dir_ / (std::string("show/") + season + "/" + episode));
    }
  }
  EXPECT_EQ(added_paths(), expected);
  // One season alone, not recursive.
  playlist_ = std::make_shared<Playlist>();
  run({{source(dir_ / "show/Season 2", false)}});
  // Expected holds 2 trailers, then 6 episodes per season: season 1 is at indexes 2 to 7 and
  // season 2 at 8 to 13, so the range ends before 14.
  EXPECT_EQ(added_paths(), std::vector<std::string>(expected.begin() + 8, expected.begin() + 14));
}

TEST_F(Discovery, QuitFromTheStartStopsAfterTheFirstEntry) {
  place("clip.mkv", "one/a.mkv");
  place("clip.webm", "one/b.webm");
  place("noext", "two/c");
  int asked = 0;
  run({{source(dir_ / "one", false), source(dir_ / "two", false)}}, [&] {
    ++asked;
    return true;
  });
  // One question for two folders: the answer ends the whole scan, not just the current folder.
  EXPECT_EQ(asked, 1);
  // Leaves open whether the first entry is added before the question is asked.
  EXPECT_LE(added_.size(), 1u);
  asked = 0;
  playlist_ = std::make_shared<Playlist>();
  run({{source(dir_.str(), true)}}, [&] { return ++asked > 0; });
  EXPECT_EQ(asked, 1);
}

TEST_F(Discovery, PathsWithTheColumnSeparatorAreExcluded) {
  place("clip.mkv", "bar|folder/a.mkv");
  place("clip.webm", "ok/b|c.webm");
  place("noext", "ok/fine");
  run({{source(dir_ / "bar|folder", true)}});
  // The name a.mkv has no separator itself; one in a parent folder's name is enough to exclude the
  // file.
  EXPECT_TRUE(added_.empty());
  EXPECT_NE(out_.find("excluded an invalid path=" + (dir_ / "bar|folder")), std::string::npos) << out_;
  run({{source(dir_ / "ok", false)}});
  EXPECT_EQ(added_paths(), (std::vector<std::string>{dir_ / "ok/fine"}));
  EXPECT_NE(out_.find("excluded an invalid path=" + (dir_ / "ok/b|c.webm")), std::string::npos) << out_;
  // A sub-folder with the separator in its name: each of its files is named.
  place("clip.mkv", "top/sea|son/e1.mkv");
  place("clip.webm", "top/sea|son/e2.webm");
  place("noext", "top/good.mkv");
  playlist_ = std::make_shared<Playlist>();
  run({{source(dir_ / "top", true)}});
  EXPECT_EQ(added_paths(), (std::vector<std::string>{dir_ / "top/good.mkv"}));
  EXPECT_NE(out_.find("excluded an invalid path=" + (dir_ / "top/sea|son/e1.mkv")), std::string::npos)
      << out_;
  EXPECT_NE(out_.find("excluded an invalid path=" + (dir_ / "top/sea|son/e2.webm")), std::string::npos)
      << out_;
}

TEST_F(Discovery, SpecialFilesAreSkippedAndNamed) {
  // A FIFO named like a video, directly and through a link: never opened (a read would
  // wait for a writer for good), named in the log, and the real video still found.
  place("clip.mkv", "shows/e1.mkv");
  ASSERT_EQ(mkfifo((dir_ / "shows/e2.mkv").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "shows/e2.mkv", dir_ / "shows/e3.mkv");
  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive);
    playlist_ = std::make_shared<Playlist>();
    std::vector<std::string> skipped;
    // Called directly because run() does not pass the last callback, which receives the skipped
    // paths. The callbacks for added, updated and quit may be null.
    video_factory::discover(
        playlist_, length_of, std::vector<PlaylistPathPtr>{source(dir_ / "shows", recursive)}, nullptr,
        nullptr, nullptr, [&](const std::string& path, const std::string&) { skipped.push_back(path); });
    EXPECT_EQ(playlist_->size(), 1u);
    // Each special file is reported once, and the link under its own path, not its target's.
    EXPECT_EQ(skipped, (std::vector<std::string>{dir_ / "shows/e2.mkv", dir_ / "shows/e3.mkv"}));
  }
}

TEST_F(Discovery, EmptyMissingAndOddFoldersEndCleanly) {
  fs::create_directories(dir_ / "empty");
  test_support::write_file(dir_ / "a-file", "x");
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // The last source walks the parent folder, so the plain file and the FIFO are met both as
  // entries of a scan and, for the file, as a source itself.
  run({{source(dir_ / "empty", true), source(dir_ / "missing", true), source(dir_ / "a-file", false),
        source(dir_.str(), true)}});
  EXPECT_TRUE(added_.empty());
  EXPECT_TRUE(updated_.empty());
  EXPECT_EQ(playlist_->size(), 0u);
}

TEST_F(Discovery, ScansWhileTheUiThreadSavesAndPlays) {
  for (int i = 0; i < 6; ++i) {
    place(i % 2 ? "clip.webm" : "clip.mkv",
          "s" + std::to_string(i) + "/v" + std::to_string(i) + (i % 2 ? ".webm" : ".mkv"));
  }
  place("noext", "s9/n");
  std::atomic<bool> done{false};
  std::thread scan([&] {
    video_factory::discover(playlist_, length_of, std::vector<PlaylistPathPtr>{source(dir_.str(), true)});
    done = true;
  });
  while (!done) {
    // Reads and writes the same videos that the scan is adding. The progress values are not
    // checked; what matters is that both threads can work on the playlist at once.
    for (const auto& v : playlist_->get_videos()) {
      v->get_path();
      v->set_progress(v->get_progress() + 1);
    }
    playlist_->get_percent();
    playlist_->get_next_ordered_video();
  }
  // Must come before the size check, and before the thread object is destroyed, as destroying a
  // joinable std::thread ends the program.
  scan.join();
  EXPECT_EQ(playlist_->size(), 3u);  // two contents copied three times each, plus one
}

// File names on Linux are bytes: a video and a folder named in Latin-1 (an old archive's)
// are found, hashed and measured as themselves, shown with a valid name, and come back
// from the playlist file to the very same bytes.
TEST_F(Discovery, NamesThatAreNotUtf8AreFoundStoredAndReadBackAsTheyAre) {
  // A hex escape takes in every hex digit that follows. Here "o" and "." end it; a name going on
  // with a to f would need the string split.
  const std::string video = place_unique("Vid\xe9os/caf\xe9.mkv");
  run({{source(dir_ / "Vid\xe9os", false)}});
  ASSERT_EQ(added_paths(), std::vector<std::string>{video}) << out_;
  const auto found = added_.front();
  EXPECT_EQ(found->get_hash(), video_factory::file_hash(video));
  EXPECT_EQ(found->get_duration(), static_cast<long long>(video.size()));
  // The byte e9 is not valid UTF-8 at this place, so the shown name has U+FFFD instead, written as
  // ef bf bd. The path keeps the original byte.
  EXPECT_EQ(found->get_name(), "caf\xef\xbf\xbd");
  playlist_->set_load_status(LoadStatus::LOADED);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(playlist_factory::save(*playlist_));
  auto reread = playlist_factory::load(playlist_->get_save_path(), length_of);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(reread->size(), 1u) << out;
  EXPECT_EQ(reread->get_videos().front()->get_path(), video);
  EXPECT_TRUE(reread->get_videos().front()->exists());
  ASSERT_EQ(reread->get_playlist_paths().size(), 1u);
  EXPECT_EQ(reread->get_playlist_paths().front()->get_path(), dir_ / "Vid\xe9os");
  // Scanned again from what was read, nothing is new: the bytes match the disk's.
  playlist_ = reread;
  // Without folders given, the scan uses those read from the playlist file, so this also needs the
  // folder's bytes to have survived saving.
  run();
  EXPECT_TRUE(added_.empty()) << out_;
}
