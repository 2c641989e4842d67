// The main window's frame: construction, opening files and quitting.

#include "VelmoraPlayer.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "Paths.h"
#include "Texts.h"
#include "console_printer.h"
#include "gtk_utils.h"
#include "playlist_factory.h"
#include "system_utils.h"

// ---------------------------------------------------------------------------------------

void PlaylistTable::insert(const PlaylistPtr& playlist) {
  std::lock_guard guard(lock_);
  playlists_[playlist->get_guid()] = playlist;
}

void PlaylistTable::erase(int guid) {
  std::lock_guard guard(lock_);
  playlists_.erase(guid);
}

PlaylistPtr PlaylistTable::get(int guid) const {
  std::lock_guard guard(lock_);
  const auto it = playlists_.find(guid);
  return it == playlists_.end() ? nullptr : it->second;
}

std::vector<PlaylistPtr> PlaylistTable::values() const {
  std::lock_guard guard(lock_);
  std::vector<PlaylistPtr> result;
  result.reserve(playlists_.size());
  for (const auto& [guid, playlist] : playlists_) result.push_back(playlist);
  return result;
}

std::size_t PlaylistTable::size() const {
  std::lock_guard guard(lock_);
  return playlists_.size();
}

int PlaylistTable::next_guid() const {
  std::lock_guard guard(lock_);
  return playlists_.empty() ? 0 : playlists_.rbegin()->first + 1;
}

// ---------------------------------------------------------------------------------------

UiQueue::UiQueue() { dispatcher_.connect([this] { run_pending(); }); }

void UiQueue::post(std::function<void()> work) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(work));
  }
  dispatcher_.emit();
}

void UiQueue::run_pending() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard guard(lock_);
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // No exception may unwind into the main loop.
    try {
      work();
    } catch (const Glib::Error& e) {
      print_error(e.what().raw());
    } catch (const std::exception& e) {
      print_error(e.what());
    }
  }
}

// ---------------------------------------------------------------------------------------

namespace {

template <typename T>
T* lookup(const Glib::RefPtr<Gtk::Builder>& builder, const char* id) {
  T* widget = nullptr;
  builder->get_widget(id, widget);
  if (!widget) throw std::runtime_error(std::string("No \"") + id + "\" object in VelmoraPlayer.ui");
  return widget;
}

template <typename T>
Glib::RefPtr<T> lookup_object(const Glib::RefPtr<Gtk::Builder>& builder, const char* id) {
  auto object = Glib::RefPtr<T>::cast_dynamic(builder->get_object(id));
  if (!object) throw std::runtime_error(std::string("No \"") + id + "\" object in VelmoraPlayer.ui");
  return object;
}

// Tree view columns are objects, not widgets; the tree view owns them.
Gtk::TreeViewColumn* lookup_column(const Glib::RefPtr<Gtk::Builder>& builder, const char* id) {
  auto* column = dynamic_cast<Gtk::TreeViewColumn*>(builder->get_object(id).get());
  if (!column) throw std::runtime_error(std::string("No \"") + id + "\" object in VelmoraPlayer.ui");
  return column;
}

}  // namespace

VelmoraPlayer::VelmoraPlayer(const Glib::RefPtr<Gtk::Application>& application)
    : application_(application),
      ui_queue_(std::make_unique<UiQueue>()),
      accelgroup_playlists_(Gtk::AccelGroup::create()),
      accelgroup_videos_(Gtk::AccelGroup::create()),
      configuration_(Paths::CONF_FILE(), GlobalConfigTags::main_section) {
  // GStreamer is initialised by the caller before the window is built.
  headless_player_ = std::make_unique<DurationProbe>();
  gtk_settings_ = Gtk::Settings::get_default();
  build_layout();
  connect_handlers();
  add_accelerators();
  add_cell_renderers();
  create_player();
  if (application_) application_->add_window(*ui_.window_root);
  apply_configuration();
  fonts_reload();
  ui_.menuitem_new_playlist->set_sensitive(false);
  ui_.button_playlist_settings->set_sensitive(false);
  ui_.window_root->maximize();
  ui_.window_root->show_all();
  mp_widget_->hide_volume_label();
  set_view(true);
  if (auto screen_window = Gdk::Screen::get_default()->get_root_window()) {
    default_cursor_ = Gdk::Cursor::create(screen_window->get_display(), "default");
    screen_window->set_cursor(default_cursor_);
  }
  thread_load_playlists_ = std::thread([this] { on_thread_playlists_load(); });
}

