#include "PicturePath.h"

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "console_printer.h"

#ifndef GL_RENDERER
#define GL_RENDERER 0x1F01
#endif

namespace picture_path {
namespace {

std::atomic<bool> gl_given_up{false};

bool has_factory(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (factory == nullptr) return false;
  gst_object_unref(factory);
  return true;
}

// A render node (/dev/dri/renderD128): without one there is no GPU to draw with, and no
// GL context need be made to find that out (making one costs tens of milliseconds).
bool has_render_node() {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/dev/dri", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

// The OpenGL renderer GStreamer's GL library finds on this display ("" none).
std::string renderer_name() {
  GstGLDisplay* display = gst_gl_display_new();
  if (display == nullptr) return "";
  std::string name;
  GstGLContext* context = gst_gl_context_new(display);
  GError* error = nullptr;
  if (context && gst_gl_context_create(context, nullptr, &error)) {
    gst_gl_context_thread_add(
        context,
        [](GstGLContext* current, gpointer data) {
          const GstGLFuncs* gl = current->gl_vtable;
          if (gl && gl->GetString)
            if (const auto* text = reinterpret_cast<const char*>(gl->GetString(GL_RENDERER)))
              *static_cast<std::string*>(data) = text;
        },
        &name);
  } else if (error) {
    print_info(std::string("No OpenGL context: ") + error->message);
  }
  if (error) g_error_free(error);
  if (context) gst_object_unref(context);
  gst_object_unref(display);
  return name;
}

Path decide() {
  Path path = Path::SOFTWARE;
  if (!forced(std::getenv(FORCE_VARIABLE), path)) {
    // Not chosen by itself yet: gtkglsink loses its GL context when its widget is realized
    // again, as it is whenever the player moves between the window's views (a file alone,
    // then its playlist), and the picture would go black.
    return Path::SOFTWARE;
  }
  if (path == Path::GL && !(has_factory("glsinkbin") && has_factory("gtkglsink"))) {
    print_warning(std::string(FORCE_VARIABLE) +
                  " asks for the GL picture path, but glsinkbin or gtkglsink "
                  "is not installed: the software path is used.");
    return Path::SOFTWARE;
  }
  std::string told = path == Path::GL ? "GL" : "software";
  if (path == Path::GL) {
    // What it runs on: a software renderer costs several times the software path.
    const std::string renderer = has_render_node() ? renderer_name() : "";
    if (renderer.empty() || is_software_renderer(renderer))
      told += " on a software renderer (\"" + renderer + "\"), which costs more than the software path";
    else
      told += " on \"" + renderer + "\"";
  }
  print_info(std::string("Picture path forced by ") + FORCE_VARIABLE + ": " + told + ".");
  return path;
}

}  // namespace

bool is_software_renderer(const std::string& renderer) {
  std::string lower = renderer;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

bool forced(const char* value, Path& path) {
  if (value == nullptr) return false;
  const std::string text = value;
  if (text == "gl") {
    path = Path::GL;
    return true;
  }
  if (text == "software") {
    path = Path::SOFTWARE;
    return true;
  }
  return false;
}

Path chosen() {
  static const Path decided = decide();
  return gl_given_up ? Path::SOFTWARE : decided;
}

void give_up_gl(const std::string& why) {
  if (gl_given_up.exchange(true)) return;
  print_warning("The GL picture path failed (" + why + "): pictures are drawn in software from now on.");
}

}  // namespace picture_path
