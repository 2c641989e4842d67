/*
 * Checks single Video records: how name and extension come out of a path, how progress becomes a
 * percent and an ended state, what the setters refuse, and that existence is read from the disk.
 * Tables of cases carry the tests with many inputs. The last test turns to PlaylistPath and the
 * separators it trims.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Video.h"
#include "console_printer.h"
#include "test_support.h"

namespace {
const std::string HASH(64, 'a');
}

TEST(Video, NameAndExtensionFromTheBaseName) {
  struct Case {
    const char* path;
    const char* given;
    const char* name;
    const char* extension;
  };
  // A suffix of four characters, as in webm, is still an extension; one of five stays in the name.
  // A leading dot is no exception: .mkv is all extension and leaves an empty name, while .hidden
  // is kept whole because its suffix is too long. A given title replaces the name but not the
  // extension.
  const Case cases[] = {
      {"/v/Show.S01E01.mkv", "", "Show.S01E01", "mkv"},
      {"/v/Episode.Final", "", "Episode.Final", ""},  // a 5-character suffix is no extension
      {"/v/clip", "", "clip", ""},
      {"/v/movie.webm", "", "movie", "webm"},
      {"/v.d/.hidden", "", ".hidden", ""},
      {"/v/.mkv", "", "", "mkv"},
      {"/v/a.b/trailer", "", "trailer", ""},  // a dot in the folder does not count
      {"/v/Deep Sea.mkv", "My Title", "My Title", "mkv"},
      {"/v/clip.日本語", "", "clip", "日本語"},  // characters, not bytes
      {"/v/Episode.Final", "Given", "Given", ""},
  };
  for (const auto& c : cases) {
    Video v(HASH, c.path, c.given);
    EXPECT_EQ(v.get_name(), c.name) << c.path;
    EXPECT_EQ(v.get_extension(), c.extension) << c.path;
  }
  EXPECT_EQ(Video(HASH, "/v/Show.S01E01.mkv").get_full_name(), "Show.S01E01.mkv");
  EXPECT_THROW(Video("", "/v/a.mkv"), std::invalid_argument);
}

TEST(Video, PercentAndEnded) {
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Warning);
  struct Case {
    long long progress, duration;
    int percent;
    bool ended;
  };
  // The percent is cut, not rounded: 2711 of 2712 is 99.96 and gives 99, so 100 means the end was
  // reached. 29 of 100 gives 28 because 0.29 times 100 falls just below 29 in floating point. A
  // length of 0 gives 0 percent, yet counts as ended.
  const Case cases[] = {{29, 100, 28, false},  {99, 100, 99, false},    {100, 100, 100, true},
                        {150, 100, 100, true}, {0, 0, 0, true},         {500, 0, 0, true},
                        {0, 100, 0, false},    {2712, 2712, 100, true}, {2711, 2712, 99, false}};
  for (const auto& c : cases) {
    Video v(HASH, "/v/a.mkv");
    v.set_duration(c.duration);
    v.set_progress(c.progress);
    testing::internal::CaptureStdout();
    EXPECT_EQ(v.get_percent(), c.percent) << c.progress << "/" << c.duration;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(v.ended(), c.ended) << c.progress << "/" << c.duration;
    // Only 150 of 100 is out of range: the result is held at 100 and the raw percent is reported.
    EXPECT_EQ(
        out.find("un-valid percent=150, duration=100. progress=150\n path=/v/a.mkv") != std::string::npos,
        c.progress == 150);
  }
}

TEST(Video, SettersKeepTheirRules) {
  Video v(HASH, "/v/Show.mkv");
  v.set_duration(100);
  v.set_size(2048);
  // A negative duration or size is dropped in silence and the old value stays, unlike a negative
  // number, which throws.
  v.set_duration(-1);
  v.set_size(-1);
  EXPECT_EQ(v.get_duration(), 100);
  EXPECT_EQ(v.get_size(), 2048);
  v.set_number(3);
  try {
    v.set_number(-2);
    FAIL() << "a negative number must fail";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "video number error Show");
  }
  EXPECT_EQ(v.get_number(), 3);
  // A new path changes neither the name nor the extension taken from the first one.
  v.set_path("/w/renamed.avi");
  EXPECT_EQ(v.get_path(), "/w/renamed.avi");
  EXPECT_EQ(v.get_name(), "Show");
  EXPECT_EQ(v.get_extension(), "mkv");
  v.set_name("");
  v.set_path("/x/other.mp4");
  EXPECT_EQ(v.get_name(), "other.mp4");  // the whole base name
  v.end_progress();
  EXPECT_EQ(v.get_progress(), 100);
}

TEST(Video, ExistsAsksTheDiskEachTime) {
  test_support::TempDir dir;
  // One object is asked before and after the file appears, so an answer remembered from the first
  // call would fail the second.
  Video v(HASH, dir / "a.mkv");
  EXPECT_FALSE(v.exists());
  test_support::write_file(dir / "a.mkv", "x");
  EXPECT_TRUE(v.exists());
  // A FIFO in a video's place can not be played (opening it would wait for a writer).
  Video fifo(HASH, dir / "b.mkv");
  ASSERT_EQ(mkfifo((dir / "b.mkv").c_str(), 0600), 0);
  EXPECT_FALSE(fifo.exists());
}

TEST(PlaylistPathRecord, TrailingSeparatorsAreTrimmed) {
  // Only "/" separates on Linux (a folder may be named "films\\"), and the root stays the
  // root (an empty path would be refused at the next load).
  const std::pair<const char*, const char*> cases[] = {{"/media/films/", "/media/films"},
                                                       {"C:\\films\\", "C:\\films\\"},
                                                       {"/", "/"},
                                                       {"//", "/"},
                                                       {"/media/films//", "/media/films"},
                                                       {"/a\\/", "/a\\"},
                                                       {"/a/\\", "/a/\\"}};
  // All slashes at the end go, but a final backslash stops the trimming, so in the last case the
  // slash before it stays.
  for (const auto& [given, kept] : cases) {
    EXPECT_EQ(PlaylistPath(given, false, false).get_path(), kept) << given;
  }
}
