/*
 * Checks the text that a shown widget builds from a maximum and a current second. Fresh widgets
 * run through a table, then one widget goes from placeholders to a reset.
 */
#include <gtest/gtest.h>

#include "TimeWidget.h"

TEST(TimeWidget, MaximumDecidesTheFormatOfBothTimes) {
  struct Case {
    int maximum, current;
    const char* shown;
  };
  // The hour places appear from a maximum of 3600 on. Under a maximum of 600, the 3725 seconds (1
  // h 2 min 5 s) therefore show as 02:05, without their hour.
  const Case cases[] = {{0, 0, "00:00 / 00:00"},
                        {3599, 125, "02:05 / 59:59"},
                        {3600, 125, "00:02:05 / 01:00:00"},
                        {5400, 3725, "01:02:05 / 01:30:00"},
                        {600, 3725, "02:05 / 10:00"},
                        {4, 4, "00:04 / 00:04"}};
  for (const auto& c : cases) {
    TimeWidget widget;
    widget.show();
    widget.set_maximum_time(c.maximum);
    widget.set_current_time(c.current);
    EXPECT_EQ(widget.get_text(), c.shown) << c.maximum << " " << c.current;
  }
}

TEST(TimeWidget, PlaceholdersUntilSetAndReset) {
  TimeWidget widget;
  widget.show();
  EXPECT_EQ(widget.get_text(), "HH:MM:SS / HH:MM:SS");
  widget.set_current_time(61);
  EXPECT_EQ(widget.get_text(), "00:01:01 / HH:MM:SS");  // hour places stay visible as created
  widget.set_maximum_time(7200);
  widget.reset();
  EXPECT_EQ(widget.get_text(), "00:00 / 00:00");
  EXPECT_EQ(widget.get_max_seconds(), 0);
}
