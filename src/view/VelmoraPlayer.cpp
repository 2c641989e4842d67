// The main window's frame: construction, opening files and quitting.

#include "VelmoraPlayer.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "Mpris.h"
#include "Paths.h"
#include "Texts.h"
#include "console_printer.h"
#include "gtk_utils.h"
#include "playlist_factory.h"
#include "startup_timeline.h"
#include "system_utils.h"
#include "video_factory.h"

VelmoraPlayer::VelmoraPlayer(const Glib::RefPtr<Gtk::Application>& application, const std::string& first_file)
    : application_(application),
      ui_queue_(std::make_unique<UiQueue>()),
      accelgroup_playlists_(Gtk::AccelGroup::create()),
      accelgroup_videos_(Gtk::AccelGroup::create()),
      configuration_(Paths::CONF_FILE(), GlobalConfigTags::main_section) {
  // GStreamer is initialised by the caller before the window is built.
  startup_timeline::mark("main window: construction begins");
  headless_player_ = std::make_unique<DurationProbe>();
  gtk_settings_ = Gtk::Settings::get_default();
  // The theme is chosen before any widget exists: switching it afterwards styles every
  // widget of the window again (about 20 ms of a start).
  gtk_settings_->property_gtk_application_prefer_dark_theme() =
      configuration_.get_bool_defval(GlobalConfigTags::dark_theme, true);
  build_layout();
  startup_timeline::mark("main window: layout loaded");
  connect_handlers();
  add_accelerators();
  add_cell_renderers();
  dialog_rename_single_ = std::make_unique<DialogRenameSingle>(
      *ui_.window_root, [this](const VideoPtr& video) { liststore_videos_update(video); },
      [this](const PlaylistPtr& playlist) { save_later(playlist); });
  create_player();
  startup_timeline::mark("main window: player built");
  // The pipeline prerolls on its own thread while the window is finished here: the first
  // picture comes sooner (open_file takes this load over).
  if (!first_file.empty()) {
    mp_widget_->set_speed(1.0);
    mp_widget_->set_video(first_file);
    first_load_ = mp_widget_->get_generation();
  }
  if (application_) {
    application_->add_window(*ui_.window_root);
    mpris_ = std::make_unique<Mpris>(*this);
  }
  create_settings_window();
  intro_finder_ = std::make_unique<intro_finder::Finder>(
      Paths::INTROS_DIR(),
      [this](const PlaylistPtr& playlist, const intro_finder::Cache::Entries& intros,
             const intro_finder::Cache::Entries& credits) {
        ui_queue_->post([this, playlist, intros, credits] { on_intros_found(playlist, intros, credits); });
      },
      [this](const PlaylistPtr& playlist, int done, int total) {
        ui_queue_->post([this, playlist, done, total] {
          // The results come before the progress that counts them.
          const auto count = [&](const intro_finder::Cache::Entries& entries) {
            int found = 0;
            for (const auto& video : playlist->get_videos()) {
              const auto entry = entries.find(video->get_hash());
              found += intros_playlist_ == playlist && entry != entries.end() && entry->second ? 1 : 0;
            }
            return found;
          };
          window_playlist_settings_->set_intros_progress(playlist, done, total, count(intros_),
                                                         count(credits_));
        });
      });
  start_watch_state();
  apply_configuration();
  fonts_reload();
  ui_.menuitem_new_playlist->set_sensitive(false);
  ui_.button_playlist_settings->set_sensitive(false);
  ui_.window_root->maximize();
  if (startup_timeline::enabled()) {
    ui_.window_root->signal_draw().connect(
        [](const Cairo::RefPtr<Cairo::Context>&) {
          startup_timeline::mark_once("main window: first drawn");
          return false;
        },
        false);
  }
  ui_.window_root->show_all();
  mp_widget_->hide_volume_label();
  // A file asked for at start-up opens at once: the player's view, not the covers (whose
  // view would stop the load under way).
  if (first_load_)
    set_view(false, true);
  else
    set_view(true);
  if (auto screen_window = Gdk::Screen::get_default()->get_root_window()) {
    default_cursor_ = Gdk::Cursor::create(screen_window->get_display(), "default");
    screen_window->set_cursor(default_cursor_);
  }
  // Every save, on whatever thread it runs, is known here: a failure is shown in the window
  // and asked about at quit.
  playlist_factory::set_save_listener([this](const std::string& name, const std::string& failure) {
    bool changed = true;
    {
      std::lock_guard guard(unsaved_lock_);
      if (failure.empty()) {
        changed = unsaved_.erase(name) > 0;
      } else {
        unsaved_[name] = failure;
      }
    }
    // (The usual case, a save that works after saves that worked, asks nothing of the UI.)
    if (changed) ui_queue_->post([this] { show_save_problem(); });
  });
  thread_load_playlists_ = std::thread([this] { on_thread_playlists_load(); });
}

