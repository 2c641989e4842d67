#pragma once
// Renames one video: only in its playlist, or its file on disk too.

#include <gtkmm.h>

#include <functional>

#include "Playlist.h"

class DialogRenameSingle : public sigc::trackable {
 public:
  using UpdateFunction = std::function<void(const VideoPtr&)>;
  struct Ui {
    Gtk::Dialog* dialog_rename = nullptr;
    Gtk::Switch* switch_hardrive = nullptr;
    Gtk::Label* label_harddrive = nullptr;
    Gtk::Label* label_error = nullptr;
    Gtk::Entry* entry_name = nullptr;
    Gtk::Entry* entry_extension = nullptr;
    Gtk::Button* button_apply = nullptr;
    Gtk::Button* button_cancel = nullptr;
  };

  // `save` writes the playlist's file without holding the window (the main window's
  // saving thread).
  using SaveFunction = std::function<void(const PlaylistPtr&)>;
  DialogRenameSingle(Gtk::Window& parent, UpdateFunction update, SaveFunction save);
  ~DialogRenameSingle();
  DialogRenameSingle(const DialogRenameSingle&) = delete;
  DialogRenameSingle& operator=(const DialogRenameSingle&) = delete;

  // Opens the dialog for the video and returns at once.
  void show(const VideoPtr& video, const PlaylistPtr& playlist);
  const Ui& ui() const { return ui_; }

 private:
  void on_switch_changed();
  void on_button_apply_clicked();
  void on_button_cancel_clicked();
  // Tells why the rename was refused, in the dialog and in the log; the dialog stays.
  void refuse(const std::string& why);

  Glib::RefPtr<Gtk::Builder> builder_;
  Ui ui_;
  UpdateFunction update_;
  SaveFunction save_;
  VideoPtr video_;
  PlaylistPtr playlist_;
};
