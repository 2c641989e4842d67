#include "duration_probe.h"

#include <gst/gst.h>

#include <filesystem>
#include <stdexcept>

#include "console_printer.h"
#include "gst_support.h"

using gst_support::has_paused_task;

namespace {

// How long a streaming thread may rest paused before the file counts as given up. A
// demuxer that meets the end of a broken file before it found a stream pauses its thread
// and posts an error, but decodebin can swallow that error when it comes while the demuxer
// is still being started (seen on 1 in 10 truncated files under load); nothing else
// happens then. A good short file also pauses its demuxer at its end, but prerolls within
// moments of it.
constexpr gint64 GIVEN_UP_US = 1500 * G_TIME_SPAN_MILLISECOND;
constexpr GstClockTime BUS_POLL = 50 * GST_MSECOND;

}  // namespace

DurationProbe::DurationProbe(std::chrono::milliseconds timeout) : timeout_(timeout) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  headless_player_.reset(gst_element_factory_make("playbin", "player"));
  GstElement* video_sink = gst_element_factory_make("fakesink", nullptr);
  // Measuring a length never opens (or fails on) the sound device.
  GstElement* audio_sink = gst_element_factory_make("fakesink", nullptr);
  if (!headless_player_ || !video_sink || !audio_sink) {
    if (video_sink) gst_object_unref(video_sink);
    if (audio_sink) gst_object_unref(audio_sink);
    throw std::runtime_error("GStreamer's playbin and fakesink are needed to measure videos");
  }
  // Only what a preroll needs: no subtitles, volume, deinterlacing or colour conversion.
  // This halves the time per file (bench/scan_bench), on a par with GstDiscoverer.
  using namespace gst_support;
  g_object_set(headless_player_.get(), "video-sink", video_sink, "audio-sink", audio_sink, "flags",
               PlayFlags::VIDEO | PlayFlags::AUDIO | PlayFlags::NATIVE_AUDIO | PlayFlags::NATIVE_VIDEO,
               nullptr);
}

DurationProbe::~DurationProbe() = default;

long long DurationProbe::get_video_duration(const std::string& path) {
  std::lock_guard guard(lock_);
  // A FIFO or a device would block the file source for good: only regular files (links
  // followed) are opened.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    print_error("Can not measure \"" + path + "\": it " +
                (std::filesystem::exists(path, ec) ? "is not a regular file" : "does not exist"));
    return 0;
  }
  GstElement* player = headless_player_.get();
  gst_element_set_state(player, GST_STATE_NULL);
  GError* error = nullptr;
  gchar* uri = gst_filename_to_uri(path.c_str(), &error);
  if (uri == nullptr) {
    print_error("Can not measure \"" + path + "\": " + (error ? error->message : "no URI"));
    if (error) g_error_free(error);
    return 0;
  }
  g_object_set(player, "uri", uri, nullptr);
  g_free(uri);
  gst_element_set_state(player, GST_STATE_PAUSED);

  gst_support::BusPtr bus(gst_element_get_bus(player));
  const auto filter = static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR);
  const gint64 start = g_get_monotonic_time();
  const gint64 deadline = start + static_cast<gint64>(timeout_.count()) * G_TIME_SPAN_MILLISECOND;
  gint64 paused_since = 0;
  bool given_up = false;
  gst_support::MessagePtr message;
  while (!message) {
    message.reset(gst_bus_timed_pop_filtered(bus.get(), BUS_POLL, filter));
    if (message) break;
    const gint64 now = g_get_monotonic_time();
    if (now >= deadline) break;
    if (!has_paused_task(player)) {
      paused_since = 0;
    } else if (paused_since == 0) {
      paused_since = now;
    } else if (now - paused_since >= GIVEN_UP_US) {
      given_up = true;
      break;
    }
  }
  long long seconds = 0;
  if (given_up) {
    print_error("Can not measure \"" + path +
                "\": it stopped before a stream could be read (a broken or truncated file?)");
  } else if (!message) {
    print_error("Can not measure \"" + path + "\": it did not open within " +
                std::to_string(timeout_.count()) + " ms");
  } else if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
    GError* failure = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message.get(), &failure, &debug);
    print_error("Can not measure \"" + path + "\": " + (failure ? failure->message : "unknown error") +
                (debug ? std::string("\n") + debug : std::string()));
    if (failure) g_error_free(failure);
    g_free(debug);
  } else {
    gint64 duration = 0;
    if (gst_element_query_duration(player, GST_FORMAT_TIME, &duration) && duration > 0) {
      seconds = duration / static_cast<gint64>(GST_SECOND);
    }
  }
  gst_element_set_state(player, GST_STATE_NULL);
  // Messages of this file must not answer the next call.
  gst_bus_set_flushing(bus.get(), TRUE);
  gst_bus_set_flushing(bus.get(), FALSE);
  return seconds;
}
