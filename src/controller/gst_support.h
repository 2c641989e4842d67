#pragma once
// Small owners of GStreamer objects for the headless pipelines (the duration probe, the
// intro finder's audio reader), and what they share about a pipeline's threads.

#include <gst/gst.h>

#include <memory>
#include <string>
#include <vector>

namespace gst_support {

// A pipeline stopped (its streaming threads joined) before it is let go.
struct PipelineDeleter {
  void operator()(GstElement* e) const {
    gst_element_set_state(e, GST_STATE_NULL);
    gst_object_unref(e);
  }
};
struct ObjectDeleter {
  void operator()(gpointer o) const { gst_object_unref(o); }
};
struct MessageDeleter {
  void operator()(GstMessage* m) const { gst_message_unref(m); }
};
struct SampleDeleter {
  void operator()(GstSample* s) const { gst_sample_unref(s); }
};

using PipelinePtr = std::unique_ptr<GstElement, PipelineDeleter>;
using BusPtr = std::unique_ptr<GstBus, ObjectDeleter>;
using MessagePtr = std::unique_ptr<GstMessage, MessageDeleter>;
using SamplePtr = std::unique_ptr<GstSample, SampleDeleter>;

// playbin's and playbin3's "flags" bits (GstPlayFlags, whose header GStreamer does not
// install).
namespace PlayFlags {
inline constexpr guint VIDEO = 1U << 0, AUDIO = 1U << 1, TEXT = 1U << 2, NATIVE_AUDIO = 1U << 5,
                       NATIVE_VIDEO = 1U << 6;
}  // namespace PlayFlags

// A collection's streams by kind: the first video stream, and the audio and subtitle
// streams in the collection's order (the numbers the track preferences count by). Streams
// without an id are left out.
struct StreamIds {
  std::string video;
  std::vector<std::string> audio, text;
  // Each stream's language tag as subtitle_files::language_key gives it ("" none).
  std::vector<std::string> audio_languages, text_languages;
};
// The language tag of a stream, as subtitle_files::language_key gives it ("" none).
std::string stream_language(GstStream* stream);
StreamIds stream_ids(GstStreamCollection* collection);

// True when some element of the bin has a streaming thread that is paused: a demuxer that
// met the end of its data, or an error that its decoder swallowed.
bool has_paused_task(GstElement* bin);

}  // namespace gst_support
