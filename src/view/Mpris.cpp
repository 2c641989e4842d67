// MPRIS 2 on the session bus. Every call acts as the window's own controls do: Next and
// Previous are the player's buttons (so keep playing, random and the history rules hold),
// Quit is the window's close button (the open playlist is saved), Shuffle and LoopStatus
// are the playlist's random and keep-playing toggles.

#include "Mpris.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "GtkPlayer.h"
#include "Texts.h"
#include "console_printer.h"
#include "system_utils.h"
#include "video_factory.h"

namespace {

// The contract GDBus works from: a call to a method not listed here, with arguments of another
// type, or writing a property marked read, is refused before the handlers below run. That is why
// they unpack parameters without checking types. The order of the two interfaces matters, since
// on_bus_acquired() registers them by index: 0 is the root interface, 1 the player. A name added
// here also needs a branch in root_property(), player_property(), call_root() or call_player().
constexpr const char* INTROSPECTION = R"(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="LoopStatus" type="s" access="readwrite"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Shuffle" type="b" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// Announced with PropertiesChanged when they change (Position never is: clients ask it).
constexpr std::array<const char*, 13> ANNOUNCED = {
    "PlaybackStatus", "LoopStatus", "Rate",          "Shuffle", "Metadata", "Volume", "MinimumRate",
    "MaximumRate",    "CanGoNext",  "CanGoPrevious", "CanPlay", "CanPause", "CanSeek"};

// Only what is advertised to the desktop: OpenUri decides with file_is_video(), not with this
// list. The array size must match the entries, because a missing one would leave a null pointer
// that string_array() can not put in the variant.
constexpr std::array<const char*, 8> MIME_TYPES = {"video/mp4",       "video/x-matroska", "video/webm",
                                                   "video/x-msvideo", "video/quicktime",  "video/mpeg",
                                                   "video/ogg",       "video/x-flv"};

// Builds an "as" variant from the half-open range [begin, end); an empty range gives an empty
// array, as the type is fixed up front. The result is floating, so whoever receives it takes it
// over.
GVariant* string_array(const char* const* begin, const char* const* end) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (auto it = begin; it != end; ++it) g_variant_builder_add(&builder, "s", *it);
  return g_variant_builder_end(&builder);
}

}  // namespace

// Asks for the bus name and listens to the player. The bus answers later through the main loop:
// on_bus_acquired() sets connection_, and until then update() and seeked() do nothing, so the
// signals can be connected right away.
Mpris::Mpris(MediaHost& window) : window_(window) {
  // Parsed before the name is asked for, because on_bus_acquired() registers the objects from it.
  introspection_ = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  owner_id_ = g_bus_own_name(G_BUS_TYPE_SESSION, BUS_NAME, G_BUS_NAME_OWNER_FLAGS_NONE,
                             &Mpris::on_bus_acquired, nullptr, &Mpris::on_name_lost, this, nullptr);
  // Whatever the player does, by the window, the keys or the bus, is told to the desktop.
  // (Bound with mem_fun, the connections go with this object.)
  auto& player = window_.player();
  // update() takes no arguments and reads the state afresh from the player and the window, so one
  // slot serves all these signals. sigc::hide drops one argument a signal carries; the end of a
  // video carries two, hence the double hide.
  const auto changed = sigc::mem_fun(*this, &Mpris::update);
  player.signal_video_play().connect(changed);
  player.signal_video_pause().connect(changed);
  player.signal_video_stop().connect(changed);
  player.signal_video_end().connect(sigc::hide(sigc::hide(changed)));
  player.signal_video_failed().connect(sigc::hide(changed));
  player.signal_btn_random_toggled().connect(sigc::hide(changed));
  player.signal_btn_keep_playing_toggled().connect(sigc::hide(changed));
  player.signal_speed_changed().connect(sigc::hide(changed));
  player.signal_volume_changed().connect(sigc::hide(changed));
  // A loaded video's length comes with its first reports; the other seconds of playback
  // change nothing announced, and building the metadata each second would be wasted work.
  player.signal_video_time_changed().connect(sigc::hide(sigc::mem_fun(*this, &Mpris::on_time_changed)));
  // Not hidden like the others: seeked() needs the position the signal carries.
  player.signal_video_seeked().connect(sigc::mem_fun(*this, &Mpris::seeked));
}

