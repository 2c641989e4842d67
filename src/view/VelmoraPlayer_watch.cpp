// Watch state kept in journals (shared with other machines through a folder, or kept here
// alone), what the other machines' changes do to the window, and "Continue watching".

#include <unistd.h>

#include <iomanip>
#include <random>
#include <sstream>

#include "Paths.h"
#include "Texts.h"
#include "VelmoraPlayer.h"
#include "console_printer.h"
#include "gtk_utils.h"

namespace {

// A name for this machine in the shared folder that a user can tell apart from the others'
// ("desktop-3f9a1c2b"): its host name, then random digits so two machines of one name
// never share a journal.
std::string new_machine_id() {
  char host[256] = {};
  std::string name;
  if (gethostname(host, sizeof host - 1) == 0)
    for (const char* c = host; *c && name.size() < 32; ++c)
      if (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-') name += *c;
  if (name.empty()) name = "machine";
  std::random_device random;
  std::ostringstream id;
  id << name << '-' << std::hex << std::setfill('0') << std::setw(8) << random();
  return id.str();
}

}  // namespace

std::string VelmoraPlayer::local_watch_folder() const {
  return system_utils::join_path(Paths::APP_DIR(), "watch-state");
}

void VelmoraPlayer::start_watch_state() {
  watch_state::Share::Hooks hooks;
  hooks.playlists = [this] { return playlists_.values(); };
  hooks.changed = [this](const std::vector<std::pair<PlaylistPtr, std::vector<VideoPtr>>>& changes) {
    ui_queue_->post([this, changes] { on_watch_state_changed(changes); });
  };
  hooks.started = [this](const std::vector<watch_state::Started>& started) {
    ui_queue_->post([this, started] { continue_watching_update(started); });
  };
  hooks.problem = [this](const std::string& message) {
    // (With sharing off the journal is in the data folder, whose failures the save bar tells.)
    ui_queue_->post([this, message] {
      if (!watch_share_folder().empty())
        mp_widget_->tell_user(std::string(Texts::GUI::share_failed), message);
    });
  };
  const std::string shared = watch_share_folder();
  const std::string machine = configuration_.get_str(GlobalConfigTags::machine_id);
  if (!shared.empty() && !machine.empty()) {
    watch_share_ =
        std::make_unique<watch_state::Share>(std::move(hooks), shared, machine, local_watch_folder());
  } else {
    watch_share_ =
        std::make_unique<watch_state::Share>(std::move(hooks), local_watch_folder(),
                                             std::string(watch_state::LOCAL_MACHINE), local_watch_folder());
  }
}

std::string VelmoraPlayer::watch_share_folder() {
  return configuration_.get_str(GlobalConfigTags::watch_share_folder);
}

void VelmoraPlayer::set_watch_share_folder(const std::string& folder) {
  if (folder.empty()) {
    if (!watch_share_folder().empty())
      configuration_.write(GlobalConfigTags::watch_share_folder, std::string());
    watch_share_->set_folder(local_watch_folder(), std::string(watch_state::LOCAL_MACHINE));
    print_info("Watch state is kept on this machine only.");
    return;
  }
  std::string machine = configuration_.get_str(GlobalConfigTags::machine_id);
  if (machine.empty()) {
    machine = new_machine_id();
    configuration_.write(GlobalConfigTags::machine_id, machine);
  }
  configuration_.write(GlobalConfigTags::watch_share_folder, folder);
  watch_share_->set_folder(folder, machine);
  print_info("Watch state is shared through \"" + folder + "\" as \"" + machine + "\".");
}

void VelmoraPlayer::on_menuitem_share_watch_state_activate() {
  Gtk::FileChooserDialog dialog(*ui_.window_root, std::string(Texts::GUI::share_title),
                                Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
  const std::string current = watch_share_folder();
  if (!current.empty()) dialog.add_button(std::string(Texts::GUI::share_off), Gtk::RESPONSE_REJECT);
  dialog.add_button(std::string(Texts::GUI::share_cancel), Gtk::RESPONSE_CANCEL);
  dialog.add_button(std::string(Texts::GUI::share_on), Gtk::RESPONSE_ACCEPT);
  dialog.set_default_response(Gtk::RESPONSE_ACCEPT);
  Gtk::Label help(std::string(Texts::GUI::share_help));
  help.set_line_wrap(true);
  help.set_max_width_chars(70);
  help.set_xalign(0);
  dialog.set_extra_widget(help);
  // Where sharing is now, or the home folder (never GTK's empty "Recent").
  dialog.set_current_folder(current.empty() ? Glib::get_home_dir() : current);
  const int answer = gtk_utils::run_dialog(dialog);
  if (answer == Gtk::RESPONSE_REJECT) {
    set_watch_share_folder("");
  } else if (answer == Gtk::RESPONSE_ACCEPT) {
    const std::string folder = dialog.get_filename();
    if (!folder.empty() && folder != current) set_watch_share_folder(folder);
  }
}

void VelmoraPlayer::on_watch_state_changed(
    const std::vector<std::pair<PlaylistPtr, std::vector<VideoPtr>>>& changes) {
  const auto media = current_media();
  for (const auto& [playlist, videos] : changes) {
    // A playlist deleted meanwhile stays deleted: it is neither shown nor saved again.
    if (playlists_.get(playlist->get_guid()) != playlist) continue;
    if (media->is_playlist(playlist)) {
      // An ignored video leaves the list, or comes back to it, as when ignored here.
      const bool hide_ignored = !ui_.checkbox_video_rhidden->get_active();
      bool refill = false;
      for (const auto& video : videos) {
        const bool listed = static_cast<bool>(find_video_row(video->get_hash()));
        if (hide_ignored && listed == video->get_ignore()) refill = true;
        liststore_videos_update(video, RowParts::ALL);
      }
      if (refill) liststore_videos_populate();
    }
    liststore_playlists_update_progress(playlist);
    // Only the file: the journal holds these values already, so the share need not match
    // the whole playlist again.
    saver_.save(playlist);
  }
}

void VelmoraPlayer::continue_watching_update(const std::vector<watch_state::Started>& started) {
  started_ = started;
  continue_watching_.clear();
  const auto playlists = playlists_.values();
  for (const auto& item : started_) {
    // The video's playlist: the first listed one that holds it (a video in two playlists
    // shows once).
    for (const auto& playlist : playlists) {
      if (playlist->get_load_status() == LoadStatus::WAITING_LOAD || !playlist_should_be_listed(playlist))
        continue;
      if (auto video = playlist->get_video_by_hash(item.hash)) {
        continue_watching_.emplace_back(playlist, std::move(video));
        break;
      }
    }
  }
  // Built when seen: during playback the list changes every few seconds, and its covers
  // are decoded on this thread.
  continue_watching_stale_ = true;
  if (view_status_ == GUIView::PLAYLISTS) continue_watching_rebuild();
}

void VelmoraPlayer::continue_watching_rebuild() {
  continue_watching_stale_ = false;
  auto& box = *ui_.box_continue_items;
  // Managed: destroying an item frees it.
  for (auto* child : box.get_children()) gtk_widget_destroy(GTK_WIDGET(child->gobj()));
  const settings::CoverSize size = settings::IconSize::Small;
  for (std::size_t i = 0; i < continue_watching_.size(); ++i) {
    const auto& [playlist, video] = continue_watching_[i];
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_relief(Gtk::RELIEF_NONE);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    // As wide as a cover: the names are shortened to it, the bar is its width.
    column->set_size_request(size.width, -1);
    auto* cover = Gtk::make_managed<Gtk::Image>();
    if (auto pixbuf = load_cover(playlist, size)) cover->set(pixbuf);
    cover->set_size_request(size.width, size.height);
    cover->set_valign(Gtk::ALIGN_END);
    // The watched part, drawn as the covers grid draws a playlist's.
    auto* bar = Gtk::make_managed<Gtk::DrawingArea>();
    bar->set_size_request(size.width, CellRendererPlaylist::PROGRESS_BAR_HEIGHT);
    const double fraction = std::clamp(video->get_percent() / 100.0, 0.0, 1.0);
    bar->signal_draw().connect([bar, fraction](const Cairo::RefPtr<Cairo::Context>& cr) {
      const double width = bar->get_allocated_width(), height = bar->get_allocated_height();
      cr->set_source_rgba(1.0, 0.9, 0.9, 1.0);
      cr->rectangle(0, 0, width, height);
      cr->fill();
      cr->set_source_rgba(1.0, 0.0, 0.0, 1.0);
      cr->rectangle(0, 0, width * fraction, height);
      cr->fill();
      return true;
    });
    auto* name = Gtk::make_managed<Gtk::Label>(video->get_name());
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    name->set_max_width_chars(1);
    auto* playlist_name = Gtk::make_managed<Gtk::Label>(playlist->get_name());
    playlist_name->set_ellipsize(Pango::ELLIPSIZE_END);
    playlist_name->set_max_width_chars(1);
    playlist_name->get_style_context()->add_class("dim-label");
    column->pack_start(*cover, false, false);
    column->pack_start(*bar, false, false);
    column->pack_start(*name, false, false);
    column->pack_start(*playlist_name, false, false);
    button->add(*column);
    button->set_tooltip_text(playlist->get_name() + "\n" + video->get_name());
    button->signal_clicked().connect([this, i] { continue_watching_open(i); });
    button->show_all();
    box.pack_start(*button, false, false);
  }
  update_playlists_placeholder();
}

void VelmoraPlayer::continue_watching_open(std::size_t index) {
  if (index >= continue_watching_.size()) return;
  // Copies: opening the playlist may rebuild the row.
  const PlaylistPtr playlist = continue_watching_[index].first;
  const VideoPtr video = continue_watching_[index].second;
  if (!playlist->has_video(video) || playlist->get_load_status() == LoadStatus::WAITING_LOAD) return;
  save_current_playlist();
  playlist_open(playlist, video);  // plays it from where it was left
}
