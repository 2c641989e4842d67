#include "PicturePath.h"

#include <gst/gst.h>

#include <atomic>
#include <cstdlib>

#include "console_printer.h"

namespace picture_path {
namespace {

std::atomic<bool> gl_given_up{false};

bool has_factory(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (factory == nullptr) return false;
  gst_object_unref(factory);
  return true;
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
  print_info(std::string("Picture path forced by ") + FORCE_VARIABLE + ": " +
             (path == Path::GL ? "GL" : "software") + ".");
  return path;
}

}  // namespace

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