// Undoes the constructor and on_bus_acquired(). connection_ is set only once both objects are
// registered, so when it is set both registration ids are valid. The objects go first, while the
// connection is still held through the owned name, and so no call can reach this object
// afterwards.
Mpris::~Mpris() {
  if (connection_) {
    g_dbus_connection_unregister_object(connection_, root_registration_);
    g_dbus_connection_unregister_object(connection_, player_registration_);
  }
  if (owner_id_) g_bus_unown_name(owner_id_);
  // Each value kept here holds one reference of ours, taken with g_variant_ref_sink in
  // on_bus_acquired() or update().
  for (auto& [name, value] : announced_) g_variant_unref(value);
  g_dbus_node_info_unref(introspection_);
}

// Registers both interfaces on the same object path, with this object as the data the static
// handlers get back. It is both or nothing: if the second registration fails, the first is taken
// back and connection_ stays unset, which keeps update() and seeked() silent.
void Mpris::on_bus_acquired(GDBusConnection* connection, const gchar*, gpointer data) {
  auto& self = *static_cast<Mpris*>(data);
  static const GDBusInterfaceVTable vtable = {
      &Mpris::on_method_call, &Mpris::on_get_property, &Mpris::on_set_property, {}};
  GError* error = nullptr;
  self.root_registration_ = g_dbus_connection_register_object(
      connection, OBJECT_PATH, self.introspection_->interfaces[0], &vtable, &self, nullptr, &error);
  // The second registration is tried only after the first succeeded, so error is still null when
  // it is passed again, as GLib requires.
  if (self.root_registration_ != 0) {
    self.player_registration_ = g_dbus_connection_register_object(
        connection, OBJECT_PATH, self.introspection_->interfaces[1], &vtable, &self, nullptr, &error);
  }
  if (error) {
    print_warning(std::string("The desktop's media controls can not reach the player: ") + error->message);
    g_error_free(error);
    if (self.root_registration_) g_dbus_connection_unregister_object(connection, self.root_registration_);
    self.root_registration_ = 0;
    return;
  }
  self.connection_ = connection;
  // What the bus knows from now on: later changes are announced against it.
  for (const char* name : ANNOUNCED) {
    // The value comes floating; sinking it makes the reference ours, to be released in update()
    // when it is replaced or in the destructor.
    if (GVariant* value = self.player_property(name)) self.announced_[name] = g_variant_ref_sink(value);
  }
}

// Only warns. With no bus reached connection is null and on_bus_acquired() has not run, so
// connection_ stays unset and nothing is announced.
void Mpris::on_name_lost(GDBusConnection* connection, const gchar* name, gpointer) {
  // No session bus at all, or another program holds the name: the player works as before.
  if (!connection) {
    print_warning("No session bus: media keys and the desktop's media controls do not reach the player.");
  } else {
    print_warning(std::string("The name ") + name +
                  " is taken: media keys and the desktop's media controls reach "
                  "another player.");
  }
}

// Names what is open now, as an object path. A video known to the window is named by its hash, so
// it keeps its id when opened again. A file with only a player record gets the player's
// generation, for example a path ending in "file/n7". With neither it is NO_TRACK, which
// metadata() tests for. SetPosition compares against this same id to notice a change of video.
std::string Mpris::track_id() const {
  const auto media = window_.current_media();
  const auto* prop = window_.player().get_video_runtime_prop();
  if (media->video) {
    // A hash is hexadecimal, a valid element of an object path; one from a hand-edited file
    // may not be, and then its own checksum stands in for it.
    std::string id = "/org/velmora/player/video/h" + media->video->get_hash();
    // A hash such as "ab-12" fails here because of the hyphen: object paths allow only letters,
    // digits and underscores between slashes. The SHA-256 text has only hexadecimal digits, and
    // the same hash gives the same id each time.
    if (!g_variant_is_object_path(id.c_str())) {
      gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, media->video->get_hash().c_str(), -1);
      id = std::string("/org/velmora/player/video/h") + sum;
      g_free(sum);
    }
    return id;
  }
  if (prop) return "/org/velmora/player/file/n" + std::to_string(window_.player().get_generation());
  return NO_TRACK;
}