VelmoraPlayer::~VelmoraPlayer() {
  rows_filler_.disconnect();
  quit_requested_ = true;
  if (thread_load_playlists_.joinable()) thread_load_playlists_.join();
  saver_.wait();  // their outcome is still told to this window
  playlist_factory::set_save_listener(nullptr);
  intros_start_.disconnect();
  volume_write_.disconnect();
  intro_finder_.reset();              // it posts to this window and to the settings window
  watch_share_.reset();               // it posts to this window; what it still has is written
  window_playlist_settings_.reset();  // its scan ends first; it posts to this window
  dialog_rename_single_.reset();
  window_shortcuts_.reset();
  ui_queue_.reset();  // posted work refers to this window
  mpris_.reset();     // it answers from the player
  mp_widget_.reset();
  delete ui_.window_about;
  delete ui_.window_root;  // destroys every widget inside, the paned included
  if (ui_.media_box) g_object_unref(ui_.media_box->gobj());
  // The pop-up menus live as long as the builder; their items' accelerators refer to our
  // accelerator groups, so they go first.
  builder_.reset();
}

void VelmoraPlayer::build_layout() {
  builder_ =
      Gtk::Builder::create_from_file(system_utils::join_path(Paths::SRC_DIR(), "view/VelmoraPlayer.ui"));
  auto& b = builder_;
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.window_root);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.window_about);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.headerbar);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menubutton_main);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menuitem_new_playlist);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menuitem_open_file);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menuitem_share_watch_state);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menuitem_shortcuts);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menuitem_about);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.button_playlist_settings);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.button_display_playlists);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.radio_icon_small);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.radio_icon_medium);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.radio_icon_big);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.entry_playlist_search);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.scrolledwindow_playlists);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.iconview_playlists);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.box_continue_watching);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.box_continue_items);
  ui_.liststore_playlists =
      gtk_utils::builder_object<Gtk::ListStore>(b, "liststore_playlists", "VelmoraPlayer.ui");
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.box_window);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.infobar_save);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.label_save_problem);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.infobar_skipped);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.label_skipped);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.box_no_playlists);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.image_no_playlists);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.label_no_playlists);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.button_first_playlist);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.media_box);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.label_playlist_not_fully_loaded);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.treeview_videos);
  ui_.treeselection_videos =
      gtk_utils::builder_object<Gtk::TreeSelection>(b, "treeselection_videos", "VelmoraPlayer.ui");
  ui_.liststore_videos = gtk_utils::plain_list_store(
      gtk_utils::builder_object<Gtk::ListStore>(b, "liststore_videos", "VelmoraPlayer.ui"));
  ui_.treeview_videos->set_model(ui_.liststore_videos);
  ui_.column_number = gtk_utils::builder_child<Gtk::TreeViewColumn>(b, "column_number", "VelmoraPlayer.ui");
  ui_.column_path = gtk_utils::builder_child<Gtk::TreeViewColumn>(b, "column_path", "VelmoraPlayer.ui");
  ui_.column_name = gtk_utils::builder_child<Gtk::TreeViewColumn>(b, "column_name", "VelmoraPlayer.ui");
  ui_.column_extension =
      gtk_utils::builder_child<Gtk::TreeViewColumn>(b, "column_extension", "VelmoraPlayer.ui");
  ui_.column_percent = gtk_utils::builder_child<Gtk::TreeViewColumn>(b, "column_percent", "VelmoraPlayer.ui");
  ui_.column_duration =
      gtk_utils::builder_child<Gtk::TreeViewColumn>(b, "column_duration", "VelmoraPlayer.ui");
  ui_.column_rating = gtk_utils::builder_child<Gtk::TreeViewColumn>(b, "column_rating", "VelmoraPlayer.ui");
  ui_.column_size = gtk_utils::builder_child<Gtk::TreeViewColumn>(b, "column_size", "VelmoraPlayer.ui");
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.checkbox_dark_theme);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.checkbox_videos_title);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.checkbox_playlist_missing);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.checkbox_playlist_hidden);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menu_videos_header);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.checkbox_video_cnumber);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.checkbox_video_cpath);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.checkbox_video_cname);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.checkbox_video_cextension);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.checkbox_video_cduration);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.checkbox_video_crating);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.checkbox_video_cprogress);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.checkbox_video_csize);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.checkbox_video_rhidden);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menu_videos);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menuitem_videos_restart_prg);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menuitem_videos_fill_prg);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menuitem_videos_ignore);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menuitem_videos_unignore);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menuitem_videos_rename);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menuitem_videos_move_up);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menuitem_videos_move_down);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menuitem_videos_open);
  BUILDER_BIND(b, "VelmoraPlayer.ui", ui_.menuitem_videos_delete);

  // The videos area becomes the lower pane of the paned in the videos view; we keep it alive
  // while it sits outside every container.
  // Every row of the videos list is as high as the others: the list never measures its rows
  // one by one, so a long playlist fills and draws at once and costs nothing while a video
  // plays. The widths are the columns' starting ones; the user can still resize them.
  const std::pair<Gtk::TreeViewColumn*, int> widths[] = {
      {ui_.column_number, 64},    {ui_.column_path, 300},    {ui_.column_name, 320},
      {ui_.column_extension, 64}, {ui_.column_percent, 100}, {ui_.column_duration, 90},
      {ui_.column_rating, 110},   {ui_.column_size, 90}};
  for (const auto& [column, width] : widths) {
    column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
    column->set_fixed_width(width);
  }
  ui_.treeview_videos->set_fixed_height_mode(true);
  g_object_ref(ui_.media_box->gobj());
  ui_.box_window->remove(*ui_.media_box);
  ui_.treeview_videos->set_search_equal_func([](const Glib::RefPtr<Gtk::TreeModel>&, int,
                                                const Glib::ustring& key,
                                                const Gtk::TreeModel::iterator& iter) {
    Glib::ustring name;
    iter->get_value(VideosListstoreColumnsIndex::NAME, name);
    return !treeview_videos_search_matches(name, key);  // GTK's convention: false matches
  });
  // The text columns sort as discovery and "Sort by name" do: "Lecture 2" before
  // "Lecture 10". Keys are worked out once per text, not at every comparison.
  for (const int column : {VideosListstoreColumnsIndex::PATH, VideosListstoreColumnsIndex::NAME,
                           VideosListstoreColumnsIndex::EXT}) {
    ui_.liststore_videos->set_sort_func(
        column, [this, column](const Gtk::TreeModel::iterator& a, const Gtk::TreeModel::iterator& b) {
          Glib::ustring text_a, text_b;
          a->get_value(column, text_a);
          b->get_value(column, text_b);
          return compare_naturally(text_a.raw(), text_b.raw());
        });
  }

  ui_.headerbar->set_show_close_button(true);
  ui_.window_root->set_titlebar(*ui_.headerbar);
  auto* menu_image = Gtk::make_managed<Gtk::Image>();
  menu_image->set_from_icon_name(settings::ThemeButtons::menu, Gtk::ICON_SIZE_BUTTON);
  ui_.menubutton_main->set_image(*menu_image);
  ui_.window_about->set_transient_for(*ui_.window_root);
  ui_.window_about->set_version(VELMORA_VERSION);
  // Shown without a loop of its own, so that nothing waits for it (a quit least of all).
  ui_.window_about->signal_response().connect([this](int) { ui_.window_about->hide(); });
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
  window.signal_key_press_event().connect(sigc::mem_fun(*this, &VelmoraPlayer::on_window_root_key_pressed),
                                          false);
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
  ui_.infobar_save->signal_response().connect([this](int) {
    save_problem_dismissed_ = true;
    ui_.infobar_save->hide();
  });
  ui_.infobar_skipped->signal_response().connect([this](int) { ui_.infobar_skipped->hide(); });

  // The first-start guide: the program's logo, what is missing, and the way to make it.
  try {
    ui_.image_no_playlists->set(Gdk::Pixbuf::create_from_file(Paths::IMG_DEFAULT_COVER(), 160, 160, true));
  } catch (const Glib::Error& e) {
    print_warning("The logo can not be shown: " + e.what().raw());
  }
  ui_.label_no_playlists->set_text(std::string(Texts::GUI::no_playlists));
  ui_.button_first_playlist->set_label(std::string(Texts::GUI::new_playlist));
  ui_.button_first_playlist->signal_clicked().connect([this] { ui_.menuitem_new_playlist->activate(); });
  ui_.liststore_playlists->signal_row_inserted().connect(
      [this](const Gtk::TreeModel::Path&, const Gtk::TreeModel::iterator&) {
        update_playlists_placeholder();
      });
  // A list emptied by any hand leaves no row for the index to point at.
  ui_.liststore_videos->signal_row_deleted().connect([this](const Gtk::TreeModel::Path&) {
    if (ui_.liststore_videos->children().empty()) video_rows_.clear();
  });
  ui_.liststore_playlists->signal_row_deleted().connect(
      [this](const Gtk::TreeModel::Path&) { update_playlists_placeholder(); });

  // Video files dropped on the window open as --open-file opens them.
  ui_.window_root->drag_dest_set({Gtk::TargetEntry("text/uri-list")}, Gtk::DEST_DEFAULT_ALL,
                                 Gdk::ACTION_COPY);
  ui_.window_root->signal_drag_data_received().connect([this](const Glib::RefPtr<Gdk::DragContext>& context,
                                                              int, int, const Gtk::SelectionData& data, guint,
                                                              guint time) {
    std::vector<std::string> uris;
    for (const auto& uri : data.get_uris()) uris.push_back(uri);
    context->drag_finish(open_dropped(uris), false, time);
  });

  ui_.entry_playlist_search->signal_changed().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_entry_playlist_search_changed));
  ui_.menuitem_new_playlist->signal_activate().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_menuitem_new_playlist_activate));
  ui_.button_playlist_settings->signal_clicked().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_button_playlist_settings_clicked));
  ui_.menuitem_open_file->signal_activate().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_menuitem_open_file_activate));
  ui_.menuitem_share_watch_state->signal_activate().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_menuitem_share_watch_state_activate));
  ui_.menuitem_about->signal_activate().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_menuitem_about_activate));
  ui_.menuitem_shortcuts->signal_activate().connect(sigc::mem_fun(*this, &VelmoraPlayer::show_shortcuts));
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
    item->signal_toggled().connect(
        [this, item, column, key] { on_checkbox_video_column_toggled(item, column, key); });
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

  const std::vector<std::pair<Gtk::MenuItem*, std::function<void()>>> actions = {
      {ui_.menuitem_videos_restart_prg, [this] { on_menuitem_videos_set_progress(true); }},
      {ui_.menuitem_videos_fill_prg, [this] { on_menuitem_videos_set_progress(false); }},
      {ui_.menuitem_videos_ignore, [this] { on_menuitem_videos_ignore_changed(true); }},
      {ui_.menuitem_videos_unignore, [this] { on_menuitem_videos_ignore_changed(false); }},
      {ui_.menuitem_videos_rename, [this] { on_menuitem_videos_rename_single(); }},
      {ui_.menuitem_videos_move_up, [this] { on_menuitem_videos_move(true); }},
      {ui_.menuitem_videos_move_down, [this] { on_menuitem_videos_move(false); }},
      {ui_.menuitem_videos_open, [this] { on_menuitem_videos_open(); }},
      {ui_.menuitem_videos_delete, [this] { on_menuitem_videos_delete(); }},
  };
  for (const auto& [item, action] : actions) item->signal_activate().connect(action);

  for (auto* column : {ui_.column_number, ui_.column_path, ui_.column_name, ui_.column_extension,
                       ui_.column_duration, ui_.column_rating, ui_.column_size, ui_.column_percent}) {
    gtk_utils::bind_header_click(*column,
                                 sigc::mem_fun(*this, &VelmoraPlayer::on_treeview_videos_header_clicked));
  }
}

