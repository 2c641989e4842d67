// The three views of the main window, its own keys, and the window-wide options.

#include "Paths.h"
#include "Texts.h"
#include "VelmoraPlayer.h"
#include "console_printer.h"
#include "gtk_utils.h"
#include "playlist_factory.h"
#include "system_utils.h"

void VelmoraPlayer::set_view(bool playlists_menu, bool only_player) {
  selected_videos_.clear();
  if (window_root_accel_) {
    ui_.window_root->remove_accel_group(window_root_accel_);
    window_root_accel_.reset();
  }
  Glib::RefPtr<Gtk::AccelGroup> group;
  GtkPlayer& player = *mp_widget_;
  const auto player_in_box = [&] { return player.get_parent() == ui_.box_window; };

  if (playlists_menu) {
    view_status_ = GUIView::PLAYLISTS;
    group = accelgroup_playlists_;
    player.stop();
    if (const auto media = current_media(); media->playlist) {
      save_later(media->playlist);
      if (!playlist_should_be_listed(media->playlist))
        liststore_playlists_populate();
      else
        liststore_playlists_update_progress(media->playlist);
    }
    set_current_media(std::make_shared<CurrentMedia>());
    notify_desktop();
    ui_.headerbar->set_title(std::string(Texts::GUI::title));
    if (!paned_) {
      if (player_in_box()) ui_.box_window->remove(player);
    } else {
      paned_->hide();
    }
    ui_.button_playlist_settings->hide();
    ui_.button_display_playlists->hide();
    rows_filler_.disconnect();  // the list is out of sight: the next opening fills it anew
    rows_to_add_.clear();
    append_waiting_rows();
    update_playlists_placeholder();
    ui_.entry_playlist_search->show();
    ui_.menubutton_main->show();
  } else {
    ui_.entry_playlist_search->hide();
    ui_.menubutton_main->hide();
    ui_.scrolledwindow_playlists->hide();
    ui_.box_continue_watching->hide();
    ui_.box_no_playlists->hide();
    ui_.button_playlist_settings->show();
    ui_.button_display_playlists->show();
    if (only_player) {
      view_status_ = GUIView::SINGLE_VIDEO;
      ui_.button_playlist_settings->set_sensitive(false);
      ui_.button_playlist_settings->hide();
      if (paned_) {
        // The videos area stays ours (we hold a reference) for the next videos view.
        paned_->remove(player);
        paned_->remove(*ui_.media_box);
        ui_.box_window->remove(*paned_);  // managed: this destroys it
        paned_ = nullptr;
      }
      player.display_playlist_controls(false);
      if (!player_in_box()) ui_.box_window->pack_start(player, true, true, 0);
      player.show();
    } else {
      view_status_ = GUIView::VIDEOS;
      group = accelgroup_videos_;
      ui_.treeview_videos->show();
      const auto media = current_media();
      ui_.button_playlist_settings->show();
      ui_.button_playlist_settings->set_sensitive(media->playlist &&
                                                  media->playlist->get_load_status() == LoadStatus::LOADED);
      player.display_playlist_controls(true);
      if (!paned_) {
        if (player_in_box()) ui_.box_window->remove(player);
        paned_ = Gtk::make_managed<Gtk::Paned>(Gtk::ORIENTATION_VERTICAL);
        paned_->pack1(player, true, false);
        paned_->pack2(*ui_.media_box, true, false);
        ui_.box_window->pack_start(*paned_, true, true, 0);
        // The picture keeps its share of the height when the window's size changes (the
        // window is maximised a moment after it shows, a list may open before that);
        // moving the divider sets the share.
        paned_->signal_size_allocate().connect([this](Gtk::Allocation& area) {
          if (area.get_height() == paned_height_) return;
          paned_height_ = area.get_height();
          place_paned_divider();
        });
        // Only the user's moves set it (GTK moves the divider itself while it lays out).
        paned_->signal_button_release_event().connect(
            [this](GdkEventButton*) {
              keep_paned_share();
              return false;
            },
            false);
        // (Moved with the keyboard: F8, the arrows, then Enter.)
        g_signal_connect(paned_->gobj(), "accept-position",
                         G_CALLBACK(+[](GtkPaned*, gpointer window) -> gboolean {
                           static_cast<VelmoraPlayer*>(window)->keep_paned_share();
                           return FALSE;
                         }),
                         this);
        paned_height_ = 0;
      }
      paned_->show_all();
      // (A video that joins its playlist while it plays full screen keeps the list hidden.)
      if (is_full_screen_ && *is_full_screen_) ui_.media_box->hide();
      place_paned_divider();
    }
  }
  if (group) {
    ui_.window_root->add_accel_group(group);
    window_root_accel_ = group;
  }
}

void VelmoraPlayer::place_paned_divider() {
  if (!paned_) return;
  const int height = paned_height_ > 0 ? paned_height_ : ui_.window_root->get_height();
  paned_->set_position(static_cast<int>(height * paned_share_));
}

