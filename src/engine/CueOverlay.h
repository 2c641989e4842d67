#pragma once
// Shows the cues of a subtitle file over the picture, chosen frame by frame from each
// picture's own time: no reload of the video when a file is added or changed, a cue on
// screen exactly when its picture is, a delay that applies at the next picture, and a size
// relative to the picture shown (full screen keeps the proportion).
//
// It is the last element of the pipeline's video filter (after the picture is scaled to
// the size it is shown at), a textoverlay whose text is set by a probe on its input just
// before each picture goes through it. An ASS/SSA script is drawn by libass instead, with
// its fonts, colours, borders and placement, onto the picture in that same probe.
#include <gst/gst.h>

#include <memory>
#include <string>
#include <vector>

#include "subtitle_files.h"

class CueOverlay {
 public:
  // Text height as a share of the picture's height, by the sizes offered to the user.
  enum class Size { SMALL, NORMAL, LARGE, HUGE };
  static double height_share(Size size);
  // "small", "normal", "large", "huge"; an unknown name is the normal size.
  static const char* size_name(Size size);
  static Size size_from_name(const std::string& name);

  CueOverlay();
  ~CueOverlay();
  CueOverlay(const CueOverlay&) = delete;
  CueOverlay& operator=(const CueOverlay&) = delete;

  // A new overlay for a new pipeline; null when GStreamer's textoverlay is missing. Only
  // the newest one follows the settings below. Thread-safe.
  GstElement* make_element();

  // The subtitles shown from the next picture on (null: none). Thread-safe.
  void set_subtitles(std::shared_ptr<const subtitle_files::Subtitles> subtitles);
  // Positive: every cue shows that much later. Thread-safe.
  void set_delay_ms(long long delay_ms);
  void set_size(Size size);
  // What the newest overlay drew on its last picture (Pango markup; a script's text without
  // its style; empty: nothing). For tests and diagnostics.
  std::string shown_markup() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};
