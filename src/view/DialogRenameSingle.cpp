/*
 * Drives a modal dialog that gives one video a new name, in its playlist alone or on disk as well,
 * depending on a switch. show() stores the video and playlist and fills the widgets, and the apply
 * handler later works on that stored pair. Apply checks the typed name first, then renames the
 * file if asked, and only then changes the playlist and calls the save and update callbacks. A
 * refused name leaves the dialog open with the reason, and typing clears it.
 */
#include "DialogRenameSingle.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "Paths.h"
#include "Texts.h"
#include "console_printer.h"
#include "gtk_utils.h"
#include "system_utils.h"

namespace fs = std::filesystem;

DialogRenameSingle::DialogRenameSingle(Gtk::Window& parent, UpdateFunction update, SaveFunction save)
    : update_(std::move(update)), save_(std::move(save)) {
  builder_ =
      Gtk::Builder::create_from_file(system_utils::join_path(Paths::SRC_DIR(), "view/DialogRenameSingle.ui"));
  constexpr const char* file = "DialogRenameSingle.ui";
  BUILDER_BIND(builder_, file, ui_.dialog_rename);
  BUILDER_BIND(builder_, file, ui_.switch_hardrive);
  BUILDER_BIND(builder_, file, ui_.label_harddrive);
  BUILDER_BIND(builder_, file, ui_.label_error);
  BUILDER_BIND(builder_, file, ui_.entry_name);
  BUILDER_BIND(builder_, file, ui_.entry_extension);
  BUILDER_BIND(builder_, file, ui_.button_apply);
  BUILDER_BIND(builder_, file, ui_.button_cancel);

  ui_.button_apply->signal_clicked().connect(
      sigc::mem_fun(*this, &DialogRenameSingle::on_button_apply_clicked));
  ui_.button_cancel->signal_clicked().connect(
      sigc::mem_fun(*this, &DialogRenameSingle::on_button_cancel_clicked));
  ui_.switch_hardrive->property_active().signal_changed().connect(
      sigc::mem_fun(*this, &DialogRenameSingle::on_switch_changed));
  ui_.entry_name->signal_changed().connect([this] { ui_.label_error->hide(); });
  // Closing it from the window frame is a cancel.
  ui_.dialog_rename->signal_delete_event().connect([this](GdkEventAny*) {
    // Returning true stops GTK's default handler from destroying the window, so the same dialog
    // can be shown again.
    on_button_cancel_clicked();
    return true;
  });
  ui_.dialog_rename->set_transient_for(parent);
  ui_.dialog_rename->set_modal(true);
  ui_.dialog_rename->set_title(std::string(Texts::DialogRenameSingle::title));
  ui_.dialog_rename->set_default(*ui_.button_apply);
  try {
    ui_.dialog_rename->set_icon_from_file(Paths::IMG_LOGO_SMALL());
  } catch (const Glib::Error& e) {
    print_warning(e.what().raw());
  }
  // No change signal has fired yet, so the label is set to match the switch's initial position
  // here.
  on_switch_changed();
}

DialogRenameSingle::~DialogRenameSingle() {
  // Gtk::Builder does not own top-level windows, so the dialog has to be deleted by hand; its
  // child widgets go with it.
  delete ui_.dialog_rename;
  builder_.reset();
}

void DialogRenameSingle::on_switch_changed() {
  ui_.label_harddrive->set_text(std::string(ui_.switch_hardrive->get_active()
                                                ? Texts::DialogRenameSingle::hdrive_on
                                                : Texts::DialogRenameSingle::hdrive_off));
}

void DialogRenameSingle::show(const VideoPtr& video, const PlaylistPtr& playlist) {
  video_ = video;
  playlist_ = playlist;
  // Without a file there is nothing to rename on disk, so the switch is forced off and locked.
  // Otherwise it keeps the position it had when the dialog was last used.
  if (!video->exists()) {
    ui_.switch_hardrive->set_active(false);
    ui_.switch_hardrive->set_sensitive(false);
  } else {
    ui_.switch_hardrive->set_sensitive(true);
  }
  ui_.entry_name->set_text(video->get_name());
  // Needed besides the entry's change handler, which does not run when the new text equals the
  // old.
  ui_.label_error->hide();
  const std::string extension = system_utils::display_text(video->get_extension());
  ui_.entry_extension->set_text(extension.empty() ? "" : "." + extension);
  ui_.dialog_rename->show();
  ui_.entry_name->grab_focus();
}