void VelmoraPlayer::keep_paned_share() {
  if (paned_ && paned_->get_allocated_height() > 0)
    paned_share_ = static_cast<double>(paned_->get_position()) / paned_->get_allocated_height();
}

bool VelmoraPlayer::typing_in_videos_view() const {
  if (dynamic_cast<Gtk::Editable*>(ui_.window_root->get_focus())) return true;
  // The list's interactive search types into an entry of a pop-up window of its own,
  // which the tree view does not hand out: a shown pop-up of this window holding an entry.
  for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
    if (window->get_window_type() == Gtk::WINDOW_POPUP && window->get_visible() &&
        window->get_transient_for() == ui_.window_root && gtk_utils::holds_editable(*window)) {
      return true;
    }
  }
  return false;
}

bool VelmoraPlayer::focus_takes_space() const {
  Gtk::Widget* focus = ui_.window_root->get_focus();
  return dynamic_cast<Gtk::Button*>(focus) || dynamic_cast<Gtk::Switch*>(focus) ||
         dynamic_cast<Gtk::ComboBox*>(focus);
}

bool VelmoraPlayer::on_window_root_key_pressed(GdkEventKey* event) {
  using namespace system_utils::EventCodes;
  const bool ctrl = event->state & GDK_CONTROL_MASK;
  const int key = static_cast<int>(event->keyval);
  // In every view: the shortcuts, and the media keys when the desktop does not take them
  // itself (a desktop that does sends them through the media controls instead).
  if (key == GDK_KEY_F1 || (ctrl && key == GDK_KEY_question)) {
    show_shortcuts();
    return true;
  }
  static const std::map<int, MediaControl> media_keys = {{GDK_KEY_AudioPlay, MediaControl::PLAY_PAUSE},
                                                         {GDK_KEY_AudioPause, MediaControl::PAUSE},
                                                         {GDK_KEY_AudioStop, MediaControl::STOP},
                                                         {GDK_KEY_AudioNext, MediaControl::NEXT},
                                                         {GDK_KEY_AudioPrev, MediaControl::PREVIOUS}};
  if (const auto found = media_keys.find(key); found != media_keys.end()) {
    media_control(found->second);
    return true;
  }
  if (view_status_ == GUIView::PLAYLISTS) {  // (the grid, or the first-start guide in its place)
    if (ctrl && key == LETTER_F) {
      ui_.entry_playlist_search->grab_focus();
      return true;
    }
    return false;
  }
  const bool player_view = view_status_ == GUIView::VIDEOS || view_status_ == GUIView::SINGLE_VIDEO;
  if (!player_view || gtk_utils::window_is_fullscreen(*ui_.window_root)) return false;
  if (key == BACK) {
    set_view(true);
    return true;
  }
  if (view_status_ == GUIView::SINGLE_VIDEO && (key == ENTER || key == SPACEBAR)) {
    mp_widget_->play_pause();
    return true;
  }
  // The arrows move the list here; Alt with them seeks, which nothing else takes.
  const bool alt = event->state & GDK_MOD1_MASK;
  if (alt && (key == ARROW_LEFT || key == ARROW_RIGHT)) {
    mp_widget_->seek_by(key == ARROW_LEFT ? -GtkPlayer::SEEK_STEP_SECONDS : GtkPlayer::SEEK_STEP_SECONDS);
    return true;
  }
  // [ and ] step the speed down and up, as in other players (so the list's search can not
  // start with a bracket).
  if ((key == GDK_KEY_bracketleft || key == GDK_KEY_bracketright) && !ctrl && !alt &&
      !typing_in_videos_view()) {
    mp_widget_->step_speed(key == GDK_KEY_bracketright);
    return true;
  }
  // Space plays and pauses, unless it is the focused widget's own: a button or a switch
  // toggles with it, an entry or the list's search types it.
  if (view_status_ == GUIView::VIDEOS && key == SPACEBAR && !ctrl && !alt && !typing_in_videos_view() &&
      !focus_takes_space()) {
    mp_widget_->play_pause();
    return true;
  }
  // Without a list to search, M mutes and unmutes (Alt+M does in every view).
  if (view_status_ == GUIView::SINGLE_VIDEO && (key == GDK_KEY_m || key == GDK_KEY_M) && !ctrl && !alt) {
    mp_widget_->toggle_mute();
    return true;
  }
  // Without a list to search, S presses the intro's skip button while it shows (Alt+S
  // does in every view; the player takes it).
  if (view_status_ == GUIView::SINGLE_VIDEO && (key == GDK_KEY_s || key == GDK_KEY_S) && !ctrl && !alt &&
      mp_widget_->get_skip_intro_shown()) {
    mp_widget_->skip_intro();
    return true;
  }
  if (ctrl && key == LETTER_S) {
    if (ui_.button_playlist_settings->get_sensitive() && current_media()->playlist)
      ui_.button_playlist_settings->clicked();
    return true;
  }
  return false;
}

