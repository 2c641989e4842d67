#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "Paths.h"
#include "console_printer.h"
#include "playlist_factory.h"
#include "test_support.h"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

const std::string HEADER = "\n#\n# Playlist file for Velmora-Player\n# https://velmora-player.org\n#\n";

const std::string DOCUMENTARIES =
    HEADER +
    "\n\n[SETTINGS]\n\nhidden=False\nrandom=True\nkeep_playing=True\nstart_at=15\naudio_track=0\nsubtitles_"
    "track=-1\n"
    "current_video_hash=0c4f7a2e9b1d6c3f8a5e2b7d4c1f9a6e3b8d5c2f7a4e1b9d6c3f8a5e2b7d4c1f\n"
    "\n\n[SOURCES]\n\n"
    "/home/ann/Videos/Docs|recursive=True|startup_discover=True\n"
    "/media/usb/Nature|recursive=False|startup_discover=False\n"
    "\n\n[VIDEOS]\n\n"
    "9f2b6c1d4e8a0357b6c9d2e1f4a7b0c3d6e9f2a5b8c1d4e7f0a3b6c9d2e5f8a1|duration=2712|progress=2712|ignore="
    "False|"
    "path=/home/ann/Videos/Docs/Deep Sea.mkv|name=Deep Sea|size=1468006400|rating=4\n"
    "0c4f7a2e9b1d6c3f8a5e2b7d4c1f9a6e3b8d5c2f7a4e1b9d6c3f8a5e2b7d4c1f|duration=3185|progress=1593|ignore="
    "False|"
    "path=/home/ann/Videos/Docs/Space/Mars.mp4|name=Mars|size=905969664|rating=0\n"
    "5e8b1f4c7a2d9e6b3f0c5a8d1e4b7f2c9a6d3e0b5f8c1a4d7e2b9f6c3a0d5e8b|duration=1534|progress=0|ignore=True|"
    "path=/media/usb/Nature/Forest.avi|name=Forest|size=733478912|rating=0\n";

std::string hash_of(int i) {
  std::string h = std::to_string(i);
  return std::string(64 - h.size(), 'f') + h;
}

long long no_duration(const std::string&) { return 0; }

class PlaylistFile : public testing::Test {
 protected:
  void SetUp() override {
    console_printer::detail::reset_for_tests(console_printer::DebugCodes::Warning);
    fs::remove_all(Paths::SERIES_DIR());
  }
  std::string series(const std::string& name) const { return Paths::SERIES_DIR() + "/" + name; }
  // Loads `text` as the file `name`, capturing what the reader prints.
  PlaylistPtr load_text(const std::string& text, std::string* out = nullptr,
                        const playlist_factory::DurationFunction& duration = no_duration,
                        const std::string& name = "Test.cfg") {
    const std::string path = dir_ / name;
    write_file(path, text);
    testing::internal::CaptureStdout();
    auto p = playlist_factory::load(path, duration);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return p;
  }
  TempDir dir_;
};

}  // namespace

TEST_F(PlaylistFile, WorkedExampleReadsAndWritesBackByteForByte) {
  auto p = load_text(DOCUMENTARIES, nullptr, no_duration, "Documentaries.cfg");
  EXPECT_EQ(p->get_name(), "Documentaries");
  EXPECT_EQ(p->get_load_status(), LoadStatus::WAITING_LOAD);
  EXPECT_TRUE(p->get_random());
  EXPECT_EQ(p->get_start_at(), 15);
  EXPECT_EQ(p->get_subtitles_track(), Track::DISABLED);
  ASSERT_EQ(p->size(), 3u);
  auto mars = p->get_last_played_video();
  ASSERT_NE(mars, nullptr);
  EXPECT_EQ(mars->get_number(), 2);
  EXPECT_EQ(mars->get_path(), "/home/ann/Videos/Docs/Space/Mars.mp4");
  EXPECT_EQ(mars->get_progress(), 1593);
  EXPECT_FALSE(mars->get_is_new());
  EXPECT_TRUE(p->get_videos()[2]->get_ignore());
  EXPECT_EQ(p->get_videos()[0]->get_rating(), 4);
  EXPECT_EQ(playlist_factory::to_text(*p), DOCUMENTARIES);

  // save writes it to the playlists folder, creating the folder.
  p->set_load_status(LoadStatus::LOADED);
  ASSERT_TRUE(playlist_factory::save(*p));
  EXPECT_EQ(read_file(series("Documentaries.cfg")), DOCUMENTARIES);
}

// Values are trimmed: a hand-edited file with blanks and tabs around every separator and
// at the ends of its lines reads as the same playlist as the tidy one.
TEST_F(PlaylistFile, BlanksAroundSeparatorsAreNotPartOfTheValues) {
  std::string blanked;
  std::istringstream lines(DOCUMENTARIES);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#' && line[0] != '[') {
      std::string spaced;
      bool first_equal_of_column = true;
      for (const char c : line) {
        if (c == '|') {
          spaced += " \t| ";
          first_equal_of_column = true;
        } else if (c == '=' && first_equal_of_column) {
          spaced += " = ";
          first_equal_of_column = false;
        } else {
          spaced += c;
        }
      }
      line = "  " + spaced + " \t";
    }
    blanked += line + "\n";
  }
  ASSERT_NE(blanked.find("path = /home/ann/Videos/Docs/Deep Sea.mkv \t|"), std::string::npos) << blanked;
  std::string out;
  auto p = load_text(blanked, &out, no_duration, "Documentaries.cfg");
  EXPECT_EQ(out, "");  // nothing reported
  EXPECT_EQ(playlist_factory::to_text(*p), DOCUMENTARIES);
  ASSERT_EQ(p->size(), 3u);
  EXPECT_EQ(p->get_videos()[0]->get_name(), "Deep Sea");
  EXPECT_EQ(p->get_playlist_paths().size(), 2u);
}

