#pragma once
// Converts and scales every picture once, on GStreamer's streaming threads and with
// several threads, to the size it is shown at, so that gtksink draws it 1:1 (a plain copy)
// instead of converting it at its full size and letting cairo scale it on the UI thread.
//
// Measured on a 2-core machine for 30 s of 1080p30 H.264 shown at 1600x900: cairo's
// filtered scaling of every frame on the UI thread cost more CPU than decoding it, and
// late frames were dropped because the UI thread was busy. Why not gtkglsink: where GL is
// a real GPU it would be cheaper still, but where it is not (a software GL, remote
// desktops, virtual machines) it costs far more, and every picture would depend on the
// GL stack working; this path costs the same everywhere and needs only GStreamer's base.
#include <gst/gst.h>

#include <memory>
#include <mutex>

class PictureScaler {
 public:
  // A display aspect ratio fitted into a box: the largest size of that shape that fits,
  // touching the box on one side exactly (so the sink's own fit is a 1:1 copy).
  struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
  };
  static Size fit(int width, int height, int par_n, int par_d, Size box);
  // The threads each of the scaler and the converter works with.
  static unsigned converter_threads();

  PictureScaler();
  ~PictureScaler();
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;

  // A new filter for a new pipeline (playbin3's "video-filter"): a bin converting to BGRx
  // at the box's size. Null when videoscale or videoconvert is missing: the sink
  // then scales as before. Thread-safe; only the newest filter follows the box.
  // `tail` (floating or not, taken) is put after the scaler, working on the shown picture.
  GstElement* make_filter(GstElement* tail = nullptr);

  // The size, in device pixels, the picture is shown at; an empty box keeps the stream's
  // own size. Thread-safe; the newest filter renegotiates at once if the size changes.
  void set_box(Size box);

  // The size the newest filter now asks for (zero before it knows its stream).
  Size output() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};
