// The player as the desktop meets it: media controls on the session bus driven by a real
// client (playerctl, gdbus), and the screen kept awake while a video plays, through the
// session manager or, without one, through X's screen saver. Real processes on a private
// session bus under the test's X server.

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "Paths.h"
#include "controller/playlist_factory.h"
#include "program_support.h"
#include "test_support.h"
#include "view/main_window_support.h"

using namespace program_support;
using test_support::write_file;

namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool wait_for(const std::function<bool()>& done, int seconds = 15) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// The screen saver's timeout and cycle, as `xset q` reports them.
std::pair<int, int> screensaver() {
  std::smatch match;
  const std::string out = run_text("xset q");
  static const std::regex pattern(R"(timeout:\s+(\d+)\s+cycle:\s+(\d+))");
  if (!std::regex_search(out, match, pattern)) return {-1, -1};
  return {std::stoi(match[1]), std::stoi(match[2])};
}

class Desktop : public ProgramTest {
 protected:
  void TearDown() override {
    for (const int pid : helpers_) kill(pid, SIGTERM);
    ProgramTest::TearDown();
  }

  // A program of the test's own, in the background on the private bus, its output in `log`.
  int start_helper(const std::string& command, const fs::path& log) {
    const int pid = std::stoi(run_text(command + " >" + quote(log) + " 2>&1 & echo $!"));
    helpers_.push_back(pid);
    return pid;
  }

  std::string playerctl(const std::string& arguments) {
    return trimmed(run_text("playerctl --player=velmora-player " + arguments + " 2>&1"));
  }

  // The playlist "Series" of three short videos from another muxer, the first one opened
  // (it plays).
  void open_series() {
    fs::copy_file(test_support::media("ff-h264.mp4"), media_ / "One.mp4");
    fs::copy_file(test_support::media("ff-vp9.webm"), media_ / "Two.webm");
    fs::copy_file(test_support::media("ff-mpeg4.avi"), media_ / "Three.avi");
    main_window_support::write_playlist(
        "Series", {{media_ / "One.mp4", 4, 0}, {media_ / "Two.webm", 4, 0}, {media_ / "Three.avi", 4, 0}});
    start_primary(run_dir_.str());
    ASSERT_EQ(later_start(run_dir_.str(), "--open-file " + quote(media_ / "One.mp4")), 0);
  }

  bool quit_through_the_bus() {
    run_text(
        "gdbus call --session --dest org.mpris.MediaPlayer2.velmora-player --object-path "
        "/org/mpris/MediaPlayer2 "
        "--method org.mpris.MediaPlayer2.Quit");
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 300 && ended == 0; ++i) {
      ended = waitpid(primary_, &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (ended != primary_) return false;
    primary_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::vector<int> helpers_;
  TempDir media_;
};

}  // namespace

TEST_F(Desktop, MediaControlsDriveThePlaylistAndHearEveryChange) {
  const fs::path signals = log_dir_ / "signals.log";
  start_helper("dbus-monitor --session \"type='signal',path='/org/mpris/MediaPlayer2'\"", signals);
  open_series();
  ASSERT_TRUE(wait_for([&] { return playerctl("status") == "Playing"; })) << primary_output();
  EXPECT_EQ(playerctl("pause"), "");
  ASSERT_TRUE(wait_for([&] { return playerctl("status") == "Paused"; }));

  // What plays, as the desktop shows it.
  EXPECT_EQ(playerctl("metadata xesam:title"), "One");
  EXPECT_EQ(playerctl("metadata xesam:album"), "Series");
  EXPECT_EQ(playerctl("metadata mpris:artUrl").rfind("file:///", 0), 0u) << playerctl("metadata");
  const long long length = std::stoll(playerctl("metadata mpris:length"));
  EXPECT_NEAR(length, 4000000, 200000);
  EXPECT_NE(playerctl("metadata mpris:trackid").find("/org/velmora/player/video/"), std::string::npos)
      << playerctl("metadata");

  // Places: SetPosition (to 2 s), then Seek (1 s back).
  playerctl("position 2");
  EXPECT_TRUE(wait_for([&] { return std::abs(std::stod(playerctl("position")) - 2.0) < 0.3; }))
      << playerctl("position");
  playerctl("position 1-");
  EXPECT_TRUE(wait_for([&] { return std::abs(std::stod(playerctl("position")) - 1.0) < 0.3; }))
      << playerctl("position");

  // Next and Previous as the player's buttons: the next video, then back through the history.
  playerctl("next");
  EXPECT_TRUE(wait_for([&] { return playerctl("metadata xesam:title") == "Two"; })) << playerctl("metadata");
  playerctl("previous");
  EXPECT_TRUE(wait_for([&] { return playerctl("metadata xesam:title") == "One"; })) << playerctl("metadata");
  // at the place it was left
  EXPECT_TRUE(wait_for([&] { return std::abs(std::stod(playerctl("position")) - 1.0) < 0.3; }))
      << playerctl("position");

  // The playlist's toggles; repeating one video is refused and changes nothing.
  playerctl("shuffle On");
  EXPECT_EQ(playerctl("shuffle"), "On");
  playerctl("loop Playlist");
  EXPECT_EQ(playerctl("loop"), "Playlist");
  playerctl("loop Track");
  EXPECT_EQ(playerctl("loop"), "Playlist");
  playerctl("volume 0.3");
  EXPECT_EQ(playerctl("volume"), "0.300000");

  playerctl("play-pause");
  EXPECT_TRUE(wait_for([&] { return playerctl("status") == "Playing"; }));
  playerctl("play-pause");
  EXPECT_TRUE(wait_for([&] { return playerctl("status") == "Paused"; }));

  // Quit is the window's own: the playlist is saved with its toggles and its place.
  ASSERT_TRUE(quit_through_the_bus()) << primary_output();
  const auto saved =
      playlist_factory::load(Paths::SERIES_DIR() + "/Series.cfg", [](const std::string&) { return -1; });
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->get_random());
  EXPECT_TRUE(saved->get_keep_playing());
  EXPECT_GE(saved->get_video_by_path(media_ / "One.mp4")->get_progress(), 1);

