#include "Video.h"

#include <glib.h>

#include <filesystem>
#include <stdexcept>

#include "console_printer.h"
#include "system_utils.h"

namespace {

std::string_view base_name(std::string_view path) {
  const auto at = system_utils::IS_WINDOWS ? path.find_last_of("/\\") : path.find_last_of('/');
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

// Characters, not bytes, of a UTF-8 text ("日本" is two).
std::size_t characters(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
  }
  return text.size();
}

}  // namespace

Video::Video(std::string hash, std::string path, std::string name)
    : hash_(std::move(hash)), path_(std::move(path)), name_(std::move(name)) {
  if (hash_.empty()) throw std::invalid_argument("Can not add a video with an empty hash.");
  const std::string_view base = base_name(path_);
  const auto dot = base.rfind('.');
  // Only a short suffix is an extension: "Episode.Final" is a name, "movie.webm" is not.
  if (dot != std::string_view::npos && characters(base.substr(dot + 1)) <= 4) {
    extension_ = base.substr(dot + 1);
    if (name_.empty()) name_ = base.substr(0, dot);
  } else if (name_.empty()) {
    name_ = base;
  }
}

std::string Video::get_path() const {
  std::lock_guard guard(lock_);
  return path_;
}

std::string Video::get_name() const {
  std::lock_guard guard(lock_);
  return name_;
}

std::string Video::get_extension() const {
  std::lock_guard guard(lock_);
  return extension_;
}

std::string Video::get_full_name() const {
  std::lock_guard guard(lock_);
  return name_ + "." + extension_;
}

bool Video::exists() const {
  // Only a regular file (links followed) can be played: a FIFO or a device in its place
  // counts as missing, since opening it would block the player.
  std::error_code ec;
  return std::filesystem::is_regular_file(get_path(), ec);
}

int Video::get_percent() const {
  const long long duration = duration_;
  const long long progress = progress_;
  if (duration <= 0) return 0;
  const long long percent =
      static_cast<long long>(static_cast<double>(progress) / static_cast<double>(duration) * 100.0);
  if (percent > 100) {
    print_warning("un-valid percent=" + std::to_string(percent) + ", duration=" + std::to_string(duration) +
                  ". progress=" + std::to_string(progress) + "\n path=" + get_path());
    return 100;
  }
  if (percent == 100 && progress < duration) return 99;
  return static_cast<int>(percent);
}

void Video::set_duration(long long seconds) {
  if (seconds >= 0) duration_ = seconds;
}

void Video::set_size(long long bytes) {
  if (bytes >= 0) size_ = bytes;
}

void Video::set_name(const std::string& name) {
  std::lock_guard guard(lock_);
  name_ = name;
}

void Video::set_number(int number) {
  if (number < 0) throw std::invalid_argument("video number error " + get_name());
  number_ = number;
}

void Video::set_path(const std::string& path) {
  std::lock_guard guard(lock_);
  path_ = path;
  if (name_.empty()) name_ = base_name(path_);
}

PlaylistPath::PlaylistPath(const std::string& path, bool recursive, bool startup_discover)
    : path_(trim_path(path)), recursive_(recursive), startup_discover_(startup_discover) {}

std::string PlaylistPath::trim_path(std::string path) {
  // Only separators go (on Linux a backslash is part of a name), and never the root's own.
  const auto separator = [](char c) { return c == '/' || (system_utils::IS_WINDOWS && c == '\\'); };
  while (path.size() > 1 && separator(path.back())) path.pop_back();
  return path;
}
