// Test programs that touch the user's files run in a throw-away home folder, set before
// anything reads the locations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Paths.h"

int main(int argc, char** argv) {
  std::string home = (std::filesystem::temp_directory_path() / "velmora-home-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 2;
  setenv(Paths::TEST_HOME_VARIABLE, home.c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return result;
}
