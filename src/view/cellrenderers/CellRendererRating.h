#pragma once
// The rating column: 0 to 5 stars, set by clicking on a selected row.

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <utility>

class CellRendererRating : public Gtk::CellRenderer {
 public:
  using RatingChanged = std::function<void(const Glib::RefPtr<Gtk::TreeModel>&, const Gtk::TreePath&, int)>;
  static constexpr int font_size = 15;

  CellRendererRating();

  Glib::PropertyProxy<int> property_rating() { return rating_.get_proxy(); }
  Glib::PropertyProxy<Gdk::RGBA> property_color() { return color_.get_proxy(); }

  // Called once the renderer is packed: follows the tree view's cursor changes, and writes
  // a clicked rating into `column` of the view's model before calling `func`.
  void connect_rating(Gtk::TreeView& treeview, int column = 0, RatingChanged func = nullptr);

  // Stars for a click `offset` pixels right of the cell's edge: an exact half star goes to
  // the even neighbour.
  static int rating_for_offset(double offset);

  // Where the last click that moved the cursor landed (tree view bin-window coordinates),
  // until the row under it is drawn.
  const std::optional<std::pair<int, int>>& get_pending_click() const { return pending_click_; }
  void set_pending_click(std::optional<std::pair<int, int>> click) { pending_click_ = click; }

 protected:
  void get_preferred_width_vfunc(Gtk::Widget& widget, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(Gtk::Widget& widget, int& minimum, int& natural) const override;
  void render_vfunc(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget,
                    const Gdk::Rectangle& background_area, const Gdk::Rectangle& cell_area,
                    Gtk::CellRendererState flags) override;

 private:
  void handle_click(Gtk::Widget& widget, const Gdk::Rectangle& row_area, const Gdk::Rectangle& cell_area,
                    Gtk::CellRendererState flags);

  Glib::Property<int> rating_;
  Glib::Property<Gdk::RGBA> color_;
  Pango::FontDescription font_;
  Gtk::TreeView* treeview_ = nullptr;
  Glib::RefPtr<Gtk::TreeModel> model_;
  std::optional<int> column_;
  RatingChanged func_;
  std::optional<std::pair<int, int>> pending_click_;
};
