#include "video_factory.h"

#include <dirent.h>
#include <fcntl.h>
#include <magic.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "console_printer.h"
#include "settings.h"
#include "system_utils.h"

namespace fs = std::filesystem;

namespace video_factory {

namespace {

// Reads per call while hashing. Any fixed block keeps memory flat whatever the file's
// size; 64 KiB hashes about 1.35x faster than 8 KiB here (bench/discovery_bench).
constexpr std::size_t HASH_BLOCK = 64 * 1024;

// libmagic reads up to 7 MiB from each end of a file by default, about 45 ms per large
// video; every container we play is named from its first 64 KiB (bench/discovery_bench).
constexpr std::size_t MAGIC_BYTES_MAX = 64 * 1024;

class Magic {
 public:
  Magic() : cookie_(magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR)) {
    if (cookie_ == nullptr || magic_load(cookie_, nullptr) != 0) {
      print_error(std::string("Can not load the file type database: ") +
                  (cookie_ ? magic_error(cookie_) : "out of memory"));
      return;
    }
    magic_setparam(cookie_, MAGIC_PARAM_BYTES_MAX, &MAGIC_BYTES_MAX);
  }
  ~Magic() {
    if (cookie_) magic_close(cookie_);
  }
  std::optional<std::string> mime(const std::string& path) {
    std::lock_guard guard(lock_);
    if (!cookie_) return std::nullopt;
    const char* type = magic_file(cookie_, path.c_str());
    if (type == nullptr) return std::nullopt;
    return std::string(type);
  }

 private:
  std::mutex lock_;
  magic_t cookie_;
};

Magic& magic() {
  static Magic instance;
  return instance;
}

// What one run knows: hash -> path, and the paths themselves.
struct Known {
  std::unordered_map<std::string, std::string> by_hash;
  std::unordered_set<std::string> paths;
  void set(const std::string& hash, const std::string& path) {
    if (const auto it = by_hash.find(hash); it != by_hash.end()) paths.erase(it->second);
    by_hash[hash] = path;
    paths.insert(path);
  }
};

struct Run {
  const PlaylistPtr& playlist;
  const std::string name;
  const DurationFunction& get_duration;
  const VideoCallback& add;
  const VideoCallback& update;
  const QuitCallback& quit;
  const SkipCallback& skip;
  Known known;
  std::unordered_set<std::string> excluded;
  bool stopped = false;

