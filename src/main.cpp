// Velmora Player: the single-instance application and its command line.
//
// The first start builds the main window; a later start hands its command line to the
// running instance and ends with the status that instance returns.

#include <fcntl.h>
#include <glib-unix.h>
#include <gst/gst.h>
#include <gtkmm.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Paths.h"
#include "PlayerEngine.h"
#include "VelmoraPlayer.h"
#include "console_printer.h"
#include "env.h"
#include "startup_timeline.h"
#include "system_utils.h"

namespace {

// One program at a time writes the data folder: a second instance that started without
// finding the first on the session bus (no bus, or another one) would overwrite its saves.
// Advisory locks, held for the process's life, say who writes; the kernel frees them
// whatever the end. Two are taken: one in the data folder itself (it also holds between
// machines that share the folder over NFS), and one in the user's runtime folder named
// after the data folder's identity, which still holds when the first can not be taken (a
// folder in the lock file's place, a read-only data folder). Never two writers: a start
// that can take neither runs no window.
enum class InstanceLock { TAKEN, HELD, FAILED };

// Takes the lock at `path` for the process's life.
InstanceLock lock_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A lock file of an earlier start in a folder that is read-only now: a lock needs no
  // writing.
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    print_warning("Can not open the lock file \"" + path + "\": " + std::strerror(errno));
    return InstanceLock::FAILED;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return InstanceLock::HELD;
    print_warning("Can not lock \"" + path + "\": " + std::strerror(err));
    return InstanceLock::FAILED;
  }
  return InstanceLock::TAKEN;  // the descriptor stays open: the lock lasts as long as we do
}

// The folder for the second lock: the session's runtime folder (private to the user, on
// every systemd desktop), else the program's cache folder.
std::string runtime_lock_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  if (runtime && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
      info.st_uid == ::geteuid()) {
    return runtime;
  }
  const std::string folder = std::filesystem::path(Paths::INTROS_DIR()).parent_path().string();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

InstanceLock take_instance_lock() {
  static InstanceLock taken = InstanceLock::FAILED;
  if (taken == InstanceLock::TAKEN) return taken;
  const std::string& folder = Paths::APP_DIR();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const InstanceLock own = lock_file(system_utils::join_path(folder, "velmora-player.lock"));
  if (own == InstanceLock::HELD) return own;
  // Named after the data folder's identity, whatever path leads to it (a link, a mount).
  struct stat info {};
  std::string key;
  if (::stat(folder.c_str(), &info) == 0) {
    key = std::to_string(static_cast<unsigned long long>(info.st_dev)) + "-" +
          std::to_string(static_cast<unsigned long long>(info.st_ino));
  } else {
    key = std::to_string(std::hash<std::string>{}(folder));
  }
  const InstanceLock runtime =
      lock_file(system_utils::join_path(runtime_lock_folder(), "velmora-player-" + key + ".lock"));
  if (runtime == InstanceLock::HELD) return runtime;
  taken = own == InstanceLock::TAKEN || runtime == InstanceLock::TAKEN ? InstanceLock::TAKEN
                                                                       : InstanceLock::FAILED;
  // (The window's loading thread then removes what interrupted saves left behind: no save
  // of ours can be under way while this lock is held.)
  return taken;
}

// --help and --version are answered by the process that was started, before it looks
// for a running instance: they open no window and change nothing. Scanned as the
// command line is (an argument after --open-file is its path, whatever it looks like).
std::optional<std::string> local_answer(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--open-file")) return std::nullopt;
    if (arg == "--help" || arg == "-h") {
      return "Usage: velmora-player [--open-file FILE]\n"
             "Plays series, courses and lectures as playlists of folders, remembering how far\n"
             "each video was watched.\n"
             "\n"
             "  --open-file FILE  play FILE (in the playlist that holds it, if one does)\n"
             "  --help, -h        show this help and exit\n"
             "  --version         show the version and exit\n";
    }
    if (arg == "--version") {
      gchar* gstreamer = gst_version_string();
      std::string text = "Velmora Player " VELMORA_VERSION "\nGTK " +
                         std::to_string(gtk_get_major_version()) + "." +
                         std::to_string(gtk_get_minor_version()) + "." +
                         std::to_string(gtk_get_micro_version()) + ", " + gstreamer + "\n";
      g_free(gstreamer);
      return text;
    }
  }
  return std::nullopt;
}