// A real folder or file whose name ends with a blank is written so that it reads back whole.
TEST_F(PlaylistFile, PathsWithBlanksAtTheirEndsSurviveTheTrimming) {
  Playlist p;
  p.set_name("Blanks");
  ASSERT_TRUE(p.add_playlist_path(std::make_shared<PlaylistPath>("/v/x ", false, false)));
  p.add_video(std::make_shared<Video>(hash_of(1), "/v/x /clip .mkv ", "Clip"));
  p.add_video(std::make_shared<Video>(hash_of(2), "/v/y/\tlead", "Lead"));
  const std::string text = playlist_factory::to_text(p);
  auto back = load_text(text);
  ASSERT_EQ(back->get_playlist_paths().size(), 1u);
  EXPECT_EQ(back->get_playlist_paths()[0]->get_path(), "/v/x ");
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ(back->get_videos()[0]->get_path(), "/v/x /clip .mkv ");
  EXPECT_EQ(back->get_videos()[1]->get_path(), "/v/y/\tlead");
  EXPECT_EQ(playlist_factory::to_text(*back), text);

  // A file written plainly by a version that kept such blanks still finds what is on disk
  // (and only that: a blank typed by hand after an existing path is still trimmed).
  const std::string folder = dir_ / "x ";
  fs::create_directories(folder);
  write_file(folder + "/clip .mkv ", "x");
  write_file(dir_ / "plain.mkv", "x");
  auto older = load_text("[SOURCES]\n" + folder + "|recursive=False|startup_discover=False\n[VIDEOS]\n" +
                         hash_of(1) + "|path=" + folder + "/clip .mkv |name=Clip\n" + hash_of(2) +
                         "|path=" + (dir_ / "plain.mkv") + " |name=Plain\n");
  ASSERT_EQ(older->get_playlist_paths().size(), 1u);
  EXPECT_EQ(older->get_playlist_paths()[0]->get_path(), folder);
  ASSERT_EQ(older->size(), 2u);
  EXPECT_EQ(older->get_videos()[0]->get_path(), folder + "/clip .mkv ");
  EXPECT_EQ(older->get_videos()[1]->get_path(), dir_ / "plain.mkv");
}

// The speed is written only when it is not normal (the worked example above, never sped
// up, stays byte for byte), comes back as written, and a value that is no speed is
// reported and read as normal.
TEST_F(PlaylistFile, SpeedIsKeptOnlyWhenNotNormal) {
  const std::string settings_end =
      "current_video_hash=0c4f7a2e9b1d6c3f8a5e2b7d4c1f9a6e3b8d5c2f7a4e1b9d6c3f8a5e2b7d4c1f\n";
  auto p = load_text(DOCUMENTARIES);
  EXPECT_EQ(p->get_speed(), 1.0);
  for (const double speed : {1.5, 0.75, 2.0, 0.5}) {
    ASSERT_TRUE(p->set_speed(speed));
    std::string expected = DOCUMENTARIES;
    char number[G_ASCII_DTOSTR_BUF_SIZE];
    expected.insert(expected.find(settings_end) + settings_end.size(),
                    std::string("speed=") + g_ascii_dtostr(number, sizeof number, speed) + "\n");
    const std::string text = playlist_factory::to_text(*p);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(load_text(text)->get_speed(), speed);
  }
  EXPECT_NE(playlist_factory::to_text(*p).find("\nspeed=0.5\n"), std::string::npos);
  ASSERT_TRUE(p->set_speed(1.0));
  EXPECT_EQ(playlist_factory::to_text(*p), DOCUMENTARIES);
  EXPECT_FALSE(p->set_speed(std::nan("")));
  EXPECT_FALSE(p->set_speed(0));
  EXPECT_FALSE(p->set_speed(10));

  for (const char* bad : {"abc", "", "1.5x", "0", "-1", "nan", "inf", "1,5", "100"}) {
    SCOPED_TRACE(bad);
    std::string text = DOCUMENTARIES;
    text.insert(text.find(settings_end) + settings_end.size(), std::string("speed=") + bad + "\n");
    std::string printed;
    EXPECT_EQ(load_text(text, &printed)->get_speed(), 1.0);
    EXPECT_NE(printed.find("Error getting speed"), std::string::npos) << printed;
  }
}

// Skipping intros without asking, and going on at the credits, are written only when
// switched on, so a file that never uses them stays byte for byte the same; they come back
// as written.
TEST_F(PlaylistFile, OptionalSwitchesAreKeptOnlyWhenOn) {
  const std::string settings_end =
      "current_video_hash=0c4f7a2e9b1d6c3f8a5e2b7d4c1f9a6e3b8d5c2f7a4e1b9d6c3f8a5e2b7d4c1f\n";
  const struct {
    std::string key;
    bool (Playlist::*get)() const;
    void (Playlist::*set)(bool);
  } switches[] = {{"skip_intros", &Playlist::get_skip_intros, &Playlist::set_skip_intros},
                  {"next_at_credits", &Playlist::get_next_at_credits, &Playlist::set_next_at_credits}};
  for (const auto& [key, get, set] : switches) {
    SCOPED_TRACE(key);
    auto p = load_text(DOCUMENTARIES);
    EXPECT_FALSE(((*p).*get)());
    ((*p).*set)(true);
    std::string expected = DOCUMENTARIES;
    expected.insert(expected.find(settings_end) + settings_end.size(), key + "=True\n");
    const std::string text = playlist_factory::to_text(*p);
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(((*load_text(text)).*get)());
    ((*p).*set)(false);
    EXPECT_EQ(playlist_factory::to_text(*p), DOCUMENTARIES);
    // An unreadable value is reported and read as off.
    std::string bad = DOCUMENTARIES;
    bad.insert(bad.find(settings_end) + settings_end.size(), key + "=maybe\n");
    std::string printed;
    EXPECT_FALSE(((*load_text(bad, &printed)).*get)());
    EXPECT_NE(printed.find("Error getting " + key), std::string::npos) << printed;
  }
}