VelmoraPlayer::~VelmoraPlayer() {
  quit_requested_ = true;
  if (thread_load_playlists_.joinable()) thread_load_playlists_.join();
  ui_queue_.reset();  // posted work refers to this window
  mp_widget_.reset();
  delete ui_.window_about;
  delete ui_.window_root;  // destroys every widget inside, the paned included
  if (ui_.media_box) g_object_unref(ui_.media_box->gobj());
  // The pop-up menus live as long as the builder; their items' accelerators refer to our
  // accelerator groups, so they go first.
  builder_.reset();
}

void VelmoraPlayer::build_layout() {
  builder_ = Gtk::Builder::create_from_file(system_utils::join_path(Paths::SRC_DIR(), "view/VelmoraPlayer.ui"));
  auto& b = builder_;
  ui_.window_root = lookup<Gtk::ApplicationWindow>(b, "window_root");
  ui_.window_about = lookup<Gtk::AboutDialog>(b, "window_about");
  ui_.headerbar = lookup<Gtk::HeaderBar>(b, "headerbar");
  ui_.menubutton_main = lookup<Gtk::MenuButton>(b, "menubutton_main");
  ui_.menuitem_new_playlist = lookup<Gtk::MenuItem>(b, "menuitem_new_playlist");
  ui_.menuitem_open_file = lookup<Gtk::MenuItem>(b, "menuitem_open_file");
  ui_.menuitem_about = lookup<Gtk::MenuItem>(b, "menuitem_about");
  ui_.button_playlist_settings = lookup<Gtk::Button>(b, "button_playlist_settings");
  ui_.button_display_playlists = lookup<Gtk::Button>(b, "button_display_playlists");
  ui_.radio_icon_small = lookup<Gtk::RadioMenuItem>(b, "radio_icon_small");
  ui_.radio_icon_medium = lookup<Gtk::RadioMenuItem>(b, "radio_icon_medium");
  ui_.radio_icon_big = lookup<Gtk::RadioMenuItem>(b, "radio_icon_big");
  ui_.entry_playlist_search = lookup<Gtk::Entry>(b, "entry_playlist_search");
  ui_.scrolledwindow_playlists = lookup<Gtk::ScrolledWindow>(b, "scrolledwindow_playlists");
  ui_.iconview_playlists = lookup<Gtk::IconView>(b, "iconview_playlists");
  ui_.liststore_playlists = lookup_object<Gtk::ListStore>(b, "liststore_playlists");
  ui_.box_window = lookup<Gtk::Box>(b, "box_window");
  ui_.media_box = lookup<Gtk::Box>(b, "media_box");
  ui_.label_playlist_not_fully_loaded = lookup<Gtk::Label>(b, "label_playlist_not_fully_loaded");
  ui_.treeview_videos = lookup<Gtk::TreeView>(b, "treeview_videos");
  ui_.treeselection_videos = lookup_object<Gtk::TreeSelection>(b, "treeselection_videos");
  ui_.liststore_videos = lookup_object<Gtk::ListStore>(b, "liststore_videos");
  ui_.column_number = lookup_column(b, "column_number");
  ui_.column_path = lookup_column(b, "column_path");
  ui_.column_name = lookup_column(b, "column_name");
  ui_.column_extension = lookup_column(b, "column_extension");
  ui_.column_percent = lookup_column(b, "column_percent");
  ui_.column_duration = lookup_column(b, "column_duration");
  ui_.column_rating = lookup_column(b, "column_rating");
  ui_.column_size = lookup_column(b, "column_size");
  ui_.checkbox_dark_theme = lookup<Gtk::CheckMenuItem>(b, "checkbox_dark_theme");
  ui_.checkbox_videos_title = lookup<Gtk::CheckMenuItem>(b, "checkbox_videos_title");
  ui_.checkbox_playlist_missing = lookup<Gtk::CheckMenuItem>(b, "checkbox_playlist_missing");
  ui_.checkbox_playlist_hidden = lookup<Gtk::CheckMenuItem>(b, "checkbox_playlist_hidden");
  ui_.menu_videos_header = lookup<Gtk::Menu>(b, "menu_videos_header");
  ui_.checkbox_video_cnumber = lookup<Gtk::CheckMenuItem>(b, "checkbox_video_cnumber");
  ui_.checkbox_video_cpath = lookup<Gtk::CheckMenuItem>(b, "checkbox_video_cpath");
  ui_.checkbox_video_cname = lookup<Gtk::CheckMenuItem>(b, "checkbox_video_cname");
  ui_.checkbox_video_cextension = lookup<Gtk::CheckMenuItem>(b, "checkbox_video_cextension");
  ui_.checkbox_video_cduration = lookup<Gtk::CheckMenuItem>(b, "checkbox_video_cduration");
  ui_.checkbox_video_crating = lookup<Gtk::CheckMenuItem>(b, "checkbox_video_crating");
  ui_.checkbox_video_cprogress = lookup<Gtk::CheckMenuItem>(b, "checkbox_video_cprogress");
  ui_.checkbox_video_csize = lookup<Gtk::CheckMenuItem>(b, "checkbox_video_csize");
  ui_.checkbox_video_rhidden = lookup<Gtk::CheckMenuItem>(b, "checkbox_video_rhidden");
  ui_.menu_videos = lookup<Gtk::Menu>(b, "menu_videos");
  ui_.menuitem_videos_restart_prg = lookup<Gtk::MenuItem>(b, "menuitem_videos_restart_prg");
  ui_.menuitem_videos_fill_prg = lookup<Gtk::MenuItem>(b, "menuitem_videos_fill_prg");
  ui_.menuitem_videos_ignore = lookup<Gtk::MenuItem>(b, "menuitem_videos_ignore");
  ui_.menuitem_videos_unignore = lookup<Gtk::MenuItem>(b, "menuitem_videos_unignore");
  ui_.menuitem_videos_rename = lookup<Gtk::MenuItem>(b, "menuitem_videos_rename");
  ui_.menuitem_videos_move_up = lookup<Gtk::MenuItem>(b, "menuitem_videos_move_up");
  ui_.menuitem_videos_move_down = lookup<Gtk::MenuItem>(b, "menuitem_videos_move_down");
  ui_.menuitem_videos_open = lookup<Gtk::MenuItem>(b, "menuitem_videos_open");
  ui_.menuitem_videos_delete = lookup<Gtk::MenuItem>(b, "menuitem_videos_delete");

  // The videos area becomes the lower pane of the paned in the videos view; we keep it alive
  // while it sits outside every container.
  g_object_ref(ui_.media_box->gobj());
  ui_.box_window->remove(*ui_.media_box);
  ui_.treeview_videos->set_search_equal_func(
      [](const Glib::RefPtr<Gtk::TreeModel>&, int, const Glib::ustring& key, const Gtk::TreeModel::iterator& iter) {
        Glib::ustring name;
        iter->get_value(VideosListstoreColumnsIndex::NAME, name);
        return !treeview_videos_search_matches(name, key);  // GTK's convention: false matches
      });

  ui_.headerbar->set_show_close_button(true);
  ui_.window_root->set_titlebar(*ui_.headerbar);
  auto* menu_image = Gtk::make_managed<Gtk::Image>();
  menu_image->set_from_icon_name(settings::ThemeButtons::menu, Gtk::ICON_SIZE_BUTTON);
  ui_.menubutton_main->set_image(*menu_image);
  ui_.window_about->set_transient_for(*ui_.window_root);
  try {
    ui_.window_about->set_icon_from_file(Paths::IMG_LOGO_SMALL());
    ui_.window_about->set_logo(Gdk::Pixbuf::create_from_file(Paths::IMG_DEFAULT_COVER(), 96, 128, true));
  } catch (const Glib::Error& e) {
    print_warning(e.what().raw());
  }
  try {
    ui_.window_root->set_icon_from_file(Paths::IMG_LOGO_SMALL());
  } catch (const Glib::Error& e) {
    print_warning(e.what().raw());
  }
}