void VelmoraPlayer::add_accelerators() {
  const auto add = [](Gtk::Widget* item, const Glib::RefPtr<Gtk::AccelGroup>& group, char letter) {
    item->add_accelerator("activate", group, static_cast<guint>(letter), Gdk::CONTROL_MASK,
                          Gtk::ACCEL_VISIBLE);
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

void VelmoraPlayer::create_settings_window() {
  SettingsWindow::Callbacks callbacks;
  callbacks.add_playlist = [this](const PlaylistPtr& p) { on_window_psettings_playlist_add(p); };
  callbacks.delete_playlist = [this](const PlaylistPtr& p) { on_window_psettings_playlist_delete(p); };
  callbacks.restart_playlist = [this](const PlaylistPtr& p) { on_window_psettings_playlist_restart(p); };
  callbacks.close_playlist = [this](const PlaylistPtr& p) { on_window_psettings_playlist_close(p); };
  callbacks.change_playlist = [this](const PlaylistPtr& p) { on_window_psettings_playlist_change(p); };
  // The first two are called on the scan's worker thread: they only post.
  callbacks.add_video_glib = [this](const PlaylistPtr& p, const VideoPtr& v) {
    liststore_videos_add_glib(p, v);
  };
  callbacks.update_video_glib = [this](const PlaylistPtr& p, const VideoPtr& v) {
    liststore_videos_update_glib(p, v);
  };
  callbacks.remove_video_glib = [this](const PlaylistPtr& p, const VideoPtr& v) {
    liststore_videos_remove_glib(p, v);
  };
  callbacks.reload_all_videos = [this](const PlaylistPtr&) { liststore_videos_populate(); };
  callbacks.save_playlist = [this](const PlaylistPtr& p) { save_later(p); };
  callbacks.renamed_playlist = [this](const PlaylistPtr& p, const std::string& old_name) {
    intro_finder_->rename_cache(old_name, p->get_name());
    // The search under way gave way to the rename: it goes on under the new name.
    if (intros_playlist_ == p) find_intros(p, current_media()->video);
  };
  callbacks.settings_changed = [this](const PlaylistPtr& p) {
    if (current_media()->is_playlist(p)) apply_playlist_to_player(p);
  };
  window_playlist_settings_ = std::make_unique<SettingsWindow>(
      *ui_.window_root, [this](const std::string& path) { return get_video_duration(path); }, playlists_,
      std::move(callbacks));
}

void VelmoraPlayer::create_player() {
  // The volume the user left last time (the default at a first start).
  const long long volume = configuration_.get_int_defval(GlobalConfigTags::volume, GtkPlayer::DEFAULT_VOLUME);
  mp_widget_ =
      std::make_unique<GtkPlayer>(*ui_.window_root, true, static_cast<int>(std::clamp(volume, 0LL, 100LL)));
  mp_widget_->set_multiple_videos(true);
  ui_.box_window->pack_start(*mp_widget_, true, true, 0);
  mp_widget_->signal_video_time_changed().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_video_time_changed));
  // The place the user jumped to is kept at once: a video changed right after a jump
  // (before the player reports from there) comes back to it.
  mp_widget_->signal_video_seeked().connect([this](long long milliseconds) {
    on_media_player_video_time_changed(static_cast<int>(milliseconds / 1000));
  });
  mp_widget_->signal_video_previous().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_video_previous));
  mp_widget_->signal_video_start().connect(sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_video_start));
  mp_widget_->signal_video_end().connect(sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_video_end));
  mp_widget_->signal_video_next().connect(sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_video_next));
  mp_widget_->signal_btn_keep_playing_toggled().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_btn_keep_playing_toggled));
  mp_widget_->signal_btn_random_toggled().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_btn_random_toggled));
  mp_widget_->signal_video_failed().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_video_failed));
  mp_widget_->signal_speed_changed().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_speed_changed));
  mp_widget_->signal_track_language_chosen().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_track_language_chosen));
  mp_widget_->signal_subtitle_size_changed().connect(
      sigc::mem_fun(*this, &VelmoraPlayer::on_media_player_subtitle_size_changed));
  mp_widget_->signal_volume_changed().connect([this](int) {
    // Written once the user has settled (a wheel turned, a key held): the file is not
    // rewritten at every step.
    volume_write_.disconnect();
    volume_write_ = Glib::signal_timeout().connect(
        [this] {
          store_volume();
          return false;
        },
        VOLUME_WRITE_DELAY_MS);
  });
}

