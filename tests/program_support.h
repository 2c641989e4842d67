#pragma once
// The program as a user meets it: real processes on a private session bus, so a test never
// meets a player the user runs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "test_support.h"

namespace program_support {

using test_support::read_file;
using test_support::TempDir;
namespace fs = std::filesystem;

inline std::string run_text(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

inline std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string bus = run_text("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    const auto newline = bus.find('\n');
    ASSERT_NE(newline, std::string::npos) << bus;
    address_ = bus.substr(0, newline);
    bus_pid_ = std::stoi(bus.substr(newline + 1));
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }

  void TearDown() override {
    if (primary_ > 0) {
      kill(primary_, SIGTERM);
      waitpid(primary_, nullptr, 0);
    }
    if (bus_pid_ > 0) kill(bus_pid_, SIGTERM);
  }

  // The first start, in `folder`, its output in a file; returns once it owns its name.
  void start_primary(const std::string& folder, const std::string& argument = "",
                     const std::string& program = VELMORA_PLAYER_BIN) {
    primary_ = fork();
    if (primary_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(3);
      FILE* out = std::freopen(log_.c_str(), "w", stdout);
      (void)out;
      if (argument.empty()) {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      } else {
        execl(program.c_str(), program.c_str(), argument.c_str(), static_cast<char*>(nullptr));
      }
      _exit(4);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (run_text("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                   "--method org.freedesktop.DBus.NameHasOwner org.velmora.velmora-player 2>/dev/null")
              .find("true") != std::string::npos)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "the first start never took its name";
  }

  // A later start in `folder` with these arguments; gives its exit status.
  int later_start(const std::string& folder, const std::string& arguments) {
    const std::string command =
        "cd " + quote(folder) + " && " + quote(VELMORA_PLAYER_BIN) + " " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A later start's own output (standard output and error) and its exit status.
  std::pair<std::string, int> later_start_output(const std::string& folder, const std::string& arguments) {
    TempDir out;
    // (Bounded: a start that opened a window instead of answering fails, not hangs.)
    const std::string command = "cd " + quote(folder) + " && timeout 60 " + quote(VELMORA_PLAYER_BIN) + " " +
                                arguments + " >" + quote(out / "out") + " 2>&1";
    const int status = std::system(command.c_str());
    return {read_file(out / "out"), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  // Sends `signal_number` to the first start and gives its exit status (-1: killed).
  int stop_primary(int signal_number) {
    kill(primary_, signal_number);
    int status = 0;
    waitpid(primary_, &status, 0);
    primary_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string primary_output() {
    std::fflush(nullptr);
    return read_file(log_.string());
  }

  std::string address_;
  int bus_pid_ = -1;
  pid_t primary_ = -1;
  TempDir run_dir_;
  TempDir log_dir_;
  fs::path log_ = log_dir_.path() / "primary.log";
};

}  // namespace program_support
