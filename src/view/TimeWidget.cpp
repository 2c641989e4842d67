/*
 * Splits each time into one-character labels: the setters store the seconds, format them as
 * HH:MM:SS and write the eight characters from a fixed offset, while the maximum alone decides
 * whether hours show.
 */
#include "TimeWidget.h"

#include <cstdio>

namespace {
constexpr const char* CREATED[17] = {"H", "H", ":", "M", "M", ":", "S", "S", " / ",
                                     "H", "H", ":", "M", "M", ":", "S", "S"};
// Both hour digits and the colon after them, for the current time (0-2) and the maximum (9-11).
constexpr int HOUR_PLACES[] = {0, 1, 2, 9, 10, 11};
}  // namespace

TimeWidget::TimeWidget() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    Gtk::Label& label = labels_[i];
    label.set_text(CREATED[i]);
    label.set_alignment(0.5, 0.5);
    if (std::string(CREATED[i]).size() == 1 && CREATED[i][0] != ':') {
      label.set_width_chars(1);
      label.set_max_width_chars(1);
    }
    pack_start(label, false, false, 0);
    label.show();
  }
}

std::string TimeWidget::seconds_to_hms(int seconds) {
  char text[32];
  // 3725 gives 3725 / 3600 = 1, 125 / 60 = 2 and 5, so "01:02:05".
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
  return text;
}

void TimeWidget::update_time(int seconds, int offset) {
  std::string text = seconds_to_hms(seconds);
  // Hours take two places; a time of 100 hours or more shows its last two hour digits.
  if (text.size() > 8) text = text.substr(text.size() - 8);
  // Offsets 0 and 9 step over label 8, the " / " separator, which keeps its text.
  for (int i = 0; i < 8; ++i) labels_[offset + i].set_text(std::string(1, text[i]));
}

void TimeWidget::set_maximum_time(int seconds) {
  max_seconds_ = seconds;
  // Below 3600 seconds both times lose their hours.
  const bool hours = seconds / 3600 != 0;
  for (int place : HOUR_PLACES) labels_[place].set_visible(hours);
  update_time(seconds, 9);
}

void TimeWidget::set_current_time(int seconds) {
  current_seconds_ = seconds;
  update_time(seconds, 0);
}

void TimeWidget::reset() {
  set_maximum_time(0);
  set_current_time(0);
}

std::string TimeWidget::get_text() const {
  std::string text;
  for (const auto& label : labels_) {
    if (label.get_visible()) text += label.get_text();
  }
  return text;
}