// MPRIS counts in microseconds, the player in milliseconds: 1500 ms becomes 1500000. No video, or
// a position not known yet (negative), reads as 0.
long long Mpris::position_us() const {
  const auto* prop = window_.player().get_video_runtime_prop();
  if (!prop || prop->position_ms < 0) return 0;
  return prop->position_ms * 1000;
}

// Builds the a{sv} dictionary for the Metadata property. The track id is always there; the length,
// the address and the cover are left out when they are not known, rather than sent empty.
GVariant* Mpris::metadata() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  const std::string id = track_id();
  g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(id.c_str()));
  // Past this line there is a video or a player record, because track_id() found one of them. The
  // lines below rely on it when they read prop->path without testing prop.
  if (id == NO_TRACK) return g_variant_builder_end(&builder);
  const auto media = window_.current_media();
  auto& player = window_.player();
  const auto* prop = player.get_video_runtime_prop();
  long long length_us = 0;
  // The length measured by the player wins over the stored one. Units differ: the player's is in
  // milliseconds (90000 ms gives 90000000 us), the stored one is in seconds (90 s gives the same).
  if (prop && prop->duration_ms > 0) {
    length_us = prop->duration_ms * 1000;
  } else if (media->video && media->video->get_duration() > 0) {
    length_us = media->video->get_duration() * G_USEC_PER_SEC;
  }
  if (length_us > 0) g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(length_us));
  const std::string path = media->video ? media->video->get_path() : prop->path;
  const std::string title = media->video ? media->video->get_name() : system_utils::file_title(path);
  g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(title.c_str()));
  // The conversion gives null for a path that is not absolute; the entry is then left out. The
  // variant copies the text, so uri can be freed at once.
  if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
    g_variant_builder_add(&builder, "{sv}", "xesam:url", g_variant_new_string(uri));
    g_free(uri);
  }
  if (media->playlist) {
    const std::string album = media->playlist->get_name();
    g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(album.c_str()));
    if (const auto cover = media->playlist->get_icon_path(true)) {
      if (gchar* uri = g_filename_to_uri(cover->c_str(), nullptr, nullptr)) {
        g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(uri));
        g_free(uri);
      }
    }
  }
  return g_variant_builder_end(&builder);
}

// Properties of the application itself. They are constant, so they are not among ANNOUNCED. Null
// means an unknown name, which on_get_property() turns into an error.
GVariant* Mpris::root_property(const std::string& name) const {
  if (name == "CanQuit" || name == "CanRaise") return g_variant_new_boolean(TRUE);
  if (name == "HasTrackList") return g_variant_new_boolean(FALSE);
  if (name == "Identity") return g_variant_new_string(std::string(Texts::GUI::title).c_str());
  if (name == "DesktopEntry") return g_variant_new_string("velmora-player");
  if (name == "SupportedUriSchemes") {
    static const std::array<const char*, 1> schemes = {"file"};
    return string_array(schemes.data(), schemes.data() + schemes.size());
  }
  if (name == "SupportedMimeTypes")
    return string_array(MIME_TYPES.data(), MIME_TYPES.data() + MIME_TYPES.size());
  return nullptr;
}