// The languages chosen for a playlist's tracks are written only when set (a file that
// never had them stays byte for byte the same), come back as written, and a value that is
// no language code is reported and read as none.
TEST_F(PlaylistFile, TrackLanguagesAreKeptOnlyWhenSet) {
  const std::string settings_end =
      "current_video_hash=0c4f7a2e9b1d6c3f8a5e2b7d4c1f9a6e3b8d5c2f7a4e1b9d6c3f8a5e2b7d4c1f\n";
  auto p = load_text(DOCUMENTARIES);
  EXPECT_EQ(p->get_audio_language(), "");
  p->set_audio_language("ja");
  p->set_subtitles_language("pt-br");
  std::string expected = DOCUMENTARIES;
  expected.insert(expected.find(settings_end) + settings_end.size(),
                  "audio_language=ja\nsubtitles_language=pt-br\n");
  const std::string text = playlist_factory::to_text(*p);
  EXPECT_EQ(text, expected);
  const auto back = load_text(text);
  EXPECT_EQ(back->get_audio_language(), "ja");
  EXPECT_EQ(back->get_subtitles_language(), "pt-br");
  p->set_audio_language("");
  p->set_subtitles_language("");
  EXPECT_EQ(playlist_factory::to_text(*p), DOCUMENTARIES);
  for (const char* bad : {"en glish", "ja;rm -rf", "abcdefghijklmnopq"}) {
    SCOPED_TRACE(bad);
    std::string line = DOCUMENTARIES;
    line.insert(line.find(settings_end) + settings_end.size(),
                std::string("subtitles_language=") + bad + "\n");
    std::string printed;
    EXPECT_EQ(load_text(line, &printed)->get_subtitles_language(), "");
    EXPECT_NE(printed.find("Error getting subtitles_language"), std::string::npos) << printed;
  }
}

TEST_F(PlaylistFile, EmptyPlaylistLayout) {
  Playlist p;
  p.set_name("Empty");
  EXPECT_EQ(
      playlist_factory::to_text(p),
      HEADER +
          "\n\n[SETTINGS]\n\nhidden=False\nrandom=False\nkeep_playing=False\nstart_at=0\naudio_track=0\n"
          "subtitles_track=0\ncurrent_video_hash=\n\n\n[SOURCES]\n\n\n\n[VIDEOS]\n\n");
  // Never filled: never written, so it can not overwrite a file.
  EXPECT_FALSE(playlist_factory::save(p));
  EXPECT_FALSE(fs::exists(series("Empty.cfg")));
}

TEST_F(PlaylistFile, SaveLoadSaveIsStableAndMeasuresMissingValues) {
  const std::string videos = dir_ / "videos";
  fs::create_directories(videos + "/season 1");
  Playlist p;
  p.set_name("Series = 100% | best");
  p.set_load_status(LoadStatus::LOADED);
  p.set_keep_playing(true);
  p.set_start_at(42);
  p.set_audio_track(2);
  ASSERT_TRUE(p.add_playlist_path(std::make_shared<PlaylistPath>(videos, true, true)));
  for (int i = 0; i < 5; ++i) {
    const std::string path = videos + (i % 2 ? "/season 1/" : "/") + "ep" + std::to_string(i) + ".mkv";
    write_file(path, std::string(1000 + i, 'x'));
    auto v = std::make_shared<Video>(hash_of(i), path, i == 3 ? "a = b = c" : "");
    v->set_duration(i == 4 ? 0 : 100 + i);  // the last one was never measured
    v->set_progress(i * 10);
    v->set_rating(i);
    v->set_ignore(i == 2);
    v->set_size(i == 4 ? 0 : 1000 + i);
    p.add_video(v);
  }
  p.set_current_video_hash(hash_of(3));
  ASSERT_TRUE(playlist_factory::save(p));
  const std::string first = read_file(p.get_save_path());

  int measured = 0;
  testing::internal::CaptureStdout();
  auto loaded = playlist_factory::load(p.get_save_path(), [&](const std::string& path) {
    ++measured;
    EXPECT_TRUE(path.ends_with("ep4.mkv"));
    return 77LL;
  });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(measured, 1);
  EXPECT_EQ(loaded->get_name(), "Series = 100% | best");
  ASSERT_EQ(loaded->size(), 5u);
  EXPECT_EQ(loaded->get_videos()[3]->get_name(), "a = b = c");
  EXPECT_EQ(loaded->get_videos()[4]->get_duration(), 77);
  EXPECT_EQ(loaded->get_videos()[4]->get_size(), 1004);
  loaded->set_load_status(LoadStatus::LOADED);
  ASSERT_TRUE(playlist_factory::save(*loaded));
  const std::string second = read_file(p.get_save_path());
  // Only the measured duration and size differ.
  std::string expected = first;
  const std::string before =
      "|duration=0|progress=40|ignore=False|path=" + videos + "/ep4.mkv|name=ep4|size=0|";
  const std::string after =
      "|duration=77|progress=40|ignore=False|path=" + videos + "/ep4.mkv|name=ep4|size=1004|";
  ASSERT_NE(expected.find(before), std::string::npos) << expected;
  expected.replace(expected.find(before), before.size(), after);
  EXPECT_EQ(second, expected);
}

