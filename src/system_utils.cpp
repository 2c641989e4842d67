#include "system_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "console_printer.h"

namespace fs = std::filesystem;

namespace system_utils {

namespace {

bool is_separator(char c, Platform platform) {
  return c == '/' || (platform == Platform::Windows && c == '\\');
}

// "C:" at the start of a Windows path.
bool has_drive(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

struct PixbufDeleter {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufDeleter>;

Pixbuf scale(const Pixbuf& image, int w, int h) {
  // Bilinear gives clean covers at a fraction of the cost of the hyper filter.
  Pixbuf scaled(gdk_pixbuf_scale_simple(image.get(), w, h, GDK_INTERP_BILINEAR));
  if (!scaled) throw std::runtime_error("Could not resize the image");
  return scaled;
}

}  // namespace

std::string normalize_path(std::string_view path, Platform platform) {
  std::string out(path);
  // Elsewhere a backslash is an ordinary character of a file name ("..\x" is one name, not
  // a way up): it is never turned into a separator.
  if (platform != Platform::Windows) return out;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string join_path(std::string_view base, std::string_view add, Platform platform) {
  std::string joined;
  if (platform == Platform::Windows) {
    if (has_drive(add)) {
      joined = add;  // another drive, or an absolute path with its drive
    } else if (!add.empty() && is_separator(add[0], platform)) {
      // A rooted path keeps the base's drive.
      joined = std::string(has_drive(base) ? base.substr(0, 2) : std::string_view{}) + std::string(add);
    } else if (base.empty() || is_separator(base.back(), platform) || (base.size() == 2 && has_drive(base))) {
      joined = std::string(base) + std::string(add);
    } else {
      joined = std::string(base) + "\\" + std::string(add);
    }
  } else {
    if (!add.empty() && add[0] == '/') {
      joined = add;
    } else if (base.empty() || base.back() == '/') {
      joined = std::string(base) + std::string(add);
    } else {
      joined = std::string(base) + "/" + std::string(add);
    }
  }
  return normalize_path(joined, platform);
}

bool has_non_empty_dirs(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  fs::directory_iterator it(path, ec);
  if (ec) return false;
  for (const auto& entry : it) {
    std::error_code e;
    if (!entry.is_directory(e)) continue;  // follows links to folders
    fs::directory_iterator inner(entry.path(), e);
    if (!e && inner != fs::directory_iterator()) return true;
  }
  return false;
}

namespace detail {

std::vector<std::string>& file_managers() {
  static std::vector<std::string> managers = [] {
    std::vector<std::string> found;
    if (IS_WINDOWS) return found;
    for (const char* name : {"exo-open", "nautilus", "dolphin", "konqueror", "nemo", "pcmanfm",
                             "doublecmd-gtk", "nnn", "krusader"}) {
      const std::string program = std::string("/usr/bin/") + name;
      if (fs::exists(program)) found.push_back(program);
    }
    return found;
  }();
  return managers;
}

std::string& xset_program() {
  static std::string program = (!IS_WINDOWS && fs::exists("/usr/bin/xset")) ? "/usr/bin/xset" : "";
  return program;
}

std::optional<int> run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* error = nullptr;
  int wait_status = 0;
  // No shell: the path is handed over as one argument, whatever characters it holds.
  const gboolean started =
      g_spawn_sync(nullptr, args.data(), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                   nullptr, nullptr, nullptr, &wait_status, &error);
  if (!started) {
    print_debug(std::string("Could not start ") + argv.front() + ": " + error->message);
    g_error_free(error);
    return std::nullopt;
  }
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return -1;  // killed by a signal
}

}  // namespace detail

std::string trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::string natural_sort_key(std::string_view name) {
  // Case and accents go first: compatibility decomposition, marks dropped, case folded. A
  // name that is not UTF-8 (a file named in another encoding) keeps its bytes, ASCII
  // letters folded.
  std::string text;
  if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    gchar* decomposed = g_utf8_normalize(name.data(), static_cast<gssize>(name.size()), G_NORMALIZE_NFKD);
    std::string bare;
    for (const gchar* p = decomposed; p && *p; p = g_utf8_next_char(p)) {
      const gunichar c = g_utf8_get_char(p);
      const GUnicodeType type = g_unichar_type(c);
      if (type == G_UNICODE_NON_SPACING_MARK || type == G_UNICODE_SPACING_MARK ||
          type == G_UNICODE_ENCLOSING_MARK) {
        continue;
      }
      bare.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    g_free(decomposed);
    gchar* folded = g_utf8_casefold(bare.data(), static_cast<gssize>(bare.size()));
    text = folded;
    g_free(folded);
  } else {
    text.assign(name);
    for (char& c : text) c = g_ascii_tolower(c);
  }
  // Each run of digits becomes '0' (where a digit would sort), its number of significant
  // digits in two bytes, then those digits: a longer number is a bigger one, and numbers
  // of the same length compare digit by digit. No digit is left in the text, so the marker
  // can not be mistaken for one.
  std::string key;
  key.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    if (!g_ascii_isdigit(text[i])) {
      key += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && g_ascii_isdigit(text[end])) ++end;
    std::size_t first = i;
    while (first + 1 < end && text[first] == '0') ++first;
    const std::size_t length = std::min<std::size_t>(end - first, 0xFFFF);
    key += '0';
    key += static_cast<char>(length >> 8);
    key += static_cast<char>(length & 0xFF);
    key.append(text, first, end - first);
    i = end;
  }
  return key;
}

bool open_directory(const std::string& path) {
  print_debug();
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    print_warning("Path does not exist: \"" + path + "\"");
    return false;
  }
  if (!fs::is_directory(path, ec)) {
    print_warning("Path is not a directory: \"" + path + "\"");
    return false;
  }
#ifndef __linux__
#if defined(__FreeBSD__)
  constexpr const char* PLATFORM_NAME = "freebsd";
#elif defined(_WIN32)
  constexpr const char* PLATFORM_NAME = "win32";
#else
  constexpr const char* PLATFORM_NAME = "unknown";
#endif
  print_warning(std::string("Unsupported platform ") + PLATFORM_NAME);
  return false;
#else
  for (const auto& manager : detail::file_managers()) {
    print_debug(fs::path(manager).filename().string() + " \"" + path + "\"", true);
    const auto status = detail::run_program({manager, path});
    if (status && *status == 0) return true;
  }
  return false;
#endif
}

namespace {

// The screen saver's timeout and cycle (seconds) that `xset q` reports, nullopt when they can
// not be read.
std::optional<std::pair<int, int>> read_screensaver(const std::string& xset) {
  gchar* out = nullptr;
  int wait_status = 0;
  gchar* argv[] = {const_cast<gchar*>(xset.c_str()), const_cast<gchar*>("q"), nullptr};
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr,
                    &wait_status, nullptr)) {
    return std::nullopt;
  }
  const std::string text = out ? out : "";
  g_free(out);
  const auto at = text.find("timeout:");
  const auto cycle_at = text.find("cycle:", at == std::string::npos ? 0 : at);
  if (at == std::string::npos || cycle_at == std::string::npos) return std::nullopt;
  const auto timeout = parse_number<int>(trim(text.substr(at + 8, cycle_at - at - 8)));
  const auto end = text.find_first_of("\n", cycle_at);
  const auto cycle = parse_number<int>(
      trim(text.substr(cycle_at + 6, end == std::string::npos ? std::string::npos : end - cycle_at - 6)));
  if (!timeout || !cycle) return std::nullopt;
  return std::pair(*timeout, *cycle);
}

}  // namespace

