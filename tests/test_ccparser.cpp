/*
 * Checks the settings store against real ini files in temporary folders, comparing the values it
 * returns, the text it leaves on disk and the messages it prints. The fixture supplies a fresh
 * path and a silenced store; a test then either lets the store create the file or writes the text
 * itself to play an outside edit. GoogleTest allows one stdout capture at a time, so the fixture's
 * open() must not be called while a test is capturing. Expected file texts are compared whole, so
 * key order, spacing and the closing blank line all count.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "CCParser.h"
#include "console_printer.h"
#include "test_support.h"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

constexpr const char* SECTION = GlobalConfigTags::main_section;
constexpr const char* DAMAGED = "CCParser Warning: reading damaged file or file without section";

class Config : public testing::Test {
 protected:
  void SetUp() override {
    // Fixes the log threshold at Warning, so the messages a test expects do not depend on a level
    // set elsewhere.
    console_printer::detail::reset_for_tests(console_printer::DebugCodes::Warning);
    // The .config folder is not made here. A test that writes the file itself before any store
    // write has to create the folder first.
    path_ = dir_ / ".config/velmora-player.ini";
  }
  // Builds a store the way the main window does, output silenced.
  std::unique_ptr<CCParser> open() {
    testing::internal::CaptureStdout();
    auto parser = std::make_unique<CCParser>(path_, SECTION);
    testing::internal::GetCapturedStdout();
    return parser;
  }
  TempDir dir_;
  std::string path_;
};

}  // namespace

TEST_F(Config, FirstStartGivesDefaultsAndTheFirstWriteCreatesTheFile) {
  testing::internal::CaptureStdout();
  CCParser parser(path_, SECTION);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CCParser Warning: the path to the configuration file does not exists\n" + path_ + "\n");
  // With no file, each getter falls back: the passed default comes back, here true and then false,
  // and plain get_str gives an empty string. None of these reads may create the file, which the
  // exists check below confirms.
  EXPECT_TRUE(parser.get_bool_defval(GlobalConfigTags::dark_theme, true));
  EXPECT_FALSE(parser.get_bool_defval(GlobalConfigTags::playlist_hidden, false));
  EXPECT_EQ(parser.get_str(GlobalConfigTags::IconSize::label), "");
  EXPECT_FALSE(fs::exists(path_));

  parser.write(GlobalConfigTags::dark_theme, false);
  parser.write(GlobalConfigTags::IconSize::label, GlobalConfigTags::IconSize::value_big);
  parser.write(GlobalConfigTags::dark_theme, true);  // keeps its place
  // dark-theme was written first, so it stays above icon-size even though its value changed from
  // False to True afterwards. Booleans are stored as capitalised words, and a blank line closes
  // the section.
  EXPECT_EQ(read_file(path_), "[velmora-player]\ndark-theme = True\nicon-size = big\n\n");
}

TEST_F(Config, ValuesReadBackVerbatimAndByType) {
  auto parser = open();
  // The value holds characters with a meaning elsewhere in an ini file: a second equals sign,
  // quotes, a semicolon and a hash. It must come back without being split, unquoted or cut off as
  // a comment.
  parser->write(GlobalConfigTags::playlist_current, "100% = \"done\"; #1");
  parser->write("count", -42);
  parser->write("ratio", 2.5);
  EXPECT_EQ(parser->get_str(GlobalConfigTags::playlist_current), "100% = \"done\"; #1");
  EXPECT_EQ(parser->get_int("count"), -42);
  EXPECT_DOUBLE_EQ(parser->get_float("ratio"), 2.5);
  // A fresh store on the same file sees the same values.
  auto again = open();
  EXPECT_EQ(again->get_str(GlobalConfigTags::playlist_current), "100% = \"done\"; #1");
}

TEST_F(Config, BooleanWordsInAnyCase) {
  // The read below passes true as its default, so the rows expecting false show which words really
  // mean no. "0" and an empty value are not among them and end as true.
  const std::pair<const char*, bool> cases[] = {
      {"True", true}, {"true", true}, {"YES", true}, {"yEs", true}, {"False", false}, {"no", false},
      {"NO", false},  {"1", true},    {"on", true},  {"0", true},   {"", true}};
  fs::create_directories(dir_ / ".config");
  auto parser = open();
  for (const auto& [text, expected] : cases) {
    // The store was opened before this file existed and is not reopened between rows, so each row
    // also relies on the getter reading the disk again.
    write_file(path_, std::string("[velmora-player]\ndark-theme = ") + text + "\n");
    EXPECT_EQ(parser->get_bool_defval(GlobalConfigTags::dark_theme, true), expected) << text;
  }
}

TEST_F(Config, ReaderAcceptsCommentsColonsBlanksAndKeyCase) {
  fs::create_directories(dir_ / ".config");
  // One text gathers the loose forms: comment lines, an indented section header, a colon as
  // separator, a mixed-case key, blanks around a value and a CRLF ending. In the last line the
  // first separator ends the key, so the value is "a:b=c", with its own colon and equals sign
  // intact.
  write_file(path_,
             "# settings\n; more\n\n[other]\nx = 1\n\n  [velmora-player]  \n"
             "  Dark-Theme :   no  \nicon-size=small\r\nplaylist-current = a:b=c\n");
  auto parser = open();
  EXPECT_FALSE(parser->get_bool_defval(GlobalConfigTags::dark_theme, true));
  EXPECT_EQ(parser->get_str(GlobalConfigTags::IconSize::label), "small");
  EXPECT_EQ(parser->get_str(GlobalConfigTags::playlist_current), "a:b=c");
  EXPECT_FALSE(parser->check_value("x"));  // another section
  // A rewrite keeps the other section and lower-cases keys.
  parser->write(GlobalConfigTags::dark_theme, true);
  // The rewrite normalises what it keeps: both comments are gone, the colon has become " = " and
  // the CRLF a plain newline. dark-theme stays first in its section with its new value.
  EXPECT_EQ(read_file(path_),
            "[other]\nx = 1\n\n[velmora-player]\ndark-theme = True\nicon-size = small\n"
            "playlist-current = a:b=c\n\n");
}

TEST_F(Config, EveryReadSeesTheFileOnDisk) {
  auto parser = open();
  parser->write(GlobalConfigTags::playlist_current, "Films");
  // Replaces the file behind the store's back. A store answering from what it last wrote would
  // still say "Films".
  write_file(path_, "[velmora-player]\nplaylist-current = Series\n");
  EXPECT_EQ(parser->get_str(GlobalConfigTags::playlist_current), "Series");
}

// Reading and writing treat damage differently. A read gives the default for every setting asked
// here, even one with an intact line, while a write keeps the entries that could be recovered and
// adds the new one.
TEST_F(Config, DamagedFilesGiveDefaultsAndAreRepairedOnWrite) {
  struct Case {
    const char* name;
    const char* text;
    const char* repaired;  // after writing dark-theme = False
  };
  // The repaired texts show how far recovery goes. A junk line is skipped and both keys around it
  // survive. A repeated key or section ends the recovery: "icon-size = big" stays, while the
  // second value and the playlist-current line after it are lost. A key before any section leaves
  // nothing to keep.
  const Case cases[] = {
      {"key before any section", "icon-size = big\n[velmora-player]\nplaylist-current = A\n",
       "[velmora-player]\ndark-theme = False\n\n"},
      {"junk line", "[velmora-player]\nplaylist-current = A\nthis is junk\nicon-size = big\n",
       "[velmora-player]\nplaylist-current = A\nicon-size = big\ndark-theme = False\n\n"},
      {"duplicated key", "[velmora-player]\nicon-size = big\nicon-size = small\nplaylist-current = A\n",
       "[velmora-player]\nicon-size = big\ndark-theme = False\n\n"},
      {"duplicated section", "[velmora-player]\nicon-size = big\n[velmora-player]\nplaylist-current = A\n",
       "[velmora-player]\nicon-size = big\ndark-theme = False\n\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir / "velmora-player.ini";
    write_file(path, c.text);
    // Capturing starts before the constructor and ends after the write, so the warning counts
    // whichever of these calls prints it.
    testing::internal::CaptureStdout();
    CCParser parser(path, SECTION);
    EXPECT_EQ(parser.get_str_defval(GlobalConfigTags::IconSize::label, "default"), "default") << c.name;
    EXPECT_TRUE(parser.get_bool_defval(GlobalConfigTags::dark_theme, true)) << c.name;
    parser.write(GlobalConfigTags::dark_theme, false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(DAMAGED), std::string::npos) << c.name << out;
    EXPECT_EQ(read_file(path), c.repaired) << c.name;
    // The default is true, so false can only come from the repaired file, which shows that it
    // reads as undamaged again.
    EXPECT_FALSE(parser.get_bool_defval(GlobalConfigTags::dark_theme, true)) << c.name;
  }
}

TEST_F(Config, NonUtf8BytesArePreserved) {
  fs::create_directories(dir_ / ".config");
  // The byte e9 followed by a plain letter is not valid UTF-8, so a store that decoded or replaced
  // text would change the name. The letters after each escape must not be hex digits, or the
  // compiler would take them into the escape.
  const std::string latin1_name = "S\xe9ries d'\xe9t\xe9";
  write_file(path_, "[velmora-player]\nplaylist-current = " + latin1_name + "\n");
  auto parser = open();
  EXPECT_EQ(parser->get_str(GlobalConfigTags::playlist_current), latin1_name);
  parser->write(GlobalConfigTags::dark_theme, true);
  EXPECT_EQ(read_file(path_),
            "[velmora-player]\nplaylist-current = " + latin1_name + "\ndark-theme = True\n\n");
}

TEST_F(Config, NumbersOfTheWrongFormGiveTheDefault) {
  fs::create_directories(dir_ / ".config");
  // A number must fill the whole value: "12x" gives the default 5 instead of 12, and an empty
  // value gives 9. A leading plus and an exponent are accepted, so "+7" is 7 and "1e3" is 1000,
  // but hexadecimal "0x10" falls back to -1.
  write_file(path_, "[velmora-player]\na = 12x\nb = +7\nc = 1e3\nd = 0x10\ne = \n");
  auto parser = open();
  testing::internal::CaptureStdout();
  EXPECT_EQ(parser->get_int_defval("a", 5), 5);
  EXPECT_EQ(parser->get_int("b"), 7);
  EXPECT_DOUBLE_EQ(parser->get_float("c"), 1000.0);
  EXPECT_DOUBLE_EQ(parser->get_float_defval("d", -1.0), -1.0);
  EXPECT_EQ(parser->get_int_defval("e", 9), 9);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\"12x\""), std::string::npos) << out;
}

TEST_F(Config, UnwritableLocationsAreLoggedNeverFatal) {
  // The folder cannot be created: its parent is a file.
  write_file(dir_ / "blocker", "x");
  testing::internal::CaptureStdout();
  CCParser blocked(dir_ / "blocker/velmora-player.ini", SECTION);
  blocked.write(GlobalConfigTags::dark_theme, false);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Can not create the configuration folder"), std::string::npos) << out;

  // No path at all: the error lines, nothing written.
  CCParser none;
  // A store built without a path accepts the call, prints its error and carries on; the read at
  // the end still gives its default.
  testing::internal::CaptureStdout();
  none.write(GlobalConfigTags::dark_theme, true);
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "CCParser Error: Trying to write the configuration without an ini path.\nConfiguration Path: \n\n");
  EXPECT_TRUE(none.get_bool_defval(GlobalConfigTags::dark_theme, true));
}

TEST_F(Config, AValueThatCouldNotBeReadBackIsRefusedAndTheFileKept) {
  auto parser = open();
  parser->write(GlobalConfigTags::dark_theme, true);
  parser->write(GlobalConfigTags::playlist_current, "News");
  // Snapshot taken after two good writes. Each refused value must leave exactly this text,
  // including the earlier "News".
  const std::string before = read_file(path_);
  // A line break would add a line (here a junk one that turns every setting to its
  // default); blanks at the ends are trimmed by the reader.
  for (const std::string value :
       {"News\nWeekly", "News\r\ndark-theme = False", "Trail ", " Lead", "a\nb = c"}) {
    testing::internal::CaptureStdout();
    parser->write(GlobalConfigTags::playlist_current, value);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("is not stored"), std::string::npos) << value << out;
    EXPECT_EQ(read_file(path_), before) << value;
  }
  // A new store shows that the refused values left no trace on disk, neither in the playlist name
  // nor in dark-theme, which one of them tried to set to False.
  auto again = open();
  EXPECT_EQ(again->get_str(GlobalConfigTags::playlist_current), "News");
  EXPECT_TRUE(again->get_bool(GlobalConfigTags::dark_theme));
  // Inner blanks and other characters are values like any other.
  parser->write(GlobalConfigTags::playlist_current, "News = Weekly; #1");
  EXPECT_EQ(open()->get_str(GlobalConfigTags::playlist_current), "News = Weekly; #1");
}

TEST_F(Config, ConcurrentReadsAndWritesKeepTheFileWellFormed) {
  auto parser = open();
  // Writer and reader share one store object, so its own locking is under test along with the
  // file. Assertions stay on the main thread.
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) parser->write(GlobalConfigTags::playlist_current, "P" + std::to_string(i));
  });
  for (int i = 0; i < 200; ++i) {
    const std::string value = parser->get_str(GlobalConfigTags::playlist_current);
    // Empty is a valid answer because the first read may come before the first write.
    EXPECT_TRUE(value.empty() || value.starts_with("P")) << value;
  }
  // Joining first makes sure the last write, P199, is on disk before the file is compared.
  writer.join();
  EXPECT_EQ(read_file(path_), "[velmora-player]\nplaylist-current = P199\n\n");
}
