#pragma once
// Finds the videos of a playlist on disk: recognises video files by their content,
// identifies each by the SHA-256 of its whole content, adds new ones and re-attaches
// known ones whose file moved, so their progress, rating, name and ignore flag survive.
// Runs on worker threads.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Playlist.h"

namespace video_factory {

using DurationFunction = std::function<long long(const std::string&)>;
using VideoCallback = std::function<void(const PlaylistPtr&, const VideoPtr&)>;
using QuitCallback = std::function<bool()>;
// A file that was left out, and why ("not a video", "can not be read: ...").
using SkipCallback = std::function<void(const std::string& path, const std::string& reason)>;

// The MIME type libmagic reads from the content ("video/mp4"), or nullopt when the file
// can not be opened for reading. Safe from any thread: the one handle is shared under a lock.
std::optional<std::string> get_mime(const std::string& path);

// A video by content; links (and ".lnk" names) are resolved fully first.
bool file_is_video(const std::string& path);

// SHA-256 of the whole file, 64 lower-case hexadecimal characters. Throws
// std::runtime_error when the file can not be read to its end.
std::string file_hash(const std::string& path);

// Scans `folders` (all of the playlist's when absent) in order. `add` is called right after
// a new video joined the playlist, `update` right after a known one moved to a new path;
// `quit` is asked after each entry examined; `skip` hears of each file left out (a
// subtitle or image file beside the videos is not mentioned). Runs on the calling (worker)
// thread; the playlist is changed only through its own locked operations and is not saved.
void discover(const PlaylistPtr& playlist, const DurationFunction& get_duration,
              const std::optional<std::vector<PlaylistPathPtr>>& folders = std::nullopt,
              const VideoCallback& add = nullptr, const VideoCallback& update = nullptr,
              const QuitCallback& quit = nullptr, const SkipCallback& skip = nullptr);

}  // namespace video_factory
