#pragma once
// Helpers shared by the tests: throw-away folders and small file utilities.

#include <filesystem>
#include <string>

namespace test_support {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A file made by scripts/make-test-media.
inline std::string media(const std::string& name) {
  std::string path = VELMORA_MEDIA_DIR;  // appended in steps: GCC 12 warns wrongly on a + b + c
  path += '/';
  path += name;
  return path;
}

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
// Writes an executable shell script (a stand-in program for tests).
void write_script(const std::string& path, const std::string& body);

}  // namespace test_support
