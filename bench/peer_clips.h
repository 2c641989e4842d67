#pragma once
// The clips the benchmarks that run other players use: 30 s of 1080p30 with a tone, made
// once per work folder by ffmpeg (as most users' files are muxed): H.264/AAC in MP4 and
// VP9/Opus in WebM.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace peer_clips {

// Kind ("H.264/AAC MP4", "VP9/Opus WebM") -> path in `work`; none when ffmpeg failed. The
// paths go into shell command lines as they stand: `work` must need no quoting.
inline std::optional<std::map<std::string, std::string>> make(const std::filesystem::path& work) {
  const std::map<std::string, std::string> clips = {
      {"H.264/AAC MP4", (work / "clip-1080p-h264.mp4").string()},
      {"VP9/Opus WebM", (work / "clip-1080p-vp9.webm").string()}};
  const std::string source =
      "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=30 "
      "-f lavfi -i sine=frequency=440:duration=30 -pix_fmt yuv420p -shortest ";
  for (const auto& [kind, clip] : clips) {
    if (std::filesystem::exists(clip)) continue;
    const std::string codecs =
        kind.starts_with("H.264")
            ? "-c:v libx264 -preset veryfast -c:a aac "
            : "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -b:v 4M -c:a libopus ";
    if (std::system((source + codecs + "'" + clip + "'").c_str()) != 0) return std::nullopt;
  }
  return clips;
}

}  // namespace peer_clips
