// GtkPlayer: audio and subtitle streams, the tracks menu and external subtitle files.
#include "GtkPlayer.h"
#include "Playlist.h"
#include "Texts.h"
#include "console_printer.h"
#include "gtk_utils.h"
#include "settings.h"

void GtkPlayer::parse_player_streams(GstStreamCollection* collection) {
  // Every collection describes all streams and replaces what an earlier one said.
  video_runtime_prop_->clear_streams();
  const guint count = gst_stream_collection_get_size(collection);
  for (guint i = 0; i < count; ++i) {
    GstStream* stream = gst_stream_collection_get_stream(collection, i);
    const gchar* id = gst_stream_get_stream_id(stream);
    const std::string stream_id = id ? id : "";
    GstTagList* tags = gst_stream_get_tags(stream);
    const GstStreamType type = gst_stream_get_stream_type(stream);
    if (type & GST_STREAM_TYPE_VIDEO) {
      if (video_runtime_prop_->get_video_stream_id().empty()) {
        video_runtime_prop_->set_video_stream_id(stream_id);
      } else {
        print_warning("Ignoring multiple video streams");
      }
    } else if (type & GST_STREAM_TYPE_AUDIO) {
      const std::string label = video_runtime_prop_->audio_streams.empty()
                                    ? std::string(Texts::MediaPlayer::Menu::default_track)
                                    : format_player_tags(tags);
      video_runtime_prop_->add_audio_stream(label, stream_id);
    } else if (type & GST_STREAM_TYPE_TEXT) {
      const std::string label = video_runtime_prop_->subtitle_streams.empty()
                                    ? std::string(Texts::MediaPlayer::Menu::default_track)
                                    : format_player_tags(tags);
      video_runtime_prop_->add_subtitle_stream(label, stream_id);
    }
    if (tags) gst_tag_list_unref(tags);
  }
}

void GtkPlayer::populate_video_menu() {
  // The old menu goes with its items.
  menuitem_subtitles_activated_ = nullptr;
  menuitem_subtitles_file_ = nullptr;
  // set_popup destroys the replaced menu with its items.
  auto* menu = Gtk::make_managed<Gtk::Menu>();
  menubutton_tracks_.set_popup(*menu);
  Gtk::RadioMenuItem::Group audio_group, subtitles_group;
  populate_menu_tracks(*menu, Track::AUDIO, video_runtime_prop_->audio_track, 0, video_runtime_prop_->audio_streams,
                       audio_group);
  auto [submenu, active] =
      populate_menu_tracks(*menu, Track::SUBTITLES, video_runtime_prop_->subtitles_track, 0,
                           video_runtime_prop_->subtitle_streams, subtitles_group);
  menuitem_subtitles_activated_ = active;
  auto* from_file = Gtk::make_managed<Gtk::RadioMenuItem>(subtitles_group, "From file...");
  from_file->signal_activate().connect(
      sigc::bind(sigc::mem_fun(*this, &GtkPlayer::on_menuitem_subtitles_from_file_activate), from_file));
  submenu->append(*from_file);
  menuitem_subtitles_file_ = from_file;
  menu->show_all();
  menubutton_tracks_.set_sensitive(true);
}

std::pair<Gtk::Menu*, Gtk::RadioMenuItem*> GtkPlayer::populate_menu_tracks(
    Gtk::Menu& menu, int menu_type, int user_wanted_index, int default_player_index,
    const std::vector<std::pair<std::string, std::string>>& formatted_tracks, Gtk::RadioMenuItem::Group& group) {
  const bool audio = menu_type == Track::AUDIO;
  auto* title = Gtk::make_managed<Gtk::MenuItem>(
      std::string(audio ? Texts::MediaPlayer::Menu::audio_menu : Texts::MediaPlayer::Menu::subtitles_menu));
  auto* submenu = Gtk::make_managed<Gtk::Menu>();
  title->set_submenu(*submenu);
  menu.append(*title);

  auto* disable = Gtk::make_managed<Gtk::RadioMenuItem>(group, std::string(Texts::MediaPlayer::Menu::disable_track));
  disable->signal_activate().connect(
      sigc::bind(sigc::mem_fun(*this, &GtkPlayer::on_menuitem_track_activate), disable, menu_type, Track::DISABLED));
  submenu->append(*disable);

  const int count = static_cast<int>(formatted_tracks.size());
  int selected = default_player_index;
  if (user_wanted_index == Track::DISABLED) selected = Track::DISABLED;
  else if (user_wanted_index >= 0 && user_wanted_index < count) selected = user_wanted_index;

  Gtk::RadioMenuItem* active = nullptr;
  for (int n = 0; n < count; ++n) {
    const std::string& label = formatted_tracks[static_cast<std::size_t>(n)].first;
    if (label.starts_with("Disable")) continue;
    const std::string text = label == Texts::MediaPlayer::Menu::default_track ? label : std::to_string(n) + ")  " + label;
    auto* item = Gtk::make_managed<Gtk::RadioMenuItem>(group, text);
    item->signal_activate().connect(
        sigc::bind(sigc::mem_fun(*this, &GtkPlayer::on_menuitem_track_activate), item, menu_type, n));
    if (n == selected) {
      // Making it active applies the track at once through the track handler.
      item->set_active(true);
      active = item;
    }
    submenu->append(*item);
  }
  if (active == nullptr) {
    // The first item of a radio group starts active, and making it active again emits
    // nothing: apply the disabled choice directly.
    const bool already = disable->get_active();
    disable->set_active(true);
    if (already) on_menuitem_track_activate(disable, menu_type, Track::DISABLED);
    active = disable;
  }
  return {submenu, active};
}

