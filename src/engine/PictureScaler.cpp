#include "PictureScaler.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <thread>

// Converting and scaling is split between threads by lines; more than the cores only adds
// switching, and the decoder needs a share too.
unsigned PictureScaler::converter_threads() {
  return std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
}

struct PictureScaler::Shared {
  std::mutex lock;
  Size box;
  GstElement* capsfilter = nullptr;  // the newest filter's, held
  int in_width = 0, in_height = 0, par_n = 1, par_d = 1;
  Size out;
  bool asked = false;  // caps were set on the newest filter at least once

  // What a filter's caps probe holds: the probe goes with the pad, before the filter, so
  // the filter itself is only compared, not held.
  struct Probe {
    std::shared_ptr<Shared> shared;
    GstElement* capsfilter;
  };

  ~Shared() {
    if (capsfilter) gst_object_unref(capsfilter);
  }

  // Under the lock: the caps the newest filter should produce, set only when they change.
  void apply() {
    if (capsfilter == nullptr) return;
    Size wanted;
    if (in_width > 0 && in_height > 0 && box.width > 0 && box.height > 0) {
      wanted = fit(in_width, in_height, par_n, par_d, box);
    }
    if (asked && wanted == out) return;
    asked = true;
    out = wanted;
    // Any size is still let through, after the wanted one: a size change can land while
    // pictures of the previous size are on their way (the window is sized as the stream
    // starts), and refusing them would stop the stream. The scaler fixes on the first
    // choice, so the wanted size is the one made from the next picture on.
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
    if (wanted.width > 0) {
      GstCaps* exact = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width",
                                           G_TYPE_INT, wanted.width, "height", G_TYPE_INT, wanted.height,
                                           "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
      caps = gst_caps_merge(exact, caps);
    }
    // The scaler renegotiates before its next picture.
    g_object_set(capsfilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
  }
};

PictureScaler::Size PictureScaler::fit(int width, int height, int par_n, int par_d, Size box) {
  if (width <= 0 || height <= 0 || box.width <= 0 || box.height <= 0) return {};
  if (par_n <= 0 || par_d <= 0) par_n = par_d = 1;
  // Display width over height, exactly: the picture's width in square pixels is width *
  // par_n / par_d.
  const double aspect = static_cast<double>(width) * par_n / (static_cast<double>(height) * par_d);
  const double box_aspect = static_cast<double>(box.width) / box.height;
  Size size;
  if (aspect >= box_aspect) {
    size.width = box.width;
    size.height = static_cast<int>(std::lround(box.width / aspect));
  } else {
    size.height = box.height;
    size.width = static_cast<int>(std::lround(box.height * aspect));
  }
  size.width = std::clamp(size.width, 1, box.width);
  size.height = std::clamp(size.height, 1, box.height);
  return size;
}

PictureScaler::PictureScaler() : shared_(std::make_shared<Shared>()) {}

PictureScaler::~PictureScaler() = default;

GstElement* PictureScaler::make_filter(GstElement* tail) {
  // Scaled first, in the stream's own format (for most videos a 4:2:0 one, a third of the
  // bytes of BGRx), then converted at the shown size: measured about 1 s of CPU less per
  // 30 s of 1080p than converting and scaling in one element.
  GstElement* scale = gst_element_factory_make("videoscale", nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* capsfilter = gst_element_factory_make("capsfilter", nullptr);
  if (scale == nullptr || convert == nullptr || capsfilter == nullptr) {
    for (GstElement* element : {scale, convert, capsfilter, tail}) {
      if (element) gst_object_unref(gst_object_ref_sink(element));
    }
    return nullptr;
  }
  // 4 taps: sharper than bilinear when shrinking a large picture a lot (less aliasing on
  // text and fine lines), for the same cost here.
  g_object_set(scale, "n-threads", converter_threads(), nullptr);
  gst_util_set_object_arg(G_OBJECT(scale), "method", "4-tap");
  // The fitted size is rounded to whole pixels: the picture is stretched by that fraction
  // of a pixel rather than given a black line of padding.
  g_object_set(scale, "add-borders", FALSE, nullptr);
  g_object_set(convert, "n-threads", converter_threads(), nullptr);
  GstElement* bin = gst_bin_new("picture-scaler");
  gst_bin_add_many(GST_BIN(bin), scale, convert, capsfilter, nullptr);
  gst_element_link_many(scale, convert, capsfilter, nullptr);
  if (tail) {
    gst_bin_add(GST_BIN(bin), tail);
    gst_element_link(capsfilter, tail);
  }
  GstPad* sink = gst_element_get_static_pad(scale, "sink");
  GstPad* src = gst_element_get_static_pad(capsfilter, "src");
  GstPad* out = tail ? gst_element_get_static_pad(tail, "src") : GST_PAD(gst_object_ref(src));
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", sink));
  gst_element_add_pad(bin, gst_ghost_pad_new("src", out));
  gst_object_unref(out);
  // The pictures go out without a video meta: gtksink's widget takes the size a buffer's
  // meta tells as its own size for every later picture, so a picture of the size before a
  // shrink, drawn after the new size came (a bar appearing, leaving full screen), left
  // every later picture mapped at the old size: a black picture and one GStreamer-Video
  // critical per frame. Without the meta each picture is read by the sink's own caps.
  // videoconvert keeps the first pool offered; it is offered one that never adds the meta
  // before the query reaches the sink (which offers none).
  gst_pad_add_probe(
      src, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PUSH),
      [](GstPad*, GstPadProbeInfo* info, gpointer) -> GstPadProbeReturn {
        GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
        if (GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION || gst_query_get_n_allocation_pools(query) > 0)
          return GST_PAD_PROBE_OK;
        GstCaps* caps = nullptr;
        gst_query_parse_allocation(query, &caps, nullptr);
        GstVideoInfo video;
        if (caps == nullptr || !gst_video_info_from_caps(&video, caps)) return GST_PAD_PROBE_OK;
        GstBufferPool* pool = gst_buffer_pool_new();
        GstStructure* config = gst_buffer_pool_get_config(pool);
        gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(GST_VIDEO_INFO_SIZE(&video)), 0,
                                          0);
        gst_buffer_pool_set_config(pool, config);
        gst_query_add_allocation_pool(query, pool, static_cast<guint>(GST_VIDEO_INFO_SIZE(&video)), 0, 0);
        gst_object_unref(pool);
        return GST_PAD_PROBE_OK;
      },
      nullptr, nullptr);
  gst_object_unref(src);
  // Each new stream's size and pixel shape are read as its caps come, before the scaler
  // sees them, so its first picture is already made at the shown size.
  gst_pad_add_probe(
      sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        GstVideoInfo video;
        if (caps == nullptr || !gst_video_info_from_caps(&video, caps)) return GST_PAD_PROBE_OK;
        auto* probe = static_cast<Shared::Probe*>(data);
        std::lock_guard guard(probe->shared->lock);
        if (probe->shared->capsfilter != probe->capsfilter) return GST_PAD_PROBE_OK;  // an old pipeline
        probe->shared->in_width = GST_VIDEO_INFO_WIDTH(&video);
        probe->shared->in_height = GST_VIDEO_INFO_HEIGHT(&video);
        probe->shared->par_n = GST_VIDEO_INFO_PAR_N(&video);
        probe->shared->par_d = GST_VIDEO_INFO_PAR_D(&video);
        probe->shared->apply();
        return GST_PAD_PROBE_OK;
      },
      new Shared::Probe{shared_, capsfilter},
      [](gpointer data) { delete static_cast<Shared::Probe*>(data); });
  gst_object_unref(sink);
  std::lock_guard guard(shared_->lock);
  if (shared_->capsfilter) gst_object_unref(shared_->capsfilter);
  shared_->capsfilter = GST_ELEMENT(gst_object_ref(capsfilter));
  shared_->in_width = shared_->in_height = 0;
  shared_->par_n = shared_->par_d = 1;
  shared_->asked = false;
  shared_->apply();
  return bin;
}

void PictureScaler::set_box(Size box) {
  std::lock_guard guard(shared_->lock);
  shared_->box = box;
  shared_->apply();
}

PictureScaler::Size PictureScaler::output() const {
  std::lock_guard guard(shared_->lock);
  return shared_->out;
}
