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

inline void draw(const Cairo::RefPtr<Cairo::Context>& cr, const Pango::FontDescription& font, const Gdk::RGBA& color,
                 const Glib::ustring& text, double x, double y) {
  cr->save();
  cr->set_source_rgb(color.get_red(), color.get_green(), color.get_blue());
  auto layout = Pango::Layout::create(cr);
  layout->set_font_description(font);
  layout->set_text(text);
  cr->move_to(x, y);
  layout->show_in_cairo_context(cr);
  cr->restore();
}

}  // namespace cell_text
