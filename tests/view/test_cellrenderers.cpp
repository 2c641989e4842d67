// The four cell renderers: text formats, size requests, what they draw, and the rating click.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "cellrenderers/CellRendererBytes.h"
#include "cellrenderers/CellRendererPlaylist.h"
#include "cellrenderers/CellRendererRating.h"
#include "cellrenderers/CellRendererTime.h"
#include "gui_support.h"

namespace {

// Holds colour only, without alpha; the defaulted equality lets EXPECT_EQ compare the three
// channels in one go.
struct Pixel {
  int r, g, b;
  bool operator==(const Pixel&) const = default;
};

// Reads one pixel straight from the surface's memory. The surface must be FORMAT_ARGB32 and the
// point inside it, as neither is checked. Colours are stored premultiplied by alpha, so a pixel
// nothing was drawn on reads as 0, 0, 0.
Pixel pixel_at(const Cairo::RefPtr<Cairo::ImageSurface>& surface, int x, int y) {
  // Cairo may still hold pending drawing; without the flush the bytes read below could be stale.
  surface->flush();
  const unsigned char* p = surface->get_data() + y * surface->get_stride() + x * 4;
  return {p[2], p[1], p[0]};  // ARGB32, little endian
}

}  // namespace

// With the default limit, 12 characters pass whole and 13 are cut to the first 9 plus an ellipsis.
// The accented and Japanese names take more bytes than characters, so a count of bytes would cut
// them elsewhere.
TEST(CellRendererPlaylist, LongNamesAreCutByCharactersNotBytes) {
  const struct {
    Glib::ustring in, out;
  } cases[] = {
      {"", ""},
      {"Twelve chars", "Twelve chars"},
      {"Thirteen char", "Thirteen \u2026"},
      {"Été à Montréal, saison 2", "Été à Mon\u2026"},
      {"日本語のドラマシリーズ全集", "日本語のドラマシリ\u2026"},
  };
  for (const auto& c : cases) {
    const auto out = CellRendererPlaylist::format_long_text(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    // A cut inside a multi-byte character would leave invalid UTF-8.
    EXPECT_TRUE(out.validate());
  }
  // The kept part is the limit less three: 5 - 3 = 2 characters, then the ellipsis.
  EXPECT_EQ(CellRendererPlaylist::format_long_text("abcdef", 5), "ab\u2026");
}

TEST(CellRendererPlaylist, AskForTheIconSizePlusTheBar) {
  CellRendererPlaylist renderer;
  Gtk::IconView view;
  int minimum = 0, natural = 0;
  renderer.get_preferred_width(view, minimum, natural);
  EXPECT_EQ(natural, 90);  // small until told otherwise
  renderer.set_icon_size(250, 333);
  renderer.get_preferred_width(view, minimum, natural);
  EXPECT_EQ(minimum, 250);
  renderer.get_preferred_height(view, minimum, natural);
  // 333 for the icon plus 4 for the progress bar.
  EXPECT_EQ(minimum, 337);
  EXPECT_EQ(natural, 337);
}

// Renders onto an off-screen surface and checks single pixels, once per progress value. The red
// width is the progress share of the 90 px cell rounded down: 33 % gives 29.7, so 29 pixels.
TEST(CellRendererPlaylist, DrawsTheCoverOverTheNameAndTheBarBelow) {
  CellRendererPlaylist renderer;
  renderer.set_icon_size(90, 120);
  Gtk::IconView view;
  // A cover smaller than the icon area: drawn at the top-left, the bar still spans the width.
  auto cover = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 60, 120);
  cover->fill(0x0000ffff);  // opaque blue
  const struct {
    int progress;
    int red_pixels;
  } cases[] = {{0, 0}, {50, 45}, {100, 90}, {33, 29}};
  for (const auto& c : cases) {
    renderer.property_pixbuf() = cover;
    renderer.property_progress() = c.progress;
    renderer.property_name() = "A playlist";
    Gdk::RGBA green;
    green.set_rgba(0, 1, 0, 0.2);  // alpha is ignored: the name is drawn opaque
    renderer.property_color() = green;
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 120, 140);
    auto cr = Cairo::Context::create(surface);
    // The cell starts away from the origin, so drawing that ignores the cell's position fails the
    // checks. Its height is the 120 px icon plus the 4 px bar.
    const Gdk::Rectangle cell(10, 5, 90, 124);
    renderer.render(cr, view, cell, cell, Gtk::CellRendererState(0));

    EXPECT_EQ(pixel_at(surface, 10 + 30, 5 + 60), (Pixel{0, 0, 255})) << "cover";
    // The bar: rows y+120 .. y+123, red up to the progress, pale pink after it.
    for (int row = 5 + 120; row < 5 + 124; ++row) {
      int red = 0;
      for (int x = 10; x < 100; ++x) {
        const Pixel p = pixel_at(surface, x, row);
        if (p == Pixel{255, 0, 0})
          ++red;
        else
          EXPECT_EQ(p, (Pixel{255, 230, 230})) << "x=" << x << " row=" << row;
      }
      EXPECT_EQ(red, c.red_pixels) << c.progress;
    }
    EXPECT_EQ(pixel_at(surface, 10, 5 + 124), (Pixel{0, 0, 0})) << "nothing under the bar";
    // The name shows where the cover is transparent (right of the 60 px cover), in opaque green.
    bool green_text = false;
    // Searches the lowest 25 rows of the icon area and stops at the first hit. Text drawn with the
    // colour's own alpha of 0.2 could reach only about 51 in green, so the threshold of 200 also
    // proves that the name is opaque.
    for (int x = 70; x < 100 && !green_text; ++x)
      for (int y = 5 + 95; y < 5 + 120 && !green_text; ++y) green_text = pixel_at(surface, x, y).g > 200;
    EXPECT_TRUE(green_text);
  }
  EXPECT_EQ(renderer.get_shortened_name(), "A playlist");
}

