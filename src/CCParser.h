#pragma once
// A small typed store over one INI file and one section. Every read goes back to the
// file, so a hand edit takes effect at the next read; every write rewrites the file whole.

#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

class CCParser {
 public:
  explicit CCParser(const std::string& ini_path = "", const std::string& section = "",
                    bool print_errors = true);

  void set_configuration_path(const std::string& path);
  std::string get_configuration_path() const;
  void set_section(const std::string& section);
  std::string get_section() const;

  // True when the file exists, can be read, and has the section and the key.
  bool check_value(const std::string& key);

  bool get_bool(const std::string& key);
  bool get_bool_defval(const std::string& key, bool default_value);
  long long get_int(const std::string& key);
  long long get_int_defval(const std::string& key, long long default_value);
  double get_float(const std::string& key);
  double get_float_defval(const std::string& key, double default_value);
  std::string get_str(const std::string& key);
  std::string get_str_defval(const std::string& key, const std::string& default_value);

  // Stores the value's text form ("True"/"False" for booleans) and rewrites the file.
  // Never throws: a file that cannot be written is logged and the old one stays intact.
  template <typename T>
  void write(const std::string& key, const T& value) {
    write_text(key, to_text(value));
  }

  bool get_default_bool() const;
  double get_default_float() const;
  long long get_default_int() const;
  std::string get_default_str() const;
  void set_default_bool(bool value);
  void set_default_float(double value);
  void set_default_int(long long value);
  void set_default_string(const std::string& value);

  void print_info() const;

  // The text written for a value.
  static std::string to_text(bool value) { return value ? "True" : "False"; }
  static std::string to_text(const char* value) { return value; }
  static std::string to_text(std::string_view value) { return std::string(value); }
  static std::string to_text(const std::string& value) { return value; }
  template <typename T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) static std::string to_text(T value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
  }

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;  // in first-seen order
  };
  enum class ReadResult { Ok, Missing, Damaged, Unreadable };

  void write_text(const std::string& key, const std::string& value);
  // Both expect the lock to be held.
  ReadResult read_file(std::string* error);
  std::optional<std::string> lookup(const std::string& key);
  void set_in_table(const std::string& section, const std::string& key, const std::string& value);
  std::string serialise() const;

  mutable std::mutex lock_;
  std::string ini_path_;
  std::string section_;
  bool print_errors_ = true;
  bool encoding_reported_ = false;
  std::vector<Section> config_;
  bool default_bool_ = false;
  std::string default_string_;
  long long default_int_ = 0;
  double default_float_ = 0.0;
};

// The keys of the program's configuration, all in the section "velmora-player".
namespace GlobalConfigTags {
inline constexpr const char* main_section = "velmora-player";
inline constexpr const char* dark_theme = "dark-theme";
inline constexpr const char* display_video_title = "display-video_title";
inline constexpr const char* playlist_hidden = "playlist-hidden";
inline constexpr const char* playlist_missing = "playlist-missing";
inline constexpr const char* playlist_current = "playlist-current";
inline constexpr const char* video_cnumb = "video-column-number";
inline constexpr const char* video_cpath = "video-column-path";
inline constexpr const char* video_cname = "video-column-name";
inline constexpr const char* video_cext = "video-column-extension";
inline constexpr const char* video_cduration = "video-column-duration";
inline constexpr const char* video_crating = "video-column-rating";
inline constexpr const char* video_cprog = "video-column-progress";
inline constexpr const char* video_csize = "video-column-size";
inline constexpr const char* video_rhidden = "videos-hidden";
// "small", "large" or "huge"; absent for the normal size.
inline constexpr const char* subtitle_size = "subtitle-size";
inline constexpr const char* volume = "volume";
// The folder shared with other machines for watch state; absent or empty: not shared.
inline constexpr const char* watch_share_folder = "watch-share-folder";
// This machine's name in that folder, made the first time sharing is turned on.
inline constexpr const char* machine_id = "machine-id";
namespace IconSize {
inline constexpr const char* label = "icon-size";
inline constexpr const char* value_small = "small";
inline constexpr const char* value_medium = "medium";
inline constexpr const char* value_big = "big";
}  // namespace IconSize
}  // namespace GlobalConfigTags
