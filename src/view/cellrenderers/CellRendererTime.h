/*
 * A cell renderer that takes its seconds and colour as GObject properties, so a tree view column
 * can bind them to model columns.
 */
#pragma once
// The duration column: seconds drawn as a clock time ("03:54", "1:00:00", "2 days, 0:00:00").

#include <gtkmm.h>

#include <string>

class CellRendererTime : public Gtk::CellRenderer {
 public:
  CellRendererTime();

  Glib::PropertyProxy<gint64> property_time() { return time_.get_proxy(); }
  Glib::PropertyProxy<Gdk::RGBA> property_color() { return color_.get_proxy(); }

  static std::string format_seconds(long long seconds);

 protected:
  void render_vfunc(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget,
                    const Gdk::Rectangle& background_area, const Gdk::Rectangle& cell_area,
                    Gtk::CellRendererState flags) override;

 private:
  Glib::Property<gint64> time_;
  Glib::Property<Gdk::RGBA> color_;
  // Read once in the constructor: a later change of the desktop font does not reach this renderer.
  Pango::FontDescription font_;
};