TEST_F(PlaylistFile, LenientReaderReportsAndSkipsBadLines) {
  const std::string text =
      "junk before any section\n"
      "[SETTINGS]\n"
      "hidden=yes\n"
      "random=TRUE\n"
      "start_at=7200\n"
      "start_at=abc\n"
      "audio_track=1\n"
      "no separator here\n"
      "colour=blue\n"
      "[SETTINGS]\n"
      "[SOURCES]\n"
      "/a|recursive=True|startup_discover=maybe\n"
      "/a/b|recursive=False\n"
      "relative|recursive=True\n"
      "/c|recursive|depth=3\n"
      "[VIDEOS]\n"
      "short|path=/a/x.mkv\n"
      "# a comment between videos\n" +
      hash_of(1) + "|path=/a/one.mkv|name=One|duration=10|progress=x|rating=5|extra|colour=red\n" +
      hash_of(2) + "|name=No path\n" + hash_of(3) + "|path=nowhere.mkv\n" + hash_of(4) +
      "|path=/a/one.mkv\n" + hash_of(1) + "|path=/a/copy.mkv\n" + hash_of(5) +
      "|path=/a/five.mkv|ignore=yes|duration=50|duration=bad\n" + "[OTHER]\n" + hash_of(6) +
      "|path=/a/six.mkv\n";
  std::string out;
  auto p = load_text(text, &out);

  EXPECT_FALSE(p->get_hidden());
  EXPECT_TRUE(p->get_random());
  EXPECT_EQ(p->get_start_at(), 3599);  // the good earlier value, bounded
  EXPECT_EQ(p->get_audio_track(), 1);
  const auto folders = p->get_playlist_paths();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0]->get_path(), "/a");
  EXPECT_FALSE(folders[0]->get_startup_discover());
  EXPECT_EQ(folders[1]->get_path(), "/c");
  const auto videos = p->get_videos();
  ASSERT_EQ(videos.size(), 2u);
  EXPECT_EQ(videos[0]->get_name(), "One");
  EXPECT_EQ(videos[0]->get_progress(), 0);
  EXPECT_EQ(videos[0]->get_rating(), 5);
  EXPECT_EQ(videos[1]->get_path(), "/a/five.mkv");
  EXPECT_EQ(videos[1]->get_duration(), 50);
  EXPECT_FALSE(videos[1]->get_ignore());

  const std::string file = dir_ / "Test.cfg";
  const std::string plain[] = {
      "\tError: invalid path relative|recursive=True\n",
      "\tWarning: Path with invalid column. /c|recursive|depth=3\n",
      "\tWarning: Path with ignored parameter /c|recursive|depth=3\n",
      "\tError: Video with invalid hash. short|path=/a/x.mkv\n",
      "\tWarning: Video with invalid column. " + hash_of(1) +
          "|path=/a/one.mkv|name=One|duration=10|progress=x|rating=5|extra|colour=red\n",
      "\tWarning: Video with ignored parameter " + hash_of(1) +
          "|path=/a/one.mkv|name=One|duration=10|progress=x|rating=5|extra|colour=red\n",
      "\tError: Video without path. " + hash_of(2) + "|name=No path\n",
      "\tError: Video with invalid path. " + hash_of(3) + "|path=nowhere.mkv\n",
      "\tError: Video without path. " + hash_of(3) + "|path=nowhere.mkv\n",
      "\tError: Video already path added " + hash_of(4) + "|path=/a/one.mkv\n",
      "\tError: Video hash already imported " + hash_of(1) +
          "\n\t\tImported path: /a/one.mkv\n\t\tSkipped path: /a/copy.mkv\n",
  };
  for (const auto& line : plain) EXPECT_NE(out.find(line), std::string::npos) << line << "\n--- in:\n" << out;
  // The log trims the leading tab of these warnings.
  for (const std::string& logged : std::vector<std::string>{
           "Error parsing header, line=no separator here", "Error: wrong attr name on line=colour=blue",
           "rejected path=" + file, "Error getting hidden", "Error getting start_at",
           "Error getting startup_discover", "Error getting progress", "Error getting ignore",
           "Error getting duration"}) {
    EXPECT_NE(out.find(logged), std::string::npos) << logged;
  }
}

TEST_F(PlaylistFile, SectionsAreFoundAnywhereOnce) {
  const auto lines = playlist_factory::get_lines(
      "  [VIDEOS]  \r\nv1\n\n# note\n[VIDEOS]\nv2\n[X]\nv3\n[SETTINGS]\ns\n[VIDEOS]\nv4\n");
  EXPECT_EQ(playlist_factory::get_section_content(lines, "[VIDEOS]"), (std::vector<std::string>{"v1", "v2"}));
  EXPECT_EQ(playlist_factory::get_section_content(lines, "[SETTINGS]"), (std::vector<std::string>{"s"}));
  EXPECT_TRUE(playlist_factory::get_section_content(lines, "[SOURCES]").empty());
  EXPECT_TRUE(playlist_factory::get_section_content(lines, "[videos]").empty());
}

TEST_F(PlaylistFile, UnreadableFilesAndUnusableNamesFail) {
  EXPECT_THROW(playlist_factory::load(dir_ / "missing.cfg", no_duration), std::runtime_error);
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {{"..cfg", "can not be \".\""},  // would be named "."
               {".cfg", "can not be empty"},   // would be named ""
               {".CFG", "can not be empty"},
               {"caf\xe9.cfg", "not valid UTF-8"}};  // a name that can not be shown or written down
  for (const auto& c : cases) {
    write_file(dir_ / c.file, "[SETTINGS]\nrandom=True\n");
    try {
      playlist_factory::load(dir_ / c.file, no_duration);
      ADD_FAILURE() << c.file << " loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.file << ": " << e.what();
    }
    EXPECT_EQ(read_file(dir_ / c.file), "[SETTINGS]\nrandom=True\n");  // left as it was
  }
  fs::create_directory(dir_ / "folder.cfg");
  EXPECT_THROW(playlist_factory::load(dir_ / "folder.cfg", no_duration), std::runtime_error);
  // Bytes that are not UTF-8 and no section of a playlist: not a playlist file at all.
  write_file(dir_ / "utf16.cfg", std::string("\xff\xfe[\0S\0E\0T\0", 10));
  EXPECT_THROW(playlist_factory::load(dir_ / "utf16.cfg", no_duration), std::runtime_error);
}

