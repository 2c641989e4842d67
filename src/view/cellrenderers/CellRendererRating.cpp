#include "CellRendererRating.h"

#include <cmath>

#include "cell_text.h"
#include "gtk_utils.h"

CellRendererRating::CellRendererRating()
    : Glib::ObjectBase("CellRendererRating"),
      Gtk::CellRenderer(),
      rating_(*this, "rating", 0),
      color_(*this, "color", cell_text::transparent_black()),
      font_(gtk_utils::get_cellrender_font_description()) {}

void CellRendererRating::connect_rating(Gtk::TreeView& treeview, int column, RatingChanged func) {
  treeview_ = &treeview;
  model_ = treeview.get_model();
  column_ = column;
  func_ = std::move(func);
  treeview.signal_cursor_changed().connect([this] {
    // Only a click rates: a cursor moved with the keyboard must not rate the row that
    // happens to lie under a resting pointer.
    pending_click_.reset();
    GdkEvent* event = gtk_get_current_event();
    const bool by_pointer = event && (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE);
    if (event) gdk_event_free(event);
    if (!by_pointer) return;
    int x = 0, y = 0, bin_x = 0, bin_y = 0;
    treeview_->get_pointer(x, y);
    treeview_->convert_widget_to_bin_window_coords(x, y, bin_x, bin_y);
    pending_click_ = std::make_pair(bin_x, bin_y);
  });
}

void CellRendererRating::get_preferred_width_vfunc(Gtk::Widget&, int& minimum, int& natural) const {
  minimum = natural = 5 * font_size;
}

void CellRendererRating::get_preferred_height_vfunc(Gtk::Widget&, int& minimum, int& natural) const {
  minimum = natural = font_size + 5;
}

int CellRendererRating::rating_for_offset(double offset) {
  return static_cast<int>(std::nearbyint(offset / font_size));  // the default rounding is half to even
}

void CellRendererRating::handle_click(Gtk::Widget& widget, const Gdk::Rectangle& row_area,
                                      const Gdk::Rectangle& cell_area, Gtk::CellRendererState flags) {
  // A click waits for the drawing of the row under it: rows above it may be drawn first
  // (GTK redraws every row between the old and the new cursor).
  if (!pending_click_) return;
  const auto [click_x, click_y] = *pending_click_;
  if (click_y < row_area.get_y() || click_y >= row_area.get_y() + row_area.get_height()) return;
  pending_click_.reset();
  const int x = cell_area.get_x();
  if (click_x < x || click_x > x + 5 * font_size || !(flags & Gtk::CELL_RENDERER_SELECTED)) return;
  const int rating = rating_for_offset(click_x - x);
  if (rating == rating_.get_value()) return;
  auto* treeview = treeview_ ? treeview_ : dynamic_cast<Gtk::TreeView*>(&widget);
  if (!treeview) return;
  Gtk::TreePath path;
  Gtk::TreeViewColumn* column = nullptr;
  int cell_x = 0, cell_y = 0;
  if (!treeview->get_path_at_pos(click_x, click_y, path, column, cell_x, cell_y)) return;
  rating_.set_value(rating);
  if (model_ && column_) {
    if (auto iter = model_->get_iter(path)) iter->set_value(*column_, rating);
  }
  if (func_) func_(model_, path, rating);
}

void CellRendererRating::render_vfunc(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget,
                                      const Gdk::Rectangle& background_area, const Gdk::Rectangle& cell_area,
                                      Gtk::CellRendererState flags) {
  handle_click(widget, background_area, cell_area, flags);
  const int x = cell_area.get_x();
  const int y = cell_area.get_y();
  const int rating = rating_.get_value();
  const bool focused = flags & Gtk::CELL_RENDERER_FOCUSED;
  const Gdk::RGBA color = color_.get_value();
  cr->save();
  cell_text::set_source(cr, color);
  auto layout = Pango::Layout::create(cr);
  layout->set_font_description(font_);
  // Hollow stars only on the row with the keyboard cursor, so the list stays quiet.
  const int stars = focused ? 5 : rating;
  for (int i = 0; i < stars; ++i) {
    layout->set_text(i < rating ? "\u2605" : "\u2606");
    cr->move_to(x + i * (font_size + 1), y - font_size / 3);
    layout->update_from_cairo_context(cr);
    layout->show_in_cairo_context(cr);
  }
  cr->restore();
}
