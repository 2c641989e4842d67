// The program's command line, as a user meets it: a first start keeps running, later starts
// hand their arguments to it and end with the status it returns. Real processes on a private
// session bus, so the test never meets a player the user runs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Paths.h"
#include "controller/playlist_factory.h"
#include "program_support.h"
#include "test_support.h"
#include "view/main_window_support.h"

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

using namespace program_support;

namespace {

class CommandLine : public ProgramTest {};

}  // namespace

TEST_F(CommandLine, LaterStartsGetTheRunningInstancesStatus) {
  TempDir media, elsewhere;
  write_file(media / "loose.mkv", "not much of a video");
  write_file(elsewhere / "relative.mkv", "x");
  write_file(media / "episode.mkv", "e");
  main_window_support::write_playlist("Series", {{media / "episode.mkv", 100, 0}});
  start_primary(run_dir_.str());

  EXPECT_EQ(later_start(run_dir_.str(), ""), 0);

  EXPECT_EQ(later_start(run_dir_.str(), "--open-file"), 0);
  EXPECT_NE(primary_output().find("Error: non valid CMD arguments '['--open-file']'"), std::string::npos)
      << primary_output();

  EXPECT_EQ(later_start(run_dir_.str(), "--bogus " + quote(media / "loose.mkv")), 1);
  EXPECT_NE(primary_output().find("Error: non valid CMD argument '--bogus'"), std::string::npos);

  EXPECT_EQ(later_start(run_dir_.str(), "--open-file " + quote(media / "nothing-here.mkv")), 1);
  EXPECT_NE(primary_output().find("Error: requesting to open un-existing file '" +
                                  (media / "nothing-here.mkv") + "'"),
            std::string::npos);

  // "--open-file=x y": the argument begins with --open-file, so y is the path.
  EXPECT_EQ(later_start(run_dir_.str(), "--open-file=x " + quote(media / "loose.mkv")), 0);

  // A relative path means relative to the later start's folder, not the running one's.
  EXPECT_EQ(later_start(elsewhere.str(), "--open-file relative.mkv"), 0);
  EXPECT_EQ(primary_output().find("relative.mkv'"), std::string::npos) << primary_output();

  // A file of a playlist opens that playlist: it becomes the last played one.
  EXPECT_EQ(later_start(run_dir_.str(), "--open-file " + quote(media / "episode.mkv")), 0);
  EXPECT_NE(read_file(Paths::CONF_FILE()).find("playlist-current = Series"), std::string::npos);
}

// What a later start is told is printed where its user typed it, too.
TEST_F(CommandLine, ALaterStartsErrorsShowInItsOwnTerminal) {
  TempDir elsewhere;
  start_primary(run_dir_.str());
  const struct {
    std::string arguments;
    std::string line;
  } cases[] = {
      {"--bogus", "Error: non valid CMD argument '--bogus'"},
      {"--open-file /nonexistent.mkv", "Error: requesting to open un-existing file '/nonexistent.mkv'"},
      {"--open-file " + quote(elsewhere.str()),
       "Error: requesting to open '" + elsewhere.str() + "', which is not"},
  };
  for (const auto& c : cases) {
    const auto [output, status] = later_start_output(elsewhere.str(), c.arguments);
    EXPECT_EQ(status, 1) << c.arguments;
    EXPECT_NE(output.find(c.line), std::string::npos) << c.arguments << ": " << output;
    EXPECT_NE(primary_output().find(c.line), std::string::npos) << primary_output();
  }
  // Nothing is said where all went well.
  const auto [quiet, status] = later_start_output(elsewhere.str(), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(quiet, "");
}

// --help and --version answer at once, in the terminal, with or without a running player,
// and open no window.
TEST_F(CommandLine, HelpAndVersionAnswerWithoutAWindow) {
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "a player runs" : "no player runs");
    if (running) start_primary(run_dir_.str());
    const auto [help, help_status] = later_start_output(run_dir_.str(), "--help");
    EXPECT_EQ(help_status, 0);
    EXPECT_NE(help.find("Usage: velmora-player [--open-file FILE]"), std::string::npos) << help;
    for (const char* option : {"--open-file FILE", "--help", "--version"})
      EXPECT_NE(help.find("\n  " + std::string(option)), std::string::npos) << option << "\n" << help;
    const auto [version, version_status] = later_start_output(run_dir_.str(), "--version");
    EXPECT_EQ(version_status, 0);
    EXPECT_TRUE(version.starts_with("Velmora Player " VELMORA_VERSION "\nGTK 3.")) << version;
    EXPECT_NE(version.find("GStreamer 1."), std::string::npos) << version;
    if (running) {
      // (After --open-file, "--help" is the file's name.)
      const auto [file, file_status] = later_start_output(run_dir_.str(), "--open-file --help");
      EXPECT_EQ(file_status, 1);
      EXPECT_NE(file.find("un-existing file '--help'"), std::string::npos) << file;
    }
  }
  // The running player was told nothing of --help and --version.
  EXPECT_EQ(primary_output().find("non valid"), std::string::npos) << primary_output();
}