std::string quoted_list(const std::vector<std::string>& args) {
  std::string text = "[";
  for (std::size_t i = 0; i < args.size(); ++i) text += (i ? ", '" : "'") + args[i] + "'";
  return text + "]";
}

class VelmoraApp : public Gtk::Application {
 public:
  static Glib::RefPtr<VelmoraApp> create() { return Glib::RefPtr<VelmoraApp>(new VelmoraApp()); }
  // What the first start's own command line came to: GLib's run() ends with 0 once its
  // main loop ends, whatever the command line returned.
  int first_start_status() const { return first_start_status_; }
  ~VelmoraApp() override {
    // The main loop may still turn after the application is gone (the player's engines
    // finish): a late signal must not reach it.
    for (const guint source : signal_sources_) g_source_remove(source);
  }

 protected:
  VelmoraApp() : Gtk::Application("org.velmora.velmora-player", Gio::APPLICATION_HANDLES_COMMAND_LINE) {
    signal_shutdown().connect([this] { window_.reset(); });
    // Known to the desktop session, so that its end (logout, shutdown) is a quit like the
    // close button's (below); set before start-up, where GTK registers with the session.
    property_register_session() = true;
    // A kill, Ctrl+C in the terminal or a closed terminal ends the program as its close
    // button does: the open playlist is saved first (the periodic save is every 10 s).
    // Caught from the first moment, before the application has even registered its name.
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP})
      signal_sources_.push_back(g_unix_signal_add(signal_number, &on_quit_signal, this));
  }

  void on_startup() override {
    Gtk::Application::on_startup();
    startup_timeline::mark("GTK started, the application registered");
    // The end of the desktop session, likewise.
    if (g_signal_lookup("query-end", GTK_TYPE_APPLICATION) != 0) {
      g_signal_connect(gobj(), "query-end", G_CALLBACK(+[](GtkApplication*, gpointer data) {
                         static_cast<VelmoraApp*>(data)->quit_as_the_window_does("the session ends");
                       }),
                       this);
    }
  }

  static gboolean on_quit_signal(gpointer data) {
    auto& self = *static_cast<VelmoraApp*>(data);
    // A second signal while the first quit is still under way: the user insists.
    if (self.quitting_) std::_Exit(1);
    self.quit_as_the_window_does("a signal asked to quit");
    return G_SOURCE_CONTINUE;
  }

  void quit_as_the_window_does(const std::string& why) {
    if (quitting_) return;
    quitting_ = true;
    print_info("Quitting: " + why + ".");
    if (window_) {
      window_->quit(false);  // nobody may be there to answer a question
    } else {
      quit();
    }
  }

  void on_activate() override {
    if (auto* window = get_active_window()) {
      window->present();
      return;
    }
    if (const InstanceLock lock = take_instance_lock(); lock != InstanceLock::TAKEN) {
      if (lock == InstanceLock::HELD)
        std::cout << "Error: Velmora Player is already running for this user (" << Paths::APP_DIR()
                  << " is in use); this start ends." << std::endl;
      else
        std::cout << "Error: Velmora Player can not make sure it is the only one writing " << Paths::APP_DIR()
                  << " (no lock could be taken, see above); this start ends." << std::endl;
      first_start_status_ = 1;
      lock_refused_ = true;
      return;
    }
    try {
      reference();  // the window's handle on its application
      window_ = std::make_unique<VelmoraPlayer>(Glib::RefPtr<Gtk::Application>(this), first_file_);
      startup_timeline::mark("main window built");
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
    const int status = handle_command_line(command_line);
    if (!command_line->is_remote() && status != 0) first_start_status_ = status;
    return status;
  }

  // An error line: in this process's output, and in the terminal of the start that asked
  // when that is another process (its user looks there, not here).
  static void tell(const Glib::RefPtr<Gio::ApplicationCommandLine>& command_line, const std::string& line) {
    std::cout << line << std::endl;
    if (command_line->is_remote()) command_line->printerr(line + "\n");
  }

  // What a command line asks: the file to open (its path made absolute), or the line that
  // tells what is wrong with it. Read before the window is built, said after.
  struct Request {
    std::string path, typed;  // typed: as the user typed it, for messages
    std::string error;
    int status = 0;
  };
  static Request read_request(const std::vector<std::string>& args, const std::string& cwd) {
    Request request;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i].starts_with("--open-file")) {
        if (i + 1 < args.size())
          request.path = args[i + 1];
        else
          request.error = "Error: non valid CMD arguments '" + quoted_list(args) + "'";
        break;
      }
      if (system_utils::IS_WINDOWS && i == 0 && std::filesystem::exists(args[i])) {
        request.path = args[i];
        break;
      }
      request.error = "Error: non valid CMD argument '" + args[i] + "'";
      request.status = 1;
      return request;
    }
    if (request.path.empty()) return request;
    request.typed = request.path;
    // A relative path means relative to the folder of the process that was started, which
    // may not be ours.
    if (std::filesystem::path(request.path).is_relative() && !cwd.empty())
      request.path = (std::filesystem::path(cwd) / request.path).lexically_normal().string();
    std::error_code ec;
    if (!std::filesystem::exists(request.path, ec)) {
      request.error = "Error: requesting to open un-existing file '" + request.typed + "'";
    } else if (!std::filesystem::is_regular_file(request.path, ec)) {
      // A folder, FIFO or device is not a video: opening a FIFO would wait for a writer.
      request.error = "Error: requesting to open '" + request.typed + "', which is not a regular file";
    }
    if (!request.error.empty()) {
      request.path.clear();
      request.status = 1;
    }
    return request;
  }

  int handle_command_line(const Glib::RefPtr<Gio::ApplicationCommandLine>& command_line) {
    int argc = 0;
    char** argv = command_line->get_arguments(argc);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    g_strfreev(argv);
    const Request request = read_request(args, command_line->get_cwd());

    // A file asked for at the first start begins loading while the window is still built.
    first_file_ = request.path;
    activate();
    first_file_.clear();
    if (!window_) {
      // Half a window may still be registered with the application, which would then run
      // for ever with nothing on screen.
      if (!lock_refused_) std::cout << "Critical error: the main window is missing." << std::endl;
      first_start_status_ = 1;
      quit();
      return 1;
    }
    if (!request.error.empty()) tell(command_line, request.error);
    if (request.path.empty()) return request.status;
    // It plays at once, even while the playlist files are read (it then joins its playlist
    // as soon as that is read, without stopping).
    if (!window_->open_file(request.path)) {
      tell(command_line, "Error: requesting to open '" + request.typed + "' while the software is busy.");
      return 1;
    }
    return 0;
  }

 private:
  std::unique_ptr<VelmoraPlayer> window_;
  std::string first_file_;  // while the first activation builds the window
  int first_start_status_ = 0;
  bool quitting_ = false;
  bool lock_refused_ = false;
  std::vector<guint> signal_sources_;
};

}  // namespace

int main(int argc, char* argv[]) {
  startup_timeline::mark("main");
  if (const auto answer = local_answer(argc, argv)) {
    std::cout << *answer << std::flush;
    return 0;
  }
  if (const std::string problem = env::check(); !problem.empty()) {
    print_error(problem);
    return 1;
  }
  // GStreamer first: the main window builds its player and its duration probe at once.
  gst_init(&argc, &argv);
  startup_timeline::mark("GStreamer initialised");
  auto app = VelmoraApp::create();
  int status = app->run(argc, argv);
  if (status == 0) status = app->first_start_status();
  app.reset();  // the window and its player go first
  PlayerEngine::finish_detached();
  return status;
}
