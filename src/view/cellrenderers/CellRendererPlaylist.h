#pragma once
// One item of the covers grid: the cover, the playlist's name under the cover's transparent
// parts, and a thin bar under the cover with the watched percentage.

#include <gtkmm.h>

#include <string>

class CellRendererPlaylist : public Gtk::CellRenderer {
 public:
  static constexpr int PROGRESS_BAR_HEIGHT = 4;

  CellRendererPlaylist();

  Glib::PropertyProxy<int> property_progress() { return progress_.get_proxy(); }
  Glib::PropertyProxy<Glib::ustring> property_name() { return name_.get_proxy(); }
  Glib::PropertyProxy<Glib::RefPtr<Gdk::Pixbuf>> property_pixbuf() { return pixbuf_.get_proxy(); }
  Glib::PropertyProxy<Gdk::RGBA> property_color() { return color_.get_proxy(); }

  void set_icon_size(int width, int height);
  int get_icon_width() const { return icon_width_; }
  int get_icon_height() const { return icon_height_; }
  const Glib::ustring& get_shortened_name() const { return shortened_name_; }

  // The first `length` - 3 characters and "…" when the text is longer than `length`
  // characters (code points, so a multi-byte letter is never cut).
  static Glib::ustring format_long_text(const Glib::ustring& text, Glib::ustring::size_type length = 12);

 protected:
  void get_preferred_width_vfunc(Gtk::Widget& widget, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(Gtk::Widget& widget, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(Gtk::Widget& widget, int width, int& minimum,
                                            int& natural) const override;
  void get_preferred_width_for_height_vfunc(Gtk::Widget& widget, int height, int& minimum,
                                            int& natural) const override;
  void render_vfunc(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget,
                    const Gdk::Rectangle& background_area, const Gdk::Rectangle& cell_area,
                    Gtk::CellRendererState flags) override;

 private:
  Glib::Property<int> progress_;
  Glib::Property<Glib::ustring> name_;
  Glib::Property<Glib::RefPtr<Gdk::Pixbuf>> pixbuf_;
  Glib::Property<Gdk::RGBA> color_;
  Glib::ustring shortened_name_;
  int icon_width_;
  int icon_height_;
  Pango::FontDescription font_;
};
