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
    int x = 0, y = 0;
    treeview_->get_pointer(x, y);
    pending_click_ = std::make_pair(x, y);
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

void CellRendererRating::handle_click(Gtk::Widget& widget, const Gdk::Rectangle& cell_area,
                                      Gtk::CellRendererState flags) {
  // A click is acted on by the first drawing after the cursor moved, and only by the
  // selected row's cell that lies under it.
  const auto click = pending_click_;
  pending_click_.reset();
  if (!click) return;
  const int x = cell_area.get_x();
  const auto [click_x, click_y] = *click;
  if (click_x < x || click_x > x + 5 * font_size || !(flags & Gtk::CELL_RENDERER_SELECTED)) return;
  const int rating = rating_for_offset(click_x - x);
  if (rating == rating_.get_value()) return;
  auto* treeview = treeview_ ? treeview_ : dynamic_cast<Gtk::TreeView*>(&widget);
  if (!treeview) return;
  Gtk::TreePath path;
  Gtk::TreeViewColumn* column = nullptr;
  int cell_x = 0, cell_y = 0;
  // The stored position includes the column headers: one star step up steps over them.
  if (!treeview->get_path_at_pos(click_x, click_y - font_size, path, column, cell_x, cell_y)) return;
  rating_.set_value(rating);
  if (model_ && column_) {
    if (auto iter = model_->get_iter(path)) iter->set_value(*column_, rating);
  }
  if (func_) func_(model_, path, rating);
}

void CellRendererRating::render_vfunc(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget,
                                      const Gdk::Rectangle&, const Gdk::Rectangle& cell_area,
                                      Gtk::CellRendererState flags) {
  handle_click(widget, cell_area, flags);
  const int x = cell_area.get_x();
  const int y = cell_area.get_y();
  const int rating = rating_.get_value();
  const bool focused = flags & Gtk::CELL_RENDERER_FOCUSED;
  const Gdk::RGBA color = color_.get_value();
  cr->save();
  cr->set_source_rgb(color.get_red(), color.get_green(), color.get_blue());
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