void VelmoraPlayer::store_volume() {
  volume_write_.disconnect();
  const int volume = mp_widget_->get_volume_to_keep();
  // Written only when it differs from what a start would take (nothing for the default
  // until the user has chosen another volume).
  if (configuration_.get_int_defval(GlobalConfigTags::volume, GtkPlayer::DEFAULT_VOLUME) != volume)
    configuration_.write(GlobalConfigTags::volume, volume);
}

void VelmoraPlayer::apply_configuration() {
  // Showing the stored settings writes nothing: a fresh configuration stays empty.
  applying_configuration_ = true;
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
  for (const auto& [item, key, default_value] : items)
    item->set_active(configuration_.get_bool_defval(key, default_value));
  // An item that already had its value ran no handler: apply what it governs all the same,
  // or a column the layout shows would stay visible against a stored "False".
  for (const auto& [item, column, key] : column_bindings()) column->set_visible(item->get_active());
  gtk_settings_->property_gtk_application_prefer_dark_theme() = ui_.checkbox_dark_theme->get_active();
  show_missing_ = ui_.checkbox_playlist_missing->get_active();
  show_hidden_ = ui_.checkbox_playlist_hidden->get_active();

  const std::string size = configuration_.get_str_defval(GlobalConfigTags::IconSize::label, "");
  auto* radio = size == "big"     ? ui_.radio_icon_big
                : size == "small" ? ui_.radio_icon_small
                                  : ui_.radio_icon_medium;
  radio->set_active(true);
  mp_widget_->set_subtitle_size(
      CueOverlay::size_from_name(configuration_.get_str_defval(GlobalConfigTags::subtitle_size, "")));
  applying_configuration_ = false;
}