// Every refusal returns before the video or playlist is touched, so the user can correct the name
// and apply again.
void DialogRenameSingle::on_button_apply_clicked() {
  if (!video_ || !playlist_) return;
  const bool on_disk = ui_.switch_hardrive->get_active();
  const std::string current_path = video_->get_path();
  const std::string name = system_utils::trim(ui_.entry_name->get_text().raw());
  if (name.empty()) {
    refuse("The name can not be empty.");
    return;
  }
  if (name.find('|') != std::string::npos) {
    refuse("The name can not contain the column separator \"|\": \"" + name + "\"");
    return;
  }
  // On disk a separator would move the file into another folder, out of the playlist's
  // folders; the name the player shows may hold one ("AC/DC Live").
  if (on_disk && (name.find('/') != std::string::npos ||
                  (system_utils::IS_WINDOWS && name.find('\\') != std::string::npos))) {
    refuse("The name of a file can not contain a folder separator: \"" + name + "\"");
    return;
  }
  // A line break would split the video's line of the playlist file.
  if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    // The bytes are compared as unsigned char: as signed values, the UTF-8 bytes of "é" (0xC3
    // 0xA9) would be negative and count as below 0x20.
    refuse("The name can not contain a line break, a tab or another control character.");
    return;
  }
  if (on_disk && (name == "." || name == "..")) {
    refuse("The name can not be \"" + name + "\".");
    return;
  }
  // With the switch on, an unchanged name still goes on, because the file on disk may be named
  // differently from the video.
  if (name == video_->get_name() && !on_disk) {
    ui_.dialog_rename->hide();
    return;
  }
  const std::string extension = video_->get_extension();
  // The extension is added back to what was typed: "Intro" with "mp4" gives "Intro.mp4", and
  // typing "Intro.mp4" gives "Intro.mp4.mp4".
  const std::string full_name = extension.empty() ? name : name + "." + extension;
  const std::string new_path =
      system_utils::join_path(fs::path(current_path).parent_path().string(), full_name);
  // A file whose name is not UTF-8 is shown with U+FFFD for its odd bytes: applied
  // unchanged, its name on disk keeps its own bytes.
  const bool unchanged_on_disk = system_utils::display_text(fs::path(current_path).filename().string()) ==
                                 system_utils::display_text(full_name);
  if (on_disk && new_path != current_path && !unchanged_on_disk) {
    std::error_code ec;
    // The file stays in its folder, whatever the name holds.
    if (!system_utils::is_inside_folder(new_path, fs::path(current_path).parent_path().string())) {
      refuse("The name \"" + name + "\" would move the file out of its folder.");
      return;
    }
    // symlink_status does not follow links, so even a dangling link under the new name counts as
    // taken.
    if (fs::exists(fs::symlink_status(new_path, ec))) {
      print_error("already existent path " + new_path);
      refuse("A file named \"" + full_name + "\" is already in the video's folder.");
      return;
    }
    // Never over a file that appears meanwhile.
    if (!system_utils::rename_no_replace(current_path, new_path)) {
      refuse("Can not rename \"" + current_path + "\" to \"" + new_path + "\": " + std::strerror(errno));
      return;
    }
    // Reached only after the rename on disk succeeded, so a failed one leaves the playlist
    // pointing at the old path. The video's "new" flag is passed on as it was.
    playlist_->set_video_path(video_, new_path, video_->get_is_new());
  }
  video_->set_name(name);
  // Runs after both path and name are set, so the save sees the two together. Unlike update_,
  // save_ is called untested and must hold a callable.
  save_(playlist_);
  if (update_) update_(video_);
  ui_.dialog_rename->hide();
}

void DialogRenameSingle::refuse(const std::string& why) {
  print_error(why);
  // The message may quote a path with bytes that are not UTF-8, which a label can not show; the
  // log gets it unconverted.
  ui_.label_error->set_text(system_utils::display_text(why));
  ui_.label_error->show();
}

void DialogRenameSingle::on_button_cancel_clicked() { ui_.dialog_rename->hide(); }