// File names on Linux are bytes: a video or a folder whose name is not UTF-8 (an old
// archive's Latin-1 "caf\xe9.mp4") is stored so that it reads back to the same bytes, shown
// with a valid name, and the files of everyone else stay byte for byte as they were.
TEST_F(PlaylistFile, PathsThatAreNotUtf8ReadBackToTheSameBytes) {
  const std::string folder = "/media/old/Vid\xe9os 100%";
  const std::string latin1 = folder + "/caf\xe9 [1].mp4";
  Playlist p;
  p.set_name("Old");
  p.add_playlist_path(std::make_shared<PlaylistPath>(folder, true, false));
  p.add_video(std::make_shared<Video>(hash_of(1), latin1));
  p.add_video(std::make_shared<Video>(hash_of(2), "/media/new/caf\xc3\xa9 100%.mp4"));
  EXPECT_EQ(p.get_videos()[0]->get_name(), "caf\xef\xbf\xbd [1]");  // U+FFFD for the byte
  const std::string text = playlist_factory::to_text(p);
  EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
  EXPECT_NE(text.find("/media/old/Vid%E9os%20100%25|recursive=True|startup_discover=False|escaped=True\n"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("|path_escaped=/media/old/Vid%E9os%20100%25/caf%E9%20%5B1%5D.mp4|name=caf\xef\xbf\xbd [1]|"),
      std::string::npos)
      << text;
  // A valid path is written as it always was, "%" and all.
  EXPECT_NE(text.find("|path=/media/new/caf\xc3\xa9 100%.mp4|"), std::string::npos) << text;
  std::string out;
  auto reread = load_text(text, &out);
  ASSERT_EQ(reread->size(), 2u) << out;
  EXPECT_EQ(reread->get_videos()[0]->get_path(), latin1);
  EXPECT_EQ(reread->get_videos()[1]->get_path(), "/media/new/caf\xc3\xa9 100%.mp4");
  ASSERT_EQ(reread->get_playlist_paths().size(), 1u);
  EXPECT_EQ(reread->get_playlist_paths()[0]->get_path(), folder);
  EXPECT_EQ(playlist_factory::to_text(*reread), text);
  // A damaged escape, or one that hides what no line may hold, is one bad line, not a lost
  // playlist.
  auto damaged =
      load_text("[VIDEOS]\n" + hash_of(1) + "|path_escaped=/a/%zz.mkv\n" + hash_of(2) +
                    "|path=/a/fine.mkv\n" + hash_of(3) + "|path_escaped=/a/%7C.mkv\n" + hash_of(4) +
                    "|path_escaped=/a/%00.mkv\n" + hash_of(5) + "|path_escaped=/a/%0A.mkv\n",
                &out);
  ASSERT_EQ(damaged->size(), 1u);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 8) << out;  // "invalid path", "without path"
  EXPECT_NE(out.find("Video with invalid path"), std::string::npos) << out;
}

// A file that is not UTF-8 throughout still loads. Paths are bytes: the lines an older
// version wrote with a Latin-1 path as it was load whole and are written back escaped (and
// with a valid name), so nothing is lost by the next save. A line that is not UTF-8 where
// only text belongs (a setting, a hash) is reported and left out, not the file.
TEST_F(PlaylistFile, BytesThatAreNotUtf8CostOneLineAtMost) {
  std::string out;
  auto p =
      load_text("[SETTINGS]\nrandom=True\nstart_at=\xff\n[SOURCES]\n/v/a\xe9|recursive=True\n/w\n[VIDEOS]\n" +
                    hash_of(1) + "|path=/v/b/one.mkv|progress=30\n" + hash_of(2) +
                    "|path=/v/a\xe9/caf\xe9.mkv|name=caf\xe9|progress=20\n" + std::string(63, 'f') +
                    "\xe9|path=/v/b/two.mkv\n" + hash_of(3) + "|path=/v/b/three.mkv|progress=40\n",
                &out);
  EXPECT_TRUE(p->get_random());
  ASSERT_EQ(p->size(), 3u);
  EXPECT_EQ(p->get_videos()[0]->get_progress(), 30);
  EXPECT_EQ(p->get_videos()[1]->get_path(), "/v/a\xe9/caf\xe9.mkv");
  EXPECT_EQ(p->get_videos()[1]->get_name(), "caf\xef\xbf\xbd");
  EXPECT_EQ(p->get_videos()[1]->get_progress(), 20);
  EXPECT_EQ(p->get_videos()[2]->get_progress(), 40);
  ASSERT_EQ(p->get_playlist_paths().size(), 2u);
  EXPECT_EQ(p->get_playlist_paths()[0]->get_path(), "/v/a\xe9");
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](char c) { return c == '\n'; }), 2) << out;
  EXPECT_NE(out.find("not valid UTF-8, skipped: start_at=\xef\xbf\xbd"), std::string::npos) << out;
  const std::string text = playlist_factory::to_text(*p);
  EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
  EXPECT_NE(text.find("|path_escaped=/v/a%E9/caf%E9.mkv|name=caf\xef\xbf\xbd|"), std::string::npos) << text;
  EXPECT_EQ(playlist_factory::to_text(*load_text(text)), text);
}