// The single source of the player's properties, used both for clients that ask and for the
// announcements, so the two can not disagree. Every name in ANNOUNCED must have a branch here:
// update() sinks the result without testing for null.
GVariant* Mpris::player_property(const std::string& name) const {
  auto& player = window_.player();
  const auto media = window_.current_media();
  // Two stages: loaded means there is a video record, ready that the load has finished too.
  // Pausing needs only the first, seeking the second.
  const bool loaded = player.get_video_runtime_prop() != nullptr;
  const bool ready = loaded && player.get_load_state() == GtkPlayer::LoadState::LOADED;
  // Next and Previous are offered only with at least two videos in the playlist, whatever the
  // place of the open one.
  const bool several = media->playlist && media->playlist->size() > 1;
  if (name == "PlaybackStatus") {
    // is_playing() is asked first; a video that is open but not playing, which includes one still
    // loading, counts as paused.
    const char* status = player.is_playing() ? "Playing" : loaded ? "Paused" : "Stopped";
    return g_variant_new_string(status);
  }
  if (name == "LoopStatus")
    return g_variant_new_string(media->playlist && media->playlist->get_keep_playing() ? "Playlist" : "None");
  if (name == "Rate") return g_variant_new_double(player.get_speed());
  if (name == "MinimumRate") return g_variant_new_double(GtkPlayer::SPEEDS.front());
  if (name == "MaximumRate") return g_variant_new_double(GtkPlayer::SPEEDS.back());
  if (name == "Shuffle") return g_variant_new_boolean(media->playlist && media->playlist->get_random());
  if (name == "Metadata") return metadata();
  // The player's volume is in percent, that of MPRIS a fraction: 45 is told as 0.45.
  // set_player_property() does the reverse.
  if (name == "Volume") return g_variant_new_double(player.get_volume() / 100.0);
  if (name == "Position") return g_variant_new_int64(position_us());
  if (name == "CanGoNext" || name == "CanGoPrevious") return g_variant_new_boolean(several);
  // True with a playlist open even when no video is loaded.
  if (name == "CanPlay") return g_variant_new_boolean(loaded || media->playlist != nullptr);
  if (name == "CanPause") return g_variant_new_boolean(loaded);
  if (name == "CanSeek") return g_variant_new_boolean(ready);
  if (name == "CanControl") return g_variant_new_boolean(TRUE);
  return nullptr;
}

// Compares each announced property with the value last told and sends the differences in one
// signal. Calling it too often is harmless: a change made over the bus may come here through the
// player's signal and again from on_set_property(), and the second call finds nothing to send.
void Mpris::update() {
  if (!connection_) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  bool any = false;
  for (const char* name : ANNOUNCED) {
    GVariant* value = g_variant_ref_sink(player_property(name));
    // A reference into the map, so assigning before below replaces the stored value. A name not
    // stored yet gives null, which counts as changed.
    auto& before = announced_[name];
    if (before && g_variant_equal(before, value)) {
      g_variant_unref(value);
      continue;
    }
    // The builder takes a reference of its own, because value is no longer floating; ours then
    // moves into announced_.
    g_variant_builder_add(&changed, "{sv}", name, value);
    if (before) g_variant_unref(before);
    before = value;
    any = true;
  }
  if (!any) {
    // A builder that is not ended must be cleared, or what it holds leaks.
    g_variant_builder_clear(&changed);
    return;
  }
  // The last part of the signal lists properties that changed without their value being sent. The
  // null stands for an empty list, as the new values are all in changed.
  g_dbus_connection_emit_signal(connection_, nullptr, OBJECT_PATH, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}as)", PLAYER_INTERFACE, &changed, nullptr), nullptr);
}

// Clients work out the position themselves between signals, so a jump has to be told apart from
// PropertiesChanged. Milliseconds become microseconds, and a negative position is sent as 0.
void Mpris::seeked(long long position_ms) {
  if (!connection_) return;
  g_dbus_connection_emit_signal(connection_, nullptr, OBJECT_PATH, PLAYER_INTERFACE, "Seeked",
                                g_variant_new("(x)", static_cast<gint64>(std::max(position_ms, 0LL) * 1000)),
                                nullptr);
}

