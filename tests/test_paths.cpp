/*
 * Pins down where the player keeps its data for a given platform and login name, how that login
 * name is found, and which constants other code relies on. The locations come from plain
 * arguments, so Windows paths are checked on Linux too, by exact text and without touching those
 * folders. The login name comes from environment variables, which are process-wide, so that test
 * saves them first and puts them back at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Paths.h"
#include "settings.h"

namespace fs = std::filesystem;
using system_utils::Platform;

TEST(Locations, ForEachUserAndPlatform) {
  struct Case {
    Platform platform;
    const char* login;
    const char* home;
    const char* series;
    const char* conf;
  };
  const Case cases[] = {
      {Platform::Posix, "root", "/root", "/root/.local/share/velmora-player",
       "/root/.config/velmora-player.ini"},
      {Platform::Posix, "ann", "/home/ann", "/home/ann/.local/share/velmora-player",
       "/home/ann/.config/velmora-player.ini"},
      {Platform::Windows, "ann", "C:\\Users\\ann", "C:\\Users\\ann\\AppData\\Local\\VelmoraPlayer\\Playlists",
       "C:\\Users\\ann\\AppData\\Local\\VelmoraPlayer\\velmora-player.ini"},
      {Platform::Windows, "root", "C:\\Users\\root",
       "C:\\Users\\root\\AppData\\Local\\VelmoraPlayer\\Playlists",
       "C:\\Users\\root\\AppData\\Local\\VelmoraPlayer\\velmora-player.ini"},
  };
  for (const auto& c : cases) {
    const auto l = Paths::user_locations(c.platform, c.login);
    EXPECT_EQ(l.HOME_DIR, c.home);
    EXPECT_EQ(l.SERIES_DIR, c.series);
    EXPECT_EQ(l.CONF_FILE, c.conf);
    // The expected path is joined by the case's own platform rules, so the Windows rows need a
    // backslash before .png even when the test runs on Linux.
    EXPECT_EQ(l.NEW_PLAYLIST_IMG_PATH, system_utils::join_path(c.series, ".png", c.platform));
  }
  // The playlists share the data folder on Linux and lie one level deeper on Windows.
  EXPECT_EQ(Paths::user_locations(Platform::Posix, "ann").APP_DIR,
            Paths::user_locations(Platform::Posix, "ann").SERIES_DIR);
  EXPECT_EQ(Paths::user_locations(Platform::Windows, "ann").APP_DIR,
            "C:\\Users\\ann\\AppData\\Local\\VelmoraPlayer");
  // What can be worked out again lies in the user's cache folder, apart from the playlists.
  EXPECT_EQ(Paths::user_locations(Platform::Posix, "ann").INTROS_DIR,
            "/home/ann/.cache/velmora-player/intros");
}

TEST(Locations, LoginNameFromTheFirstSetVariableNeverHome) {
  const char* names[] = {"LOGNAME", "USER", "LNAME", "USERNAME", "HOME"};
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    // An unset variable is kept as nullopt, apart from one set to empty text, so the loop at the
    // end can unset it again instead of leaving it empty.
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  setenv("HOME", "/somewhere/else", 1);
  // An empty LOGNAME counts as not set: the search goes on to USER and gives bob, ahead of carl in
  // LNAME. Once LOGNAME holds ann, it wins over both.
  setenv("LOGNAME", "", 1);
  setenv("USER", "bob", 1);
  setenv("LNAME", "carl", 1);
  EXPECT_EQ(Paths::login_name(), "bob");
  setenv("LOGNAME", "ann", 1);
  EXPECT_EQ(Paths::login_name(), "ann");
  unsetenv("LOGNAME");
  unsetenv("USER");
  unsetenv("LNAME");
  unsetenv("USERNAME");
  EXPECT_FALSE(Paths::login_name().empty());  // the account database's name
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i])
      setenv(names[i], saved[i]->c_str(), 1);
    else
      unsetenv(names[i]);
  }
}

TEST(Locations, ProgramFilesAreFoundFromTheBuildTree) {
  EXPECT_TRUE(fs::is_regular_file(Paths::IMG_LOGO_SMALL())) << Paths::IMG_LOGO_SMALL();
  EXPECT_TRUE(fs::is_regular_file(Paths::IMG_DEFAULT_COVER())) << Paths::IMG_DEFAULT_COVER();
  EXPECT_EQ(Paths::IMG_DIR(), system_utils::join_path(Paths::SRC_DIR(), "view/img"));
}

TEST(Constants, SortCharactersKeepTheApostrophe) {
  const auto& chars = settings::SORT_CHARACTERS_TO_IGNORE;
  // The apostrophe must be absent, while each character below must occur exactly once, so a
  // doubled entry fails as well as a missing one.
  EXPECT_EQ(std::count(chars.begin(), chars.end(), '\''), 0);
  for (char c : {' ', '_', '-', ',', '.', '"', '`', '@', '[', ']'}) {
    EXPECT_EQ(std::count(chars.begin(), chars.end(), c), 1) << c;
  }
}
