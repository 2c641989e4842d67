#pragma once
// The player on the session bus as a media player (MPRIS 2): keyboard media keys, headset
// buttons, the desktop's media controls and tools such as playerctl drive it, and the
// desktop shows what plays. Everything runs on the UI thread: GDBus calls us in the main
// context that took the name.

#include <gio/gio.h>
#include <sigc++/trackable.h>

#include <map>
#include <string>

#include "MediaHost.h"

class Mpris : public sigc::trackable {
 public:
  static constexpr const char* BUS_NAME = "org.mpris.MediaPlayer2.velmora-player";
  static constexpr const char* OBJECT_PATH = "/org/mpris/MediaPlayer2";
  static constexpr const char* ROOT_INTERFACE = "org.mpris.MediaPlayer2";
  static constexpr const char* PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player";
  // The track id of "nothing loaded", as MPRIS names it.
  static constexpr const char* NO_TRACK = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

  // Asks for the name; without a session bus the player works as before (one warning).
  explicit Mpris(MediaHost& window);
  ~Mpris();
  Mpris(const Mpris&) = delete;
  Mpris& operator=(const Mpris&) = delete;

  // Tells the bus what changed since it was last told (PropertiesChanged); cheap when
  // nothing did.
  void update();
  // Tells the bus the position jumped (Seeked), in milliseconds.
  void seeked(long long position_ms);

  // The player's properties as the bus sees them now (Position is asked, never announced).
  GVariant* player_property(const std::string& name) const;  // floating, or null
  GVariant* root_property(const std::string& name) const;    // floating, or null

 private:
  static void on_bus_acquired(GDBusConnection* connection, const gchar* name, gpointer data);
  static void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer data);
  static void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar* object_path,
                             const gchar* interface_name, const gchar* method_name, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_get_property(GDBusConnection* connection, const gchar* sender, const gchar* object_path,
                                   const gchar* interface_name, const gchar* property_name, GError** error,
                                   gpointer data);
  static gboolean on_set_property(GDBusConnection* connection, const gchar* sender, const gchar* object_path,
                                  const gchar* interface_name, const gchar* property_name, GVariant* value,
                                  GError** error, gpointer data);
  void call_root(const std::string& method, GDBusMethodInvocation* invocation);
  void call_player(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);
  bool set_player_property(const std::string& name, GVariant* value, GError** error);
  void on_time_changed();
  void quit_now();
  void control_now(MediaHost::MediaControl control);
  std::string track_id() const;
  long long position_us() const;
  GVariant* metadata() const;

  MediaHost& window_;
  guint owner_id_ = 0;
  GDBusConnection* connection_ = nullptr;  // while the objects are registered
  GDBusNodeInfo* introspection_ = nullptr;
  guint root_registration_ = 0;
  guint player_registration_ = 0;
  // What the bus was last told of each announced property.
  std::map<std::string, GVariant*> announced_;
  bool quit_asked_ = false;
  long long announced_duration_ms_ = -1;  // the length last seen with a playback report
};
