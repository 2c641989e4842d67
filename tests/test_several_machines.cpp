// Two "machines" (two homes, two running players, two session buses) keep their watch state
// in a folder that two real Syncthing instances keep the same: what is watched on one shows
// on the other, though each holds the episode under a path of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "Paths.h"
#include "Playlist.h"
#include "playlist_factory.h"
#include "program_support.h"
#include "syncthing_pair.h"
#include "test_support.h"
#include "video_factory.h"

namespace fs = std::filesystem;
using program_support::run_text;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

// One machine: its home (playlists, configuration), a player and the player's own bus.
class Machine {
 public:
  Machine(const fs::path& home, const std::string& machine_id, const fs::path& shared, const fs::path& video)
      : home_(home) {
    // The same layout as the player's, under this home.
    const auto rebase = [&](const std::string& path) {
      return home_ / fs::relative(path, Paths::HOME_DIR());
    };
    playlists_ = rebase(Paths::SERIES_DIR());
    fs::create_directories(playlists_);
    const fs::path configuration = rebase(Paths::CONF_FILE());
    fs::create_directories(configuration.parent_path());
    write_file(configuration, "[velmora-player]\nwatch-share-folder = " + shared.string() +
                                  "\nmachine-id = " + machine_id + "\n");
    Playlist playlist;
    playlist.set_name("Lectures");
    auto record = std::make_shared<Video>(video_factory::file_hash(video), video.string());
    record->set_duration(60);
    playlist.add_video(record);
    write_file(playlist_file(), playlist_factory::to_text(playlist));
    log_ = home_ / "player.log";
  }
  ~Machine() { stop(SIGKILL); }

  fs::path playlist_file() const { return playlists_ / "Lectures.cfg"; }
  long long saved_progress() const {
    try {
      const auto playlist = playlist_factory::load(playlist_file(), [](const std::string&) { return 60LL; });
      return playlist->get_videos().at(0)->get_progress();
    } catch (const std::exception&) {
      return -1;  // caught while being replaced
    }
  }
  std::string log() const { return read_file(log_); }

  void start(const std::vector<std::string>& arguments) {
    const std::string bus = run_text("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    const auto newline = bus.find('\n');
    ASSERT_NE(newline, std::string::npos) << bus;
    bus_pid_ = std::stoi(bus.substr(newline + 1));
    const std::string address = bus.substr(0, newline);
    pid_ = fork();
    if (pid_ == 0) {
      setenv(Paths::TEST_HOME_VARIABLE, home_.c_str(), 1);
      setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
      setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
      if (!std::freopen(log_.c_str(), "w", stdout) || !std::freopen(log_.c_str(), "a", stderr)) _exit(3);
      std::vector<char*> argv{const_cast<char*>(VELMORA_PLAYER_BIN)};
      for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(VELMORA_PLAYER_BIN, argv.data());
      _exit(4);
    }
  }
  // SIGTERM quits as the window's close button does: the open playlist is saved.
  int stop(int signal_number = SIGTERM) {
    int status = -1;
    if (pid_ > 0) {
      kill(pid_, signal_number);
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (bus_pid_ > 0) kill(bus_pid_, SIGTERM);
    bus_pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  fs::path home_, playlists_, log_;
  pid_t pid_ = -1;
  int bus_pid_ = -1;
};

bool wait_for(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

}  // namespace

TEST(SeveralMachines, WhatIsWatchedOnOneMachineShowsOnTheOtherThroughSyncthing) {
  if (!syncthing_pair::installed())
    GTEST_SKIP() << "syncthing is not installed (scripts/install-deps installs it): the sync between two "
                    "machines is not tested";
  TempDir work, home_a, home_b, media;
  const fs::path shared_a = work.path() / "shared-a", shared_b = work.path() / "shared-b";
  fs::create_directories(shared_a);
  fs::create_directories(shared_b);
  // The same episode under two paths, as on two machines.
  const fs::path on_a = media.path() / "a" / "Lecture 1.mkv",
                 on_b = media.path() / "b" / "Course" / "Lecture 1.mkv";
  fs::create_directories(on_a.parent_path());
  fs::create_directories(on_b.parent_path());
  fs::copy_file(test_support::media("chapters.mkv"), on_a);
  fs::copy_file(test_support::media("chapters.mkv"), on_b);

  syncthing_pair::Pair pair(work.path() / "syncthing", shared_a, shared_b);
  ASSERT_NO_THROW(pair.start());
  ASSERT_TRUE(pair.wait_connected(std::chrono::seconds(60))) << pair.logs();

  Machine desktop(home_a.path(), "desktop", shared_a, on_a), laptop(home_b.path(), "laptop", shared_b, on_b);
  laptop.start({});
  desktop.start({"--open-file", on_a.string()});
  // Fifteen seconds of watching on the desktop (its progress is saved every 10 s), then it
  // is closed, which saves where it stopped.
  ASSERT_TRUE(wait_for([&] { return desktop.saved_progress() >= 10; }, std::chrono::seconds(60)))
      << desktop.log();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(desktop.stop(), 0) << desktop.log();
  const long long watched = desktop.saved_progress();
  EXPECT_GE(watched, 14);
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(fs::exists(shared_a / "desktop.watch"));

  // The laptop, still running, shows (and saves) that progress.
  const bool shown = wait_for([&] { return laptop.saved_progress() == watched; }, std::chrono::seconds(30));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
  EXPECT_TRUE(shown) << "the laptop has " << laptop.saved_progress() << " s, the desktop " << watched
                     << " s\n"
                     << laptop.log() << pair.logs();
  std::printf("From the desktop's close to the laptop's saved progress: %.1f s\n", took);
  EXPECT_TRUE(fs::exists(shared_b / "desktop.watch"));
  EXPECT_EQ(laptop.stop(), 0) << laptop.log();
  // The laptop never wrote the desktop's change as its own.
  EXPECT_FALSE(fs::exists(shared_b / "laptop.watch") &&
               read_file(shared_b / "laptop.watch").find("progress=" + std::to_string(watched)) !=
                   std::string::npos);
}