// Calls update() only when the length differs from the last one seen, with -1 for no video. The
// length is remembered even before the bus is there; nothing is lost, since on_bus_acquired() then
// reads the metadata afresh.
void Mpris::on_time_changed() {
  const auto* prop = window_.player().get_video_runtime_prop();
  const long long duration_ms = prop ? prop->duration_ms : -1;
  if (duration_ms == announced_duration_ms_) return;
  announced_duration_ms_ = duration_ms;
  update();
}

// Runs from the idle set in call_root(). The flag stays set until quit_as_closed() returns, so
// another Quit arriving while the user is being asked is answered but not queued.
void Mpris::quit_now() {
  window_.quit_as_closed();
  quit_asked_ = false;  // the user may have chosen to stay (unsaved changes)
}

// Runs from the idle set in call_player(), whose own update() came before the action. This one
// announces what the action changed, including changes no connected signal reports.
void Mpris::control_now(MediaHost::MediaControl control) {
  window_.media_control(control);
  update();
}

void Mpris::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface_name,
                           const gchar* method_name, GVariant* parameters, GDBusMethodInvocation* invocation,
                           gpointer data) {
  auto& self = *static_cast<Mpris*>(data);
  // Only the two interfaces registered in on_bus_acquired() lead here, so what is not the root one
  // is the player's.
  if (std::string(interface_name) == ROOT_INTERFACE) {
    self.call_root(method_name, invocation);
  } else {
    self.call_player(method_name, parameters, invocation);
  }
}

void Mpris::call_root(const std::string& method, GDBusMethodInvocation* invocation) {
  if (method == "Raise") {
    window_.raise();
  } else if (method == "Quit") {
    // After the answer: quitting may ask about unsaved changes, and the caller should not
    // wait on that. (Bound with mem_fun: the idle goes with this object.)
    if (!quit_asked_) Glib::signal_idle().connect_once(sigc::mem_fun(*this, &Mpris::quit_now));
    quit_asked_ = true;
  }
  // Each call must be answered exactly once; answering also gives up the invocation, so it may not
  // be used afterwards.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Handles the player's methods in three ways: the window's controls are put off to an idle, seeks
// are done at once and ignored without a video, and OpenUri alone can answer with an error. The
// rest share the empty answer at the end.
void Mpris::call_player(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  auto& player = window_.player();
  using Control = MediaHost::MediaControl;
  static const std::map<std::string, Control> controls = {
      {"Play", Control::PLAY}, {"Pause", Control::PAUSE}, {"PlayPause", Control::PLAY_PAUSE},
      {"Stop", Control::STOP}, {"Next", Control::NEXT},   {"Previous", Control::PREVIOUS}};
  if (const auto found = controls.find(method); found != controls.end()) {
    // After the answer: the action may ask the user something (a missing file, the end of
    // the playlist), and the caller must not wait on a dialog.
    Glib::signal_idle().connect_once(sigc::bind(sigc::mem_fun(*this, &Mpris::control_now), found->second));
  } else if (method == "Seek") {
    gint64 offset_us = 0;
    g_variant_get(parameters, "(x)", &offset_us);
    // The offset is relative and may be negative. From 10000 ms, an offset of -2500000 us asks for
    // 7500 ms; a position not known yet counts as 0.
    if (const auto* prop = player.get_video_runtime_prop())
      player.seek_to(std::max(prop->position_ms, 0LL) + offset_us / 1000);
  } else if (method == "SetPosition") {
    // "&o" lends a pointer into parameters instead of copying, so track must not be freed, nor
    // used once the invocation is answered.
    const gchar* track = nullptr;
    gint64 position = 0;
    g_variant_get(parameters, "(&ox)", &track, &position);
    // A stale track id (the video changed meanwhile) or a place outside the video is
    // ignored, as MPRIS asks.
    const auto* prop = player.get_video_runtime_prop();
    // With the length unknown (0 or less) only the lower bound is checked. The exact end is still
    // accepted: 90000000 us in a video of 90000 ms passes, 90001000 us does not.
    if (prop && track_id() == track && position >= 0 &&
        (prop->duration_ms <= 0 || position / 1000 <= prop->duration_ms))
      player.seek_to(position / 1000);
  } else if (method == "OpenUri") {
    const gchar* uri = nullptr;
    g_variant_get(parameters, "(&s)", &uri);
    // Null for an address that is not a local file. The tests below stop at that null, and g_free
    // accepts it.
    gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
    // With an error code, is_regular_file() answers false when the file can not be examined,
    // instead of throwing through GDBus's C code.
    std::error_code ec;
    const bool video =
        path && std::filesystem::is_regular_file(path, ec) && video_factory::file_is_video(path);
    const bool opened = video && window_.open_file(path);
    g_free(path);
    if (!opened) {
      // This is the call's answer, so the return must follow, or it would be answered a second
      // time below. uri still points into the parameters, and is used here before the invocation
      // is given up.
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "Not a video file that can be opened now: %s", uri);
      return;
    }
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  update();
}

GVariant* Mpris::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface_name,
                                 const gchar* property_name, GError** error, gpointer data) {
  // The value goes back floating and GDBus takes it over. For null GDBus expects error to be set,
  // which is done here for both interfaces.
  auto& self = *static_cast<Mpris*>(data);
  GVariant* value = std::string(interface_name) == ROOT_INTERFACE ? self.root_property(property_name)
                                                                  : self.player_property(property_name);
  if (!value)
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property_name);
  return value;
}