void VelmoraPlayer::connect_handlers() {
  auto& window = *ui_.window_root;
  window.add_events(Gdk::BUTTON_PRESS_MASK);
  // Before the player connects its own key handler, so ours runs first.
  window.signal_key_press_event().connect(sigc::mem_fun(*this, &VelmoraPlayer::on_window_root_key_pressed), false);
  window.signal_configure_event().connect(
      [this](GdkEventConfigure*) {
        on_configure();
        return false;
      },
      false);
  // The full-screen bit can arrive after the configure event that resized the window.
  window.signal_window_state_event().connect(
      [this](GdkEventWindowState*) {
        on_configure();
        return false;
      },
      false);
  window.signal_delete_event().connect([this](GdkEventAny*) {
    quit();
    return true;
  });

  ui_.entry_playlist_search->signal_changed().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_entry_playlist_search_changed));
  ui_.menuitem_open_file->signal_activate().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_menuitem_open_file_activate));
  ui_.menuitem_about->signal_activate().connect(sigc::mem_fun(*this, &VelmoraPlayer::on_menuitem_about_activate));
  ui_.checkbox_dark_theme->signal_toggled().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_checkbox_dark_theme_toggled));
  ui_.checkbox_videos_title->signal_toggled().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_checkbox_videos_title_toggled));
  ui_.checkbox_playlist_missing->signal_toggled().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_checkbox_playlist_missing_toggled));
  ui_.checkbox_playlist_hidden->signal_toggled().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_checkbox_playlist_hidden_toggled));
  ui_.iconview_playlists->signal_item_activated().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_iconview_playlists_item_activated));
  ui_.radio_icon_small->signal_toggled().connect([this] { on_radio_icon_toggled("small"); });
  ui_.radio_icon_medium->signal_toggled().connect([this] { on_radio_icon_toggled("medium"); });
  ui_.radio_icon_big->signal_toggled().connect([this] { on_radio_icon_toggled("big"); });

  for (const auto& [item, column, key] : column_bindings()) {
    item->signal_toggled().connect([this, item, column, key] { on_checkbox_video_column_toggled(item, column, key); });
  }
  ui_.checkbox_video_rhidden->signal_toggled().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_checkbox_video_rhidden_toggled));
  ui_.treeview_videos->signal_row_activated().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_treeview_videos_row_activated));
  ui_.treeview_videos->signal_button_press_event().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_treeview_videos_press_event), false);
  ui_.treeselection_videos->signal_changed().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_treeselection_videos_changed));
  ui_.button_display_playlists->signal_clicked().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_button_display_playlists_clicked));

  for (auto* column : {ui_.column_number, ui_.column_path, ui_.column_name, ui_.column_extension,
                       ui_.column_duration, ui_.column_rating, ui_.column_size, ui_.column_percent}) {
    gtk_utils::bind_header_click(*column, sigc::mem_fun(*this, &VelmoraPlayer::on_treeview_videos_header_clicked));
  }
}