// Folders whose escaped paths decode to what a plain line could not hold (a comment's or a
// section's first character, a backslash) are written escaped again: a load, save, load
// keeps every one.
TEST_F(PlaylistFile, EscapedFoldersReadBackWhateverTheyHold) {
  std::string out;
  auto p = load_text(
      "[SOURCES]\n%23/a|escaped=True\n%5B/b|escaped=True\nc%5Cd%E9|escaped=True\n/e%20|escaped=True\n", &out);
  ASSERT_EQ(p->get_playlist_paths().size(), 4u) << out;
  const std::string text = playlist_factory::to_text(*p);
  auto again = load_text(text);
  ASSERT_EQ(again->get_playlist_paths().size(), 4u) << text;
  EXPECT_EQ(playlist_factory::to_text(*again), text);
  std::set<std::string> paths;
  for (const auto& folder : again->get_playlist_paths()) paths.insert(folder->get_path());
  EXPECT_EQ(paths, (std::set<std::string>{"#/a", "[/b", "c\\d\xe9", "/e "}));
}

TEST_F(PlaylistFile, FailedSaveKeepsTheOldFileAndSaysSo) {
  Playlist p;
  p.set_name("Locked");
  p.set_load_status(LoadStatus::LOADED);
  fs::create_directories(series("Locked.cfg"));  // a folder stands where the file goes
  testing::internal::CaptureStdout();
  EXPECT_FALSE(playlist_factory::save(p));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("The playlist \"Locked\" was not saved"),
            std::string::npos);
  EXPECT_TRUE(fs::is_directory(series("Locked.cfg")));
  EXPECT_EQ(std::distance(fs::directory_iterator(Paths::SERIES_DIR()), fs::directory_iterator()), 1);
}

// A playlist file that is a link to a file outside the playlists folder (made by someone
// else, or by mistake) is never written through: the save fails as any other, and says so.
TEST_F(PlaylistFile, ALinkOutOfThePlaylistsFolderIsNeverWrittenThrough) {
  TempDir elsewhere;
  write_file(elsewhere / "passwd", "root:x:0:0\n");
  fs::create_directories(Paths::SERIES_DIR());
  fs::create_symlink(elsewhere / "passwd", series("Passwd.cfg"));
  auto p = load_text("[SETTINGS]\nrandom=True\n", nullptr, no_duration, "Passwd.cfg");
  p->set_load_status(LoadStatus::LOADED);
  p->set_has_file();
  std::string told;
  playlist_factory::set_save_listener(
      [&](const std::string&, const std::string& failure) { told = failure; });
  testing::internal::CaptureStdout();
  EXPECT_FALSE(playlist_factory::save(*p));
  testing::internal::GetCapturedStdout();
  playlist_factory::set_save_listener(nullptr);
  EXPECT_NE(told.find("outside its folder"), std::string::npos) << told;
  EXPECT_EQ(read_file(elsewhere / "passwd"), "root:x:0:0\n");
  EXPECT_TRUE(fs::is_symlink(series("Passwd.cfg")));
}

TEST_F(PlaylistFile, UnstorableValuesAreLeftOutNotCorrupting) {
  Playlist p;
  p.set_name("Odd");
  p.add_video(std::make_shared<Video>(hash_of(1), "/a/line\nbreak.mkv"));
  p.add_video(std::make_shared<Video>(hash_of(2), "/a/fine.mkv"));
  testing::internal::CaptureStdout();
  const std::string text = playlist_factory::to_text(p);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("A video can not be stored"), std::string::npos);
  auto reread = load_text(text);
  ASSERT_EQ(reread->size(), 1u);
  EXPECT_EQ(reread->get_videos()[0]->get_path(), "/a/fine.mkv");
}

namespace {

PlaylistPtr big_playlist(int videos, int progress) {
  auto p = std::make_shared<Playlist>();
  p->set_name("Big");
  p->set_load_status(LoadStatus::LOADED);
  for (int i = 0; i < videos; ++i) {
    auto v =
        std::make_shared<Video>(hash_of(i), "/media/series/season/episode " + std::to_string(i) + ".mkv");
    v->set_duration(3000);
    v->set_progress(progress);
    p->add_video(v);
  }
  return p;
}

}  // namespace

TEST_F(PlaylistFile, ABigPlaylistIsWrittenInPiecesThatMakeTheWholeText) {
  auto p = big_playlist(5000, 7);  // some 600 KB: several of the saver's pieces
  const std::string whole = playlist_factory::to_text(*p);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{1} << 30}) {
    std::string joined;
    int pieces = 0;
    playlist_factory::to_text(
        *p,
        [&](std::string_view text) {
          joined += text;
          ++pieces;
        },
        piece);
    EXPECT_EQ(joined, whole) << piece;
    EXPECT_EQ(pieces > 1, piece < whole.size()) << piece;
  }
  ASSERT_TRUE(playlist_factory::save(*p));
  EXPECT_EQ(read_file(p->get_save_path()), whole);
}

TEST_F(PlaylistFile, KilledSaveLeavesTheOldOrTheNewFile) {
  auto old_version = big_playlist(20000, 1);
  auto new_version = big_playlist(20000, 2);
  ASSERT_TRUE(playlist_factory::save(*old_version));
  new_version->set_has_file();  // both are the playlist of that file: each save replaces it
  const std::string old_text = playlist_factory::to_text(*old_version);
  const std::string new_text = playlist_factory::to_text(*new_version);
  std::mt19937 random(12345);
  for (int round = 0; round < 12; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) playlist_factory::save(i % 2 ? *old_version : *new_version);
    }
    usleep(std::uniform_int_distribution<int>(2000, 60000)(random));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const std::string on_disk = read_file(old_version->get_save_path());
    ASSERT_TRUE(on_disk == old_text || on_disk == new_text)
        << "round " << round << ": " << on_disk.size() << " bytes";
  }
  // Stray temporary files of killed writers are the only leftovers; the playlist is whole.
  for (const auto& entry : fs::directory_iterator(Paths::SERIES_DIR())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "Big.cfg" || name.starts_with(".velmora-save-")) << name;
  }
}

