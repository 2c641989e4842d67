// A stand-in for the desktop's session manager on a test's private session bus: it answers
// what GTK asks of one (RegisterClient at start-up, Inhibit, Uninhibit, IsInhibited) and
// writes one line to stdout for each inhibition taken or given back, and "ready" once it
// owns its name.

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

// Answers session-manager calls over D-Bus from one main loop: main exports the object and then
// asks for the name, and each call runs on_call, which keeps its state in held and next_cookie.
// Everything runs in that loop's thread, so neither needs a lock. GDBus checks calls against this
// XML before on_call sees them, so a method added there needs its own branch too.
constexpr const char* INTROSPECTION = R"(
<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="out" type="o"/>
    </method>
    <method name="Inhibit">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="u"/><arg direction="out" type="u"/>
    </method>
    <method name="Uninhibit"><arg direction="in" type="u"/></method>
    <method name="IsInhibited"><arg direction="in" type="u"/><arg direction="out" type="b"/></method>
  </interface>
</node>)";

// Cookies handed out and not yet given back; empty means nothing is inhibited.
std::set<guint> held;
guint next_cookie = 1;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "RegisterClient") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(o)", "/org/gnome/SessionManager/Client1"));
  } else if (name == "Inhibit") {
    const gchar *app = nullptr, *reason = nullptr;
    guint window = 0, flags = 0;
    // The "&s" strings point into parameters, so they are not freed and must not outlive it.
    g_variant_get(parameters, "(&su&su)", &app, &window, &reason, &flags);
    const guint cookie = next_cookie++;
    held.insert(cookie);
    std::printf("inhibit %u flags=%u reason=%s\n", cookie, flags, reason);
    // Stdout is fully buffered when it is a pipe, so without the flush a reading test would wait
    // for the line.
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
  } else if (name == "Uninhibit") {
    guint cookie = 0;
    g_variant_get(parameters, "(u)", &cookie);
    // erase returns how many it removed: giving back cookie 1 twice prints "uninhibit 1", then
    // "uninhibit 1 (not held)".
    std::printf("uninhibit %u%s\n", cookie, held.erase(cookie) ? "" : " (not held)");
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    // Only IsInhibited gets here; its flags are not read, so any held cookie gives true.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", !held.empty()));
  }
}

}  // namespace

int main() {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::printf("no bus: %s\n", error->message);
    return 1;
  }
  static const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/gnome/SessionManager", info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  // Asked for after the object is registered, so a client that sees the name finds the object. The
  // outcome arrives once the loop runs: "ready", or exit code 2 if the name is taken or lost.
  g_bus_own_name_on_connection(
      bus, "org.gnome.SessionManager", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(2); }, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
