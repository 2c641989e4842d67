#pragma once
// Text drawing shared by the video column renderers: opaque text in the row's colour.

#include <gtkmm.h>

#include <string>

namespace cell_text {

inline Gdk::RGBA transparent_black() {
  Gdk::RGBA color;
  color.set_rgba(0, 0, 0, 0);
  return color;
}

// The row's colour as the cairo source; a row whose colour is not set yet (a boxed NULL)
// draws in black instead of crashing.
inline void set_source(const Cairo::RefPtr<Cairo::Context>& cr, const Gdk::RGBA& color) {
  if (color.gobj())
    cr->set_source_rgb(color.get_red(), color.get_green(), color.get_blue());
  else
    cr->set_source_rgb(0, 0, 0);
}

inline void draw(const Cairo::RefPtr<Cairo::Context>& cr, const Pango::FontDescription& font,
                 const Gdk::RGBA& color, const Glib::ustring& text, double x, double y) {
  cr->save();
  set_source(cr, color);
  auto layout = Pango::Layout::create(cr);
  layout->set_font_description(font);
  layout->set_text(text);
  cr->move_to(x, y);
  layout->show_in_cairo_context(cr);
  cr->restore();
}

}  // namespace cell_text