// Hours appear from 3600 s on and are not padded, while minutes and seconds are. Days are split
// off first: 90061 = 86400 + 3600 + 60 + 1 gives "1 day, 1:01:01".
TEST(CellRendererTime, FormatsSecondsAsAClock) {
  const struct {
    long long seconds;
    const char* text;
  } cases[] = {{0, "00:00"},
               {59, "00:59"},
               {234, "03:54"},
               {3599, "59:59"},
               {3600, "1:00:00"},
               {3661, "1:01:01"},
               {86399, "23:59:59"},
               {86400, "1 day, 0:00:00"},
               {90061, "1 day, 1:01:01"},
               {172800, "2 days, 0:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(CellRendererTime::format_seconds(c.seconds), c.text) << c.seconds;
}

// The unit and the number of decimals are chosen before rounding. So 99999 is 99.999 KB, keeps its
// decimal and becomes "100.0 KB", and 999999 becomes "1000 KB" rather than "1.0 MB". From 100 of a
// unit on, no decimal is shown.
TEST(CellRendererBytes, FormatsDecimalUnitsWithHalfToEvenRounding) {
  const struct {
    long long bytes;
    const char* text;
  } cases[] = {{0, "0 B"},
               {999, "999 B"},
               {1000, "1.0 KB"},
               {1050, "1.0 KB"},  // an exact half goes to the even neighbour
               {1150, "1.2 KB"},
               {1499, "1.5 KB"},
               {99999, "100.0 KB"},
               {123456, "123 KB"},
               {999999, "1000 KB"},
               {1000000, "1.0 MB"},
               {1234567890, "1.2 GB"},
               {9223372036854775807LL, "9.2 EB"}};
  for (const auto& c : cases) EXPECT_EQ(CellRendererBytes::format_bytes(c.bytes), c.text) << c.bytes;
}

TEST(CellRendererBytes, TheTextFollowsEveryPropertyChange) {
  CellRendererBytes renderer;
  EXPECT_EQ(renderer.get_text(), "0 B");
  renderer.property_bytes() = 1500;
  EXPECT_EQ(renderer.get_text(), "1.5 KB");
  renderer.property_bytes() = 2000000;
  EXPECT_EQ(renderer.get_text(), "2.0 MB");
}

// Shows a real tree view of three rated rows, because a click is only stored at first and takes
// effect when the renderer draws the row. Each test stores a click, lets the view redraw, then
// checks the model and the recorded callbacks.
class RatingClick : public testing::Test {
 protected:
  void SetUp() override {
    store_ = Gtk::ListStore::create(columns_);
    // Rows 0, 1 and 2 start with ratings 1, 3 and 0; the tests rely on these values.
    for (int rating : {1, 3, 0}) (*store_->append())[columns_.rating] = rating;
    view_.set_model(store_);
    auto* column = Gtk::make_managed<Gtk::TreeViewColumn>("Rating");
    renderer_ = Gtk::make_managed<CellRendererRating>();
    column->pack_start(*renderer_, true);
    column->add_attribute(*renderer_, "rating", 0);
    view_.append_column(*column);
    renderer_->connect_rating(
        view_, 0, [this](const Glib::RefPtr<Gtk::TreeModel>&, const Gtk::TreePath& path, int rating) {
          calls_.emplace_back(path.to_string(), rating);
        });
    window_.add(view_);
    window_.set_default_size(300, 200);
    window_.show_all();
    // Nothing is drawn before the view's window is viewable, and a stored click would then stay
    // pending.
    gui_support::run_until(
        [this] { return view_.get_bin_window() && view_.get_bin_window()->is_viewable(); });
    gui_support::run_for(std::chrono::milliseconds(100));
  }

  // A click dx pixels right of the cell's left edge on row `row`, as the cursor change stores it.
  void click(int row, int dx) {
    // Selects the row without moving the cursor, so a test can keep the two on different rows.
    view_.get_selection()->select(Gtk::TreePath(std::to_string(row)));
    Gdk::Rectangle cell;
    view_.get_cell_area(Gtk::TreePath(std::to_string(row)), *view_.get_column(0), cell);
    renderer_->set_pending_click(std::make_pair(cell.get_x() + dx, cell.get_y() + 2));
    // The redraw is what handles the stored click; the main loop must then run for it to happen.
    view_.queue_draw();
    gui_support::run_for(std::chrono::milliseconds(150));
  }
  // Reads the store itself, so it shows what was really written to the model.
  int rating(int row) { return (*store_->get_iter(Gtk::TreePath(std::to_string(row))))[columns_.rating]; }

  struct Columns : Gtk::TreeModelColumnRecord {
    Gtk::TreeModelColumn<int> rating;
    // The column must be added before the store is created from this record; as the only one it
    // gets index 0, which the "rating" attribute uses.
    Columns() { add(rating); }
  } columns_;
  Glib::RefPtr<Gtk::ListStore> store_;
  Gtk::Window window_;
  Gtk::TreeView view_;
  // Managed and packed into the column, so it is not deleted here.
  CellRendererRating* renderer_ = nullptr;
  std::vector<std::pair<std::string, int>> calls_;
};

TEST_F(RatingClick, SetsTheRatingUnderTheClickOnTheSelectedRow) {
  click(0, 40);  // 40 / 15 = 2.67 → 3
  EXPECT_EQ(rating(0), 3);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0], (std::pair<std::string, int>{"0", 3}));
  EXPECT_FALSE(renderer_->get_pending_click());

  // The same rating again changes nothing and calls nothing.
  click(0, 44);
  // 44 / 15 = 2.93 rounds to 3, the rating the row already has.
  EXPECT_EQ(calls_.size(), 1u);

  click(0, 30);
  EXPECT_EQ(rating(0), 2);
  click(0, 5);  // the left half of the first star clears it
  EXPECT_EQ(rating(0), 0);
  EXPECT_EQ(calls_.back(), (std::pair<std::string, int>{"0", 0}));
}

