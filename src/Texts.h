/*
 * Holds the visible texts as compile-time constants, in namespaces that follow the parts of the
 * interface. Each is a view of a whole string literal, so it needs no set-up, lives as long as the
 * program and has a zero byte after its end. Texts without a placeholder are used as they stand;
 * patterns go through fill once for each value, from left to right.
 */
#pragma once
// Every English text that the program shows to the user, by group and key.
// Patterns hold one placeholder, "{}" or "{0}", filled by Texts::fill (a pattern with two
// "{}" is filled by two calls, the first value first).

#include <array>
#include <string>
#include <string_view>

namespace Texts {

// Stands ahead of the groups because two texts in WindowSettings are defined from it; a change
// here reaches both.
inline constexpr std::string_view LONG_TIME_PLEASE_WAIT = "This may take long time, please wait..";

// The pattern with its placeholder ("{}" or "{0}") replaced by `value`; nothing else changes.
std::string fill(std::string_view pattern, std::string_view value);

namespace MediaPlayer {
namespace Tooltip {
inline constexpr std::string_view start = "Start";
inline constexpr std::string_view end = "End";
inline constexpr std::string_view play = "Play";
inline constexpr std::string_view pause = "Pause";
inline constexpr std::string_view next = "Next";
inline constexpr std::string_view previous = "Previous";
// The & is plain text; a widget that reads its text as Pango markup would need it escaped.
inline constexpr std::string_view tracks = "Audio & Subtitles";
inline constexpr std::string_view fullscreen = "Fullscreen";
inline constexpr std::string_view unfullscreen = "Un-Fullscreen";
inline constexpr std::string_view keep_playing = "Keep Playing";
inline constexpr std::string_view random = "Random Mode";
inline constexpr std::string_view speed = "Playback Speed";
// The key in brackets is only text: changing it here binds nothing, so text and key binding have
// to change together. The same goes for Alt+N below.
inline constexpr std::string_view skip_intro = "Skip the opening titles (S)";
inline constexpr std::string_view next_episode = "Go on to the next video (Alt+N)";
}  // namespace Tooltip
namespace Menu {
inline constexpr std::string_view disable_track = "Disable";
inline constexpr std::string_view default_track = "Default";
inline constexpr std::string_view audio_menu = "Audio";
inline constexpr std::string_view subtitles_menu = "Subtitles";
inline constexpr std::string_view from_file = "From file...";
inline constexpr std::string_view subtitle_delay = "Subtitle Delay";
inline constexpr std::string_view audio_delay = "Audio Delay";
inline constexpr std::string_view subtitle_size = "Subtitle Size";
inline constexpr std::string_view chapters = "Chapters";
inline constexpr std::string_view chapter = "Chapter";
// The step is written into the label, not filled in, so it must be kept equal to the delay that
// the menu entry applies. Minus means earlier, plus means later.
inline constexpr std::string_view earlier = "Earlier (-0.1 s)";
inline constexpr std::string_view later = "Later (+0.1 s)";
inline constexpr std::string_view no_delay = "No Delay";
// The position identifies the size, so the order matters: 0 is "Small", 1 "Normal", 2 "Large" and
// 3 "Huge". With fewer than four texts the array would still compile and end in empty ones.
// "Normal" is the size for which the configuration holds no value.
inline constexpr std::array<std::string_view, 4> sizes = {"Small", "Normal", "Large", "Huge"};
}  // namespace Menu
inline constexpr std::string_view audio_disabled = "Audio Disabled";
// Shares its name with the text in Tooltip, so the namespace decides which is meant: here the
// short label, there the longer hint with the key.
inline constexpr std::string_view skip_intro = "Skip Intro";
inline constexpr std::string_view next_episode = "Next Episode";
// Going on by itself in so many seconds.
inline constexpr std::string_view next_episode_in = "Next Episode in {}";
// The quotes belong to the pattern, so the value is the bare name: "a.mkv" gives: The video
// "a.mkv" could not be played.
inline constexpr std::string_view cant_play = "The video \"{}\" could not be played.";
inline constexpr std::string_view cant_play_part = "Part of the video \"{}\" can not be played.";
inline constexpr std::string_view missing_decoder = "A decoder is missing: {}.";
inline constexpr std::string_view cant_read_subtitles = "The subtitle file \"{}\" could not be read.";
// The placeholder comes after a full stop, so the value should be a sentence of its own. An empty
// value leaves just the first sentence and a blank.
inline constexpr std::string_view subtitles_not_read = "The video goes on without it. {}";
// Shown over the picture for a moment: "+0.3 s", "-1.2 s", "0.0 s".
inline constexpr std::string_view subtitle_delay_shown = " Subtitle delay: {} ";
// The blanks at both ends are part of the text and fill keeps them: "+0.3 s" gives " Audio delay:
// +0.3 s ".
inline constexpr std::string_view audio_delay_shown = " Audio delay: {} ";
// Why the screen stays awake, as the desktop shows it.
inline constexpr std::string_view playing_reason = "Playing a video";
}  // namespace MediaPlayer

namespace GUI {
inline constexpr std::string_view title = "Velmora Player";
inline constexpr std::string_view save_failed = "What you change is not being saved. {}";
inline constexpr std::string_view unsaved_on_quit = "Some changes could not be saved.";
// The value gets its own line or lines above the warning, so it needs no line break at its end.
inline constexpr std::string_view unsaved_on_quit_detail = "{}\nThey are lost if you quit now.";
inline constexpr std::string_view stay = "Cancel";
inline constexpr std::string_view quit_anyway = "Quit Anyway";
inline constexpr std::string_view try_again = "Try Again";
// The list starts on a fresh line; several files fit into the one placeholder when their lines are
// joined with \n.
inline constexpr std::string_view skipped_playlists =
    "These playlist files could not be read and are not shown:\n{}";
inline constexpr std::string_view no_playlists = "No playlists yet";
// The last character is a single ellipsis, three bytes in UTF-8, so size() gives 20 for 18 visible
// characters.
inline constexpr std::string_view loading_playlists = "Loading playlists…";
inline constexpr std::string_view new_playlist = "New Playlist";
// Starts in lower case and ends without a full stop, so it reads as part of a longer line and not
// as a sentence alone. The value is the name of the file that was copied.
inline constexpr std::string_view conflict_copy =
    "a copy that a sync engine made of \"{}\" when it changed on two machines at once; not loaded "
    "(open both files to keep what you need, then delete the copy)";
inline constexpr std::string_view share_title = "Share Watch State";
// The compiler joins the pieces with nothing between them, so the blank before each closing quote
// is needed to keep the words apart.
inline constexpr std::string_view share_help =
    "Choose a folder that a sync engine such as Syncthing keeps the same on your machines. Each "
    "machine writes what it watched there in a file of its own, and follows the others'.";
inline constexpr std::string_view share_off = "Turn Off";
inline constexpr std::string_view share_on = "Share";
// Same label as stay, yet a constant of its own, so either dialog can be reworded alone.
inline constexpr std::string_view share_cancel = "Cancel";
inline constexpr std::string_view share_failed = "Watch state is not shared";
}  // namespace GUI

namespace DialogPlaylist {
// Uses the "{0}" form, which fill replaces once per call; a second "{0}" in the pattern would need
// a second call.
inline constexpr std::string_view confirm_delete =
    "Are you sure that you want to delete \"{0}\"?\n\nThe files will not be deleted from your hard drive.";
inline constexpr std::string_view confirm_reset = "Are you sure that you want to restart \"{0}\"?.";
inline constexpr std::string_view name_exist =
    "The playlist \"{}\" already exists.\n\nPlease choose a different name.";
inline constexpr std::string_view all_videos_played =
    "All the videos have been played, restart the playlist to watch it again.";
}  // namespace DialogPlaylist

namespace WindowSettings {
inline constexpr std::string_view new_title = "New Playlist";
// Takes two calls, the count so far first: filling in 3 and then 12 gives "Finding intros: 3 /
// 12". In the wrong order the numbers trade places and nothing reports it.
inline constexpr std::string_view finding_intros = "Finding intros: {} / {}";
// Has four placeholders and so takes four calls: 5, 24, 7 and 24 give "Intros: 5 of 24 videos ·
// Credits: 7 of 24". A call left out would leave a bare "{}" on the screen.
inline constexpr std::string_view intros_found = "Intros: {} of {} videos · Credits: {} of {}";
inline constexpr std::string_view playlist_name_empty = "The playlist name can not be empty.";
inline constexpr std::string_view add_path_error =
    "It is not possible to add a path (or recursive path) that contains the following character \"{}\"";
inline constexpr std::string_view add_path_title = "Discovering Videos";
inline constexpr std::string_view add_path_videos = LONG_TIME_PLEASE_WAIT;
// Ends in a colon because the list of videos is shown after it, not filled in; the other texts
// that end this way work alike.
inline constexpr std::string_view add_path_videos_done = "Scan done, the following videos went added:";
inline constexpr std::string_view add_recursive_title = "Discovering recursive videos";
inline constexpr std::string_view adding_recursive_videos = LONG_TIME_PLEASE_WAIT;
inline constexpr std::string_view adding_recursive_videos_done =
    "Recursive scan done, the following videos will be added:";
inline constexpr std::string_view remove_path_title = "Removing sources path";
inline constexpr std::string_view remove_recursive_title = "Removing recursive videos";
inline constexpr std::string_view remove_videos = "The following videos went removed:";
inline constexpr std::string_view playlist_path_cant_recursive =
    "To make this path recursive, you need first remove the other ones that will be included by this one.";
inline constexpr std::string_view playlist_path_cant_add =
    "The path is already in the added (or recursively included).";
// Spelled where they are shown; kept here so every visible text is in one table.
inline constexpr std::string_view settings_title = "Playlist Settings";
inline constexpr std::string_view image_filter = "Image";
inline constexpr std::string_view skipped_heading = "Skipped";
// The value is the number of videos in the sub-folders, not the number of sub-folders.
inline constexpr std::string_view only_sub_folders_hold_videos =
    "No videos directly in this folder; its sub-folders hold {} videos. Turn on Recursive to add them.";
inline constexpr std::string_view turn_on_recursive = "Turn On Recursive";
inline constexpr std::string_view rescan_all_title = "Rescanning the Sources";
inline constexpr std::string_view rescan_all_done = "Rescan done, the following videos went added or moved:";
}  // namespace WindowSettings

namespace DialogVideos {
// "video(s)" fits one as well as many, so the value is the number alone.
inline constexpr std::string_view trash_videos =
    "{} video(s) will be moved to the trash.\n\n Do you want to continue?";
inline constexpr std::string_view missing = "The file is missing.";
inline constexpr std::string_view cant_open_dir = "Uh! It was not possible to open:\n\n\"{0}\"";
}  // namespace DialogVideos

namespace DialogRenameSingle {
inline constexpr std::string_view title = "Rename";
// This text and the next describe opposite states: here the name changes in the program alone,
// there the file on the disk is renamed too. Swapped, they would mislead the user about what
// happens to the file.
inline constexpr std::string_view hdrive_off = "Rename the file only in Velmora-Player.";
inline constexpr std::string_view hdrive_on = "Rename the file in the hard-drive";
}  // namespace DialogRenameSingle

}  // namespace Texts