  bool ask_quit() {
    if (!stopped && quit && quit()) stopped = true;
    return stopped;
  }
};

// A path that can not be stored in a playlist file's line.
bool invalid_path(const std::string& path) { return path.find_first_of("|\n\r") != std::string::npos; }

// Subtitles and pictures lie beside videos as a rule: leaving them out is not news.
bool companion_file(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  if (extension.empty()) return false;
  extension.erase(0, 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto known : settings::SUBTITLE_FORMATS)
    if (extension == known) return true;
  for (const auto known : settings::IMAGE_FORMATS)
    if (extension == known) return true;
  return false;
}

void skipped(Run& run, const std::string& path, const std::string& reason) {
  if (run.skip) run.skip(path, reason);
}

void examine_file(Run& run, const std::string& path) {
  if (run.excluded.contains(path)) return;  // known when this folder's scan began
  if (path.ends_with(".part")) return;      // an unfinished download
  if (invalid_path(path)) {
    print_warning("excluded an invalid path=" + path);
    skipped(run, path, "its name holds \"|\", which a playlist can not store");
    return;
  }
  // A FIFO, socket or device would block or never end the reads that follow.
  if (struct stat info{}; ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    print_warning("Skipped a file that is not a regular file: " + path);
    skipped(run, path, "not a regular file (a FIFO, socket or device)");
    return;
  }
  if (!file_is_video(path)) {
    if (const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd < 0) {
      skipped(run, path, std::string("can not be read: ") + std::strerror(errno));
    } else {
      ::close(fd);
      if (!companion_file(path)) skipped(run, path, "not a video");
    }
    return;
  }
  if (run.known.paths.contains(path)) return;  // added or moved earlier in this run

  print_debug("playlist name=" + run.name + ", file_path=" + path);
  std::string hash;
  try {
    hash = file_hash(path);
  } catch (const std::exception& e) {
    print_warning(std::string("Skipped a file that can not be read: ") + e.what());
    skipped(run, path, std::string("can not be read: ") + e.what());
    return;
  }

  if (const auto it = run.known.by_hash.find(hash); it != run.known.by_hash.end()) {
    const std::string known_path = it->second;
    std::error_code ec;
    if (fs::exists(known_path, ec)) {
      print_debug("\t\tSkipping video because hash exists... " + hash, true);
      print_debug("\t\t\tImported path: " + known_path, true);
      print_debug("\t\t\tSkipped path: " + path, true);
      return;
    }
    const VideoPtr video = run.playlist->get_video_by_hash(hash);
    if (!video) return;  // removed from the playlist while the scan ran
    run.playlist->set_video_path(video, path, true);
    run.known.set(hash, path);
    print_debug("\t\tUpdating path of video:", true);
    print_debug("\t\t\tOld path: " + known_path, true);
    print_debug("\t\t\tNew path: " + path, true);
    if (run.update) run.update(run.playlist, video);
    return;
  }

  auto video = std::make_shared<Video>(hash, path);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  video->set_duration(run.get_duration ? run.get_duration(path) : 0);
  video->set_size(ec ? 0 : static_cast<long long>(size));
  video->set_is_new(true);
  try {
    run.playlist->add_video(video);
  } catch (const std::invalid_argument&) {
    return;  // the same content was added by another way while this scan ran
  }
  run.known.set(hash, path);
  print_debug("\t\tAdding..." + path, true);
  if (run.add) run.add(run.playlist, video);
}

struct Entry {
  std::string path;
  bool is_folder;  // a real folder, or a link to one
  bool is_link;
  bool is_regular;  // a regular file itself (not through a link)
};

// The entries of a folder in natural order (as people number episodes and lectures, not
// the file system's own order, which on ext4 is a hash); nullopt when it can not be
// listed.
std::optional<std::vector<Entry>> list_folder(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::pair<std::string, Entry>> keyed;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{system_utils::join_path(folder, name), false, false, e->d_type == DT_REG};
    // The listing's own file type spares a stat per entry on most file systems.
    unsigned char type = e->d_type;
    struct stat info {};
    if (type == DT_UNKNOWN && lstat(entry.path.c_str(), &info) == 0) {
      type = S_ISLNK(info.st_mode)   ? DT_LNK
             : S_ISDIR(info.st_mode) ? DT_DIR
             : S_ISREG(info.st_mode) ? DT_REG
                                     : DT_UNKNOWN;
      entry.is_regular = type == DT_REG;
    }
    entry.is_link = type == DT_LNK;
    entry.is_folder =
        type == DT_DIR || (entry.is_link && stat(entry.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    std::string key = system_utils::natural_sort_key(name);
    key += '\0';
    key += name;  // names equal but for case, accents or leading zeros: by their bytes
    keyed.emplace_back(std::move(key), std::move(entry));
  }
  closedir(dir);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Entry> entries;
  entries.reserve(keyed.size());
  for (auto& [key, entry] : keyed) entries.push_back(std::move(entry));
  return entries;
}

// Depth first, a folder's files before the contents of its sub-folders, links to folders
// not followed.
void walk(Run& run, const std::string& folder) {
  const auto entries = list_folder(folder);
  if (!entries) {
    print_warning("Can not list the folder " + folder + ": " + std::strerror(errno));
    return;
  }
  for (const auto& entry : *entries) {
    if (entry.is_folder) continue;
    examine_file(run, entry.path);
    if (run.ask_quit()) return;
  }
  for (const auto& entry : *entries) {
    if (!entry.is_folder || entry.is_link) continue;
    // A sub-folder whose name can not be stored is still looked into: each of its files is
    // named as excluded, so the user learns which videos were left out.
    walk(run, entry.path);
    if (run.stopped) return;
  }
}

void scan_folder(Run& run, const PlaylistPathPtr& folder) {
  const std::string& path = folder->get_path();
  print_debug("path=" + path);
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    print_debug("Nothing to discover, the path does not exist.");
    return;
  }
  if (!fs::is_directory(path, ec)) return;
  if (invalid_path(path)) {
    print_warning("excluded an invalid path=" + path);
    return;
  }
  if (folder->get_recursive()) {
    walk(run, path);
    return;
  }
  const auto entries = list_folder(path);
  if (!entries) {
    print_warning("Can not list the folder " + path + ": " + std::strerror(errno));
    return;
  }
  for (const auto& entry : *entries) {
    // Known paths are passed over before anything asks the disk about them.
    if (!run.excluded.contains(entry.path)) {
      std::error_code e;
      // (Links to nothing and special files are examined too, so that the scan's report
      // names them.)
      if (!entry.is_folder) examine_file(run, entry.path);
    }
    if (run.ask_quit()) return;
  }
}

}  // namespace

std::optional<std::string> get_mime(const std::string& path) {
  // libmagic names an unreadable file's type ("inode/...", or an error text) instead of
  // failing: test that the file can be read first.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return magic().mime(path);
}

bool file_is_video(const std::string& path) {
  std::string target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec) || path.ends_with(".lnk")) {
    const auto resolved = fs::canonical(path, ec);
    if (ec) {
      print_warning("Skipped a link that can not be resolved: " + path);
      return false;
    }
    target = resolved.string();
  }
  const auto mime = get_mime(target);
  if (!mime) {
    print_warning("Skipped a file that can not be read: " + path);
    return false;
  }
  return mime->starts_with("video/");
}

std::string file_hash(const std::string& path) {
  // Opened without waiting (a FIFO would wait for a writer), then checked to be a regular
  // file: what the descriptor names, not what the path named a moment before.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("can not open " + path + ": " + std::strerror(errno));
  if (struct stat info{}; ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw std::runtime_error(path + " is not a regular file");
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    throw std::runtime_error("SHA-256 is not available");
  }
  // A whole file is read once, front to back: tell the kernel so it reads ahead.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<unsigned char> block(HASH_BLOCK);
  while (true) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw std::runtime_error("can not read " + path + ": " + std::strerror(err));
    }
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text(length * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    text[2 * i] = HEX[digest[i] >> 4];
    text[2 * i + 1] = HEX[digest[i] & 0xF];
  }
  return text;
}

void discover(const PlaylistPtr& playlist, const DurationFunction& get_duration,
              const std::optional<std::vector<PlaylistPathPtr>>& folders, const VideoCallback& add,
              const VideoCallback& update, const QuitCallback& quit, const SkipCallback& skip) {
  Run run{playlist, playlist->get_name(), get_duration, add, update, quit, skip, {}, {}, false};
  print_debug("playlist name=" + run.name);
  for (const auto& video : playlist->get_videos()) run.known.set(video->get_hash(), video->get_path());
  for (const auto& folder : folders ? *folders : playlist->get_playlist_paths()) {
    run.excluded = run.known.paths;
    scan_folder(run, folder);
    if (run.stopped) return;
  }
}

}  // namespace video_factory