void VelmoraPlayer::add_accelerators() {
  const auto add = [](Gtk::Widget* item, const Glib::RefPtr<Gtk::AccelGroup>& group, char letter) {
    item->add_accelerator("activate", group, static_cast<guint>(letter), Gdk::CONTROL_MASK, Gtk::ACCEL_VISIBLE);
  };
  add(ui_.menuitem_open_file, accelgroup_playlists_, 'o');
  add(ui_.menuitem_new_playlist, accelgroup_playlists_, 'n');
  add(ui_.checkbox_playlist_missing, accelgroup_playlists_, 'm');
  add(ui_.checkbox_playlist_hidden, accelgroup_playlists_, 'h');
  add(ui_.checkbox_video_rhidden, accelgroup_videos_, 'h');
  add(ui_.menuitem_videos_restart_prg, accelgroup_videos_, 'u');
  add(ui_.menuitem_videos_fill_prg, accelgroup_videos_, 'v');
  add(ui_.menuitem_videos_ignore, accelgroup_videos_, 'i');
  add(ui_.menuitem_videos_unignore, accelgroup_videos_, 'j');
  add(ui_.menuitem_videos_rename, accelgroup_videos_, 'r');
  add(ui_.menuitem_videos_move_up, accelgroup_videos_, 't');
  add(ui_.menuitem_videos_move_down, accelgroup_videos_, 'l');
  add(ui_.menuitem_videos_open, accelgroup_videos_, 'o');
  add(ui_.menuitem_videos_delete, accelgroup_videos_, 'd');
}