TEST_F(PlaylistFile, DiscoveryAndSavingRaceFree) {
  auto p = big_playlist(200, 0);
  auto first = p->get_videos();
  std::atomic<bool> done{false};
  std::thread discovery([&] {
    for (int i = 200; i < 600; ++i) {
      auto v = std::make_shared<Video>(hash_of(i), "/media/new/" + std::to_string(i) + ".mkv");
      p->set_video_measures(v, 60, 1000);
      p->add_video(v);
      p->set_video_path(first[i % 200], "/media/moved/" + std::to_string(i) + ".mkv", true);
    }
    done = true;
  });
  int saves = 0;
  while (!done || saves == 0) {
    const std::string text = playlist_factory::to_text(*p);
    ASSERT_TRUE(text.ends_with("\n"));
    p->get_percent();
    p->get_next_ordered_video(first[0]);
    for (const auto& v : p->get_videos()) v->get_path();
    ++saves;
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // the UI thread is not a busy loop
  }
  discovery.join();
  const auto videos = p->get_videos();
  ASSERT_EQ(videos.size(), 600u);
  std::set<std::string> hashes;
  for (std::size_t i = 0; i < videos.size(); ++i) {
    EXPECT_EQ(videos[i]->get_number(), static_cast<int>(i) + 1);
    hashes.insert(videos[i]->get_hash());
  }
  EXPECT_EQ(hashes.size(), 600u);
  EXPECT_EQ(first[0]->get_path(), "/media/moved/400.mkv");
  auto reread = load_text(playlist_factory::to_text(*p));
  EXPECT_EQ(reread->size(), 600u);
}

