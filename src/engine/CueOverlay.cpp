#include "CueOverlay.h"

#include <ass/ass.h>
#include <gst/video/video-overlay-composition.h>
#include <gst/video/video.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace {

// Draws an ASS/SSA script with libass: what shows at a time, as one overlay to blend onto
// the picture. libass objects are not thread-safe: the caller holds a lock of its own.
class ScriptPainter {
 public:
  ScriptPainter() = default;
  ScriptPainter(const ScriptPainter&) = delete;
  ScriptPainter& operator=(const ScriptPainter&) = delete;
  ~ScriptPainter() {
    forget_drawing();
    if (track_) ass_free_track(track_);
    if (renderer_) ass_renderer_done(renderer_);
    if (library_) ass_library_done(library_);
  }

  // What `script` shows at `time_ms` on a picture of `width` x `height`, its fonts
  // `scale` times their own size; null when nothing shows. The caller unrefs it.
  GstVideoOverlayComposition* draw(const std::shared_ptr<const subtitle_files::Subtitles>& script,
                                   long long time_ms, double scale, int width, int height) {
    if (!start()) return nullptr;
    if (script != script_) {
      script_ = script;
      forget_drawing();
      if (track_) ass_free_track(track_);
      std::string text = script->script;  // libass reads from a buffer it may change
      track_ = ass_read_memory(library_, text.data(), text.size(), nullptr);
    }
    if (track_ == nullptr || width <= 0 || height <= 0) return nullptr;
    if (width != width_ || height != height_) {
      width_ = width;
      height_ = height;
      ass_set_frame_size(renderer_, width, height);
      ass_set_storage_size(renderer_, width, height);
    }
    if (scale != scale_) {
      scale_ = scale;
      ass_set_font_scale(renderer_, scale);
    }
    int change = 0;
    const ASS_Image* images = ass_render_frame(renderer_, track_, time_ms, &change);
    // Unchanged since the last picture (most pictures): the same overlay again.
    if (change == 0 && drawn_ != nullptr) return gst_video_overlay_composition_ref(drawn_);
    forget_drawing();
    if (images == nullptr) return nullptr;
    drawn_ = compose(images);
    return drawn_ ? gst_video_overlay_composition_ref(drawn_) : nullptr;
  }

 private:
  bool start() {
    if (renderer_ || failed_) return renderer_ != nullptr;
    library_ = ass_library_init();
    if (library_) {
      ass_set_message_cb(
          library_,
          [](int level, const char* format, va_list args, void*) {
            if (level > 1) return;  // libass is chatty; only its errors matter here
            g_logv("libass", G_LOG_LEVEL_WARNING, format, args);
          },
          nullptr);
      ass_set_extract_fonts(library_, 1);  // fonts carried by the script
      renderer_ = ass_renderer_init(library_);
    }
    if (renderer_ == nullptr) {
      failed_ = true;
      g_warning("libass could not start: styled subtitles are not drawn");
      return false;
    }
    // Fonts the script names are found by fontconfig; a missing one falls back to Sans.
    ass_set_fonts(renderer_, nullptr, "Sans", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
    return true;
  }

  void forget_drawing() {
    if (drawn_) gst_video_overlay_composition_unref(drawn_);
    drawn_ = nullptr;
  }

  // libass's images (alpha masks of one colour each, in drawing order) flattened into one
  // premultiplied ARGB picture over their bounding box.
  static GstVideoOverlayComposition* compose(const ASS_Image* images) {
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (const ASS_Image* image = images; image; image = image->next) {
      if (image->w <= 0 || image->h <= 0) continue;
      left = std::min(left, image->dst_x);
      top = std::min(top, image->dst_y);
      right = std::max(right, image->dst_x + image->w);
      bottom = std::max(bottom, image->dst_y + image->h);
    }
    if (left >= right || top >= bottom) return nullptr;
    const int width = right - left, height = bottom - top;
    GstBuffer* buffer = gst_buffer_new_and_alloc(static_cast<gsize>(width) * height * 4);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
      gst_buffer_unref(buffer);
      return nullptr;
    }
    // Each pixel a native 32-bit ARGB: the composition's own format (BGRA bytes on a
    // little-endian machine).
    auto* pixels = reinterpret_cast<std::uint32_t*>(map.data);
    std::fill(pixels, pixels + static_cast<std::size_t>(width) * height, 0u);
    for (const ASS_Image* image = images; image; image = image->next) {
      const std::uint32_t opacity = 255 - (image->color & 0xFF);
      const std::uint32_t red = image->color >> 24, green = (image->color >> 16) & 0xFF,
                          blue = (image->color >> 8) & 0xFF;
      for (int y = 0; y < image->h; ++y) {
        const unsigned char* mask = image->bitmap + static_cast<std::ptrdiff_t>(y) * image->stride;
        std::uint32_t* row =
            pixels + static_cast<std::size_t>(image->dst_y - top + y) * width + (image->dst_x - left);
        for (int x = 0; x < image->w; ++x) {
          const std::uint32_t alpha = (mask[x] * opacity + 127) / 255;
          if (alpha == 0) continue;
          // "Over", premultiplied: this image's colour, then what lies under it, let through.
          const std::uint32_t under = row[x], keep = 255 - alpha;
          const auto mix = [&](std::uint32_t colour, int shift) {
            return std::min<std::uint32_t>(255,
                                           (colour * alpha + ((under >> shift) & 0xFF) * keep + 127) / 255);
          };
          const std::uint32_t out_alpha =
              std::min<std::uint32_t>(255, alpha + (((under >> 24) * keep + 127) / 255));
          row[x] = out_alpha << 24 | mix(red, 16) << 16 | mix(green, 8) << 8 | mix(blue, 0);
        }
      }
    }
    gst_buffer_unmap(buffer, &map);
    gst_buffer_add_video_meta(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB,
                              static_cast<guint>(width), static_cast<guint>(height));
    GstVideoOverlayRectangle* rectangle = gst_video_overlay_rectangle_new_raw(
        buffer, left, top, static_cast<guint>(width), static_cast<guint>(height),
        GST_VIDEO_OVERLAY_FORMAT_FLAG_PREMULTIPLIED_ALPHA);
    gst_buffer_unref(buffer);
    GstVideoOverlayComposition* composition = gst_video_overlay_composition_new(rectangle);
    gst_video_overlay_rectangle_unref(rectangle);
    return composition;
  }

