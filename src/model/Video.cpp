#include "Video.h"

#include <glib.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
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

// The lock of a record's texts. Records share a few locks; a text is copied under it in a
// moment and no code holds two of them at once, so sharing costs nothing measurable.
std::mutex& text_lock(const Video* video) {
  // A prime count, so aligned addresses spread. Never destroyed: a record may still be read
  // by a thread that ends after the program's static objects are gone.
  static auto* locks = new std::array<std::mutex, 61>;
  return (*locks)[reinterpret_cast<std::uintptr_t>(video) % locks->size()];
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case too: such a text is kept as it stands, so it is written back alike
}

// Fills `digest` when `hash` is 64 lower-case hexadecimal digits.
bool parse_digest(std::string_view hash, std::array<unsigned char, 32>& digest) {
  if (hash.size() != 64) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = hex_digit(hash[2 * i]), low = hex_digit(hash[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

}  // namespace

Video::Video(std::string hash, std::string path, std::string name)
    : path_(std::move(path)), name_(std::move(name)) {
  if (hash.empty()) throw std::invalid_argument("Can not add a video with an empty hash.");
  if (!parse_digest(hash, digest_)) other_hash_ = std::make_unique<const std::string>(std::move(hash));
  const std::string_view base = base_name(path_);
  const auto dot = base.rfind('.');
  // Only a short suffix is an extension: "Episode.Final" is a name, "movie.webm" is not.
  if (dot != std::string_view::npos && characters(base.substr(dot + 1)) <= 4) {
    extension_ = base.substr(dot + 1);
    if (name_.empty()) name_ = base.substr(0, dot);
  } else if (name_.empty()) {
    name_ = base;
  }
  // The name is what people see: a file name that is not UTF-8 is shown in a valid form
  // (its path keeps the bytes it has).
  name_ = system_utils::display_text(name_);
}

std::string Video::get_hash() const {
  std::string text;
  append_hash(text);
  return text;
}

void Video::append_hash(std::string& out) const {
  if (other_hash_) {
    out += *other_hash_;
    return;
  }
  static constexpr char digits[] = "0123456789abcdef";
  const std::size_t at = out.size();
  out.resize(at + 64);
  for (std::size_t i = 0; i < 32; ++i) {
    out[at + 2 * i] = digits[digest_[i] >> 4];
    out[at + 2 * i + 1] = digits[digest_[i] & 15];
  }
}

Video::HashKey Video::hash_key() const {
  if (other_hash_) return {*other_hash_, false};
  return {std::string_view(reinterpret_cast<const char*>(digest_.data()), digest_.size()), true};
}

Video::HashKey Video::hash_key(std::string_view hash, std::array<unsigned char, 32>& digest) {
  if (!parse_digest(hash, digest)) return {hash, false};
  return {std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), true};
}

std::string Video::get_path() const {
  std::lock_guard guard(text_lock(this));
  return path_;
}

std::string Video::get_name() const {
  std::lock_guard guard(text_lock(this));
  return name_;
}

std::string Video::get_extension() const {
  std::lock_guard guard(text_lock(this));
  return extension_;
}

std::string Video::get_full_name() const {
  std::lock_guard guard(text_lock(this));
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
  std::lock_guard guard(text_lock(this));
  name_ = name;
}

void Video::set_number(int number) {
  if (number < 0) throw std::invalid_argument("video number error " + get_name());
  number_ = number;
}

void Video::set_path(const std::string& path) {
  std::lock_guard guard(text_lock(this));
  path_ = path;
  if (name_.empty()) name_ = system_utils::display_text(base_name(path_));
}

PlaylistPath::PlaylistPath(const std::string& path, bool recursive, bool startup_discover)
    : path_(trim_path(path)), recursive_(recursive), startup_discover_(startup_discover) {}

std::string PlaylistPath::trim_path(std::string path) {
  // Only separators go (on Linux a backslash is part of a name), and never the root's own.
  const auto separator = [](char c) { return c == '/' || (system_utils::IS_WINDOWS && c == '\\'); };
  while (path.size() > 1 && separator(path.back())) path.pop_back();
  return path;
}