void VelmoraPlayer::add_cell_renderers() {
  namespace P = PlaylistListstoreColumnsIndex;
  namespace V = VideosListstoreColumnsIndex;
  cellrenderer_playlist_ = Gtk::make_managed<CellRendererPlaylist>();
  cellrenderer_playlist_->set_icon_size(icons_size_.width, icons_size_.height);
  auto& grid = *ui_.iconview_playlists;
  grid.pack_start(*cellrenderer_playlist_, true);
  grid.add_attribute(*cellrenderer_playlist_, "pixbuf", P::ICON);
  grid.add_attribute(*cellrenderer_playlist_, "color", P::COLOR);
  grid.add_attribute(*cellrenderer_playlist_, "name", P::NAME);
  grid.add_attribute(*cellrenderer_playlist_, "progress", P::PERCENT);

  cellrenderer_time_ = Gtk::make_managed<CellRendererTime>();
  ui_.column_duration->pack_start(*cellrenderer_time_, true);
  ui_.column_duration->add_attribute(*cellrenderer_time_, "time", V::DURATION);
  ui_.column_duration->add_attribute(*cellrenderer_time_, "color", V::COLOR);

  cellrenderer_rating_ = Gtk::make_managed<CellRendererRating>();
  ui_.column_rating->pack_start(*cellrenderer_rating_, true);
  ui_.column_rating->add_attribute(*cellrenderer_rating_, "rating", V::RATING);
  ui_.column_rating->add_attribute(*cellrenderer_rating_, "color", V::COLOR);
  cellrenderer_rating_->connect_rating(*ui_.treeview_videos, V::RATING,
                                       sigc::mem_fun(*this, &VelmoraPlayer::on_cellrenderer_rating_changed));

  cellrenderer_bytes_ = Gtk::make_managed<CellRendererBytes>();
  ui_.column_size->pack_start(*cellrenderer_bytes_, true);
  ui_.column_size->add_attribute(*cellrenderer_bytes_, "bytes", V::SIZE);
  ui_.column_size->add_attribute(*cellrenderer_bytes_, "color", V::COLOR);
}

void VelmoraPlayer::create_player() {
  mp_widget_ = std::make_unique<GtkPlayer>(*ui_.window_root);
  mp_widget_->set_multiple_videos(true);
  ui_.box_window->pack_start(*mp_widget_, true, true, 0);
  mp_widget_->signal_video_time_changed().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_video_time_changed));
  mp_widget_->signal_video_previous().connect(sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_video_previous));
  mp_widget_->signal_video_start().connect(sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_video_start));
  mp_widget_->signal_video_end().connect(sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_video_end));
  mp_widget_->signal_video_next().connect(sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_video_next));
  mp_widget_->signal_btn_keep_playing_toggled().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_btn_keep_playing_toggled));
  mp_widget_->signal_btn_random_toggled().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_btn_random_toggled));
}

