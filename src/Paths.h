#pragma once
// Where the program keeps its files. Computed once, on first use, and fixed afterwards.

#include <string>

#include "system_utils.h"

namespace Paths {

struct UserLocations {
  std::string HOME_DIR;
  std::string APP_DIR;
  std::string SERIES_DIR;
  std::string NEW_PLAYLIST_IMG_PATH;
  std::string CONF_FILE;
  // What can be found again from the videos themselves (the intros found in them).
  std::string INTROS_DIR;
};

// The locations of `login_name` on `platform`. The home folder comes from the login name
// alone: HOME is never consulted, so a misconfigured HOME cannot scatter the library.
UserLocations user_locations(system_utils::Platform platform, const std::string& login_name);

// First non-empty of LOGNAME, USER, LNAME, USERNAME; else the account database's name.
std::string login_name();

// Per-user locations of this process.
const std::string& HOME_DIR();
const std::string& APP_DIR();
const std::string& SERIES_DIR();
const std::string& NEW_PLAYLIST_IMG_PATH();
const std::string& CONF_FILE();
const std::string& INTROS_DIR();

// The folder holding the program's own files (`view/` with the layouts and `view/img/`).
const std::string& SRC_DIR();
const std::string& IMG_DIR();
const std::string& IMG_LOGO_SMALL();
const std::string& IMG_DEFAULT_COVER();

// Tests run in a throw-away home: when this variable names a folder, it replaces the home
// folder derived from the login name. Never set by the program itself.
inline constexpr const char* TEST_HOME_VARIABLE = "VELMORA_TEST_HOME_DIR";

}  // namespace Paths
