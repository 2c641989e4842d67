/*
 * Draws a byte count as short text in a settable colour. A change to either property refreshes the
 * cached text through format_bytes, and drawing only paints that cache.
 */
#pragma once
// The size column: a byte count in decimal units ("999 B", "1.5 KB", "123 MB").

#include <gtkmm.h>

#include <string>

class CellRendererBytes : public Gtk::CellRenderer {
 public:
  CellRendererBytes();

  Glib::PropertyProxy<gint64> property_bytes() { return bytes_.get_proxy(); }
  Glib::PropertyProxy<Gdk::RGBA> property_color() { return color_.get_proxy(); }
  const std::string& get_text() const { return text_; }

  // Negative counts read "0 B". From 100 units up the decimal is dropped: 123456789 gives "123
  // MB".
  static std::string format_bytes(long long num);

 protected:
  void render_vfunc(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget,
                    const Gdk::Rectangle& background_area, const Gdk::Rectangle& cell_area,
                    Gtk::CellRendererState flags) override;

 private:
  Glib::Property<gint64> bytes_;
  Glib::Property<Gdk::RGBA> color_;
  std::string text_;
  Pango::FontDescription font_;
};
