/*
 * Compares the major versions of the libraries loaded at run time with the constants below,
 * stopping at the first mismatch; it reads only version numbers, so main() can call it before
 * gst_init().
 */
#include "env.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gst/gst.h>
#include <gtk/gtk.h>
#include <pango/pango.h>

namespace env {

namespace {
// GLib, GObject and Gio share GLib's version; Gdk shares Gtk's; PangoCairo shares Pango's.
constexpr unsigned GLIB_MAJOR = 2;
constexpr unsigned GTK_MAJOR = 3;
constexpr unsigned GST_MAJOR = 1;
constexpr unsigned PIXBUF_MAJOR = 2;
constexpr unsigned PANGO_MAJOR = 1;
}  // namespace

std::string check() {
#if !defined(__linux__) && !defined(__FreeBSD__) && !defined(__OpenBSD__) && !defined(__NetBSD__) && \
    !defined(_WIN32)
  return "Unsupported platform: this build targets an unknown system";
#endif
  if (glib_major_version != GLIB_MAJOR) return "GLib 2.0 is required";
  if (gtk_get_major_version() != GTK_MAJOR) return "Gtk 3.0 is required";
  guint major = 0, minor = 0, micro = 0, nano = 0;
  // Fills all four numbers and needs a valid pointer for each, though just the major is compared.
  gst_version(&major, &minor, &micro, &nano);
  if (major != GST_MAJOR) return "Gst 1.0 is required";
  if (gdk_pixbuf_major_version != PIXBUF_MAJOR) return "GdkPixbuf 2.0 is required";
  // Pango packs its version as major * 10000 + minor * 100 + micro: 1.50.6 gives 15006, which
  // divides to 1.
  if (static_cast<unsigned>(pango_version()) / 10000 != PANGO_MAJOR) return "PangoCairo 1.0 is required";
  return {};
}

}  // namespace env