// Stars are 15 px wide, so 22.5 is 1.5 stars and goes up to 2, while 37.5 is 2.5 stars and goes
// down to 2.
TEST(CellRendererRating, AnExactHalfStarGoesToTheEvenNeighbour) {
  const struct {
    double offset;
    int rating;
  } cases[] = {{0, 0}, {7.4, 0}, {7.5, 0}, {22.5, 2}, {37.5, 2}, {40, 3}, {52.5, 4}, {75, 5}};
  for (const auto& c : cases)
    EXPECT_EQ(CellRendererRating::rating_for_offset(c.offset), c.rating) << c.offset;
}

TEST_F(RatingClick, AClickBelowRowsDrawnFirstStillRatesItsRow) {
  // The cursor row above is drawn before the clicked row; the click waits for its own row.
  view_.set_cursor(Gtk::TreePath("0"));
  click(2, 50);
  // 50 / 15 = 3.33 rounds to 3; row 0 must keep its 1 although it was drawn while the click was
  // pending.
  EXPECT_EQ(rating(2), 3);
  EXPECT_EQ(rating(0), 1);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].first, "2");
}

TEST_F(RatingClick, AClickOutsideTheStarsIsDropped) {
  click(1, 90);  // right of the 75 px of stars
  // The offset would be 6 stars; it is not clamped to 5, so the row keeps its 3.
  EXPECT_EQ(rating(1), 3);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(RatingClick, SizeRequestIsFiveStarsWide) {
  int minimum = 0, natural = 0;
  renderer_->get_preferred_width(view_, minimum, natural);
  // Five stars of 15 px each, the same width the click offsets are measured against.
  EXPECT_EQ(natural, 75);
  renderer_->get_preferred_height(view_, minimum, natural);
  EXPECT_EQ(natural, 20);
}
