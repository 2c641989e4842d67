// GtkPlayer: audio and subtitle streams, the tracks menu and external subtitle files.
#include <filesystem>

#include "GtkPlayer.h"
#include "Playlist.h"
#include "Texts.h"
#include "console_printer.h"
#include "gst_support.h"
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
      video_runtime_prop_->audio_languages.push_back(gst_support::stream_language(stream));
    } else if (type & GST_STREAM_TYPE_TEXT) {
      const std::string label = video_runtime_prop_->subtitle_streams.empty()
                                    ? std::string(Texts::MediaPlayer::Menu::default_track)
                                    : format_player_tags(tags);
      video_runtime_prop_->add_subtitle_stream(label, stream_id);
      video_runtime_prop_->subtitle_languages.push_back(gst_support::stream_language(stream));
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
  populate_menu_tracks(*menu, Track::AUDIO, video_runtime_prop_->audio_track, 0,
                       video_runtime_prop_->audio_streams, audio_group);
  auto [submenu, active] = populate_menu_tracks(*menu, Track::SUBTITLES, video_runtime_prop_->subtitles_track,
                                                0, video_runtime_prop_->subtitle_streams, subtitles_group);
  menuitem_subtitles_activated_ = active;
  // The subtitle files beside the video (and those added), after the video's own tracks:
  // their numbers stay those the playlist's preference counts.
  const auto& externals = video_runtime_prop_->external_subtitles;
  for (std::size_t i = 0; i < externals.size(); ++i) {
    auto* item = Gtk::make_managed<Gtk::RadioMenuItem>(subtitles_group, externals[i].label);
    const int index = static_cast<int>(i);
    item->signal_activate().connect(
        sigc::bind(sigc::mem_fun(*this, &GtkPlayer::on_menuitem_external_activate), item, externals[i].path));
    if (index == video_runtime_prop_->external_shown) {
      item->set_active(true);
      menuitem_subtitles_activated_ = item;
    }
    submenu->append(*item);
  }
  auto* from_file = Gtk::make_managed<Gtk::RadioMenuItem>(subtitles_group,
                                                          std::string(Texts::MediaPlayer::Menu::from_file));
  from_file->signal_activate().connect(
      sigc::bind(sigc::mem_fun(*this, &GtkPlayer::on_menuitem_subtitles_from_file_activate), from_file));
  submenu->append(*from_file);
  menuitem_subtitles_file_ = from_file;
  add_subtitle_menus(*menu);
  add_chapter_menu(*menu);
  menu->show_all();
  menubutton_tracks_.set_sensitive(true);
}

std::pair<Gtk::Menu*, Gtk::RadioMenuItem*> GtkPlayer::populate_menu_tracks(
    Gtk::Menu& menu, int menu_type, int user_wanted_index, int default_player_index,
    const std::vector<std::pair<std::string, std::string>>& formatted_tracks,
    Gtk::RadioMenuItem::Group& group) {
  const bool audio = menu_type == Track::AUDIO;
  auto* title = Gtk::make_managed<Gtk::MenuItem>(
      std::string(audio ? Texts::MediaPlayer::Menu::audio_menu : Texts::MediaPlayer::Menu::subtitles_menu));
  auto* submenu = Gtk::make_managed<Gtk::Menu>();
  title->set_submenu(*submenu);
  menu.append(*title);

  auto* disable =
      Gtk::make_managed<Gtk::RadioMenuItem>(group, std::string(Texts::MediaPlayer::Menu::disable_track));
  disable->signal_activate().connect(sigc::bind(sigc::mem_fun(*this, &GtkPlayer::on_menuitem_track_activate),
                                                disable, menu_type, Track::DISABLED));
  submenu->append(*disable);

  const int count = static_cast<int>(formatted_tracks.size());
  int selected = default_player_index;
  if (user_wanted_index == Track::DISABLED)
    selected = Track::DISABLED;
  else if (user_wanted_index >= 0 && user_wanted_index < count)
    selected = user_wanted_index;

  Gtk::RadioMenuItem* active = nullptr;
  for (int n = 0; n < count; ++n) {
    const std::string& label = formatted_tracks[static_cast<std::size_t>(n)].first;
    if (label.starts_with("Disable")) continue;
    const std::string text =
        label == Texts::MediaPlayer::Menu::default_track ? label : std::to_string(n) + ")  " + label;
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
  // While the menu is built it only shows what the engine chose before the streams flowed.
  if (building_menu_) return;
  if (track_type == Track::SUBTITLES) {
    video_runtime_prop_->subtitles_chosen = true;
    hide_external();
  } else {
    video_runtime_prop_->audio_chosen = true;
  }
  // The playlist remembers the language chosen, for its other videos.
  const auto& languages = track_type == Track::AUDIO ? video_runtime_prop_->audio_languages
                                                     : video_runtime_prop_->subtitle_languages;
  if (track >= 0 && static_cast<std::size_t>(track) < languages.size() && !languages[track].empty()) {
    track_language_chosen_.emit(track_type, languages[track]);
  }
  // The engine switches when the pipeline allows it (the latest choice wins): at once while
  // playing, by reloading in place otherwise.
  engine_->select_tracks(video_runtime_prop_->audio_track, video_runtime_prop_->subtitles_track);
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
  // Subtitle files usually lie beside their video.
  const std::string folder = std::filesystem::path(video_runtime_prop_->path).parent_path().string();
  const auto chosen = gtk_utils::dialog_select_file(&window_root_, filter, folder);
  // Another video: the choice was for the one before. The same video may have had its
  // menu rebuilt meanwhile (a new stream collection): the file still goes to it.
  if (video_runtime_prop_.get() != record) return;
  const bool same_menu = menuitem_subtitles_file_ == file_item;
  if (!chosen) {
    if (!same_menu) return;
    if (menuitem_subtitles_activated_ && menuitem_subtitles_activated_ != menuitem) {
      menuitem_subtitles_activated_->set_active(true);
    }
    return;
  }
  // Shown by the player itself from the next picture on, where the video is.
  add_subtitle_file(*chosen, same_menu ? menuitem : nullptr);
}
