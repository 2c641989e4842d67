#pragma once
// Two real Syncthing instances on 127.0.0.1 that keep one folder in sync between two local
// directories: the two "machines" of an end-to-end test. Needs the `syncthing` program (Debian's
// package, 1.19 or later); tests skip themselves when installed() is false.
//
//   syncthing_pair::Pair pair(work, dir_a, dir_b);
//   pair.start();                                    // throws std::runtime_error on failure
//   ASSERT_TRUE(pair.wait_connected(std::chrono::seconds(30))) << pair.logs();
//
// Each instance gets its own home (keys, config, database) and log file under `work`. Nothing
// leaves the machine: no discovery, relays, NAT traversal, usage or crash reports, upgrades. The
// instances are children of the test process; they are stopped by stop() or the destructor and
// are also sent SIGTERM by the kernel if the thread that started them ends (a crashed test leaves
// none behind).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace syncthing_pair {

namespace detail {

namespace fs = std::filesystem;

inline std::string errno_text(int error) { return std::strerror(error); }

// The full path of `name` found on PATH, or nothing.
inline std::optional<fs::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    fs::path candidate = dir / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("syncthing_pair: cannot write " + path.string());
}

inline std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

inline std::string trim(std::string text) {
  const char* space = " \t\r\n";
  std::size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// Distinct TCP ports on 127.0.0.1 that were free a moment ago (bound to port 0, then released).
// Linux hands out odd ports for bind() and prefers even ones for outgoing connections, so such a
// port is rarely taken by a connection before syncthing binds it.
inline std::vector<int> free_ports(std::size_t count) {
  std::vector<int> sockets;
  std::vector<int> ports;
  auto close_all = [&sockets] {
    for (int fd : sockets) ::close(fd);
  };
  for (std::size_t i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      int error = errno;
      close_all();
      throw std::runtime_error("syncthing_pair: socket(): " + errno_text(error));
    }
    sockets.push_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      int error = errno;
      close_all();
      throw std::runtime_error("syncthing_pair: cannot pick a free port: " + errno_text(error));
    }
    ports.push_back(ntohs(address.sin_port));
  }
  close_all();
  return ports;
}

// The environment of the test process with `overrides` ("NAME=value") set and every variable
// named in `removed` taken out.
inline std::vector<std::string> child_environment(const std::vector<std::string>& overrides,
                                                  const std::vector<std::string>& removed) {
  std::vector<std::string> result;
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    std::string_view name = name_of(text);
    bool drop = false;
    for (const std::string& other : removed) drop = drop || name == other;
    for (const std::string& other : overrides) drop = drop || name == name_of(other);
    if (!drop) result.emplace_back(text);
  }
  result.insert(result.end(), overrides.begin(), overrides.end());
  return result;
}

// Starts `program` with `args` (args[0] is the name shown by ps) and `env`, its standard input
// /dev/null and its standard output and error appended to `output`. Returns its pid; throws if it
// cannot be started.
inline pid_t spawn(const fs::path& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const fs::path& output) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) {
    throw std::runtime_error("syncthing_pair: cannot open " + output.string() + ": " + errno_text(errno));
  }
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2];  // the child writes its errno here when exec fails
  if (in < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    int error = errno;
    ::close(out);
    if (in >= 0) ::close(in);
    throw std::runtime_error("syncthing_pair: cannot prepare a child process: " + errno_text(error));
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(126);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) {
      ::sigaction(signal_number, &default_action, nullptr);
    }
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
      int error = errno;
      (void)!::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
#ifdef SYS_close_range
    // Keep the test's other descriptors (sockets, files) out of the child.
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
    ::execve(program.c_str(), argv.data(), envp.data());
    int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  int fork_error = errno;
  ::close(out);
  ::close(in);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    throw std::runtime_error("syncthing_pair: fork(): " + errno_text(fork_error));
  }
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw std::runtime_error("syncthing_pair: cannot run " + program.string() + ": " +
                             errno_text(child_error));
  }
  return pid;
}