void VelmoraPlayer::apply_configuration() {
  // Setting an item runs its handler only when its state changes, and the handler stores and
  // applies the value, so every item ends showing its stored value or its default.
  const std::vector<std::tuple<Gtk::CheckMenuItem*, const char*, bool>> items = {
      {ui_.checkbox_dark_theme, GlobalConfigTags::dark_theme, true},
      {ui_.checkbox_videos_title, GlobalConfigTags::display_video_title, true},
      {ui_.checkbox_playlist_missing, GlobalConfigTags::playlist_missing, true},
      {ui_.checkbox_video_cnumber, GlobalConfigTags::video_cnumb, true},
      {ui_.checkbox_video_cpath, GlobalConfigTags::video_cpath, true},
      {ui_.checkbox_video_cname, GlobalConfigTags::video_cname, true},
      {ui_.checkbox_video_cextension, GlobalConfigTags::video_cext, true},
      {ui_.checkbox_video_cduration, GlobalConfigTags::video_cduration, true},
      {ui_.checkbox_video_csize, GlobalConfigTags::video_csize, true},
      {ui_.checkbox_video_crating, GlobalConfigTags::video_crating, true},
      {ui_.checkbox_video_cprogress, GlobalConfigTags::video_cprog, true},
      {ui_.checkbox_video_rhidden, GlobalConfigTags::video_rhidden, true},
      {ui_.checkbox_playlist_hidden, GlobalConfigTags::playlist_hidden, false},
  };
  for (const auto& [item, key, default_value] : items) item->set_active(configuration_.get_bool_defval(key, default_value));
  // An item that already had its value ran no handler: apply what it governs all the same,
  // or a column the layout shows would stay visible against a stored "False".
  for (const auto& [item, column, key] : column_bindings()) column->set_visible(item->get_active());
  gtk_settings_->property_gtk_application_prefer_dark_theme() = ui_.checkbox_dark_theme->get_active();
  show_missing_ = ui_.checkbox_playlist_missing->get_active();
  show_hidden_ = ui_.checkbox_playlist_hidden->get_active();

  const std::string size = configuration_.get_str_defval(GlobalConfigTags::IconSize::label, "");
  auto* radio = size == "big" ? ui_.radio_icon_big : size == "small" ? ui_.radio_icon_small : ui_.radio_icon_medium;
  radio->set_active(true);
}

void VelmoraPlayer::present() { ui_.window_root->present(); }

void VelmoraPlayer::wait_ready() {
  // Blocks the UI thread only while the playlist files are read; work posted meanwhile
  // waits in the queue and runs afterwards in order.
  std::unique_lock guard(ready_lock_);
  while (!ready_.wait_for(guard, std::chrono::milliseconds(200), [this] { return playlist_headers_are_loaded_.load(); })) {
  }
}

bool VelmoraPlayer::open_file(const std::string& path) {
  if (mp_widget_->is_playing()) mp_widget_->pause();
  for (const auto& playlist : playlists_.values()) {
    if (auto video = playlist->get_video_by_path(path)) {
      playlist_open(playlist, video);
      return true;
    }
  }
  set_current_media(std::make_shared<CurrentMedia>());
  set_view(false, true);
  mp_widget_->set_video(path);
  return true;
}

void VelmoraPlayer::quit() {
  mp_widget_->pause();
  save_current_playlist();
  quit_requested_ = true;
  // The loading thread tests the flag between files, between playlists and during discovery.
  if (thread_load_playlists_.joinable()) thread_load_playlists_.join();
  mp_widget_->quit();
  if (application_) application_->quit();
}

void VelmoraPlayer::set_current_media(CurrentMediaPtr media) { current_media_.set(std::move(media)); }

void VelmoraPlayer::save_current_playlist() {
  if (const auto media = current_media(); media->playlist) playlist_factory::save(*media->playlist);
}

long long VelmoraPlayer::get_video_duration(const std::string& path) {
  return headless_player_->get_video_duration(path);
}

const Gdk::RGBA& VelmoraPlayer::fontcolor(int which) const {
  switch (which) {
    case 1:
      return fontcolor_success_;
    case 2:
      return fontcolor_warning_;
    case 3:
      return fontcolor_error_;
    default:
      return fontcolor_default_;
  }
}