bool turn_off_screensaver(bool state) {
  // The user's own settings, read when playback first switches the screen saver off and
  // put back exactly afterwards ("xset s on" would turn on a screen saver the user had
  // switched off, with X's default timeout).
  static std::mutex lock;
  static bool switched_off = false;
  static std::optional<std::pair<int, int>> before;
  std::lock_guard guard(lock);
  const std::string& xset = detail::xset_program();
  if (xset.empty()) {
    print_warning("It is not possible to change the state of the screensaver.");
    return false;
  }
  std::vector<std::string> argv{xset, "s"};
  if (state) {
    if (!switched_off) before = read_screensaver(xset);
    argv.emplace_back("off");
  } else if (!switched_off) {
    return true;  // nothing of ours to undo
  } else if (before) {
    argv.push_back(std::to_string(before->first));
    argv.push_back(std::to_string(before->second));
  } else {
    argv.emplace_back("on");  // not readable before: X's default
  }
  // The exit status does not matter: xset only fails without an X display.
  if (!detail::run_program(argv)) {
    if (state) print_warning("It wasn't possible to turn off the screensaver");
    return false;
  }
  switched_off = state;
  return true;
}

namespace {

// A JPEG is decoded at an eighth of its size when that is enough (libjpeg scales while it
// decodes), so a 200-megapixel photo costs little; other formats are decoded whole before
// they are scaled, so their limit is that of a large photo or an 8K picture.
constexpr long long MAX_JPEG_PIXELS = 200'000'000;
constexpr long long MAX_OTHER_PIXELS = 40'000'000;

// The image's size read from its header only (0 when unknown: decoding tells); false with
// `error` set when it is too big. A drawing (SVG) has no limit: it is drawn at the size
// asked, never at the size it declares.
bool image_size(const std::string& path, int& width, int& height, GError** error) {
  width = height = 0;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
  if (format == nullptr || width <= 0 || height <= 0) {
    width = height = 0;
    return true;
  }
  if (gdk_pixbuf_format_is_scalable(format)) return true;
  gchar* name = gdk_pixbuf_format_get_name(format);
  const bool jpeg = name != nullptr && std::string_view(name) == "jpeg";
  g_free(name);
  const long long pixels = static_cast<long long>(width) * height;
  if (pixels > (jpeg ? MAX_JPEG_PIXELS : MAX_OTHER_PIXELS)) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "the image is too large to be a cover (%d x %d pixels)", width, height);
    return false;
  }
  return true;
}

}  // namespace