void VelmoraPlayer::present() { ui_.window_root->present(); }

void VelmoraPlayer::wait_ready() {
  // Blocks the UI thread only while the playlist files are read; work posted meanwhile
  // waits in the queue and runs afterwards in order.
  std::unique_lock guard(ready_lock_);
  while (!ready_.wait_for(guard, std::chrono::milliseconds(200),
                          [this] { return playlist_headers_are_loaded_.load(); })) {
  }
}

void VelmoraPlayer::notify_desktop() {
  if (mpris_) mpris_->update();
}

bool VelmoraPlayer::open_dropped(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path == nullptr) {
      print_warning("Not a local file, not opened: " + uri);
      continue;
    }
    paths.emplace_back(path);
    g_free(path);
  }
  if (paths.empty()) return false;
  for (std::size_t i = 1; i < paths.size(); ++i)
    print_warning("One dropped file at a time; not opened: " + paths[i]);
  const std::string& path = paths.front();
  std::error_code ec;
  // Only a regular file whose content is a video (a FIFO would block, a text file would
  // only fail later).
  if (!std::filesystem::is_regular_file(path, ec) || !video_factory::file_is_video(path)) {
    print_warning("A dropped file that is not a video was not opened: " + path);
    mp_widget_->tell_user(
        Texts::fill(Texts::MediaPlayer::cant_play, std::filesystem::path(path).filename().string()), "");
    return false;
  }
  if (!open_file(path)) {
    print_warning("A dropped file was not opened while the playlist settings are open: " + path);
    return false;
  }
  return true;
}

