// Velmora Player: the single-instance application and its command line.
//
// The first start builds the main window; a later start hands its command line to the
// running instance and ends with the status that instance returns.

#include <gst/gst.h>
#include <gtkmm.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "PlayerEngine.h"
#include "VelmoraPlayer.h"
#include "console_printer.h"
#include "env.h"
#include "system_utils.h"

namespace {

std::string quoted_list(const std::vector<std::string>& args) {
  std::string text = "[";
  for (std::size_t i = 0; i < args.size(); ++i) text += (i ? ", '" : "'") + args[i] + "'";
  return text + "]";
}

class VelmoraApp : public Gtk::Application {
 public:
  static Glib::RefPtr<VelmoraApp> create() { return Glib::RefPtr<VelmoraApp>(new VelmoraApp()); }

 protected:
  VelmoraApp() : Gtk::Application("org.velmora.velmora-player", Gio::APPLICATION_HANDLES_COMMAND_LINE) {
    signal_shutdown().connect([this] { window_.reset(); });
  }

  void on_activate() override {
    if (auto* window = get_active_window()) {
      window->present();
      return;
    }
    try {
      reference();  // the window's handle on its application
      window_ = std::make_unique<VelmoraPlayer>(Glib::RefPtr<Gtk::Application>(this));
      window_->present();
    } catch (const Glib::Error& e) {
      print_error("The main window can not be built: " + e.what().raw());
      window_.reset();
    } catch (const std::exception& e) {
      print_error(std::string("The main window can not be built: ") + e.what());
      window_.reset();
    }
  }

  int on_command_line(const Glib::RefPtr<Gio::ApplicationCommandLine>& command_line) override {
    int argc = 0;
    char** argv = command_line->get_arguments(argc);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    g_strfreev(argv);

    activate();
    if (!window_) {
      std::cout << "Critical error: the main window is missing." << std::endl;
      return 1;
    }
    window_->wait_ready();
    if (args.empty()) return 0;

    std::string path;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i].starts_with("--open-file")) {
        if (i + 1 < args.size())
          path = args[i + 1];
        else
          std::cout << "Error: non valid CMD arguments '" << quoted_list(args) << "'" << std::endl;
        break;
      }
      if (system_utils::IS_WINDOWS && i == 0 &&
          std::filesystem::exists(args[i])) {
        path = args[i];
        break;
      }
      std::cout << "Error: non valid CMD argument '" << args[i] << "'" << std::endl;
      return 1;
    }
    if (path.empty()) return 0;
    // A relative path means relative to the folder of the process that was started, which
    // may not be ours.
    if (std::filesystem::path(path).is_relative()) {
      if (const std::string cwd = command_line->get_cwd(); !cwd.empty())
        path = (std::filesystem::path(cwd) / path).lexically_normal().string();
    }
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      std::cout << "Error: requesting to open un-existing file '" << path << "'" << std::endl;
      return 1;
    }
    if (!window_->open_file(path)) {
      std::cout << "Error: requesting to open '" << path << "' while the software is busy." << std::endl;
      return 1;
    }
    return 0;
  }

 private:
  std::unique_ptr<VelmoraPlayer> window_;
};

}  // namespace

int main(int argc, char* argv[]) {
  if (const std::string problem = env::check(); !problem.empty()) {
    print_error(problem);
    return 1;
  }
  // GStreamer first: the main window builds its player and its duration probe at once.
  gst_init(&argc, &argv);
  auto app = VelmoraApp::create();
  const int status = app->run(argc, argv);
  app.reset();  // the window and its player go first
  PlayerEngine::finish_detached();
  return status;
}
