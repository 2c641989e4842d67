#pragma once
// Small owners of GStreamer objects for the headless pipelines (the duration probe, the
// intro finder's audio reader), and what they share about a pipeline's threads.

#include <gst/gst.h>

#include <memory>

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

// True when some element of the bin has a streaming thread that is paused: a demuxer that
// met the end of its data, or an error that its decoder swallowed.
bool has_paused_task(GstElement* bin);

}  // namespace gst_support
