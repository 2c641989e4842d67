#pragma once
// The headless pipeline that measures a video file's length: a playbin whose sinks
// discard everything, prerolled in PAUSED and never played. Owned by the main window and
// called from worker threads (start-up loading, folder scans); calls never overlap.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "gst_support.h"

class DurationProbe {
 public:
  // A file that never prerolls must not hold up start-up loading for ever.
  static constexpr std::chrono::seconds DEFAULT_TIMEOUT{10};

  explicit DurationProbe(std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);
  ~DurationProbe();
  DurationProbe(const DurationProbe&) = delete;
  DurationProbe& operator=(const DurationProbe&) = delete;

  // Whole seconds, 0 when the file can not be measured (the reason is logged).
  long long get_video_duration(const std::string& path);

 private:
  std::mutex lock_;  // one call at a time: there is one pipeline
  gst_support::PipelinePtr headless_player_;
  std::chrono::milliseconds timeout_;
};
