#include "CueOverlay.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <mutex>

struct CueOverlay::Shared {
  mutable std::mutex lock;
  GstElement* overlay = nullptr;  // the newest, held
  std::shared_ptr<const std::vector<subtitle_files::Cue>> cues;
  long long delay_ns = 0;
  Size size = Size::NORMAL;
  std::string shown;  // the newest overlay's text now
  int font_height = 0;
  int picture_height = 0;

  // What a probe holds: its overlay is compared, not held (the pad goes with it).
  struct Probe {
    std::shared_ptr<Shared> shared;
    GstElement* overlay;
    GstSegment segment;
  };

  ~Shared() {
    if (overlay) gst_object_unref(overlay);
  }

  // Under the lock: the font for the newest overlay, when its picture's height or the size
  // changed.
  void apply_font() {
    if (overlay == nullptr || picture_height <= 0) return;
    const int pixels = std::max(8, static_cast<int>(std::lround(picture_height * height_share(size))));
    if (pixels == font_height) return;
    font_height = pixels;
    const std::string font = "Sans Bold " + std::to_string(pixels) + "px";
    g_object_set(overlay, "font-desc", font.c_str(), "ypad", std::max(4, picture_height / 20), nullptr);
  }
};

double CueOverlay::height_share(Size size) {
  // A line of subtitles is about a twentieth of the picture's height in most releases.
  switch (size) {
    case Size::SMALL:
      return 0.042;
    case Size::LARGE:
      return 0.068;
    case Size::HUGE:
      return 0.085;
    case Size::NORMAL:
      break;
  }
  return 0.054;
}

const char* CueOverlay::size_name(Size size) {
  switch (size) {
    case Size::SMALL:
      return "small";
    case Size::LARGE:
      return "large";
    case Size::HUGE:
      return "huge";
    case Size::NORMAL:
      break;
  }
  return "normal";
}

CueOverlay::Size CueOverlay::size_from_name(const std::string& name) {
  for (const Size size : {Size::SMALL, Size::LARGE, Size::HUGE})
    if (name == size_name(size)) return size;
  return Size::NORMAL;
}

CueOverlay::CueOverlay() : shared_(std::make_shared<Shared>()) {}

CueOverlay::~CueOverlay() {
  // The newest overlay's probe holds the shared state, which holds that overlay: let go of
  // it here, and both go with their pipeline.
  std::lock_guard guard(shared_->lock);
  if (shared_->overlay) gst_object_unref(shared_->overlay);
  shared_->overlay = nullptr;
}

GstElement* CueOverlay::make_element() {
  GstElement* overlay = gst_element_factory_make("textoverlay", nullptr);
  if (overlay == nullptr) return nullptr;
  // Sized by the code from the picture's height, not by textoverlay's guess from its width.
  g_object_set(overlay, "auto-resize", FALSE, "shaded-background", FALSE, "draw-outline", TRUE, "draw-shadow",
               TRUE, "wait-text", FALSE, "text", "", nullptr);
  gst_util_set_object_arg(G_OBJECT(overlay), "valignment", "bottom");
  gst_util_set_object_arg(G_OBJECT(overlay), "halignment", "center");
  gst_util_set_object_arg(G_OBJECT(overlay), "line-alignment", "center");
  gst_util_set_object_arg(G_OBJECT(overlay), "wrap-mode", "wordchar");
  GstPad* pad = gst_element_get_static_pad(overlay, "video_sink");
  auto* probe = new Shared::Probe{shared_, overlay, {}};
  gst_segment_init(&probe->segment, GST_FORMAT_TIME);
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
      [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        auto& probe = *static_cast<Shared::Probe*>(data);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
          GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
          if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            gst_segment_copy_into(segment, &probe.segment);
          } else if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            GstVideoInfo video;
            if (caps && gst_video_info_from_caps(&video, caps)) {
              std::lock_guard guard(probe.shared->lock);
              if (probe.shared->overlay == probe.overlay) {
                probe.shared->picture_height = GST_VIDEO_INFO_HEIGHT(&video);
                probe.shared->apply_font();
              }
            }
          }
          return GST_PAD_PROBE_OK;
        }
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
        const guint64 stream_time =
            gst_segment_to_stream_time(&probe.segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        if (stream_time == GST_CLOCK_TIME_NONE) return GST_PAD_PROBE_OK;
        std::shared_ptr<const std::vector<subtitle_files::Cue>> cues;
        long long delay = 0;
        {
          std::lock_guard guard(probe.shared->lock);
          if (probe.shared->overlay != probe.overlay) return GST_PAD_PROBE_OK;  // an old pipeline's
          cues = probe.shared->cues;
          delay = probe.shared->delay_ns;
        }
        // Set here, on the picture's own thread, before the overlay draws this picture.
        const std::string markup =
            cues ? subtitle_files::markup_at(*cues, static_cast<long long>(stream_time) - delay) : "";
        std::lock_guard guard(probe.shared->lock);
        if (markup != probe.shared->shown) {
          probe.shared->shown = markup;
          g_object_set(probe.overlay, "text", markup.c_str(), nullptr);
        }
        return GST_PAD_PROBE_OK;
      },
      probe, [](gpointer data) { delete static_cast<Shared::Probe*>(data); });
  gst_object_unref(pad);
  std::lock_guard guard(shared_->lock);
  if (shared_->overlay) gst_object_unref(shared_->overlay);
  shared_->overlay = GST_ELEMENT(gst_object_ref(overlay));
  shared_->shown.clear();
  shared_->font_height = 0;
  shared_->picture_height = 0;
  return overlay;
}

void CueOverlay::set_cues(std::shared_ptr<const std::vector<subtitle_files::Cue>> cues) {
  std::lock_guard guard(shared_->lock);
  shared_->cues = std::move(cues);
}

void CueOverlay::set_delay_ms(long long delay_ms) {
  std::lock_guard guard(shared_->lock);
  shared_->delay_ns = delay_ms * static_cast<long long>(GST_MSECOND);
}

void CueOverlay::set_size(Size size) {
  std::lock_guard guard(shared_->lock);
  shared_->size = size;
  shared_->font_height = 0;
  shared_->apply_font();
}

std::string CueOverlay::shown_markup() const {
  std::lock_guard guard(shared_->lock);
  return shared_->shown;
}
