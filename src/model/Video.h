#pragma once
// One video file and what the player remembers about it, and one source folder of a
// playlist. Records are shared (std::shared_ptr) and compared by identity: a record taken
// out of its playlist stays valid for whoever still holds it.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class Video {
 public:
  // Throws std::invalid_argument("Can not add a video with an empty hash.") for an empty hash.
  Video(std::string hash, std::string path, std::string name = "");
  Video(const Video&) = delete;
  Video& operator=(const Video&) = delete;

  std::string get_hash() const;  // never changes
  void append_hash(std::string& out) const;
  // A form of the hash for indexes: the same for every record of the same hash, never
  // the same for two different hashes (see HashKey).
  struct HashKey {
    std::string_view bytes;
    bool digest;  // `bytes` are a SHA-256 digest's 32 bytes, not a text
    bool operator==(const HashKey&) const = default;
    std::size_t hash() const noexcept { return std::hash<std::string_view>{}(bytes) ^ std::size_t{digest}; }
  };
  HashKey hash_key() const;
  // The key of a hash text; `digest` is the room its bytes are kept in.
  static HashKey hash_key(std::string_view hash, std::array<unsigned char, 32>& digest);
  std::string get_path() const;
  std::string get_name() const;
  std::string get_extension() const;
  std::string get_full_name() const;  // name "." extension
  long long get_duration() const { return duration_; }
  long long get_size() const { return size_; }
  int get_number() const { return number_; }
  long long get_progress() const { return progress_; }
  int get_rating() const { return rating_; }
  bool get_ignore() const { return ignore_; }
  bool get_is_new() const { return is_new_; }

  // Asks the file system afresh at every call.
  bool exists() const;
  bool ended() const { return progress_ >= duration_; }
  // Watched percentage 0..100; 100 only once the video has ended.
  int get_percent() const;

  void end_progress() { progress_ = duration_.load(); }
  void set_progress(long long seconds) { progress_ = seconds; }
  void set_duration(long long seconds);  // a negative value is ignored
  void set_size(long long bytes);        // a negative value is ignored
  void set_rating(int rating) { rating_ = rating; }
  void set_ignore(bool ignore) { ignore_ = ignore; }
  void set_is_new(bool is_new) { is_new_ = is_new; }
  void set_name(const std::string& name);
  // Throws std::invalid_argument("video number error <name>") for a negative number.
  void set_number(int number);
  // Keeps the name and the extension; an empty name becomes the new whole base name.
  void set_path(const std::string& path);

 private:
  // A library holds up to millions of records, so each is kept small. A hash that is a
  // SHA-256 digest in lower-case hexadecimal (every hash the player computes) is kept as
  // its 32 bytes; any other text read from a playlist file is kept as it stands, so it is
  // written back unchanged.
  std::array<unsigned char, 32> digest_{};
  std::unique_ptr<const std::string> other_hash_;
  // Fields are shared between the UI thread and a discovery thread, so each one is safe to
  // read while another thread writes it: numbers are atomic, texts are under a lock taken
  // from a small shared set (a mutex in each record would cost 40 bytes of each).
  std::string path_;
  std::string name_;
  std::string extension_;
  std::atomic<long long> duration_{0};
  std::atomic<long long> size_{0};
  std::atomic<long long> progress_{0};
  std::atomic<int> number_{-1};
  std::atomic<int> rating_{0};
  std::atomic<bool> is_new_{false};
  std::atomic<bool> ignore_{false};
};

class PlaylistPath {
 public:
  // The path is kept without trailing "/" and then without trailing "\".
  PlaylistPath(const std::string& path, bool recursive, bool startup_discover);

  const std::string& get_path() const { return path_; }
  bool get_recursive() const { return recursive_; }
  bool get_startup_discover() const { return startup_discover_; }
  void set_recursive(bool recursive) { recursive_ = recursive; }
  void set_startup_discover(bool startup_discover) { startup_discover_ = startup_discover; }

  static std::string trim_path(std::string path);

 private:
  const std::string path_;  // the playlist keys its source folders by it
  std::atomic<bool> recursive_;
  std::atomic<bool> startup_discover_;
};

using VideoPtr = std::shared_ptr<Video>;
using PlaylistPathPtr = std::shared_ptr<PlaylistPath>;
