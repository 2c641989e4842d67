#pragma once
// Constants that several parts of the program share.

#include <array>
#include <string_view>

namespace settings {

// Offered as "*.<ext>" by the external-subtitle chooser.
inline constexpr std::array<std::string_view, 9> SUBTITLE_FORMATS = {"srt", "sub",  "mpl", "txt", "vtt",
                                                                     "smi", "sami", "ass", "ssa"};

// Removed from a video's name (then lower-cased) before sorting by name, so "Part_1",
// "part-1" and "PART 1" sort as one. The comma is listed twice; the apostrophe is kept.
inline constexpr std::array<char, 15> SORT_CHARACTERS_TO_IGNORE = {' ', '_', '-', ',', '.', ';', '(', ')',
                                                                   '"', '`', '?', '!', '@', '[', ']'};

// Offered as "*.<ext>" by the cover chooser (filter "Image").
inline constexpr std::array<std::string_view, 5> IMAGE_FORMATS = {"jpeg", "jpg", "png", "webp", "svg"};

// Characters of a video hash: SHA-256 in lower-case hexadecimal.
inline constexpr int VIDEO_HASH_SIZE = 64;

// Seconds of playback progress after which the playing playlist is saved again, so a
// crash loses little.
inline constexpr int SAVE_PLAYLISTS_SECONDS = 10;

struct CoverSize {
  int width;
  int height;
};

// Cover sizes in pixels; cover files are stored at Big and drawn at the size chosen.
namespace IconSize {
inline constexpr CoverSize Small{90, 120};
inline constexpr CoverSize Medium{150, 200};
inline constexpr CoverSize Big{250, 333};
}  // namespace IconSize

// Icon names of the current icon theme used by the player's buttons and the main menu.
namespace ThemeButtons {
inline constexpr const char* play = "media-playback-start";
inline constexpr const char* pause = "media-playback-pause";
inline constexpr const char* start = "media-skip-backward";
inline constexpr const char* end = "media-skip-forward";
inline constexpr const char* previous = "media-seek-backward";
inline constexpr const char* next = "media-seek-forward";
// The order a GTK volume button expects: lowest, highest, values between.
inline constexpr std::array<const char*, 3> volume = {"audio-volume-muted", "audio-volume-high",
                                                      "audio-volume-medium"};
inline constexpr const char* fullscreen = "view-fullscreen";
inline constexpr const char* un_fullscreen = "view-restore";
inline constexpr const char* random = "media-playlist-shuffle";
inline constexpr const char* keep_playing = "media-playlist-repeat";
inline constexpr const char* settings = "media-tape";
inline constexpr const char* menu = "open-menu";
}  // namespace ThemeButtons

// Text colours used when the GTK theme does not define the named colour.
namespace FontColors {
inline constexpr const char* default_ = "#000000";  // `default` is a C++ keyword
inline constexpr const char* success = "#009933";
inline constexpr const char* warning = "#ff9900";
inline constexpr const char* error = "#ff0000";
}  // namespace FontColors

}  // namespace settings
