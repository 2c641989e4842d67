#pragma once
// The position and length of the video as two clock times ("12:07 / 45:00"). Every
// character is a label of its own and every digit place one character wide, so digits
// keep their places as they change instead of shifting with a proportional font.

#include <gtkmm.h>

#include <array>
#include <string>

class TimeWidget : public Gtk::Box {
 public:
  TimeWidget();

  void set_maximum_time(int seconds);
  void set_current_time(int seconds);
  void reset();

  int get_max_seconds() const { return max_seconds_; }
  int get_current_seconds() const { return current_seconds_; }
  // What the visible labels show, e.g. "02:05 / 59:59".
  std::string get_text() const;

  static std::string seconds_to_hms(int seconds);  // "01:02:03"

 private:
  void update_time(int seconds, int offset);

  std::array<Gtk::Label, 17> labels_;
  int current_seconds_ = 0;
  int max_seconds_ = 0;
};