// Waits up to `timeout` for `pid` to end; its wait status, or nothing while it still runs. A pid
// that is no longer a child (already reaped) counts as ended with status 0.
inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return 0;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Runs a short command to its end (at most `timeout`); throws unless it exits with code 0.
inline void run(const fs::path& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env, const fs::path& output, std::chrono::seconds timeout) {
  pid_t pid = spawn(program, args, env, output);
  std::optional<int> status = wait_exit(pid, timeout);
  if (!status) {
    ::kill(pid, SIGKILL);
    wait_exit(pid, std::chrono::seconds(5));
  }
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    std::string command;
    for (const std::string& arg : args) command += (command.empty() ? "" : " ") + arg;
    throw std::runtime_error("syncthing_pair: `" + command + "` failed (" +
                             (status ? describe_status(*status) : std::string("timed out")) + "):\n" +
                             read_text(output));
  }
}

struct HttpResponse {
  int status = 0;
  std::string body;
};

// One HTTP/1.0 request to 127.0.0.1:`port`; throws when there is no valid answer.
inline HttpResponse http_request(int port, std::string_view method, std::string_view target,
                                 std::string_view api_key) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("syncthing_pair: socket(): " + errno_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  timeval timeout{};
  timeout.tv_sec = 10;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  int connected;
  do {
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    throw std::runtime_error("syncthing_pair: connect to 127.0.0.1:" + std::to_string(port) + ": " +
                             errno_text(errno));
  }
  std::string request;
  request += method;
  request += ' ';
  request += target;
  request += " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-API-Key: ";
  request += api_key;
  request += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("syncthing_pair: send to the REST API: " + errno_text(errno));
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("syncthing_pair: read from the REST API: " + errno_text(errno));
    if (n == 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  // "HTTP/1.x NNN reason\r\n headers \r\n\r\n body"
  std::size_t header_end = reply.find("\r\n\r\n");
  if (reply.compare(0, 5, "HTTP/") != 0 || header_end == std::string::npos ||
      reply.find(' ') == std::string::npos) {
    throw std::runtime_error("syncthing_pair: not an HTTP reply from 127.0.0.1:" + std::to_string(port) +
                             ": " + reply.substr(0, 200));
  }
  HttpResponse response;
  response.status = std::atoi(reply.c_str() + reply.find(' ') + 1);
  response.body = reply.substr(header_end + 4);
  return response;
}

// Whether /rest/system/connections output shows `device` connected. The answer is
// {"connections": {"<device id>": {..., "connected": true, ...}, ...}, "total": {...}}.
inline bool shows_connected(const std::string& json, const std::string& device) {
  std::size_t key = json.find('"' + device + '"');
  if (key == std::string::npos) return false;
  std::size_t open = json.find('{', key);
  std::size_t close = json.find('}', key);
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  std::string block;
  for (std::size_t i = open; i < close; ++i) {
    if (json[i] != ' ' && json[i] != '\n' && json[i] != '\r' && json[i] != '\t') block += json[i];
  }
  return block.find("\"connected\":true") != std::string::npos;
}

}  // namespace detail

// Whether the `syncthing` program is on PATH.
inline bool installed() { return detail::find_on_path("syncthing").has_value(); }

class Pair {
 public:
  // The id of the shared folder, the same on both instances.
  static constexpr const char* FOLDER_ID = "velmora-watch";

  // `work` is a scratch folder for both instances' homes and logs (made if missing);
  // `folder_a` and `folder_b` are the existing folders to keep in sync (they may hold files).
  Pair(std::filesystem::path work, std::filesystem::path folder_a, std::filesystem::path folder_b)
      : work_(std::filesystem::absolute(work)) {
    instances_[0].name = "a";
    instances_[0].folder = std::filesystem::absolute(folder_a);
    instances_[1].name = "b";
    instances_[1].folder = std::filesystem::absolute(folder_b);
  }
  ~Pair() { stop(); }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;