TEST_F(CommandLine, QuitSignalsSaveTheOpenPlaylistAndEndWithStatusZero) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir media;
    fs::copy_file(test_support::media("ff-h264.mp4"), media / "episode.mp4");
    main_window_support::write_playlist("Series", {{media / "episode.mp4", 4, 0}});
    start_primary(run_dir_.str());
    ASSERT_EQ(later_start(run_dir_.str(), "--open-file " + quote(media / "episode.mp4")), 0);
    // A few seconds of playback, well before the periodic save.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(stop_primary(signal_number), 0) << primary_output();
    const auto playlist =
        playlist_factory::load(Paths::SERIES_DIR() + "/Series.cfg", [](const std::string&) { return -1; });
    ASSERT_TRUE(playlist);
    const auto video = playlist->get_video_by_path(media / "episode.mp4");
    ASSERT_TRUE(video);
    EXPECT_GE(video->get_progress(), 1) << primary_output();
  }
  // A signal the moment the first start owns its name, before its window is up.
  start_primary(run_dir_.str());
  EXPECT_EQ(stop_primary(SIGTERM), 0) << primary_output();
}

// A dialog waiting for an answer never holds a quit: with the settings window's folder
// chooser open (reached by keys through the X server), SIGTERM ends the program at once,
// with the open playlist saved and status 0.
TEST_F(CommandLine, AQuitSignalClosesAnOpenChooserAndQuitsAsUsual) {
  TempDir media;
  fs::copy_file(test_support::media("ff-h264.mp4"), media / "episode.mp4");
  main_window_support::write_playlist("Series", {{media / "episode.mp4", 4, 0}});
  start_primary(run_dir_.str());
  ASSERT_EQ(later_start(run_dir_.str(), "--open-file " + quote(media / "episode.mp4")), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // some progress to save
  const std::string pid = std::to_string(primary_);
  // Ctrl+S opens the playlist's settings, Alt+S its source folders, Alt+A the chooser.
  const auto window = [&](const std::string& title) {
    return run_text("timeout 20 xdotool search --sync --onlyvisible --pid " + pid + " --name " +
                    quote(title) + " 2>/dev/null | head -1");
  };
  std::string main_window = window("^Series$");
  if (!main_window.empty() && main_window.back() == '\n') main_window.pop_back();
  ASSERT_FALSE(main_window.empty());
  run_text("timeout 20 xdotool windowactivate --sync " + main_window + " sleep 0.3 key ctrl+s");
  const auto series_windows = [&] {
    std::vector<std::string> out;
    std::istringstream lines(run_text("xdotool search --onlyvisible --pid " + pid + " --name '^Series$'"));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  };
  // (The settings window, titled as the playlist, beside the main window; a slow build
  // takes a moment to show it.)
  std::vector<std::string> ids = series_windows();
  for (int i = 0; i < 200 && ids.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ids = series_windows();
  }
  ASSERT_EQ(ids.size(), 2u) << "the settings window did not open";
  const std::string settings_window = ids[0] == main_window ? ids[1] : ids[0];
  run_text("timeout 20 xdotool windowactivate --sync " + settings_window +
           " sleep 0.3 key alt+s sleep 0.5 key alt+a");
  ASSERT_FALSE(window("^Velmora Player$").empty()) << "the chooser did not open";
  const auto asked = std::chrono::steady_clock::now();
  kill(primary_, SIGTERM);
  int status = 0;
  pid_t ended = 0;
  // (Bounded, so that a quit that hangs fails the test instead of holding the run.)
  while ((ended = waitpid(primary_, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - asked < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(ended, primary_) << "still running 20 s after SIGTERM\n" << primary_output();
  primary_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << primary_output();
  const auto playlist =
      playlist_factory::load(Paths::SERIES_DIR() + "/Series.cfg", [](const std::string&) { return -1; });
  const auto video = playlist->get_video_by_path(media / "episode.mp4");
  ASSERT_TRUE(video);
  EXPECT_GE(video->get_progress(), 1) << primary_output();
}

TEST_F(CommandLine, AFirstStartWithABadArgumentEndsWithStatusOne) {
  // (With a PRINT that names no level, which quietly means WARNING: errors are logged,
  // the quit's information line is not, and nothing is said about PRINT.)
  setenv("PRINT", "bogus", 1);
  start_primary(run_dir_.str(), "--bogus");
  unsetenv("PRINT");
  // A file that can not be played makes the first start log an error.
  write_file(run_dir_ / "text.mkv", "not a video");
  EXPECT_EQ(later_start(run_dir_.str(), "--open-file text.mkv"), 0);
  for (int i = 0; i < 100 && primary_output().find("ERROR") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(stop_primary(SIGTERM), 1) << primary_output();
  const std::string output = primary_output();
  EXPECT_NE(output.find("Error: non valid CMD argument '--bogus'"), std::string::npos) << output;
  EXPECT_NE(output.find("ERROR"), std::string::npos) << output;
  EXPECT_EQ(output.find("PRINT"), std::string::npos) << output;
  EXPECT_EQ(output.find("Quitting"), std::string::npos) << output;
}

TEST_F(CommandLine, AMissingFileIsNamedAsTyped) {
  TempDir elsewhere;
  start_primary(run_dir_.str());
  EXPECT_EQ(later_start(elsewhere.str(), "--open-file nosuch.mkv"), 1);
  EXPECT_NE(primary_output().find("Error: requesting to open un-existing file 'nosuch.mkv'"),
            std::string::npos)
      << primary_output();
}

TEST_F(CommandLine, AMainWindowThatCanNotBeBuiltEndsTheProgramWithStatusOne) {
  // The program beside its files, one layout file missing.
  TempDir install;
  const fs::path program = install / "velmora-player";
  fs::copy_file(VELMORA_PLAYER_BIN, program);
  fs::copy(fs::path(VELMORA_PLAYER_BIN).parent_path() / "view", install / "view",
           fs::copy_options::recursive);
  fs::remove(install / "view/SettingsWindow.ui");
  primary_ = fork();
  if (primary_ == 0) {
    FILE* out = std::freopen(log_.c_str(), "w", stdout);
    (void)out;
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(4);
  }
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 600 && ended == 0; ++i) {
    ended = waitpid(primary_, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(ended, primary_) << "still running after 60 s: " << primary_output();
  primary_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << primary_output();
  EXPECT_NE(primary_output().find("Critical error: the main window is missing."), std::string::npos)
      << primary_output();
}

TEST_F(CommandLine, OneInstanceWritesTheDataFolderAndCleansUpAfterCutShortSaves) {
  // What saves cut short by a crash left behind goes at the next start; other files stay,
  // a playlist whose name looks like a temporary file's among them.
  fs::create_directories(Paths::SERIES_DIR());
  const std::vector<std::string> stale = {".velmora-save-Ab12Cd", ".Series.cfg.Zx9Yw8"};
  for (const auto& name : stale) write_file(Paths::SERIES_DIR() + "/" + name, "half a save");
  write_file(Paths::SERIES_DIR() + "/.notes", "mine");
  main_window_support::write_playlist(".velmora-save-mine", {});
  const std::string mine = read_file(Paths::SERIES_DIR() + "/.velmora-save-mine.cfg");
  start_primary(run_dir_.str());
  for (int i = 0; i < 100 && fs::exists(Paths::SERIES_DIR() + "/" + stale[0]); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(Paths::SERIES_DIR() + "/" + name)) << name;
  EXPECT_TRUE(fs::exists(Paths::SERIES_DIR() + "/.notes"));
  EXPECT_EQ(read_file(Paths::SERIES_DIR() + "/.velmora-save-mine.cfg"), mine);
  // A second start that does not find the first on its session bus (here another bus) must
  // not run beside it: both would save over each other.
  const auto second_start = [&] {
    const std::string other_bus = run_text("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    const auto newline = other_bus.find('\n');
    if (newline == std::string::npos) return "no bus: " + other_bus;
    const std::string output = log_dir_ / "second.log";
    const std::string command = "cd " + quote(run_dir_.str()) +
                                " && DBUS_SESSION_BUS_ADDRESS=" + quote(other_bus.substr(0, newline)) + " " +
                                quote(VELMORA_PLAYER_BIN) + " >" + quote(output) + " 2>&1";
    const int status = std::system(command.c_str());
    kill(std::stoi(other_bus.substr(newline + 1)), SIGTERM);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) return "ran beside the first: " + read_file(output);
    if (read_file(output).find("Velmora Player is already running") == std::string::npos)
      return "not told: " + read_file(output);
    return std::string();
  };
  EXPECT_EQ(second_start(), "");
  // The first one is not disturbed, and a start after it ends is welcome again.
  EXPECT_EQ(stop_primary(SIGTERM), 0) << primary_output();
  // Even when the lock file can not be taken (a folder stands in its place), two never run.
  const std::string lock = Paths::APP_DIR() + "/velmora-player.lock";
  fs::remove(lock);
  fs::create_directory(lock);
  start_primary(run_dir_.str());
  EXPECT_EQ(second_start(), "");
  EXPECT_EQ(stop_primary(SIGTERM), 0) << primary_output();
  fs::remove(lock);
  start_primary(run_dir_.str());
  EXPECT_EQ(stop_primary(SIGTERM), 0) << primary_output();
}
