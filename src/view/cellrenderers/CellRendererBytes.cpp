#include "CellRendererBytes.h"

#include <array>
#include <string>

#include "cell_text.h"
#include "gtk_utils.h"

CellRendererBytes::CellRendererBytes()
    : Glib::ObjectBase("CellRendererBytes"),
      Gtk::CellRenderer(),
      bytes_(*this, "bytes", 0),
      color_(*this, "color", cell_text::transparent_black()),
      text_(format_bytes(0)),
      font_(gtk_utils::get_general_font_description()) {
  // The text is recomputed after every property change, so each row draws its own size.
  auto recompute = [this] { text_ = format_bytes(bytes_.get_value()); };
  bytes_.get_proxy().signal_changed().connect(recompute);
  color_.get_proxy().signal_changed().connect(recompute);
}

namespace {
__extension__ typedef unsigned __int128 Wide;

// numerator / divisor rounded to a whole number, an exact half to the even neighbour.
// Integer arithmetic keeps "exact half" exact (1050 B is 1.05 KB, which reads 1.0 KB).
Wide divide_half_even(Wide numerator, Wide divisor) {
  Wide quotient = numerator / divisor;
  const Wide twice_rest = (numerator % divisor) * 2;
  if (twice_rest > divisor || (twice_rest == divisor && quotient % 2 == 1)) ++quotient;
  return quotient;
}
}  // namespace

std::string CellRendererBytes::format_bytes(long long num) {
  static constexpr std::array<const char*, 8> units = {"", "K", "M", "G", "T", "P", "E", "Z"};
  const Wide value = num < 0 ? 0 : static_cast<Wide>(num);
  std::size_t unit = 0;
  Wide divisor = 1;
  while (value >= divisor * 1000 && unit + 1 < units.size()) {
    divisor *= 1000;
    ++unit;
  }
  const auto as_ull = [](Wide w) { return static_cast<unsigned long long>(w); };
  if (unit == 0) return std::to_string(as_ull(value)) + " B";
  const std::string unit_text = std::string(" ") + units[unit] + "B";
  if (value / divisor >= 100) return std::to_string(as_ull(divide_half_even(value, divisor))) + unit_text;
  const Wide tenths = divide_half_even(value * 10, divisor);
  return std::to_string(as_ull(tenths / 10)) + "." + std::to_string(as_ull(tenths % 10)) + unit_text;
}

void CellRendererBytes::render_vfunc(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget&,
                                     const Gdk::Rectangle&, const Gdk::Rectangle& cell_area,
                                     Gtk::CellRendererState) {
  cell_text::draw(cr, font_, color_.get_value(), text_, cell_area.get_x(), cell_area.get_y());
}