  // Makes keys and configurations, starts both instances and waits until both REST APIs answer
  // (not until they are connected: see wait_connected()). Throws std::runtime_error, with the
  // logs, on any failure; what was started is stopped by stop() or the destructor.
  void start() {
    namespace fs = std::filesystem;
    if (started_) throw std::runtime_error("syncthing_pair: start() called twice");
    started_ = true;
    std::optional<fs::path> found = detail::find_on_path("syncthing");
    if (!found) throw std::runtime_error("syncthing_pair: the syncthing program is not on PATH");
    program_ = *found;
    environment_ = detail::child_environment(
        // STMONITORED: run syncthing itself, without its monitor process (which would start it as
        // a second process, out of reach of our signals). STHASHING: skip the start-up benchmark
        // that picks a SHA-256 implementation (about a second per instance).
        {"STNODEFAULTFOLDER=1", "STNOUPGRADE=1", "STNORESTART=1", "STMONITORED=1", "STHASHING=minio"},
        // Settings that would override the configuration written here, and proxies that would
        // carry the connections between the instances elsewhere.
        {"STGUIADDRESS", "STGUIAPIKEY", "all_proxy", "ALL_PROXY", "http_proxy", "HTTP_PROXY", "https_proxy",
         "HTTPS_PROXY"});

    fs::create_directories(work_);
    std::vector<int> ports = detail::free_ports(2 * instances_.size());
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      Instance& instance = instances_[i];
      if (!fs::is_directory(instance.folder)) {
        throw std::runtime_error("syncthing_pair: not a folder: " + instance.folder.string());
      }
      instance.home = work_ / (instance.name + "-home");
      instance.log = work_ / (instance.name + ".log");
      fs::remove_all(instance.home);
      fs::create_directories(instance.home);
      fs::remove(instance.log);
      instance.listen_port = ports[2 * i];
      instance.gui_port = ports[2 * i + 1];
      instance.api_key = "velmora-test-" + std::to_string(::getpid()) + "-" + instance.name + "-" +
                         std::to_string(instance.gui_port);
      fs::path generate_log = work_ / (instance.name + "-generate.log");
      fs::remove(generate_log);
      detail::run(program_,
                  {"syncthing", "generate", "--home=" + instance.home.string(), "--no-default-folder",
                   "--skip-port-probing"},
                  environment_, generate_log, std::chrono::seconds(60));
      fs::path id_file = work_ / (instance.name + "-device-id.txt");
      fs::remove(id_file);
      detail::run(program_, {"syncthing", "serve", "--home=" + instance.home.string(), "--device-id"},
                  environment_, id_file, std::chrono::seconds(60));
      instance.device_id = detail::trim(detail::read_text(id_file));
      instance.device_id = instance.device_id.substr(instance.device_id.find_last_of('\n') + 1);  // last line
      // Eight groups of seven characters: XXXXXXX-XXXXXXX-...
      if (instance.device_id.size() != 63 || instance.device_id.find_first_of(" \n:") != std::string::npos) {
        throw std::runtime_error("syncthing_pair: unexpected device id output: " + instance.device_id);
      }
    }
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      detail::write_text(instances_[i].home / "config.xml", config_xml(instances_[i], instances_[1 - i]));
    }
    // B first, then A: A dials B as soon as it runs (see config_xml()).
    for (std::size_t i : {std::size_t{1}, std::size_t{0}}) {
      Instance& instance = instances_[i];
      instance.pid = detail::spawn(program_,
                                   {"syncthing", "serve", "--home=" + instance.home.string(), "--no-browser",
                                    "--no-restart", "--no-upgrade", "--logflags=6"},
                                   environment_, instance.log);
      wait_until_serving(instance, std::chrono::seconds(60));
    }
  }

  // True once each instance reports the other as connected; false when `timeout` passes first or
  // an instance has ended.
  bool wait_connected(std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      bool all = true;
      for (std::size_t i = 0; i < instances_.size(); ++i) {
        if (!running(i)) return false;
        try {
          all = all && detail::shows_connected(rest(i, "GET", "/rest/system/connections"),
                                               instances_[1 - i].device_id);
        } catch (const std::runtime_error&) {
          all = false;
        }
      }
      if (all) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  // A REST API call on instance `index` (0 = A, 1 = B), e.g. rest(0, "POST",
  // "/rest/db/scan?folder=velmora-watch"); the body of the answer. Throws unless the answer is 2xx.
  std::string rest(std::size_t index, std::string_view method, std::string_view target) const {
    const Instance& instance = instances_.at(index);
    detail::HttpResponse response = detail::http_request(instance.gui_port, method, target, instance.api_key);
    if (response.status < 200 || response.status > 299) {
      throw std::runtime_error("syncthing_pair: " + std::string(method) + " " + std::string(target) + " on " +
                               instance.name + ": HTTP " + std::to_string(response.status) + ": " +
                               response.body);
    }
    return response.body;
  }

  // Stops both instances: SIGTERM, then SIGKILL for one still running 5 s later. Safe to call twice.
  void stop() noexcept {
    for (Instance& instance : instances_) {
      if (instance.pid > 0) ::kill(instance.pid, SIGTERM);
    }
    for (Instance& instance : instances_) {
      if (instance.pid <= 0) continue;
      if (!detail::wait_exit(instance.pid, std::chrono::seconds(5))) {
        ::kill(instance.pid, SIGKILL);
        detail::wait_exit(instance.pid, std::chrono::seconds(5));
      }
      instance.pid = -1;
    }
  }

  // Both instances' output, for failure messages.
  std::string logs() const {
    std::string text;
    for (const Instance& instance : instances_) {
      text += "----- syncthing " + instance.name + " (device " + instance.device_id +
              ", listen 127.0.0.1:" + std::to_string(instance.listen_port) +
              ", REST 127.0.0.1:" + std::to_string(instance.gui_port) + ", folder " +
              instance.folder.string() + ") " + instance.log.string() + " -----\n";
      std::error_code ec;
      if (!instance.log.empty() && std::filesystem::exists(instance.log, ec)) {
        std::string log = detail::read_text(instance.log);
        constexpr std::size_t MAX_LOG = 64 * 1024;
        if (log.size() > MAX_LOG) log = "[...]\n" + log.substr(log.size() - MAX_LOG);
        text += log;
      }
    }
    return text;
  }

  const std::string& device_id(std::size_t index) const { return instances_.at(index).device_id; }

 private:
  struct Instance {
    std::string name;
    std::filesystem::path folder;
    std::filesystem::path home;
    std::filesystem::path log;
    std::string device_id;
    std::string api_key;
    int listen_port = 0;
    int gui_port = 0;
    pid_t pid = -1;
  };

  // Waits until the REST API of a just started instance answers; by then it also listens for the
  // other instance. Throws if it ends or does not answer in time.
  void wait_until_serving(Instance& instance, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (std::optional<int> status = detail::wait_exit(instance.pid, std::chrono::milliseconds(0))) {
        instance.pid = -1;
        throw std::runtime_error("syncthing_pair: syncthing " + instance.name + " ended at start (" +
                                 detail::describe_status(*status) + ")\n" + logs());
      }
      try {
        if (detail::http_request(instance.gui_port, "GET", "/rest/system/ping", instance.api_key).status ==
            200) {
          return;
        }
      } catch (const std::runtime_error&) {
        // Not listening yet.
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        throw std::runtime_error("syncthing_pair: the REST API of syncthing " + instance.name +
                                 " did not answer within " + std::to_string(timeout.count()) + " s\n" +
                                 logs());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  bool running(std::size_t index) {
    Instance& instance = instances_[index];
    if (instance.pid <= 0) return false;
    if (detail::wait_exit(instance.pid, std::chrono::milliseconds(0))) {
      instance.pid = -1;
      return false;
    }
    return true;
  }

  // Only A dials: A knows B's address, B waits for A ("dynamic", which finds nothing with discovery
  // off). When both dialed at once, Syncthing 1.19 got stuck exchanging hellos on both connections
  // until its 20 s timeout before it connected.
  static std::string config_xml(const Instance& self, const Instance& other) {
    using detail::xml_escape;
    auto device = [](const Instance& instance, const std::string& address) {
      return "    <device id=\"" + instance.device_id + "\" name=\"" + instance.name +
             "\" compression=\"metadata\" introducer=\"false\" skipIntroductionRemovals=\"false\" "
             "introducedBy=\"\">\n"
             "        <address>" +
             xml_escape(address) +
             "</address>\n"
             "        <paused>false</paused>\n"
             "        <autoAcceptFolders>false</autoAcceptFolders>\n"
             "    </device>\n";
    };
    return "<configuration version=\"36\">\n"
           "    <folder id=\"" +
           std::string(FOLDER_ID) + "\" label=\"" + std::string(FOLDER_ID) + "\" path=\"" +
           xml_escape(self.folder.string()) +
           "\" type=\"sendreceive\" rescanIntervalS=\"10\" fsWatcherEnabled=\"true\" fsWatcherDelayS=\"1\""
           " ignorePerms=\"false\" autoNormalize=\"true\">\n"
           "        <filesystemType>basic</filesystemType>\n"
           "        <device id=\"" +
           self.device_id +
           "\" introducedBy=\"\"></device>\n"
           "        <device id=\"" +
           other.device_id +
           "\" introducedBy=\"\"></device>\n"
           "        <minDiskFree unit=\"%\">0</minDiskFree>\n"
           "        <maxConflicts>10</maxConflicts>\n"
           "        <paused>false</paused>\n"
           "        <markerName>.stfolder</markerName>\n"
           "    </folder>\n" +
           device(self, "dynamic") +
           device(other,
                  other.name == "b" ? "tcp://127.0.0.1:" + std::to_string(other.listen_port) : "dynamic") +
           "    <gui enabled=\"true\" tls=\"false\" debugging=\"false\">\n"
           "        <address>127.0.0.1:" +
           std::to_string(self.gui_port) +
           "</address>\n"
           "        <apikey>" +
           xml_escape(self.api_key) +
           "</apikey>\n"
           "        <theme>default</theme>\n"
           "    </gui>\n"
           "    <options>\n"
           "        <listenAddress>tcp://127.0.0.1:" +
           std::to_string(self.listen_port) +
           "</listenAddress>\n"
           "        <globalAnnounceEnabled>false</globalAnnounceEnabled>\n"
           "        <localAnnounceEnabled>false</localAnnounceEnabled>\n"
           "        <reconnectionIntervalS>5</reconnectionIntervalS>\n"
           "        <relaysEnabled>false</relaysEnabled>\n"
           "        <startBrowser>false</startBrowser>\n"
           "        <natEnabled>false</natEnabled>\n"
           "        <urAccepted>-1</urAccepted>\n"
           "        <restartOnWakeup>false</restartOnWakeup>\n"
           "        <autoUpgradeIntervalH>0</autoUpgradeIntervalH>\n"
           "        <minHomeDiskFree unit=\"%\">0</minHomeDiskFree>\n"
           "        <setLowPriority>false</setLowPriority>\n"
           "        <crashReportingEnabled>false</crashReportingEnabled>\n"
           "        <announceLANAddresses>false</announceLANAddresses>\n"
           "    </options>\n"
           "</configuration>\n";
  }

  std::filesystem::path work_;
  std::array<Instance, 2> instances_;
  std::filesystem::path program_;
  std::vector<std::string> environment_;
  bool started_ = false;
};

}  // namespace syncthing_pair
