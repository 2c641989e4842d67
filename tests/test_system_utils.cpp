/*
 * Exercises the system helpers against real files, real child processes and real images, mostly
 * inside a TempDir that each test makes for itself. Tables of input and expected result cover the
 * path, number, sorting and image size rules; small shell scripts take the place of file managers
 * and xset and log how they were called. The file manager list, the xset program name, the signal
 * handler and the file size limit belong to the whole process, so a test that changes one puts it
 * back. Folder entries are counted after many writes, because a leftover temporary file shows up
 * only there.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "console_printer.h"
#include "system_utils.h"
#include "test_support.h"

namespace fs = std::filesystem;
using system_utils::Platform;
using test_support::TempDir;

// An absolute second part replaces the base, as /etc/passwd does on Linux and D:\films on Windows.
// A Windows part that starts with a backslash but has no drive keeps the base's drive, so C:\Users
// and \films give C:\films. A bare drive gets no separator: C: and films give C:films, which is
// relative to that drive's current folder, whereas C:\films would start at its root.
TEST(PathRules, NormalizeAndJoinOnBothPlatforms) {
  struct Case {
    Platform platform;
    const char* base;
    const char* add;
    const char* joined;
  };
  const Case joins[] = {
      {Platform::Posix, "/home/ann", ".png", "/home/ann/.png"},
      {Platform::Posix, "/home/ann/", "films", "/home/ann/films"},
      {Platform::Posix, "/home/ann", "/etc/passwd", "/etc/passwd"},
      {Platform::Posix, "", "a", "a"},
      // On Linux a backslash is part of a name: "..\\x" never becomes a way up.
      {Platform::Posix, "a\\b", "c\\d", "a\\b/c\\d"},
      {Platform::Posix, "/data/playlists", "..\\evil.cfg", "/data/playlists/..\\evil.cfg"},
      {Platform::Posix, "/data/a|b", "ep 1.mkv", "/data/a|b/ep 1.mkv"},
      {Platform::Windows, "C:\\Users", "ann", "C:\\Users\\ann"},
      {Platform::Windows, "C:/Users/", "ann", "C:\\Users\\ann"},
      {Platform::Windows, "C:\\Users\\ann", "AppData\\Local\\VelmoraPlayer",
       "C:\\Users\\ann\\AppData\\Local\\VelmoraPlayer"},
      {Platform::Windows, "C:\\Users", "D:\\films", "D:\\films"},
      {Platform::Windows, "C:\\Users", "\\films", "C:\\films"},
      {Platform::Windows, "C:", "films", "C:films"},
      {Platform::Windows, "C:\\Playlists", ".png", "C:\\Playlists\\.png"},
  };
  for (const auto& c : joins) {
    EXPECT_EQ(system_utils::join_path(c.base, c.add, c.platform), c.joined) << c.base << " + " << c.add;
  }
  EXPECT_EQ(system_utils::normalize_path("C:/a\\b", Platform::Windows), "C:\\a\\b");
  // The slash and the backslash both stay under Posix rules, since there only the slash separates
  // and the backslash belongs to the name.
  EXPECT_EQ(system_utils::normalize_path("C:/a\\b", Platform::Posix), "C:/a\\b");
}

TEST(PathRules, NumbersAreWholeTextsOnly) {
  // The whole text must be one number: a blank, a trailing letter or a second sign gives nullopt,
  // not the part that could be read. The value with twenty nines does not fit in 64 bits and is
  // refused too, neither clamped nor wrapped.
  const std::pair<const char*, std::optional<long long>> integers[] = {{"42", 42},
                                                                       {"+7", 7},
                                                                       {"-3", -3},
                                                                       {"", std::nullopt},
                                                                       {"12x", std::nullopt},
                                                                       {" 1", std::nullopt},
                                                                       {"1.5", std::nullopt},
                                                                       {"0x10", std::nullopt},
                                                                       {"99999999999999999999", std::nullopt},
                                                                       {"+-5", std::nullopt},
                                                                       {"++5", std::nullopt},
                                                                       {"--5", std::nullopt},
                                                                       {"-+5", std::nullopt}};
  for (const auto& [text, value] : integers)
    EXPECT_EQ(system_utils::parse_number<long long>(text), value) << text;
  EXPECT_EQ(system_utils::parse_number<double>("1e3"), 1000.0);
  EXPECT_EQ(system_utils::parse_number<double>("+2.5"), 2.5);
  EXPECT_EQ(system_utils::parse_number<double>("2.5 "), std::nullopt);
  EXPECT_EQ(system_utils::parse_number<double>("+-2.5"), std::nullopt);
}

TEST(Trim, RemovesWhiteSpaceAtBothEndsOnly) {
  // The last case begins with a letter of two UTF-8 bytes right after the white space; trimming
  // must not take either byte for a blank.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {" \t\n ", ""}, {"  AB ", "AB"}, {"a b", "a b"}, {"\v\fÉté à Paris\r\n", "Été à Paris"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(system_utils::trim(in), out) << in;
}

// Pairs in the order people expect; `same` when only a caller's tie-break may part them.
TEST(NaturalSortKey, NumbersByValueCaseAndAccentsAside) {
  struct Case {
    const char* first;
    const char* second;
    bool same;
  };
  const Case cases[] = {
      {"Lecture 2", "Lecture 10", false},
      {"S01E09", "S01E10", false},
      {"S1E10", "S02E01", false},   // the season's number counts first
      {"file007", "file8", false},  // leading zeros do not make a number bigger
      {"file8", "file010", false},
      {"x01", "x1", true},              // nor different
      {"episode1", "Episode2", false},  // case aside
      {"EPISODE 3", "episode 3", true},
      {"élan 2", "Elan 10", false},  // accents aside
      {"Épisode", "episode", true},
      {"ﬁle 9", "file 10", false},  // a ligature is its letters
      {"9a", "10", false},
      {"99999999999999999999999", "100000000000000000000000", false},  // beyond 64 bits
      {"part", "part 1", false},                                       // a shorter name first
      {"part 1", "part a", false},  // numbers before letters, as digits are
      {"a\xff"
       "2",
       "A\xff"
       "10",
       false},  // not UTF-8: bytes kept, numbers still by value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    const std::string a = system_utils::natural_sort_key(c.first);
    const std::string b = system_utils::natural_sort_key(c.second);
    // The keys are compared as plain strings, so the order of numbers has to be built into the
    // key's bytes: as raw text, Lecture 10 would come before Lecture 2. Names that differ only in
    // case, accents or leading zeros must give equal keys, not merely close ones, or a caller's
    // tie-break would never be asked.
    if (c.same) {
      EXPECT_EQ(a, b);
    } else {
      EXPECT_LT(a, b);
    }
  }
}

// The question is whether some direct subfolder holds anything at all. The folder's own files do
// not count, but an entry inside a subfolder does, even an empty hidden file. A missing folder
// gives false instead of an exception.
TEST(HasNonEmptyDirs, OneLevelDeep) {
  TempDir dir;
  EXPECT_FALSE(system_utils::has_non_empty_dirs(dir / "missing"));
  EXPECT_FALSE(system_utils::has_non_empty_dirs(dir.str()));  // empty
  test_support::write_file(dir / "file.mkv", "x");
  EXPECT_FALSE(system_utils::has_non_empty_dirs(dir.str()));  // files do not count
  fs::create_directories(dir / "sub/deeper");
  EXPECT_TRUE(system_utils::has_non_empty_dirs(dir.str()));  // sub holds a folder
  // The folder sub/deeper exists but is empty, so it has no subfolder to look into. That its
  // parent gave true does not carry over to it.
  EXPECT_FALSE(system_utils::has_non_empty_dirs(dir / "sub/deeper"));

  TempDir other;
  fs::create_directories(other / "empty");
  EXPECT_FALSE(system_utils::has_non_empty_dirs(other.str()));
  test_support::write_file(other / "empty/.hidden", "");
  EXPECT_TRUE(system_utils::has_non_empty_dirs(other.str()));

  TempDir linked;  // a link to a non-empty folder counts
  fs::create_directory_symlink(dir / "sub", linked / "link");
  EXPECT_TRUE(system_utils::has_non_empty_dirs(linked.str()));
}

// The list's colours read presence from folder listings: every kind of entry must get the
// answer a lookup of the path gives (links followed, only regular files count).
TEST(RegularFiles, AnswersAsALookupOfEachPathDoes) {
  TempDir dir;
  test_support::write_file(dir / "video.mkv", "x");
  test_support::write_file(dir / "name with | bar.mp4", "x");
  fs::create_directories(dir / "folder.mkv");
  // A named pipe with a video's extension shows that the entry's type decides, not its name.
  // Reading one with no writer would wait, so the answer has to come without opening it.
  ASSERT_EQ(mkfifo((dir / "pipe.mkv").c_str(), 0600), 0);
  fs::create_symlink(dir / "video.mkv", dir / "link.mkv");
  fs::create_symlink(dir / "gone.mkv", dir / "dangling.mkv");
  fs::create_symlink(dir / "folder.mkv", dir / "link-to-folder.mkv");
  fs::create_directories(dir / "sub");
  test_support::write_file(dir / "sub/deep.mkv", "x");
  const std::vector<std::pair<std::string, bool>> cases = {
      {dir / "video.mkv", true},
      {dir / "name with | bar.mp4", true},
      {dir / "missing.mkv", false},
      {dir / "folder.mkv", false},
      {dir / "pipe.mkv", false},  // opening it would block the player
      {dir / "link.mkv", true},
      {dir / "dangling.mkv", false},
      {dir / "link-to-folder.mkv", false},
      {dir / "sub/deep.mkv", true},
      {dir / "no-such-folder/video.mkv", false},
      {dir / "video.mkv/inside", false},  // a file where a folder is expected
      {"relative.mkv", false},
  };
  // One object serves both loops on purpose: the second loop asks it again after it has seen these
  // folders, so an answer that changed between the first and the later lookup would be caught.
  system_utils::RegularFiles files;
  for (const auto& [path, expected] : cases) {
    std::error_code ec;
    // The table is first checked against the standard library's own lookup. If this line fails,
    // the test's data is wrong; if only the next one fails, RegularFiles is. The error code keeps
    // a path like video.mkv/inside from throwing.
    EXPECT_EQ(fs::is_regular_file(path, ec), expected) << path << " (the case itself is wrong)";
    EXPECT_EQ(files.contains(path), expected) << path;
  }
  // Asked again, the listings kept give the same answers.
  for (const auto& [path, expected] : cases) EXPECT_EQ(files.contains(path), expected) << path;
}

// Gives each test a folder of its own and a file manager list it may change freely. The list is
// reached through a reference to shared state, so SetUp copies it and TearDown puts it back, which
// also happens when an ASSERT ends a test early. Logging is set to Warning so that the messages of
// a refused path can be captured from standard output.
class OpenDirectory : public testing::Test {
 protected:
  void SetUp() override {
    console_printer::detail::reset_for_tests(console_printer::DebugCodes::Warning);
    saved_ = system_utils::detail::file_managers();
  }
  void TearDown() override { system_utils::detail::file_managers() = saved_; }
  std::vector<std::string> saved_;
  TempDir dir_;
};

TEST_F(OpenDirectory, TriesManagersInOrderWithThePathAsOnlyArgument) {
  const std::string log = dir_ / "calls.log";
  // Each script logs its argument count and its first argument, so a path split at its blanks
  // would show as a number above 1. The exit status then steers the search: 3 means try the next
  // manager, 0 means done.
  test_support::write_script(dir_ / "refuses", "echo \"refuses $#:$1\" >> '" + log + "'; exit 3");
  test_support::write_script(dir_ / "opens", "echo \"opens $#:$1\" >> '" + log + "'; exit 0");
  test_support::write_script(dir_ / "never", "echo never >> '" + log + "'; exit 0");
  system_utils::detail::file_managers() = {dir_ / "missing-program", dir_ / "refuses", dir_ / "opens",
                                           dir_ / "never"};
  // Characters a shell would act on reach the program unchanged.
  const std::string folder = dir_ / "my films; $(touch pwned) | 'x'";
  fs::create_directory(folder);
  EXPECT_TRUE(system_utils::open_directory(folder));
  // The exact text proves several things at once: the missing program was passed over, the
  // refusing one was tried once, the next one ended the search and the last one was not started.
  // Reading the log right after the call works only because open_directory waits for a manager's
  // exit status.
  EXPECT_EQ(test_support::read_file(log), "refuses 1:" + folder + "\nopens 1:" + folder + "\n");
  // Had a shell seen the folder name, its touch command would have left this file in the working
  // directory.
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(OpenDirectory, RefusesFilesAndMissingPathsWithoutStartingAnything) {
  // The only manager in the list writes this log when it runs, so the log's absence at the end
  // shows that neither refusal started a program.
  const std::string log = dir_ / "calls.log";
  test_support::write_script(dir_ / "opens", "echo called >> '" + log + "'; exit 0");
  system_utils::detail::file_managers() = {dir_ / "opens"};
  test_support::write_file(dir_ / "video.mkv", "x");

  testing::internal::CaptureStdout();
  EXPECT_FALSE(system_utils::open_directory(dir_ / "video.mkv"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Path is not a directory"), std::string::npos) << out;

  // A second capture keeps the two messages apart, so each is tied to the call that caused it.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(system_utils::open_directory(dir_ / "gone"));
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Path does not exist"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(OpenDirectory, NoManagerMeansFalse) {
  system_utils::detail::file_managers().clear();
  EXPECT_FALSE(system_utils::open_directory(dir_.str()));
  // An empty list and a list whose every program fails must look the same to the caller: false,
  // with no exception.
  test_support::write_script(dir_ / "fails", "exit 1");
  system_utils::detail::file_managers() = {dir_ / "fails"};
  EXPECT_FALSE(system_utils::open_directory(dir_.str()));
}

TEST(Screensaver, RunsXsetOrWarns) {
  console_printer::detail::reset_for_tests(console_printer::DebugCodes::Warning);
  TempDir dir;
  const std::string saved = system_utils::detail::xset_program();
  const std::string log = dir / "xset.log";
  // A fake xset that logs its arguments and answers "q" as X does, with the settings in a
  // file of the test's.
  const std::string settings = dir / "settings";
  // The inner cat is left unquoted so that the shell splits "300 60" into two words, one for the
  // timeout and one for the cycle. The script ends with status 1 even when it has answered, so the
  // calls below succeed only if that status is ignored.
  test_support::write_script(dir / "xset", "echo \"$@\" >> '" + log +
                                               "'\n"
                                               "if [ \"$1\" = q ]; then printf 'Screen Saver:\\n  prefer "
                                               "blanking:  yes    allow exposures:  yes\\n"
                                               "  timeout:  %s    cycle:  %s\\n' $(cat '" +
                                               settings + "'); fi\nexit 1");
  system_utils::detail::xset_program() = dir / "xset";
  // The user's own settings come back exactly after playback: a screen saver they had
  // switched off stays off, a timeout of theirs is kept. Playing twice in a row reads them
  // once (the second read would see playback's own "off").
  for (const std::string user : {"0 0", "300 60"}) {
    test_support::write_file(settings, user);
    test_support::write_file(log, "");
    EXPECT_TRUE(system_utils::turn_off_screensaver(false));  // nothing of ours to undo yet
    EXPECT_TRUE(system_utils::turn_off_screensaver(true));   // exit status is not looked at
    EXPECT_TRUE(system_utils::turn_off_screensaver(true));
    EXPECT_TRUE(system_utils::turn_off_screensaver(false));
    // The log is the trace of the four calls. The first finds nothing to undo and runs nothing,
    // the second asks with q and switches off, the third only switches off again, and the last
    // restores, for example, "s 300 60". The next user begins with a q once more, so the
    // remembered settings must be dropped after they are restored.
    EXPECT_EQ(test_support::read_file(log), "q\ns off\ns off\ns " + user + "\n") << user;
  }
  // Settings that can not be read: X's default is the best guess.
  test_support::write_file(settings, "");
  test_support::write_file(log, "");
  // This script prints nothing for q, so there is no timeout to remember and the restore falls
  // back to "s on".
  test_support::write_script(dir / "xset", "echo \"$@\" >> '" + log + "'; exit 1");
  EXPECT_TRUE(system_utils::turn_off_screensaver(true));
  EXPECT_TRUE(system_utils::turn_off_screensaver(false));
  EXPECT_EQ(test_support::read_file(log), "q\ns off\ns on\n");

  // An empty program name and a program that can not be started both give false, each with a
  // warning of its own. Neither may be mistaken for xset's ignored exit status, which comes from a
  // program that did run.
  system_utils::detail::xset_program() = "";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(system_utils::turn_off_screensaver(true));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("It is not possible to change the state of the screensaver."), std::string::npos);

  system_utils::detail::xset_program() = dir / "no-such-xset";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(system_utils::turn_off_screensaver(true));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("It wasn't possible to turn off the screensaver"),
            std::string::npos);
  system_utils::detail::xset_program() = saved;
}

TEST(Screensaver, TheUsersSettingsComeBackOnTheRealDisplay) {
  const std::string xset = system_utils::detail::xset_program();
  if (xset.empty() || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs xset and a display";
  // Cuts the answer of q down to the one line that starts at "timeout:" and also holds the cycle,
  // so unrelated parts of the output can not upset the comparison. If that label is missing, the
  // whole output is returned and shown by the failing check.
  const auto query = [&] {
    std::string out;
    if (FILE* pipe = popen((xset + " q").c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      pclose(pipe);
    }
    const auto at = out.find("timeout:");
    return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
  };
  for (const char* user : {"0 0", "420 30"}) {
    ASSERT_EQ(std::system((xset + " s " + user).c_str()), 0);
    const std::string before = query();
    EXPECT_TRUE(system_utils::turn_off_screensaver(true));
    // For "0 0" the timeout is zero before playback as well, so looking for zero would prove
    // nothing; only the 420 30 case can show that it was switched off.
    if (std::string(user) != "0 0") {
      EXPECT_EQ(query().find("timeout:  0 "), 0u) << query();  // off while playing
    }
    EXPECT_TRUE(system_utils::turn_off_screensaver(false));
    EXPECT_EQ(query(), before) << user;
  }
  ASSERT_EQ(std::system((xset + " s default").c_str()), 0);
}

namespace {

// An image whose rows are red above `red_rows`, blue in between and green from `green_from`.
void make_image(const std::string& path, int w, int h, int red_rows = 0, int green_from = -1,
                const char* type = "png") {
  // Without an alpha channel each pixel takes three bytes, but a row may be padded at its end. A
  // row of 250 pixels has 750 bytes of colour and can occupy 752, so rows must be found by the
  // stride and not by the width times three.
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  const int stride = gdk_pixbuf_get_rowstride(p);
  guchar* pixels = gdk_pixbuf_get_pixels(p);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      guchar* px = pixels + y * stride + x * 3;
      // Red wins where the bands overlap, and a negative green_from switches green off. With the
      // defaults neither band exists and the whole image is blue.
      const bool red = y < red_rows, green = green_from >= 0 && y >= green_from;
      px[0] = red ? 255 : 0;
      px[1] = green ? 255 : 0;
      px[2] = (!red && !green) ? 255 : 0;
    }
  }
  // The first nullptr declines error details, the second ends the list of save options. A failing
  // ASSERT returns from this helper only, so the calling test goes on without its image.
  ASSERT_TRUE(gdk_pixbuf_save(p, path.c_str(), type, nullptr, nullptr));
  g_object_unref(p);
}

// Reads the size from the image file itself, without decoding the pixels. An unreadable file is
// recorded as a failure, but the caller still gets a pair to compare.
std::pair<int, int> size_of(const std::string& path) {
  int w = 0, h = 0;
  EXPECT_NE(gdk_pixbuf_get_file_info(path.c_str(), &w, &h), nullptr) << path;
  return {w, h};
}

}  // namespace

TEST(FormatImg, FitsCoversToTheBigSize) {
  TempDir dir;
  struct Case {
    int w, h, out_w, out_h;
  };
  // Small images are enlarged: 100 x 100 also ends as 250 x 333. The last case is narrower than
  // the frame once its height fits: 250 * 333 / 400 is 208.1, so it comes out 208 wide and is not
  // filled up to 250.
  const Case cases[] = {{1000, 1000, 250, 333}, {500, 1000, 250, 333}, {200, 300, 250, 333},
                        {100, 100, 250, 333},   {250, 333, 250, 333},  {250, 400, 208, 333}};
  for (const auto& c : cases) {
    const std::string src = dir / ("src-" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".jpg");
    make_image(src, c.w, c.h, 0, -1, "jpeg");
    const std::string out = dir / "cover.png";
    const auto size = system_utils::format_img(src, out, 250, 333, std::nullopt, "png");
    EXPECT_EQ(size, std::make_pair(c.out_w, c.out_h)) << c.w << "x" << c.h;
    // The returned size is compared with the table and then with the written file, since a caller
    // could be told one size while the file has another.
    EXPECT_EQ(size_of(out), size);
    char header[8] = {};
    std::ifstream(out, std::ios::binary).read(header, 8);
    // A PNG file has the letters PNG in its second to fourth bytes. The source is a JPEG, so a
    // plain copy of it would fail here.
    EXPECT_EQ(std::string(header + 1, 3), "PNG");
  }
}

TEST(FormatImg, CropIsCentred) {
  TempDir dir;
  // 500x1000 becomes 250x500; 167 rows go, 83 from the top. Red covers the first 80 scaled
  // rows and green the last 80: a centred crop shows neither.
  const std::string src = dir / "bands.png";
  // At half size the red band ends at row 79 and the green one starts at row 420. The centred cut
  // keeps rows 83 to 415, which leaves only a few blue rows to spare on each side, so a crop taken
  // from the top or the bottom would show one of the bands.
  make_image(src, 500, 1000, 160, 840);
  const std::string out = dir / "cover.png";
  ASSERT_EQ(system_utils::format_img(src, out, 250, 333), std::make_pair(250, 333));
  GdkPixbuf* p = gdk_pixbuf_new_from_file(out.c_str(), nullptr);
  ASSERT_NE(p, nullptr);
  const guchar* pixels = gdk_pixbuf_get_pixels(p);
  const int stride = gdk_pixbuf_get_rowstride(p);
  // The channel count is asked for because the saved cover may carry alpha; assuming three bytes
  // would then read the wrong pixel.
  const int channels = gdk_pixbuf_get_n_channels(p);
  // The first, middle and last rows are sampled in the middle column, as a misplaced crop shows at
  // the edges first. The loose limits leave room for colours blended by scaling.
  for (int y : {0, 166, 332}) {
    const guchar* px = pixels + y * stride + 125 * channels;
    EXPECT_LT(px[0], 40) << "row " << y;
    EXPECT_LT(px[1], 40) << "row " << y;
    EXPECT_GT(px[2], 200) << "row " << y;
  }
  g_object_unref(p);
}

TEST(FormatImg, WidthLimitModeAndFormatFromExtension) {
  TempDir dir;
  const std::string src = dir / "wide.png";
  make_image(src, 800, 400);
  // The height follows the width: 400 * 200 / 800 is 100. No format is passed in these calls, so
  // the target's extension has to choose it.
  EXPECT_EQ(system_utils::format_img(src, dir / "a.png", std::nullopt, std::nullopt, 200),
            std::make_pair(200, 100));
  EXPECT_EQ(system_utils::format_img(src, dir / "b.jpg", std::nullopt, std::nullopt, 1000),
            std::make_pair(800, 400));  // narrower than the limit: only re-encoded
  char header[3] = {};
  std::ifstream(dir / "b.jpg", std::ios::binary).read(header, 3);
  // Where char is signed this byte reads as -1 and would never equal 0xFF, hence the cast before
  // comparing.
  EXPECT_EQ(static_cast<unsigned char>(header[0]), 0xFF);  // JPEG
  EXPECT_EQ(static_cast<unsigned char>(header[1]), 0xD8);
}

TEST(FormatImg, BadSourceOrTargetFailsAndWritesNothing) {
  TempDir dir;
  test_support::write_file(dir / "notes.png", "not an image at all");
  test_support::write_file(dir / "cover.png", "old cover");
  // The source is opened under an image's name but holds text, so it can fail only once its
  // content is looked at. The existing cover must survive that, which rules out emptying the
  // target before the source is known to be good.
  EXPECT_THROW(system_utils::format_img(dir / "notes.png", dir / "cover.png", 250, 333, std::nullopt, "png"),
               std::runtime_error);
  EXPECT_EQ(test_support::read_file(dir / "cover.png"), "old cover");
  EXPECT_THROW(system_utils::format_img(dir / "missing.png", dir / "cover.png", 250, 333),
               std::runtime_error);

  make_image(dir / "good.png", 300, 300);
  EXPECT_THROW(system_utils::format_img(dir / "good.png", dir / "no/such/folder/cover.png", 250, 333),
               std::runtime_error);
  // A missing target folder is an error for the caller and is not created along the way.
  EXPECT_FALSE(fs::exists(dir / "no"));
  // The three entries are notes.png, cover.png and good.png; a temporary file left by one of the
  // failed calls would be a fourth.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(WriteFileAtomic, CreatingNeverReplacesAndTemporaryNamesAreShort) {
  test_support::TempDir dir;
  const std::string path = dir / "Keep.cfg";
  test_support::write_file(path, "old");
  // With false as the last argument an existing file is an error and keeps its content, while the
  // same call on a free name below writes as usual.
  EXPECT_THROW(system_utils::write_file_atomic(path, "new", false), std::runtime_error);
  EXPECT_EQ(test_support::read_file(path), "old");
  system_utils::write_file_atomic(dir / "Fresh.cfg", "new", false);
  EXPECT_EQ(test_support::read_file(dir / "Fresh.cfg"), "new");
  // A file whose name uses all 255 bytes can be written (the temporary one is not named
  // after it), and nothing else is left in the folder.
  const std::string longest = dir / (std::string(251, 'x') + ".cfg");
  // The name has 251 + 4 = 255 bytes, the usual limit for one name on Linux, so a temporary name
  // made by adding even one character to it could not be created.
  system_utils::write_file_atomic(longest, "long");
  EXPECT_EQ(test_support::read_file(longest), "long");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(WriteFileAtomic, StaleTemporaryFilesOfThisProgramOnlyAreRemoved) {
  test_support::TempDir own, config;
  // The names to be removed end in exactly six letters or digits after a known beginning. That is
  // why .News.cfg.tmp and the save name with seven characters stay, as does everything that ends
  // in a playlist's or cover's own extension.
  const std::vector<std::string> stale_own = {".velmora-save-Ab12Cd", ".News.cfg.Zx9Yw8", ".News.CFG.Zx9Yw8",
                                              ".News.png.Qq1Ww2"};
  // Playlists whose names look like temporary files are playlists all the same.
  const std::vector<std::string> kept_own = {"News.cfg",
                                             ".News.cfg",
                                             ".News.cfg.tmp",
                                             "News.png",
                                             ".hidden",
                                             ".velmora-save-mine.cfg",
                                             ".velmora-save-mine.png",
                                             ".velmora-save-Ab12Cd.cfg",
                                             ".velmora-save-Ab12Cd.png",
                                             ".velmora-save-Ab12Cd7"};
  const std::vector<std::string> stale_config = {".velmora-player.ini.Ab12Cd", ".velmora-save-Ab12Cd"};
  // Another program's files in the shared configuration folder stay, whatever their names.
  const std::vector<std::string> kept_config = {"velmora-player.ini", ".other.cfg.Ab12Cd",
                                                ".other.png.Ab12Cd"};
  for (const auto& name : stale_own) test_support::write_file(own / name, "x");
  for (const auto& name : kept_own) test_support::write_file(own / name, "x");
  for (const auto& name : stale_config) test_support::write_file(config / name, "x");
  for (const auto& name : kept_config) test_support::write_file(config / name, "x");
  // With true, leftovers named after a playlist or a cover are removed as well; with false, only
  // those of the settings file and the general save name. So .other.cfg.Ab12Cd stays in the shared
  // folder, though a file of that shape would go from the playlist folder. The counts must match
  // exactly, and the loops below show that the right files went.
  EXPECT_EQ(system_utils::remove_stale_temporary_files(own.str(), true), 4);
  EXPECT_EQ(system_utils::remove_stale_temporary_files(config.str(), false), 2);
  for (const auto& name : stale_own) EXPECT_FALSE(fs::exists(own / name)) << name;
  for (const auto& name : kept_own) EXPECT_TRUE(fs::exists(own / name)) << name;
  for (const auto& name : stale_config) EXPECT_FALSE(fs::exists(config / name)) << name;
  for (const auto& name : kept_config) EXPECT_TRUE(fs::exists(config / name)) << name;
}

TEST(PathRules, InsideAFolderMeansDirectlyInItLinksResolved) {
  test_support::TempDir dir;
  fs::create_directories(dir / "data/sub");
  fs::create_symlink(dir / "data", dir / "link");
  const std::string data = dir / "data";
  // None of the files named here has to exist, only the folder they would lie in: A.cfg is
  // accepted before it is made, missing/A.cfg is not. A detour such as sub/../A.cfg is judged by
  // where it ends, and the folder itself, also written with a dot, is not inside itself.
  const std::pair<std::string, bool> cases[] = {
      {data + "/A.cfg", true},          {data + "/..\\evil.cfg", true}, {data + "/../evil.cfg", false},
      {data + "/sub/A.cfg", false},     {data + "/sub/../A.cfg", true}, {data + "/..", false},
      {dir / "link/A.cfg", true},       {data + "/.", false},           {data, false},
      {data + "/missing/A.cfg", false},
  };
  for (const auto& [path, inside] : cases)
    EXPECT_EQ(system_utils::is_inside_folder(path, data), inside) << path;
}

TEST(WriteFileAtomic, ReplacesWholeOrNotAtAll) {
  TempDir dir;
  const std::string path = dir / "list.cfg";
  system_utils::write_file_atomic(path, "first");
  system_utils::write_file_atomic(path, "second, longer");
  EXPECT_EQ(test_support::read_file(path), "second, longer");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no leftovers
  // A new file must come out readable for others; a temporary file created for its owner alone and
  // renamed as it is would fail this.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_read, fs::perms::others_read);

  // The target is a folder: the rename fails, nothing is left behind.
  fs::create_directory(dir / "taken");
  test_support::write_file(dir / "taken/keep", "x");
  EXPECT_THROW(system_utils::write_file_atomic(dir / "taken", "data"), std::runtime_error);
  // Only list.cfg and the folder taken may be left, so the data written before the rename failed
  // has been cleaned up.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(WriteFileAtomic, AFileMadeWhileWrittenLandsWholeOrNotAtAll) {
  TempDir dir;
  const std::string path = dir / "list.cfg";
  // The data is handed over piece by piece through the writer that the callback receives. An empty
  // piece is allowed: it adds nothing and does not end the file.
  system_utils::write_file_atomic(path, [](const system_utils::PieceWriter& write) {
    for (const char* piece : {"one, ", "", "two, ", "three"}) write(piece);
  });
  EXPECT_EQ(test_support::read_file(path), "one, two, three");

  // Making the data fails half-way (out of memory, say): the old file stays as it was.
  struct Broken {};
  EXPECT_THROW(system_utils::write_file_atomic(path,
                                               [](const system_utils::PieceWriter& write) {
                                                 // The error comes after a piece has already been
                                                 // written, the moment at which writing straight into
                                                 // list.cfg would have destroyed it. Broken is no
                                                 // std::exception, so the clean-up can not depend on
                                                 // catching that type, and the caller must get the
                                                 // very same exception back.
                                                 write("half of it");
                                                 throw Broken{};
                                               }),
               Broken);
  EXPECT_EQ(test_support::read_file(path), "one, two, three");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no leftovers
}

// A write that fails (a full disk; here the process's file size limit) ends the making
// of the data at the piece that failed, and the old file stays as it was.
TEST(WriteFileAtomic, AFailedWriteStopsTheDataBeingMadeAndKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir / "list.cfg";
  system_utils::write_file_atomic(path, "the old list");
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered. The hard one stays, since an ordinary process could not raise
  // that again afterwards.
  small.rlim_cur = 100;
  // By default this signal ends the process, and the whole test program with it.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int asked = 0;
  std::string error;
  try {
    system_utils::write_file_atomic(path, [&](const system_utils::PieceWriter& write) {
      for (int i = 0; i < 5; ++i) {
        ++asked;
        // Pieces of 64 bytes reach 64 and then 128, so the second one crosses the limit of 100.
        // The failure has to surface from this very call; a writer that only collected the pieces
        // would let all five be made first.
        write(std::string(64, 'x'));
      }
    });
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  // The limit holds for every file the process writes, test reports included, so it is lifted
  // before the checks. Catching the error above is what makes sure that this line is reached.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_NE(error.find("Can not write"), std::string::npos) << error;
  EXPECT_EQ(asked, 2);  // the second piece crossed the limit; no third was made
  EXPECT_EQ(test_support::read_file(path), "the old list");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no leftovers
}

TEST(WriteFileAtomic, KeepsLinksAndPermissions) {
  TempDir dir;
  const std::string real = dir / "real.ini";
  test_support::write_file(real, "old");
  // Owner-only access differs from what a new file gets, so the last check fails if the
  // replacement does not take over the old file's permissions.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(real, dir / "link.ini");
  // Renaming over the path as given would turn the link into a plain file and leave real.ini old.
  // The save must therefore work on the link's target, which is allowed here because it lies in
  // the same folder.
  system_utils::write_file_atomic(dir / "link.ini", "new");
  EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
  EXPECT_EQ(test_support::read_file(real), "new");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A link in one of our folders never makes a save land outside it: the file it points at
// stays as it was, whatever the way out (another folder, a link to a link, a dangling one).
TEST(WriteFileAtomic, NeverWritesThroughALinkLeadingOutOfItsFolder) {
  TempDir data, elsewhere;
  const std::string outside = elsewhere / "passwd";
  test_support::write_file(outside, "root:x:0:0");
  test_support::write_file(data / "inside.cfg", "inside");
  fs::create_symlink(outside, data / "Passwd.cfg");
  // The first step of this chain stays inside the folder and only the second leaves it, so
  // checking just the next target would not be enough.
  fs::create_symlink(data / "Passwd.cfg", data / "Chain.cfg");
  // The target does not exist, so there is no file to compare with; the save must still be
  // refused, or it would create one in the other folder.
  fs::create_symlink(elsewhere / "missing", data / "Dangling.cfg");
  // Both temporary folders lie side by side, so going up one level and down into the other's name
  // reaches the same passwd file through a relative link.
  fs::create_symlink("../" + fs::path(elsewhere.str()).filename().string() + "/passwd",
                     data / "Relative.cfg");
  for (const char* name : {"Passwd.cfg", "Chain.cfg", "Dangling.cfg", "Relative.cfg"}) {
    std::string error;
    try {
      system_utils::write_file_atomic(data / name, "playlist text");
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_NE(error.find("outside its folder"), std::string::npos) << name << ": " << error;
    // The link has to survive too: replacing it by a regular file would keep the data inside the
    // folder, but it is not the refusal expected here.
    EXPECT_TRUE(fs::is_symlink(data / name)) << name;
  }
  EXPECT_EQ(test_support::read_file(outside), "root:x:0:0");
  EXPECT_FALSE(fs::exists(elsewhere / "missing"));
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 1);
  // The five entries are inside.cfg and the four links.
  EXPECT_EQ(std::distance(fs::directory_iterator(data.path()), fs::directory_iterator()), 5);  // no leftovers
  // A cover written through such a link is refused the same way.
  fs::create_symlink(outside, data / "Cov.png");
  // The picture is a good one, so the exception below can only come from the target, not from
  // decoding.
  make_image(data / "big.png", 300, 300);
  EXPECT_THROW(system_utils::format_img(data / "big.png", data / "Cov.png", 250, 333), std::runtime_error);
  EXPECT_EQ(test_support::read_file(outside), "root:x:0:0");
}

namespace {

// Appends the four bytes with the highest first, as PNG stores its numbers: 30000 is 0x7530 and
// becomes 00 00 75 30.
void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// Computes the checksum that each PNG chunk ends with, one bit at a time and without a table. The
// start value and the final inversion belong to the standard; leaving out either gives chunks that
// a reader may reject.
std::uint32_t crc32_of(std::string_view data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const unsigned char b : data) {
    c ^= b;
    // Subtracting the lowest bit from zero gives all ones when it is set and zero otherwise, so
    // the polynomial is applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// A valid black PNG of `side` x `side` pixels, 1 bit grey: it compresses to little on
// disk, yet decoding it whole takes side * side * 4 bytes.
void write_huge_png(const std::string& path, int side) {
  GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
  // For a side of 30000 this is 1 + 3750 = 3751 bytes. Zero serves both purposes: as the first
  // byte it means that the row is unfiltered, and as a grey value it is black.
  const std::string row(1 + (side + 7) / 8, '\0');  // filter byte, then the bits
  std::string rows;
  // A block of 256 rows is about 960 kB and is used over and over, where the whole raw image of
  // 30000 rows would need over 112 MB in memory.
  for (int i = 0; i < 256; ++i) rows += row;
  std::string idat;
  std::vector<char> buffer(1 << 20);
  for (int done = 0; done < side;) {
    // The last block may be shorter: 30000 rows are 117 full blocks and one of 48.
    const int count = std::min(256, side - done);
    done += count;
    std::string_view input(rows.data(), row.size() * static_cast<std::size_t>(count));
    // The end is announced with the last block only, and done already includes the current one at
    // this point. Announcing it earlier would close the stream before all rows are in it.
    const auto flags = done == side ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS;
    for (;;) {
      gsize read = 0, written = 0;
      const GConverterResult result =
          g_converter_convert(G_CONVERTER(compressor), input.data(), input.size(), buffer.data(),
                              buffer.size(), flags, &read, &written, nullptr);
      ASSERT_NE(result, G_CONVERTER_ERROR);
      idat.append(buffer.data(), written);
      input.remove_prefix(read);
      // One call may take only part of the input or fill the buffer, hence the loop. An ordinary
      // block is done when its input is used up, but after the last one the compressor can still
      // hold output, so there only FINISHED counts.
      if (result == G_CONVERTER_FINISHED || (input.empty() && flags == G_CONVERTER_NO_FLAGS)) break;
    }
  }
  g_object_unref(compressor);
  std::string png = "\x89PNG\r\n\x1a\n";
  // The length covers the data alone, while the checksum covers the four letters of the type as
  // well. For IEND the length is therefore 0, yet its checksum is not.
  const auto chunk = [&png](const char* type, const std::string& data) {
    put_be32(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    png += body;
    put_be32(png, crc32_of(body));
  };
  std::string header;
  put_be32(header, static_cast<std::uint32_t>(side));
  put_be32(header, static_cast<std::uint32_t>(side));
  // The length is given because the text holds zero bytes; without it the string would stop after
  // the first byte and the header would be shorter than the 13 bytes PNG demands.
  header += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, no filter, no interlace
  chunk("IHDR", header);
  chunk("IDAT", idat);
  chunk("IEND", "");
  test_support::write_file(path, png);
}

}  // namespace

// A cover with more pixels than any cover needs is refused from its header, never decoded:
// a 30000 x 30000 PNG would take 3.6 GB and most of a minute on the loading thread.
TEST(FormatImg, AHugeImageIsRefusedWithoutBeingDecoded) {
  TempDir dir;
  write_huge_png(dir / "huge.png", 30000);
  // The small size matters: a limit on the file's length alone would let this image through.
  EXPECT_LT(fs::file_size(dir / "huge.png"), 1u << 20);
  int width = 0, height = 0;
  // The library can read this header, so the refusal below is about the number of pixels and not
  // about a damaged file.
  ASSERT_NE(gdk_pixbuf_get_file_info((dir / "huge.png").c_str(), &width, &height), nullptr);
  EXPECT_EQ(width, 30000);
  std::string error;
  try {
    system_utils::format_img(dir / "huge.png", dir / "cover.png", 250, 333);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("too large to be a cover (30000 x 30000 pixels)"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir / "cover.png"));
  GError* gerror = nullptr;
  // The loader used for showing pictures applies the same limit, but reports it through a null
  // result and a GError, which the caller has to free.
  EXPECT_EQ(system_utils::load_image_at_scale(dir / "huge.png", 250, 333, true, &gerror), nullptr);
  ASSERT_NE(gerror, nullptr);
  EXPECT_NE(std::string(gerror->message).find("too large"), std::string::npos) << gerror->message;
  g_error_free(gerror);
  // A large one within reason still becomes a cover, decoded no larger than it needs.
  write_huge_png(dir / "large.png", 4000);
  EXPECT_EQ(system_utils::format_img(dir / "large.png", dir / "cover.png", 250, 333),
            std::make_pair(250, 333));
  // Unlike format_img, which makes a 250 x 333 cover of this square, this call keeps the
  // proportions: the width is the tighter bound, so 4000 x 4000 becomes 250 x 250 and the height
  // of 333 is not used up.
  GdkPixbuf* scaled = system_utils::load_image_at_scale(dir / "large.png", 250, 333, true, nullptr);
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(scaled), 250);
  EXPECT_EQ(gdk_pixbuf_get_height(scaled), 250);
  g_object_unref(scaled);
}
