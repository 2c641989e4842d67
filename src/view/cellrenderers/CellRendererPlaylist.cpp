/*
 * Draws a cover with a name beneath it and a progress bar below. Property changes refresh the
 * shortened name, while the icon size set by set_icon_size drives both the size reported to GTK
 * and the positions used in render_vfunc, so the two have to stay in step.
 */
#include "CellRendererPlaylist.h"

#include "cell_text.h"
#include "gtk_utils.h"
#include "settings.h"

CellRendererPlaylist::CellRendererPlaylist()
    : Glib::ObjectBase("CellRendererPlaylist"),
      Gtk::CellRenderer(),
      progress_(*this, "progress", 0),
      name_(*this, "name", ""),
      pixbuf_(*this, "pixbuf"),
      color_(*this, "color", cell_text::transparent_black()),
      icon_width_(settings::IconSize::Small.width),
      icon_height_(settings::IconSize::Small.height),
      font_(gtk_utils::get_general_font_description()) {
  // The shortened name follows every property change, so drawing never computes it.
  auto recompute = [this] { shortened_name_ = format_long_text(name_.get_value()); };
  progress_.get_proxy().signal_changed().connect(recompute);
  name_.get_proxy().signal_changed().connect(recompute);
  pixbuf_.get_proxy().signal_changed().connect(recompute);
  color_.get_proxy().signal_changed().connect(recompute);
}

void CellRendererPlaylist::set_icon_size(int width, int height) {
  icon_width_ = width;
  icon_height_ = height;
}

// With the default limit, 12 characters stay whole, while 13 become the first 9 plus the ellipsis.
Glib::ustring CellRendererPlaylist::format_long_text(const Glib::ustring& text,
                                                     Glib::ustring::size_type length) {
  if (text.size() > length) return text.substr(0, length - 3) + "\u2026";
  return text;
}

void CellRendererPlaylist::get_preferred_width_vfunc(Gtk::Widget&, int& minimum, int& natural) const {
  minimum = natural = icon_width_;
}

// The bar's height is added here because render_vfunc draws it below the icon, not over it.
void CellRendererPlaylist::get_preferred_height_vfunc(Gtk::Widget&, int& minimum, int& natural) const {
  minimum = natural = icon_height_ + PROGRESS_BAR_HEIGHT;
}

// The offered width is ignored: the cell has a fixed size and never reflows.
void CellRendererPlaylist::get_preferred_height_for_width_vfunc(Gtk::Widget& widget, int, int& minimum,
                                                                int& natural) const {
  get_preferred_height_vfunc(widget, minimum, natural);
}

void CellRendererPlaylist::get_preferred_width_for_height_vfunc(Gtk::Widget& widget, int, int& minimum,
                                                                int& natural) const {
  get_preferred_width_vfunc(widget, minimum, natural);
}

void CellRendererPlaylist::render_vfunc(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget&,
                                        const Gdk::Rectangle&, const Gdk::Rectangle& cell_area,
                                        Gtk::CellRendererState) {
  const int x = cell_area.get_x();
  const int y = cell_area.get_y();
  // Paired with the restore at the end, so the colour, line width and cap set here don't leak into
  // whatever is drawn next with this context.
  cr->save();

  // The name first: the cover painted next hides it wherever the cover is opaque.
  const Gdk::RGBA color = color_.get_value();
  cell_text::set_source(cr, color);
  auto layout = Pango::Layout::create(cr);
  layout->set_font_description(font_);
  layout->set_text(shortened_name_);
  // The text's top edge sits 25 pixels above the bottom of the icon area.
  cr->move_to(x + 2, y + icon_height_ - 25);
  layout->show_in_cairo_context(cr);

  if (const auto pixbuf = pixbuf_.get_value()) {
    Gdk::Cairo::set_source_pixbuf(cr, pixbuf, x, y);
    cr->paint();
  }

  cr->set_line_width(PROGRESS_BAR_HEIGHT);
  cr->set_line_cap(Cairo::LINE_CAP_BUTT);
  // Cairo centres a stroke on its path, so the path runs half a bar height below the icon; a 4
  // pixel line then fills exactly the strip reserved in the preferred height.
  const double bar_y = y + icon_height_ + PROGRESS_BAR_HEIGHT / 2;
  // The pale bar spans the full width first, and the red part is painted over it from the left.
  cr->set_source_rgba(1.0, 0.9, 0.9, 1.0);
  cr->move_to(x, bar_y);
  cr->line_to(x + icon_width_, bar_y);
  cr->stroke();
  if (const int progress = progress_.get_value(); progress > 0) {
    cr->set_source_rgba(1.0, 0.0, 0.0, 1.0);
    cr->move_to(x, bar_y);
    // Multiplying before the integer division matters: a width of 200 at 45 percent gives 90,
    // whereas 45 / 100 first would give 0.
    cr->line_to(x + icon_width_ * progress / 100, bar_y);
    cr->stroke();
  }
  cr->restore();
}