void GtkPlayer::on_menuitem_track_activate(Gtk::RadioMenuItem* menuitem, int track_type, int track) {
  if (!menuitem->get_active() || !video_runtime_prop_) return;
  if (track_type == Track::AUDIO) {
    button_volume_.set_sensitive(track != Track::DISABLED);
    video_runtime_prop_->set_audio_track(track);
  } else {
    menuitem_subtitles_activated_ = menuitem;
    video_runtime_prop_->set_subtitles_track(track);
  }
  // The ids the record holds at this moment; an empty one (no such stream yet) is left out.
  std::vector<std::string> ids{video_runtime_prop_->get_video_stream_id()};
  if (video_runtime_prop_->audio_track != Track::DISABLED) ids.push_back(video_runtime_prop_->get_audio_stream_id());
  if (video_runtime_prop_->subtitles_track != Track::DISABLED) {
    ids.push_back(video_runtime_prop_->get_subtitles_stream_id());
  }
  std::erase(ids, std::string());
  if (prerolling_) {
    // While it prerolls, playbin3 already plays the streams its flags allow (set before
    // the load); a selection sent now can stall the preroll. It goes once it is ready.
    deferred_selection_ = std::make_pair(track_flags(), std::move(ids));
    return;
  }
  send_selection(track_flags(), std::move(ids));
}

guint GtkPlayer::track_flags() {
  guint flags = 0;
  g_object_get(player_.get(), "flags", &flags, nullptr);
  if (video_runtime_prop_->audio_track == Track::DISABLED) flags &= ~GStreamerPlayFlags::AUDIO;
  else flags |= GStreamerPlayFlags::AUDIO;
  if (video_runtime_prop_->subtitles_track == Track::DISABLED) flags &= ~GStreamerPlayFlags::TEXT;
  else flags |= GStreamerPlayFlags::TEXT;
  return flags;
}

void GtkPlayer::forget_selection() {
  std::lock_guard guard(selection_->lock);
  selection_->pending = false;
  ++selection_->current_generation;
}

void GtkPlayer::send_selection(guint flags, std::vector<std::string> stream_ids) {
  // playbin3 may wait on this thread (gtksink draws here) while it holds the locks that
  // setting its flags or handling select-streams need, most of all while it prerolls: the
  // change is handed to one of GStreamer's own threads. Only the latest selection counts.
  {
    std::lock_guard guard(selection_->lock);
    selection_->flags = flags;
    selection_->stream_ids = std::move(stream_ids);
    selection_->pending = true;
    selection_->generation = selection_->current_generation;
    if (selection_->scheduled) return;
    selection_->scheduled = true;
  }
  gst_element_call_async(
      player_.get(),
      [](GstElement* element, gpointer data) {
        auto& mailbox = **static_cast<std::shared_ptr<Selection>*>(data);
        guint wanted;
        std::vector<std::string> ids;
        {
          std::lock_guard guard(mailbox.lock);
          mailbox.scheduled = false;
          if (!mailbox.pending || mailbox.generation != mailbox.current_generation) return;
          mailbox.pending = false;
          wanted = mailbox.flags;
          ids = mailbox.stream_ids;
        }
        guint flags = 0;
        g_object_get(element, "flags", &flags, nullptr);
        if (flags != wanted) g_object_set(element, "flags", wanted, nullptr);
        GList* streams = nullptr;
        for (const auto& id : ids) streams = g_list_append(streams, const_cast<gchar*>(id.c_str()));
        gst_element_send_event(element, gst_event_new_select_streams(streams));
        g_list_free(streams);
      },
      new std::shared_ptr<Selection>(selection_),
      [](gpointer data) { delete static_cast<std::shared_ptr<Selection>*>(data); });
}

void GtkPlayer::on_menuitem_subtitles_from_file_activate(Gtk::RadioMenuItem* menuitem) {
  if (!menuitem->get_active() || !video_runtime_prop_) return;
  auto filter = Gtk::FileFilter::create();
  filter->set_name("Subtitles");
  for (const auto& extension : settings::SUBTITLE_FORMATS) filter->add_pattern("*." + std::string(extension));
  // The chooser runs a nested main loop: the video may end, change or get a new menu
  // meanwhile. Only the same video with the same menu is reloaded.
  const VideoRuntimeProp* record = video_runtime_prop_.get();
  Gtk::RadioMenuItem* file_item = menuitem_subtitles_file_;
  const auto chosen = gtk_utils::dialog_select_file(&window_root_, filter);
  if (video_runtime_prop_.get() != record || menuitem_subtitles_file_ != file_item) return;
  if (!chosen) {
    if (menuitem_subtitles_activated_ && menuitem_subtitles_activated_ != menuitem) {
      menuitem_subtitles_activated_->set_active(true);
    }
    return;
  }
  const bool was_playing = is_playing();
  set_state_null();
  gchar* uri = gst_filename_to_uri(video_runtime_prop_->path.c_str(), nullptr);
  gchar* suburi = gst_filename_to_uri(chosen->c_str(), nullptr);
  guint flags = 0;
  g_object_get(player_.get(), "flags", &flags, nullptr);
  g_object_set(player_.get(), "uri", uri, "flags", flags | GStreamerPlayFlags::TEXT, "suburi", suburi, nullptr);
  g_free(uri);
  g_free(suburi);
  prerolling_ = true;
  gst_element_set_state(player_.get(), was_playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
  schedule_position_restore();
  menuitem_subtitles_activated_ = menuitem;
}