  // Every change was announced.
  const std::string heard = read_file(signals);
  for (const char* text :
       {"PropertiesChanged", "\"PlaybackStatus\"", "\"Paused\"", "\"Playing\"", "\"Metadata\"", "\"Two\"",
        "\"Shuffle\"", "\"LoopStatus\"", "\"Playlist\"", "\"Volume\"", "Seeked"})
    EXPECT_NE(heard.find(text), std::string::npos) << text << "\n" << heard;
}

TEST_F(Desktop, WithoutASessionBusThePlayerStillStarts) {
  TempDir elsewhere;
  fs::copy_file(test_support::media("ff-h264.mp4"), media_ / "Alone.mp4");
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (elsewhere / "no-bus")).c_str(), 1);
  primary_ = fork();
  if (primary_ == 0) {
    FILE* out = std::freopen(log_.c_str(), "w", stdout);
    (void)out;
    execl(VELMORA_PLAYER_BIN, VELMORA_PLAYER_BIN, "--open-file", (media_ / "Alone.mp4").c_str(),
          static_cast<char*>(nullptr));
    _exit(4);
  }
  EXPECT_TRUE(wait_for([&] { return primary_output().find("No session bus") != std::string::npos; }))
      << primary_output();
  // Still running, and it ends as usual.
  EXPECT_EQ(waitpid(primary_, nullptr, WNOHANG), 0) << primary_output();
  EXPECT_EQ(stop_primary(SIGTERM), 0) << primary_output();
}

TEST_F(Desktop, PlayingHoldsTheSessionsIdleInhibitionAndLeavesTheScreenSaverAlone) {
  const fs::path inhibitions = log_dir_ / "session.log";
  start_helper(quote(FAKE_SESSION_MANAGER_BIN), inhibitions);
  ASSERT_TRUE(wait_for([&] { return read_file(inhibitions).find("ready") != std::string::npos; }));
  run_text("xset s 300 60");
  open_series();
  const auto log = [&] { return read_file(inhibitions); };
  ASSERT_TRUE(wait_for([&] {
    return log().find("inhibit 1 flags=8 reason=Playing a video") != std::string::npos;
  })) << log()
      << primary_output();
  EXPECT_EQ(screensaver(), std::make_pair(300, 60));
  playerctl("pause");
  EXPECT_TRUE(wait_for([&] { return log().find("uninhibit 1\n") != std::string::npos; })) << log();
  playerctl("play");
  EXPECT_TRUE(wait_for([&] { return log().find("inhibit 2 ") != std::string::npos; })) << log();
  ASSERT_TRUE(quit_through_the_bus()) << primary_output();
  EXPECT_NE(log().find("uninhibit 2\n"), std::string::npos) << log();
  EXPECT_EQ(log().find("not held"), std::string::npos) << log();
  EXPECT_EQ(screensaver(), std::make_pair(300, 60));
  run_text("xset s default");
}

TEST_F(Desktop, WithoutASessionManagerTheScreenSaverIsSwitchedOffAndGivenBackExactly) {
  // The user's own settings: a screen saver after 300 s, then one switched off by the user.
  for (const std::string setting : {"300 60", "off"}) {
    SCOPED_TRACE(setting);
    run_text("xset s " + setting);
    const auto expected = screensaver();
    ASSERT_EQ(expected.first, setting == "off" ? 0 : 300);
    if (primary_ < 0)
      open_series();
    else
      playerctl("play");
    ASSERT_TRUE(wait_for([&] { return playerctl("status") == "Playing"; })) << primary_output();
    EXPECT_TRUE(wait_for([&] { return screensaver().first == 0; }));
    playerctl("pause");
    EXPECT_TRUE(wait_for([&] { return screensaver() == expected; })) << screensaver().first;
  }
  playerctl("play");
  ASSERT_TRUE(wait_for([&] { return playerctl("status") == "Playing"; }));
  ASSERT_TRUE(quit_through_the_bus()) << primary_output();
  EXPECT_EQ(screensaver().first, 0);  // off, as the user left it
  run_text("xset s default");
}