TEST_F(PlaylistFile, LoadSaveLoadIsAFixedPoint) {
  // Each file holds what a save once wrote differently, or dropped: after one load and
  // save, a second load and save must give the same text, with what matters kept.
  const std::string h1 = hash_of(1), h2 = hash_of(2);
  const auto file = [&](const std::string& sources, const std::string& videos) {
    return "[SETTINGS]\nhidden=False\n\n[SOURCES]\n" + sources + "\n[VIDEOS]\n" + videos;
  };
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> folders;  // kept, in order
    std::vector<std::string> paths;    // of the videos kept, in order
    std::vector<std::string> names;
  } cases[] = {
      {"a folder inside a recursive one listed after it",
       file("/v/ab|recursive=False|startup_discover=False\n/v|recursive=True|startup_discover=False\n", ""),
       {"/v"},
       {},
       {}},
      {"a carriage return inside a path and a name",
       file("", h1 + "|path=/v/a\rb.mkv|name=a\rb\n"),
       {},
       {"/v/a\rb.mkv"},
       {"a\rb"}},
      {"the root folder", file("/|recursive=False|startup_discover=False\n", ""), {"/"}, {}, {}},
      {"a NUL in a video line (only that line goes)",
       file("", h1 + "|path=/v/a.mkv|name=a\n" + h2 + "|path=/v/b" + std::string(1, '\0') + ".mkv|name=b\n"),
       {},
       {"/v/a.mkv"},
       {"a"}},
      {"a name derived from a file name that ends with a blank",
       file("", h1 + "|path=/v/c .mkv\n"),
       {},
       {"/v/c .mkv"},
       {"c"}},
      {"blanks around a hand-edited folder, path and name (trimmed, as every value)",
       file(" /v/x \t|recursive=False|startup_discover=False\n", h1 + "|name= c |path=/v/x /c .mkv \n"),
       {"/v/x"},
       {"/v/x /c .mkv"},
       {"c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto first = load_text(c.text);
    const std::string saved = playlist_factory::to_text(*first);
    auto second = load_text(saved);
    EXPECT_EQ(playlist_factory::to_text(*second), saved);
    std::vector<std::string> folders, paths, names;
    for (const auto& f : second->get_playlist_paths()) folders.push_back(f->get_path());
    for (const auto& v : second->get_videos()) {
      paths.push_back(v->get_path());
      names.push_back(v->get_name());
    }
    EXPECT_EQ(folders, c.folders);
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(PlaylistFile, SpecialFilesAndControlCharactersInNamesAreRefusedAtLoad) {
  // A FIFO in the playlists folder would wait for a writer for good.
  ASSERT_EQ(mkfifo((dir_ / "Fifo.cfg").c_str(), 0600), 0);
  try {
    playlist_factory::load(dir_ / "Fifo.cfg", no_duration);
    ADD_FAILURE() << "a FIFO loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("is not a regular file"), std::string::npos) << e.what();
  }
  // A line break in the name would split the configuration line that names it.
  write_file(dir_ / "News\nWeekly.cfg", "[SETTINGS]\n");
  EXPECT_THROW(playlist_factory::load(dir_ / "News\nWeekly.cfg", no_duration), std::runtime_error);
  // A video whose file is a FIFO is loaded (it may come back) but never measured.
  ASSERT_EQ(mkfifo((dir_ / "clip.mkv").c_str(), 0600), 0);
  int measured = 0;
  std::string out;
  auto p = load_text("[VIDEOS]\n" + hash_of(1) + "|path=" + (dir_ / "clip.mkv") + "\n", &out,
                     [&](const std::string&) { return ++measured; });
  ASSERT_EQ(p->size(), 1u);
  EXPECT_EQ(measured, 0);
  EXPECT_FALSE(p->get_videos()[0]->exists());
}

TEST_F(PlaylistFile, AFileIsWrittenBackUnderItsOwnNameAndANewOneNeverReplacesAFile) {
  // Loaded from "Docs.CFG", saved to it, not to a new "Docs.cfg" beside it.
  fs::create_directories(Paths::SERIES_DIR());
  write_file(series("Docs.CFG"), "[SETTINGS]\nrandom=True\n");
  auto docs = playlist_factory::load(series("Docs.CFG"), no_duration);
  docs->set_load_status(LoadStatus::LOADED);
  docs->set_keep_playing(true);
  ASSERT_TRUE(playlist_factory::save(*docs));
  EXPECT_FALSE(fs::exists(series("Docs.cfg")));
  EXPECT_NE(read_file(series("Docs.CFG")).find("keep_playing=True"), std::string::npos);

  // A new playlist whose file is there already (one that could not be loaded): its first
  // save fails and the file stays as it was.
  write_file(series("Keep.cfg"), "not UTF-8 \xff");
  Playlist fresh;
  fresh.set_name("Keep.cfg");  // (named as typed: the extension is cut)
  fresh.set_load_status(LoadStatus::LOADED);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(playlist_factory::save(fresh));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_file(series("Keep.cfg")), "not UTF-8 \xff");
  // Once it has a file of its own, later saves replace it.
  Playlist other;
  other.set_name("Other");
  other.set_load_status(LoadStatus::LOADED);
  ASSERT_TRUE(playlist_factory::save(other));
  other.set_random(true);
  ASSERT_TRUE(playlist_factory::save(other));
  EXPECT_NE(read_file(series("Other.cfg")).find("random=True"), std::string::npos);
}

TEST_F(PlaylistFile, NamesStayInsideThePlaylistsFolderAndLongOnesStillSave) {
  fs::create_directories(Paths::SERIES_DIR());
  const std::string parent = fs::path(Paths::SERIES_DIR()).parent_path().string();
  // A backslash is part of a name on Linux: the file lies in the folder, named as typed.
  Playlist odd;
  odd.set_name("..\\evil");
  odd.set_load_status(LoadStatus::LOADED);
  ASSERT_TRUE(playlist_factory::save(odd));
  EXPECT_TRUE(fs::exists(series("..\\evil.cfg")));
  EXPECT_FALSE(fs::exists(parent + "/evil.cfg"));
  // The longest name saves (its temporary file has a short name of its own); one byte
  // more is refused before anything is renamed, and the old name stays in use.
  Playlist longest;
  longest.set_name("Short");
  longest.set_load_status(LoadStatus::LOADED);
  ASSERT_TRUE(playlist_factory::save(longest));
  const std::string name(Playlist::MAX_NAME_BYTES, 'x');
  EXPECT_THROW(longest.set_name(name + "y"), std::invalid_argument);
  EXPECT_EQ(longest.get_name(), "Short");
  longest.set_name(name);
  EXPECT_TRUE(playlist_factory::save(longest));
  EXPECT_TRUE(fs::exists(series(name + ".cfg")));
  EXPECT_FALSE(fs::exists(series("Short.cfg")));
  std::set<std::string> files;  // (no temporary file left behind)
  for (const auto& entry : fs::directory_iterator(Paths::SERIES_DIR()))
    files.insert(entry.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"..\\evil.cfg", name + ".cfg"}));
  // Names that can not be a playlist's, whichever way they come.
  for (const std::string& bad :
       std::vector<std::string>{"News\nWeekly", "a/b", "..", std::string("N\0L", 3), "CR\rhere"}) {
    EXPECT_FALSE(Playlist::check_name(bad).empty()) << bad;
    EXPECT_FALSE(Playlist::check_new_name(bad).empty()) << bad;
    EXPECT_THROW(longest.set_name(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(longest.get_name(), name);
  // Names a file the user has may hold, but a new playlist is never given: they load and
  // save back to their own file.
  for (const std::string& odd : std::vector<std::string>{"Tab\there", " Lead", "Trail ", "\tTabbed"}) {
    EXPECT_TRUE(Playlist::check_name(odd).empty()) << odd;
    EXPECT_FALSE(Playlist::check_new_name(odd).empty()) << odd;
    write_file(series(odd + ".cfg"), "[SETTINGS]\nrandom=True\n");
    auto loaded = playlist_factory::load(series(odd + ".cfg"), no_duration);
    EXPECT_EQ(loaded->get_name(), odd);
    EXPECT_TRUE(loaded->get_random());
    loaded->set_load_status(LoadStatus::LOADED);
    loaded->set_keep_playing(true);
    ASSERT_TRUE(playlist_factory::save(*loaded)) << odd;
    EXPECT_NE(read_file(series(odd + ".cfg")).find("keep_playing=True"), std::string::npos) << odd;
  }
}

TEST_F(PlaylistFile, TheSaveQueueNeverHoldsTheCallerAndWritesTheLatestStateOfEverythingAsked) {
  auto first = big_playlist(3, 1);
  auto second = std::make_shared<Playlist>();
  second->set_name("Second");
  second->set_load_status(LoadStatus::LOADED);
  {
    playlist_factory::SaveQueue queue;
    // The saving thread is held in the first playlist's save: asking must not wait on it.
    auto held = first->save_lock();
    queue.save(first);
    queue.save(second);
    for (int progress = 2; progress <= 40; ++progress) {
      first->get_videos().front()->set_progress(progress);
      queue.save(first);
    }
    EXPECT_FALSE(fs::exists(second->get_save_path()));  // in the order asked
    held.unlock();
    queue.wait();
    EXPECT_TRUE(fs::exists(second->get_save_path()));
    // Forgotten before it began: a playlist being deleted is not written again.
    fs::remove(second->get_save_path());
    held.lock();
    queue.save(first);
    queue.save(second);
    std::thread deleting([&] { queue.forget(second); });
    // forget drops the waiting save at once, then waits for the one being written: nothing
    // waits any more once the first playlist's save has begun and the second's is dropped.
    for (int i = 0; i < 5000 && queue.waiting() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(queue.waiting(), 0u);
    held.unlock();
    deleting.join();
    first->get_videos().front()->set_progress(41);
    queue.save(first);
  }  // what was still asked is written before the queue goes
  EXPECT_FALSE(fs::exists(second->get_save_path()));
  const auto saved = playlist_factory::load(first->get_save_path(), no_duration);
  EXPECT_EQ(saved->get_videos().front()->get_progress(), 41);
}