// The interface name is not looked at, because only the player's interface has writable
// properties. After a change update() runs at once, so other clients hear of it even if no player
// signal follows.
gboolean Mpris::on_set_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* property_name, GVariant* value, GError** error, gpointer data) {
  auto& self = *static_cast<Mpris*>(data);
  const bool done = self.set_player_property(property_name, value, error);
  if (done) self.update();
  return done;
}

// Returns true when the request was accepted, and otherwise sets error. Volume and Rate come
// before the test for a playlist because they work without one; Shuffle and LoopStatus are the
// playlist's own and need it.
bool Mpris::set_player_property(const std::string& name, GVariant* value, GError** error) {
  auto& player = window_.player();
  const auto media = window_.current_media();
  if (name == "Volume") {
    // Out-of-range values are clamped, not refused: 1.5 gives 100 and -0.2 gives 0. Rounding,
    // where a cast would cut off, turns 0.456 into 46.
    player.change_volume(
        static_cast<int>(std::lround(std::clamp(g_variant_get_double(value), 0.0, 1.0) * 100)));
    return true;
  }
  if (name == "Rate") {
    const double rate = g_variant_get_double(value);
    // 0 means pause, as MPRIS says; other rates are kept to those offered.
    if (rate <= 0) {
      // The speed itself is left alone, so Rate still reads as before and playing goes on at that
      // speed.
      if (player.is_playing()) player.pause();
      return true;
    }
    const double speed = std::clamp(rate, GtkPlayer::SPEEDS.front(), GtkPlayer::SPEEDS.back());
    player.set_speed(speed);
    // Setting the speed on the player does not replace telling the window, through which the open
    // video's playlist remembers it.
    window_.on_media_player_speed_changed(speed);
    return true;
  }
  if (!media->playlist) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, "%s belongs to a playlist: none is open",
                name.c_str());
    return false;
  }
  if (name == "Shuffle") {
    player.set_random(g_variant_get_boolean(value));  // the button tells the playlist
    return true;
  }
  if (name == "LoopStatus") {
    const std::string loop = g_variant_get_string(value, nullptr);
    if (loop != "None" && loop != "Playlist") {
      // Repeating one video is not something the player does.
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, "LoopStatus %s is not supported",
                  loop.c_str());
      return false;
    }
    player.set_keep_playing(loop == "Playlist");
    return true;
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s can not be set", name.c_str());
  return false;
}
