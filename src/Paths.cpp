/*
 * Works out two sets of paths, the user's folders and the program's own files, and hands them out
 * by reference. Each set is built by a static initialiser at its first use, so the environment
 * must be ready before the first accessor is called; later changes have no effect. user_locations
 * only joins strings and touches no disk, which lets it answer for either platform on any host.
 */
#include "Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using system_utils::join_path;
using system_utils::Platform;

namespace Paths {

namespace {

const UserLocations& host_locations() {
  static const UserLocations locations = [] {
    UserLocations l = user_locations(system_utils::HOST_PLATFORM, login_name());
    if (const char* test_home = std::getenv(TEST_HOME_VARIABLE); test_home && *test_home) {
      // Same layout as for a real user, only rooted in the test's folder.
      UserLocations t = user_locations(system_utils::HOST_PLATFORM, "root");
      // Swaps the home prefix: "/root" has 5 characters, so with a test home of /tmp/t
      // "/root/.config/velmora-player.ini" becomes "/tmp/t/.config/velmora-player.ini". The list
      // below is filled by position and must follow the order of the fields in UserLocations.
      auto rebase = [&](const std::string& p) { return test_home + p.substr(t.HOME_DIR.size()); };
      l = {test_home,           rebase(t.APP_DIR),   rebase(t.SERIES_DIR), rebase(t.NEW_PLAYLIST_IMG_PATH),
           rebase(t.CONF_FILE), rebase(t.INTROS_DIR)};
    }
    return l;
  }();
  return locations;
}

struct ProgramLocations {
  std::string SRC_DIR, IMG_DIR, IMG_LOGO_SMALL, IMG_DEFAULT_COVER;
};

// The program's files lie next to the executable in the build tree (build/view), one level
// up for the test programs (build/tests), and in ../share/velmora-player once installed.
const ProgramLocations& program_locations() {
  static const ProgramLocations locations = [] {
    std::error_code ec;
    // The link names the executable itself, so the result does not depend on the folder the
    // program was started from.
    fs::path exe_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) exe_dir = fs::current_path(ec);
    std::string src = exe_dir.string();
    // The first folder that holds view/img wins. For /usr/bin the candidates are /usr/bin, /usr
    // and /usr/share/velmora-player; if none fits, src stays the executable's folder.
    for (const fs::path& candidate :
         {exe_dir, exe_dir.parent_path(), exe_dir.parent_path() / "share" / "velmora-player"}) {
      if (fs::is_directory(candidate / "view" / "img", ec)) {
        src = candidate.lexically_normal().string();
        break;
      }
    }
    ProgramLocations p;
    p.SRC_DIR = src;
    p.IMG_DIR = join_path(src, "view/img");
    p.IMG_LOGO_SMALL = join_path(p.IMG_DIR, "velmora-player-32.png");
    p.IMG_DEFAULT_COVER = join_path(p.IMG_DIR, "velmora-player-cover.png");
    return p;
  }();
  return locations;
}

}  // namespace

UserLocations user_locations(Platform platform, const std::string& login) {
  UserLocations l;
  if (platform == Platform::Windows) {
    l.HOME_DIR = join_path("C:\\Users", login, platform);
    l.APP_DIR = join_path(l.HOME_DIR, "AppData\\Local\\VelmoraPlayer", platform);
    l.SERIES_DIR = join_path(l.APP_DIR, "Playlists", platform);
    l.CONF_FILE = join_path(l.APP_DIR, "velmora-player.ini", platform);
    l.INTROS_DIR = join_path(l.APP_DIR, "Cache\\Intros", platform);
  } else {
    l.HOME_DIR = login == "root" ? "/root" : join_path("/home", login, platform);
    l.APP_DIR = join_path(l.HOME_DIR, ".local/share/velmora-player", platform);
    l.SERIES_DIR = l.APP_DIR;
    l.CONF_FILE = join_path(l.HOME_DIR, ".config/velmora-player.ini", platform);
    l.INTROS_DIR = join_path(l.HOME_DIR, ".cache/velmora-player/intros", platform);
  }
  // The name before the extension is empty, so on Linux the file is ".png" inside the playlist
  // folder.
  l.NEW_PLAYLIST_IMG_PATH = join_path(l.SERIES_DIR, ".png", platform);
  return l;
}

// An empty variable counts as unset. A user id without an account entry gives its number, so id
// 1000 leads to the home /home/1000.
std::string login_name() {
  for (const char* variable : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
    if (const char* value = std::getenv(variable); value && *value) return value;
  }
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name) return entry->pw_name;
  return std::to_string(getuid());
}

// The references point into static objects and stay valid while the program runs.
const std::string& HOME_DIR() { return host_locations().HOME_DIR; }
const std::string& APP_DIR() { return host_locations().APP_DIR; }
const std::string& SERIES_DIR() { return host_locations().SERIES_DIR; }
const std::string& NEW_PLAYLIST_IMG_PATH() { return host_locations().NEW_PLAYLIST_IMG_PATH; }
const std::string& CONF_FILE() { return host_locations().CONF_FILE; }
const std::string& INTROS_DIR() { return host_locations().INTROS_DIR; }
const std::string& SRC_DIR() { return program_locations().SRC_DIR; }
const std::string& IMG_DIR() { return program_locations().IMG_DIR; }
const std::string& IMG_LOGO_SMALL() { return program_locations().IMG_LOGO_SMALL; }
const std::string& IMG_DEFAULT_COVER() { return program_locations().IMG_DEFAULT_COVER; }

}  // namespace Paths
