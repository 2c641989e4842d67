/*
 * Checks that Texts::fill puts its argument into a message template and leaves the surrounding
 * wording, quotes and line breaks as they were, and that two WindowSettings texts equal the shared
 * waiting text.
 */
#include <gtest/gtest.h>

#include "Texts.h"

TEST(Texts, FillReplacesOnlyThePlaceholder) {
  EXPECT_EQ(Texts::fill(Texts::DialogPlaylist::confirm_reset, "Films"),
            "Are you sure that you want to restart \"Films\"?.");
  const std::string trash = Texts::fill(Texts::DialogVideos::trash_videos, "3");
  EXPECT_EQ(trash, "3 video(s) will be moved to the trash.\n\n Do you want to continue?");
  // The argument itself contains {0} and {}, which must come out unchanged: inserted text is not
  // searched again for placeholders.
  EXPECT_EQ(Texts::fill(Texts::DialogPlaylist::name_exist, "{0} & {}"),
            "The playlist \"{0} & {}\" already exists.\n\nPlease choose a different name.");
  EXPECT_EQ(Texts::fill(Texts::DialogVideos::cant_open_dir, "/media/films"),
            "Uh! It was not possible to open:\n\n\"/media/films\"");
  EXPECT_EQ(
      Texts::fill(Texts::WindowSettings::add_path_error, "|"),
      "It is not possible to add a path (or recursive path) that contains the following character \"|\"");
}

TEST(Texts, SharedWaitText) {
  EXPECT_EQ(Texts::LONG_TIME_PLEASE_WAIT, "This may take long time, please wait..");
  EXPECT_EQ(Texts::WindowSettings::add_path_videos, Texts::LONG_TIME_PLEASE_WAIT);
  EXPECT_EQ(Texts::WindowSettings::adding_recursive_videos, Texts::LONG_TIME_PLEASE_WAIT);
}