std::string VelmoraPlayer::lone_file_title(const std::string& path) { return system_utils::file_title(path); }

void VelmoraPlayer::raise() { ui_.window_root->present(); }

bool VelmoraPlayer::open_file(const std::string& path) {
  startup_timeline::mark_once("a file asked to open");
  const bool first = first_load_ && *first_load_ == mp_widget_->get_generation();
  first_load_.reset();
  if (!first && mp_widget_->is_playing()) mp_widget_->pause();
  if (window_playlist_settings_->get_visible()) return false;
  // The open playlist's last seconds and toggles are kept before another video takes over.
  save_current_playlist();
  // The first picture does not wait for the library: while the playlist files are read the
  // file plays alone, and the loading thread hands it to its playlist once it reads it. Set
  // before the table is looked through, so that a playlist read meanwhile is never missed.
  {
    // (Decided with the loading thread's flag under one lock: it clears the path when done.)
    std::lock_guard guard(ready_lock_);
    attach_path_ = playlist_headers_are_loaded_ ? std::string() : path;
  }
  for (const auto& playlist : playlists_.values()) {
    if (auto video = playlist->get_video_by_path(path)) {
      set_attach_path("");
      playlist_open(playlist, video);
      return true;
    }
  }
  set_current_media(std::make_shared<CurrentMedia>());
  set_view(false, true);
  // The window names what plays, as it does for a playlist's video (its name, the file's
  // name without its extension).
  ui_.window_root->set_title(lone_file_title(path));
  mp_widget_->set_speed(1.0);  // a file opened alone plays at normal speed
  mp_widget_->set_intro(path, std::nullopt);
  // Begun while the window was built: the same load goes on.
  const VideoRuntimeProp* loading = mp_widget_->get_video_runtime_prop();
  if (!(first && loading && loading->path == path)) mp_widget_->set_video(path);
  notify_desktop();
  return true;
}