GdkPixbuf* load_image_at_scale(const std::string& path, int width, int height, bool keep_aspect,
                               GError** error) {
  int w = 0, h = 0;
  if (!image_size(path, w, h, error)) return nullptr;
  return gdk_pixbuf_new_from_file_at_scale(path.c_str(), width, height, keep_aspect, error);
}

std::pair<int, int> format_img(const std::string& read_path, const std::string& write_path,
                               std::optional<int> width, std::optional<int> height,
                               std::optional<int> max_width, std::optional<std::string> extension) {
  GError* error = nullptr;
  // Decoded no larger than the result needs (still covering the box, so the crop below
  // takes the same part): a large photo is not decoded whole only to be shrunk.
  int source_w = 0, source_h = 0;
  Pixbuf image;
  if (image_size(read_path, source_w, source_h, &error)) {
    double factor = 1.0;
    if (source_w > 0 && max_width) {
      factor = static_cast<double>(*max_width) / source_w;
    } else if (source_w > 0 && (width || height)) {
      factor = std::max(width ? static_cast<double>(*width) / source_w : 0.0,
                        height ? static_cast<double>(*height) / source_h : 0.0);
    }
    // A tenth larger than needed, so the fitting below still shrinks it as it would the
    // whole picture (a picture already at the cover's width is fitted otherwise).
    factor *= 1.1;
    if (factor < 1.0) {
      image.reset(gdk_pixbuf_new_from_file_at_scale(
          read_path.c_str(), std::max(1, static_cast<int>(std::ceil(source_w * factor))),
          std::max(1, static_cast<int>(std::ceil(source_h * factor))), TRUE, &error));
    } else {
      image.reset(gdk_pixbuf_new_from_file(read_path.c_str(), &error));
    }
  }
  if (!image) {
    const std::string reason = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("Can not read the image \"" + read_path + "\": " + reason);
  }
  int w = gdk_pixbuf_get_width(image.get());
  int h = gdk_pixbuf_get_height(image.get());

  if (max_width && w > *max_width) {
    image = scale(image, *max_width, *max_width * h / w);
  } else {
    bool resized = false;
    if (width && w != *width) {
      const int h1 = *width * h / w;
      if (!height || h1 >= *height) {
        image = scale(image, *width, h1);
        resized = true;
      }
    }
    w = gdk_pixbuf_get_width(image.get());
    h = gdk_pixbuf_get_height(image.get());
    if (!resized && height && h != *height) {
      image = scale(image, *height * w / h, *height);
    }
    w = gdk_pixbuf_get_width(image.get());
    h = gdk_pixbuf_get_height(image.get());
    if (width && height && (w > *width || h > *height)) {
      // Centred crop; a half-pixel offset is rounded down.
      const int left = w > *width ? (w - *width) / 2 : 0;
      const int top = h > *height ? (h - *height) / 2 : 0;
      const int cw = std::min(w, *width);
      const int ch = std::min(h, *height);
      Pixbuf cropped(gdk_pixbuf_new_subpixbuf(image.get(), left, top, cw, ch));
      if (!cropped) throw std::runtime_error("Could not crop the image");
      // Copy so the result does not keep the larger pixel buffer alive.
      image.reset(gdk_pixbuf_copy(cropped.get()));
      if (!image) throw std::runtime_error("Could not crop the image");
    }
  }

  std::string format = extension.value_or("");
  if (format.empty()) {
    format = fs::path(write_path).extension().string();
    if (!format.empty() && format.front() == '.') format.erase(0, 1);
  }
  for (char& c : format) c = static_cast<char>(g_ascii_tolower(c));
  if (format == "jpg") format = "jpeg";

  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(image.get(), &buffer, &size, format.c_str(), &error, nullptr)) {
    const std::string reason = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("Can not encode the image as \"" + format + "\": " + reason);
  }
  std::unique_ptr<gchar, decltype(&g_free)> owned(buffer, &g_free);
  write_file_atomic(write_path, std::string_view(buffer, size));
  return {gdk_pixbuf_get_width(image.get()), gdk_pixbuf_get_height(image.get())};
}

