/*
 * Turns a count of seconds into clock text and paints it from the cell's top left corner, reading
 * time and colour from the properties at each draw.
 */
#include "CellRendererTime.h"

#include <cstdio>

#include "cell_text.h"
#include "gtk_utils.h"

// The name given to Glib::ObjectBase registers a GType of its own, on which the properties are
// installed.
CellRendererTime::CellRendererTime()
    : Glib::ObjectBase("CellRendererTime"),
      Gtk::CellRenderer(),
      time_(*this, "time", 0),
      color_(*this, "color", cell_text::transparent_black()),
      font_(gtk_utils::get_general_font_description()) {}

std::string CellRendererTime::format_seconds(long long seconds) {
  if (seconds < 0) seconds = 0;
  // 183845 splits into 2, 3, 4 and 5, giving "2 days, 3:04:05".
  const long long days = seconds / 86400;
  const long long hours = seconds % 86400 / 3600;
  const long long minutes = seconds % 3600 / 60;
  const long long rest = seconds % 60;
  char text[64];
  // Both must be zero: 86400 has no hours left over, yet reads "1 day, 0:00:00".
  if (days == 0 && hours == 0) {
    std::snprintf(text, sizeof text, "%02lld:%02lld", minutes, rest);
    return text;
  }
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, rest);
  const std::string clock = text;
  if (days == 0) return clock;
  if (days == 1) return "1 day, " + clock;
  return std::to_string(days) + " days, " + clock;
}

void CellRendererTime::render_vfunc(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget&,
                                    const Gdk::Rectangle&, const Gdk::Rectangle& cell_area,
                                    Gtk::CellRendererState) {
  cell_text::draw(cr, font_, color_.get_value(), format_seconds(time_.get_value()), cell_area.get_x(),
                  cell_area.get_y());
}