void VelmoraPlayer::quit(bool ask) {
  mp_widget_->pause();
  save_current_playlist(true);
  if (volume_write_.connected()) store_volume();
  if (ask && !confirm_quit_with_unsaved()) return;
  quit_requested_ = true;
  // The loading thread tests the flag between files, between playlists and during discovery.
  if (thread_load_playlists_.joinable()) thread_load_playlists_.join();
  mp_widget_->quit();
  if (application_) application_->quit();
  // A dialog waiting for an answer (a chooser, a question) would hold the quit until
  // answered: closed, as by the user, so that nothing is left waiting.
  gtk_utils::close_dialogs();
  dialog_rename_single_->ui().dialog_rename->hide();
}

std::map<std::string, std::string> VelmoraPlayer::unsaved() const {
  std::lock_guard guard(unsaved_lock_);
  return unsaved_;
}

void VelmoraPlayer::show_save_problem() {
  const auto failed = unsaved();
  if (failed.empty()) {
    // Everything saved since: nothing to warn about any more.
    ui_.infobar_save->hide();
    return;
  }
  // Shown once a run: a user who closed the bar is asked again only when quitting.
  if (save_problem_dismissed_) return;
  ui_.label_save_problem->set_text(Texts::fill(Texts::GUI::save_failed, failed.begin()->second));
  ui_.infobar_save->show();
}

bool VelmoraPlayer::confirm_quit_with_unsaved() {
  for (;;) {
    const auto failed = unsaved();
    if (failed.empty()) return true;
    std::string reasons;
    for (const auto& [name, failure] : failed) reasons += name + ": " + failure + "\n";
    Gtk::MessageDialog dialog(*ui_.window_root, std::string(Texts::GUI::unsaved_on_quit), false,
                              Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_NONE, true);
    dialog.set_secondary_text(Texts::fill(Texts::GUI::unsaved_on_quit_detail, reasons));
    dialog.add_button(std::string(Texts::GUI::stay), Gtk::RESPONSE_CANCEL);
    dialog.add_button(std::string(Texts::GUI::quit_anyway), Gtk::RESPONSE_NO);
    dialog.add_button(std::string(Texts::GUI::try_again), Gtk::RESPONSE_YES);
    dialog.set_default_response(Gtk::RESPONSE_YES);
    const int answer = gtk_utils::run_dialog(dialog);
    if (answer == Gtk::RESPONSE_NO) return true;
    if (answer != Gtk::RESPONSE_YES) return false;  // Cancel or closed: the user stays
    for (const auto& playlist : playlists_.values()) {
      if (failed.contains(playlist->get_name())) {
        saver_.forget(playlist);
        playlist_factory::save(*playlist);
      }
    }
  }
}

void VelmoraPlayer::set_current_media(CurrentMediaPtr media) {
  // The video in the player is the new record's (none until one is set).
  if (watch_share_)
    watch_share_->set_playing(media && media->video ? media->video->get_hash() : std::string());
  current_media_.set(std::move(media));
}

void VelmoraPlayer::save_current_playlist(bool now) {
  const auto media = current_media();
  if (!now) {
    if (media->playlist) save_later(media->playlist);
    return;
  }
  // Every save asked earlier is written first (an older one never lands after this one),
  // and its outcome is known to what follows (quitting asks about failed saves).
  saver_.wait();
  if (media->playlist) {
    playlist_factory::save(*media->playlist);
    if (watch_share_) watch_share_->record(media->playlist);
  }
}

void VelmoraPlayer::save_later(const PlaylistPtr& playlist) {
  saver_.save(playlist);
  if (watch_share_) watch_share_->record(playlist);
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