namespace {

// The process's umask, read without changing it (changing it would race with other threads).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

}  // namespace

std::string display_text(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

std::string file_title(const std::string& path) {
  const std::string base = display_text(fs::path(path).filename().string());
  const auto dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

bool rename_no_replace(const std::string& from, const std::string& to) {
#ifdef __linux__
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // A file system without RENAME_NOREPLACE: a hard link fails on an existing target too.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  return ::unlink(from.c_str()) == 0;
}

bool is_inside_folder(const std::string& path, const std::string& folder) {
  const fs::path p(path);
  const std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  std::error_code a, b;
  const fs::path parent = fs::weakly_canonical(p.parent_path(), a);
  const fs::path own = fs::weakly_canonical(folder, b);
  return !a && !b && parent == own;
}

int remove_stale_temporary_files(const std::string& folder, bool own_folder) {
  // mkstemp's six characters at the end of the older pattern.
  // The six characters mkstemp puts at the end of a name.
  const auto mkstemp_tail = [](std::string_view name) {
    return name.size() >= 6 && std::all_of(name.end() - 6, name.end(), [](char c) {
             return std::isalnum(static_cast<unsigned char>(c));
           });
  };
  const auto random_tail = [&](std::string_view name) {
    return name.size() >= 7 && name[name.size() - 7] == '.' && mkstemp_tail(name);
  };
  const auto stale = [&](const std::string& name) {
    // Exactly what mkstemp makes of the prefix: a playlist's file or cover always ends in
    // its extension, so a playlist named ".velmora-save-mine" is never taken for one.
    if (name.starts_with(TEMPORARY_PREFIX)) {
      return name.size() == TEMPORARY_PREFIX.size() + 6 && mkstemp_tail(name);
    }
    if (!name.starts_with('.') || !random_tail(name)) return false;
    const std::string inner = name.substr(1, name.size() - 8);
    if (inner == "velmora-player.ini") return true;
    if (!own_folder || inner.size() < 5) return false;
    const std::string extension = inner.substr(inner.size() - 4);
    return g_ascii_strcasecmp(extension.c_str(), ".cfg") == 0 || extension == ".png";
  };
  int removed = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code e;
    if (!it->is_regular_file(e) || !stale(it->path().filename().string())) continue;
    // Only a file this user made (a link is never followed: is_regular_file above looked
    // through it, so the entry itself is checked).
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
      continue;
    if (fs::remove(it->path(), e)) ++removed;
  }
  return removed;
}

std::string read_regular_file(const std::string& path, const std::string& what) {
  const auto failure = [&](int err) {
    return std::runtime_error("Can not read the " + what + " \"" + path + "\": " + std::strerror(err));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw failure(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw std::runtime_error("The " + what + " \"" + path + "\" is not a regular file");
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw failure(err);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

void write_file_atomic(const std::string& path, std::string_view data, bool replace) {
  write_file_atomic(
      path, [data](const PieceWriter& write) { write(data); }, replace);
}

void write_file_atomic(const std::string& requested, const std::function<void(const PieceWriter&)>& produce,
                       bool replace) {
  // A link is followed only to a file in its own folder (an alias the user made there),
  // and keeps pointing at it. A link that leads anywhere else is refused: a name in one of
  // our folders must never make us replace a file elsewhere (run as root, a system file).
  std::string path = requested;
  std::error_code link_error;
  if (fs::is_symlink(requested, link_error)) {
    const fs::path link(requested);
    const fs::path resolved = fs::weakly_canonical(link, link_error);
    std::error_code folder_error;
    const fs::path own_folder =
        fs::weakly_canonical(link.has_parent_path() ? link.parent_path() : fs::path("."), folder_error);
    if (link_error || folder_error || resolved.parent_path() != own_folder ||
        fs::is_symlink(resolved, link_error)) {
      throw std::runtime_error("Can not write \"" + requested +
                               "\": it is a link to a file outside its folder (" + resolved.string() + ")");
    }
    path = resolved.string();
  }
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // The new file keeps the old one's permissions (a private file stays private).
  struct stat old_info {};
  const mode_t mode =
      ::stat(path.c_str(), &old_info) == 0 ? (old_info.st_mode & 07777) : (0666 & ~current_umask());
  // A short name of its own: the target's name may already use the 255 bytes a name has.
  std::string temp = (folder / (std::string(TEMPORARY_PREFIX) + "XXXXXX")).string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    throw std::runtime_error("Can not create a temporary file in \"" + folder.string() +
                             "\": " + std::strerror(errno));
  }
  auto fail = [&](const char* what) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    throw std::runtime_error(std::string(what) + " \"" + path + "\": " + std::strerror(err));
  };
  // A failed write ends the making of the data at once: nothing more could be written.
  struct WriteFailed {
    int error;
  };
  const PieceWriter write = [fd](std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw WriteFailed{errno};
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  };
  try {
    produce(write);
  } catch (const WriteFailed& failed) {
    errno = failed.error;
    fail("Can not write");
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  ::fchmod(fd, mode);
  if (::fsync(fd) != 0) fail("Can not flush");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error("Can not close \"" + path + "\": " + std::strerror(err));
  }
  if (!replace) {
    if (!rename_no_replace(temp, path)) {
      const int err = errno;
      ::unlink(temp.c_str());
      throw std::runtime_error("Can not create \"" + path + "\": " + std::strerror(err));
    }
  } else if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error("Can not replace \"" + path + "\": " + std::strerror(err));
  }
  // Make the rename itself durable.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

bool RegularFiles::contains(const std::string& path) {
  const auto look_up = [&] {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
  };
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return look_up();
  const std::string folder_path = slash == 0 ? "/" : path.substr(0, slash);
  auto [entry, added] = folders_.try_emplace(folder_path);
  Folder& folder = entry->second;
  if (added) {
    if (DIR* dir = opendir(folder_path.c_str())) {
      folder.listed = true;
      for (;;) {
        errno = 0;
        const dirent* item = readdir(dir);
        if (item == nullptr) {
          // A listing cut short (an I/O error on a network share) answers nothing.
          if (errno != 0) folder = Folder{};
          break;
        }
        if (item->d_type == DT_REG) folder.regular.emplace(item->d_name);
      }
      closedir(dir);
    }
  }
  if (!folder.listed) return look_up();
  const std::string name = path.substr(slash + 1);
  if (folder.regular.count(name)) return true;
  // Not listed as a regular file under this exact name: looked up (a link, a file system
  // that does not tell kinds, or one that ignores case: a USB drive's, a Windows share's).
  // Missing files are few.
  return look_up();
}

}  // namespace system_utils