  ASS_Library* library_ = nullptr;
  ASS_Renderer* renderer_ = nullptr;
  ASS_Track* track_ = nullptr;
  bool failed_ = false;
  std::shared_ptr<const subtitle_files::Subtitles> script_;  // the one in track_
  int width_ = 0, height_ = 0;
  double scale_ = 1.0;
  GstVideoOverlayComposition* drawn_ = nullptr;  // the last drawing, while it still shows
};

}  // namespace

struct CueOverlay::Shared {
  mutable std::mutex lock;
  GstElement* overlay = nullptr;  // the newest, held
  std::shared_ptr<const subtitle_files::Subtitles> subtitles;
  long long delay_ns = 0;
  Size size = Size::NORMAL;
  std::string shown;     // the newest overlay's text now
  std::string text_set;  // what its textoverlay draws (nothing for a script)
  int font_height = 0;
  int picture_height = 0;
  // Only the pictures' threads use it, one at a time.
  std::mutex painter_lock;
  ScriptPainter painter;

  // What a probe holds: its overlay is compared, not held (the pad goes with it).
  struct Probe {
    std::shared_ptr<Shared> shared;
    GstElement* overlay;
    GstSegment segment;
    GstVideoInfo video;
    bool video_known = false;
  };

  // A script drawn onto the picture `info` carries, at `time_ns` of the video.
  static void paint(Probe& probe, GstPadProbeInfo* info,
                    const std::shared_ptr<const subtitle_files::Subtitles>& script, long long time_ns,
                    Size size) {
    if (!probe.video_known) return;
    GstVideoOverlayComposition* drawing = nullptr;
    {
      std::lock_guard guard(probe.shared->painter_lock);
      drawing =
          probe.shared->painter.draw(script, time_ns / static_cast<long long>(GST_MSECOND),
                                     height_share(size) / height_share(Size::NORMAL),
                                     GST_VIDEO_INFO_WIDTH(&probe.video), GST_VIDEO_INFO_HEIGHT(&probe.video));
    }
    if (drawing == nullptr) return;
    // Drawn into the picture itself: a copy only when another element still holds it.
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &probe.video, buffer, GST_MAP_READWRITE)) {
      gst_video_overlay_composition_blend(drawing, &frame);
      gst_video_frame_unmap(&frame);
    }
    gst_video_overlay_composition_unref(drawing);
  }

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
  auto* probe = new Shared::Probe{shared_, overlay, {}, {}, false};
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
              probe.video = video;
              probe.video_known = true;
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
        std::shared_ptr<const subtitle_files::Subtitles> subtitles;
        long long delay = 0;
        Size size = Size::NORMAL;
        {
          std::lock_guard guard(probe.shared->lock);
          if (probe.shared->overlay != probe.overlay) return GST_PAD_PROBE_OK;  // an old pipeline's
          subtitles = probe.shared->subtitles;
          delay = probe.shared->delay_ns;
          size = probe.shared->size;
        }
        const long long time = static_cast<long long>(stream_time) - delay;
        const bool styled = subtitles && !subtitles->script.empty();
        // Set here, on the picture's own thread, before the overlay draws this picture.
        const std::string markup = subtitles ? subtitle_files::markup_at(subtitles->cues, time) : "";
        {
          std::lock_guard guard(probe.shared->lock);
          probe.shared->shown = markup;
          const std::string text = styled ? std::string() : markup;
          if (text != probe.shared->text_set) {
            probe.shared->text_set = text;
            g_object_set(probe.overlay, "text", text.c_str(), nullptr);
          }
        }
        if (styled) Shared::paint(probe, info, subtitles, time, size);
        return GST_PAD_PROBE_OK;
      },
      probe, [](gpointer data) { delete static_cast<Shared::Probe*>(data); });
  gst_object_unref(pad);
  std::lock_guard guard(shared_->lock);
  if (shared_->overlay) gst_object_unref(shared_->overlay);
  shared_->overlay = GST_ELEMENT(gst_object_ref(overlay));
  shared_->shown.clear();
  shared_->text_set.clear();
  shared_->font_height = 0;
  shared_->picture_height = 0;
  return overlay;
}

void CueOverlay::set_subtitles(std::shared_ptr<const subtitle_files::Subtitles> subtitles) {
  std::lock_guard guard(shared_->lock);
  shared_->subtitles = std::move(subtitles);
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