void VelmoraPlayer::on_configure() {
  const auto gdk_window = ui_.window_root->get_window();
  if (!gdk_window) return;
  const bool full_screen = gdk_window->get_state() & Gdk::WINDOW_STATE_FULLSCREEN;
  if (is_full_screen_ == full_screen) return;
  is_full_screen_ = full_screen;
  if (full_screen)
    ui_.media_box->hide();
  else
    ui_.media_box->show();
}

void VelmoraPlayer::fonts_reload() {
  const auto colour = [](const char* name, const char* fallback) {
    return gtk_utils::get_default_color(name, nullptr, fallback).second;
  };
  fontcolor_default_ = colour(gtk_utils::FontColors::default_, settings::FontColors::default_);
  fontcolor_success_ = colour(gtk_utils::FontColors::success, settings::FontColors::success);
  fontcolor_warning_ = colour(gtk_utils::FontColors::warning, settings::FontColors::warning);
  fontcolor_error_ = colour(gtk_utils::FontColors::error, settings::FontColors::error);
}

void VelmoraPlayer::on_checkbox_dark_theme_toggled() {
  const bool active = ui_.checkbox_dark_theme->get_active();
  store_setting(GlobalConfigTags::dark_theme, active);
  gtk_settings_->property_gtk_application_prefer_dark_theme() = active;
  fonts_reload();
  liststore_videos_populate();
  for (auto& row : ui_.liststore_playlists->children())
    row.set_value(PlaylistListstoreColumnsIndex::COLOR, fontcolor_default_);
}

void VelmoraPlayer::on_checkbox_videos_title_toggled() {
  store_setting(GlobalConfigTags::display_video_title, ui_.checkbox_videos_title->get_active());
}

void VelmoraPlayer::on_radio_icon_toggled(const std::string& value) {
  // GTK reports the item switched off first, then the one switched on: the last size
  // applied and stored is the active one's.
  icons_size_ = value == "small" ? settings::IconSize::Small
                : value == "big" ? settings::IconSize::Big
                                 : settings::IconSize::Medium;
  cover_width_ = icons_size_.width;
  cover_height_ = icons_size_.height;
  for (auto& row : ui_.liststore_playlists->children()) {
    int guid = -1;
    row.get_value(PlaylistListstoreColumnsIndex::ID, guid);
    if (const auto playlist = playlists_.get(guid))
      row.set_value(PlaylistListstoreColumnsIndex::ICON, load_cover(playlist, icons_size_));
  }
  cellrenderer_playlist_->set_icon_size(icons_size_.width, icons_size_.height);
  store_setting(GlobalConfigTags::IconSize::label, value);
  // The grid caches its item size: make it measure the cells again.
  ui_.iconview_playlists->queue_resize();
}

void VelmoraPlayer::on_menuitem_open_file_activate() {
  if (const auto path = gtk_utils::dialog_select_file(ui_.window_root)) open_file(*path);
}

void VelmoraPlayer::show_shortcuts() {
  if (!window_shortcuts_) {
    const std::string file = system_utils::join_path(Paths::SRC_DIR(), "view/ShortcutsWindow.ui");
    try {
      auto builder = Gtk::Builder::create_from_file(file);
      window_shortcuts_.reset(
          gtk_utils::builder_widget<Gtk::ShortcutsWindow>(builder, "window_shortcuts", "ShortcutsWindow.ui"));
    } catch (const std::exception& e) {
      print_error(std::string("The keyboard shortcuts can not be shown: ") + e.what());
      return;
    } catch (const Glib::Error& e) {
      print_error("The keyboard shortcuts can not be shown: " + e.what().raw());
      return;
    }
    window_shortcuts_->set_transient_for(*ui_.window_root);
  }
  window_shortcuts_->show();
  window_shortcuts_->present();
}

void VelmoraPlayer::media_control(MediaControl control) {
  const auto media = current_media();
  GtkPlayer& player = *mp_widget_;
  const bool loaded = player.get_video_runtime_prop() != nullptr;
  if (control == MediaControl::PLAY_PAUSE)
    control = player.is_playing() ? MediaControl::PAUSE : MediaControl::PLAY;
  switch (control) {
    case MediaControl::PLAY:
      if (loaded) {
        player.play();
      } else if (media->playlist) {
        set_video(media->video, true);  // the stopped video again, or the playlist's next
      }
      break;
    case MediaControl::PAUSE:
      if (player.is_playing()) player.pause();
      break;
    case MediaControl::STOP:
      // Stopped keeps the place: the progress is saved, and Play loads the video there.
      if (loaded) {
        player.pause();
        player.stop();
        if (media->playlist) save_later(media->playlist);
      }
      break;
    case MediaControl::NEXT:
      if (media->playlist) on_media_player_video_next();
      break;
    case MediaControl::PREVIOUS:
      if (media->playlist) on_media_player_video_previous();
      break;
    case MediaControl::PLAY_PAUSE:
      break;
  }
}

void VelmoraPlayer::on_menuitem_about_activate() { ui_.window_about->present(); }
