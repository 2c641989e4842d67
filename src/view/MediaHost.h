#pragma once
// What the desktop's media controls (MPRIS: media keys, the desktop's applet, playerctl)
// may see and ask of the window, and nothing more: they follow the player and the open
// video, and ask for what the window's own buttons and keys do.

#include <string>

#include "CurrentMedia.h"

class GtkPlayer;

class MediaHost {
 public:
  enum class MediaControl { PLAY, PAUSE, PLAY_PAUSE, STOP, NEXT, PREVIOUS };

  virtual GtkPlayer& player() = 0;
  virtual CurrentMediaPtr current_media() const = 0;
  // As the window's media keys: next and previous follow keep playing, random and history.
  virtual void media_control(MediaControl control) = 0;
  // As --open-file; false when the window can not open a file now.
  virtual bool open_file(const std::string& path) = 0;
  // The speed chosen for the open video (its playlist remembers it).
  virtual void on_media_player_speed_changed(double speed) = 0;
  // Brings the window to the front.
  virtual void raise() = 0;
  // As the close button (the open playlist is saved first).
  virtual void quit_as_closed() = 0;

 protected:
  ~MediaHost() = default;
};
