/*
 * Shares progress, duration, rating and the ignore flag of videos between machines through text
 * journals in a common folder, one written by each machine. Calls on Share queue work that a
 * single thread runs, so the merger, cursors and unwritten changes need no lock; lock_ covers the
 * queue, the stop flag, the folder name callers see and the playing hash. read_folder() feeds
 * other machines' new lines to the Merger, where the newest change of a field wins, and match()
 * carries values both ways between the Merger and the playlists. Playlists are left alone until
 * library_ready() has run on that thread.
 */
#include "watch_state.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "console_printer.h"
#include "system_utils.h"

namespace watch_state {

namespace fs = std::filesystem;

namespace {

long long wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The whole text must be one number: "12x", "", " 12" and a value too large for long long all give
// nullopt, so a damaged number is refused instead of being read in part.
std::optional<long long> parse_integer(std::string_view text) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Duration is left out on purpose of the test: a video with only a duration has nothing watched to
// remember. match() drops the known_ record of such a video, and a missing record reads as zeros
// there.
bool is_default(const Values& values) {
  return values[PROGRESS] <= 0 && values[RATING] == 0 && values[IGNORE] == 0;
}

// Returns -1 when the path can not be examined, which match() treats as a playlist that was never
// saved.
long long file_mtime_ms(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<long long>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

}  // namespace

// The order here must be that of the Field constants, since the result is indexed by PROGRESS,
// DURATION, RATING and IGNORE.
Values values_of(const Video& video) {
  return {video.get_progress(), video.get_duration(), video.get_rating(), video.get_ignore() ? 1 : 0};
}

// Takes "hash|key=value|...|time=N" in any order of keys; a repeated key keeps its last value. One
// bad known field refuses the whole line, so a change is applied entirely or not at all. A line
// with a time but no known field is accepted and sets no value.
std::optional<Change> parse_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  Change change;
  std::size_t bar = line.find('|');
  const std::string_view hash = line.substr(0, bar);
  // A hash holding "=" or a space is refused, so a fragment such as "time=5" left at the start of
  // a line is not taken for a hash.
  if (hash.empty() || hash.find('=') != std::string_view::npos || hash.find(' ') != std::string_view::npos)
    return std::nullopt;
  change.hash = std::string(hash);
  bool has_time = false;
  while (bar != std::string_view::npos) {
    const std::size_t start = bar + 1;
    bar = line.find('|', start);
    // For the last item there is no further bar, and a count of npos makes substr run to the end
    // of the line. A bar at the very end leaves an empty item, which has no "=" and refuses the
    // line.
    const std::string_view item = line.substr(start, bar == std::string_view::npos ? bar : bar - start);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = item.substr(0, equals), text = item.substr(equals + 1);
    if (key == "time") {
      const auto time = parse_integer(text);
      if (!time || *time <= 0) return std::nullopt;
      change.time = *time;
      has_time = true;
      continue;
    }
    const auto field = std::find(FIELD_NAMES.begin(), FIELD_NAMES.end(), key);
    if (field == FIELD_NAMES.end()) continue;  // a key of a later version
    const int index = static_cast<int>(field - FIELD_NAMES.begin());
    std::optional<long long> value;
    if (index == IGNORE) {
      if (equals_ignoring_case(text, "true")) value = 1;
      if (equals_ignoring_case(text, "false")) value = 0;
    } else {
      value = parse_integer(text);
      // Seconds of a video: up to about 30 years.
      if (value && (*value < 0 || *value > 1'000'000'000 || (index == RATING && *value > 5))) value.reset();
    }
    if (!value) return std::nullopt;
    change.values[index] = *value;
  }
  if (!has_time) return std::nullopt;
  return change;
}

std::string format_line(const Change& change) {
  std::string line = change.hash;
  for (int f = 0; f < FIELDS; ++f) {
    if (!change.values[f]) continue;
    line += '|';
    line += FIELD_NAMES[f];
    line += '=';
    line += f == IGNORE ? (*change.values[f] ? "True" : "False") : std::to_string(*change.values[f]);
  }
  // The time goes last, so a line cut off before it has none and parse_line() refuses it.
  line += "|time=" + std::to_string(change.time);
  return line;
}

HybridClock::HybridClock(std::function<long long()> wall) : wall_(wall ? std::move(wall) : wall_ms) {}

long long HybridClock::now() {
  // Strictly increasing even if the wall clock stands still or is set back: with last_ at 1000 and
  // a wall time of 990 the result is 1001, then 1002 until the wall clock passes it.
  last_ = std::max(wall_(), last_ + 1);
  return last_;
}

// After this, now() returns a time later than the one observed, so a change made here after
// reading another machine's line outranks that line even if this machine's clock is behind.
void HybridClock::observe(long long time) { last_ = std::max(last_, time); }

// Stamps hold this small index instead of the name. Names are only appended to machines_, so an
// index handed out stays valid for the life of the Merger.
int Merger::machine_index(const std::string& machine) {
  const auto [it, added] = machine_indexes_.emplace(machine, static_cast<int>(machines_.size()));
  if (added) machines_.push_back(machine);
  return it->second;
}

// Every machine must reach the same result whatever order it reads the journals in, so equal times
// are settled by name: at time 100, "b" beats "a" on both. The same machine at the same time does
// not win, which makes reading a line twice harmless. A negative stamp time means that the field
// has no value yet.
bool Merger::wins(long long time, int machine, const Stamp& over) const {
  if (over.time < 0 || time > over.time) return true;
  return time == over.time && machine != over.machine && machines_[machine] > machines_[over.machine];
}

// Each field competes on its own, so an older rating can survive beside a newer progress. Returns
// true only if a visible value changed; a newer change with the same value refreshes the stamp but
// returns false, and read_folder() then has no reason to touch the playlists.
bool Merger::apply(const Change& change, const std::string& machine) {
  const int index = machine_index(machine);
  Entry* entry = nullptr;
  bool changed = false;
  for (int f = 0; f < FIELDS; ++f) {
    if (!change.values[f]) continue;
    // The entry is made only once a value is present, so a change without values leaves no empty
    // record behind.
    if (!entry) entry = &entries_[change.hash];
    Stamp& stamp = (*entry)[f];
    if (!wins(change.time, index, stamp)) continue;
    changed = changed || stamp.value != *change.values[f] || stamp.time < 0;
    stamp = {*change.values[f], change.time, index};
  }
  latest_ = std::max(latest_, change.time);
  return changed;
}

const Merger::Entry* Merger::find(const std::string& hash) const {
  const auto it = entries_.find(hash);
  return it == entries_.end() ? nullptr : &it->second;
}

// Reads what was added since the cursor and moves it past the last complete line only. An
// unfinished end stays unread: with 120 new bytes and the last newline at index 99, the offset
// grows by 100, torn_end is set and the other 20 bytes are read again when the file changes. When
// result.read is false the cursor is untouched.
ReadResult read_new_lines(const std::string& path, Cursor& cursor) {
  ReadResult result;
  // Non-blocking: a FIFO put in the folder never holds the thread.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return result;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return result;
  }
  result.read = true;
  const std::int64_t mtime =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  const bool same_file = info.st_dev == cursor.device && info.st_ino == cursor.inode;
  // An unchanged file costs an open and an fstat. The result still says read, but with no changes
  // and torn_end false.
  if (same_file && info.st_size == cursor.size && mtime == cursor.mtime_ns) {
    ::close(fd);
    return result;
  }
  // Another inode means the journal was replaced, and a size below the offset means it was cut, so
  // the old offset has no meaning. Starting over only repeats changes whose stamps the Merger
  // already holds.
  if (!same_file || static_cast<std::uint64_t>(info.st_size) < cursor.offset) cursor.offset = 0;
  // Read in bounded steps: a huge file put in the folder costs time, never all memory.
  const std::uint64_t available = static_cast<std::uint64_t>(info.st_size) - cursor.offset;
  cursor.device = info.st_dev;
  cursor.inode = info.st_ino;
  // (A file read in part is looked at again: its size and time are not taken as seen.)
  cursor.size = available > MAXIMUM_READ_BYTES ? -1 : info.st_size;
  cursor.mtime_ns = mtime;
  std::string data;
  data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(available, MAXIMUM_READ_BYTES)));
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n =
        ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(cursor.offset + got));
    if (n < 0 && errno == EINTR) continue;
    // The file may have shrunk since fstat: end of file stops the loop, and the resize below drops
    // the unfilled bytes.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  const std::size_t end = data.rfind('\n');
  if (end == std::string::npos) {
    if (got >= MAXIMUM_READ_BYTES) {  // no line at all in a whole step: not a journal's
      cursor.offset += got;
      ++result.bad_lines;
      return result;
    }
    result.torn_end = !data.empty();
    return result;
  }
  result.torn_end = end + 1 < data.size();
  const std::string_view whole(data.data(), end + 1);
  std::size_t start = 0;
  while (start < whole.size()) {
    const std::size_t newline = whole.find('\n', start);
    const std::string_view line = whole.substr(start, newline - start);
    start = newline + 1;
    if (line.empty() || line.front() == '#') continue;
    if (auto change = parse_line(line)) {
      result.changes.push_back(std::move(*change));
    } else {
      ++result.bad_lines;
    }
  }
  cursor.offset += end + 1;
  return result;
}

// The machine name is the file name without the extension. Hidden files and a name that is nothing
// but the extension are refused, as are conflict copies, which would otherwise count as journals
// of machines that do not exist.
bool journal_machine(const std::string& file_name, std::string& machine) {
  if (file_name.size() <= JOURNAL_EXTENSION.size() || file_name.front() == '.' ||
      !file_name.ends_with(JOURNAL_EXTENSION) || file_name.find(".sync-conflict-") != std::string::npos)
    return false;
  machine = file_name.substr(0, file_name.size() - JOURNAL_EXTENSION.size());
  return true;
}

// "film.sync-conflict-12345678-123456-AB12.txt" gives "film.txt". The digits are counted, not
// checked to be a real date or time. original is written only when the result is true.
bool conflict_copy_of(const std::string& file_name, std::string& original) {
  static constexpr std::string_view MARK = ".sync-conflict-";
  const std::size_t at = file_name.find(MARK);
  if (at == std::string::npos) return false;
  // "<date>-<time>-<device>" then the original's extension, if it had one.
  std::size_t i = at + MARK.size();
  const auto digits = [&](std::size_t count) {
    for (std::size_t k = 0; k < count; ++k, ++i)
      if (i >= file_name.size() || !std::isdigit(static_cast<unsigned char>(file_name[i]))) return false;
    return true;
  };
  if (!digits(8) || i >= file_name.size() || file_name[i++] != '-' || !digits(6) || i >= file_name.size() ||
      file_name[i++] != '-')
    return false;
  const std::size_t device = i;
  while (i < file_name.size() && std::isalnum(static_cast<unsigned char>(file_name[i]))) ++i;
  if (i == device) return false;
  original = file_name.substr(0, at) + file_name.substr(i);
  return true;
}

// ---------------------------------------------------------------------------------------

Share::Share(Hooks hooks, std::string folder, std::string machine, std::string keep_folder)
    : hooks_(std::move(hooks)), keep_folder_(std::move(keep_folder)) {
  // Both descriptors must exist before the first post() and before the thread starts. If inotify
  // is not available, run() polls the wake descriptor alone and relies on its timed looks.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  inotify_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  {
    std::lock_guard guard(lock_);
    folder_ = folder;
  }
  // Queued before the thread starts, so opening the folder is the first work done and later calls
  // find the machine and journal set.
  post([this, folder, machine] { open_folder(folder, machine, false); });
  thread_ = std::thread([this] { run(); });
}

Share::~Share() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) < 0) {
  }
  // The thread finishes the queue and makes a last attempt at writing before it ends. The
  // descriptors are closed only after the join, because the thread polls them until then.
  if (thread_.joinable()) thread_.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

void Share::post(std::function<void()> work) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(work));
  }
  // The work is queued before the wake-up, so a woken thread finds it. The eventfd keeps its
  // count, so a wake-up sent while the thread is busy is seen at its next poll.
  const std::uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) < 0) {
    // The counter is full: the thread is awake already.
  }
}

void Share::set_folder(const std::string& folder, const std::string& machine) {
  {
    std::lock_guard guard(lock_);
    // folder() answers with the new name at once, while folder_now_, which the thread works with,
    // follows when the queued work runs.
    folder_ = folder;
  }
  post([this, folder, machine] { open_folder(folder, machine, true); });
}

void Share::record(const PlaylistPtr& playlist) {
  post([this, playlist] { reconcile(playlist); });
}

void Share::library_ready() {
  post([this] {
    // Set on the thread itself, so it needs no lock. Journals read before this point are already
    // in the Merger, and the reconcile calls below bring them into the playlists.
    library_ready_ = true;
    if (hooks_.playlists)
      for (const auto& playlist : hooks_.playlists()) reconcile(playlist);
    report_started();
  });
}

void Share::set_playing(const std::string& hash) {
  std::lock_guard guard(lock_);
  playing_ = hash;
}

// Blocks the caller until the thread has run the work, which is why the lambda may capture locals
// by reference. It must not be called from the thread itself, hooks included: that thread would
// wait for work only it can run.
void Share::run_and_wait(const std::function<void()>& work) {
  std::mutex done_lock;
  std::condition_variable done_cv;
  bool done = false;
  post([&] {
    if (work) work();
    std::lock_guard guard(done_lock);
    done = true;
    // Notified with the lock held, so the waiting caller can not return and destroy the condition
    // variable while it is still in use here.
    done_cv.notify_all();
  });
  std::unique_lock guard(done_lock);
  done_cv.wait(guard, [&] { return done; });
}

// The queue is first in, first out, so once this empty work has run, everything the caller posted
// before it has run too.
void Share::flush() { run_and_wait({}); }

void Share::poke() {
  post([this] { read_folder(); });
}

std::optional<long long> Share::merged(const std::string& hash, Field field) {
  std::optional<long long> value;
  run_and_wait([&] {
    const auto* entry = merger_.find(hash);
    if (entry && (*entry)[field].time >= 0) value = (*entry)[field].value;
  });
  return value;
}

std::string Share::folder() const {
  std::lock_guard guard(lock_);
  return folder_;
}

std::string Share::own_path() const {
  return system_utils::join_path(folder_now_, machine_ + std::string(JOURNAL_EXTENSION));
}

void Share::run() {
  for (;;) {
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, inotify_fd_ >= 0 ? 2 : 1, POLL_MS);
    std::uint64_t count = 0;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      // Reading resets the counter to zero; otherwise poll() would report it ready again at once.
      if (::read(wake_fd_, &count, sizeof count) < 0) {
      }
    }
    bool folder_changed = ready == 0;  // a look every few seconds, for folders inotify misses
    if (ready > 0 && inotify_fd_ >= 0 && (fds[1].revents & POLLIN)) {
      alignas(inotify_event) char buffer[4096];
      // The events are only drained, not looked at: read_folder() checks each journal against its
      // cursor anyway, so one look serves any number of events.
      while (::read(inotify_fd_, buffer, sizeof buffer) > 0) {
      }
      folder_changed = true;
    }
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard guard(lock_);
        if (queue_.empty()) break;
        // Taken out under the lock but run without it, since the work may post more or take lock_
        // itself, as match() does.
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        work();
      } catch (const std::exception& e) {
        print_error(std::string("Watch state: ") + e.what());
      }
    }
    try {
      if (folder_changed) read_folder();
      if (!pending_.empty() && folder_changed) write_pending();
    } catch (const std::exception& e) {
      print_error(std::string("Watch state: ") + e.what());
    }
    std::lock_guard guard(lock_);
    // Stops only with an empty queue, so changes recorded just before destruction are still
    // handled.
    if (stopping_ && queue_.empty()) break;
  }
  write_pending();
  keep_unwritten();
}

std::string Share::kept_path() const {
  return keep_folder_.empty() ? std::string()
                              : system_utils::join_path(keep_folder_, machine_ + ".unwritten");
}

void Share::keep_unwritten() {
  if (pending_.empty() || keep_folder_.empty()) return;
  std::string text;
  for (const auto& change : pending_) text += format_line(change) + '\n';
  std::error_code ec;
  fs::create_directories(keep_folder_, ec);
  const std::string path = kept_path();
  // Appended, so lines kept by an earlier end that are still waiting are not lost. Repeated lines
  // do no harm because they carry the same times.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                  ::fdatasync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (ok) {
    print_info("Kept " + std::to_string(pending_.size()) + " watch change(s) in \"" + path +
               "\" until the watch journal can be written.");
  } else {
    print_error("Lost " + std::to_string(pending_.size()) + " watch change(s): neither the journal nor \"" +
                path + "\" can be written.");
  }
}

// Changes kept at the last end because the journal could not be written go in first, with
// their own times.
void Share::take_kept() {
  const std::string path = kept_path();
  if (path.empty()) return;
  Cursor cursor;
  ReadResult kept = read_new_lines(path, cursor);
  if (!kept.read) return;
  for (auto& change : kept.changes) {
    clock_.observe(change.time);
    merger_.apply(change, machine_);
    remember_own(change);
    pending_.push_back(std::move(change));
  }
  write_pending();
  // Removed only once the journal has taken the lines. If the process ends between the two steps,
  // the next start reads them again with the same times and nothing changes.
  if (pending_.empty()) ::unlink(path.c_str());
}

void Share::watch_folder() {
  if (inotify_fd_ < 0) return;
  if (watch_ >= 0) ::inotify_rm_watch(inotify_fd_, watch_);
  // Whole files only: a sync engine renames each file it brings into place.
  watch_ = ::inotify_add_watch(inotify_fd_, folder_now_.c_str(),
                               IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF);
}

void Share::open_folder(const std::string& folder, const std::string& machine, bool carry_own) {
  // What this machine knows goes with it to the new folder: the changes it won here, with
  // their own times.
  std::vector<Change> carried;
  if (carry_own) {
    // Must come before folder_now_ changes below: unwritten changes still belong in the old
    // folder's journal.
    write_pending();
    for (const auto& [hash, entry] : merger_.entries()) {
      std::map<long long, Change> by_time;
      for (int f = 0; f < FIELDS; ++f) {
        if (entry[f].time < 0) continue;
        // Fields stamped with the same time are joined into one change: progress and duration at
        // 500 and rating at 700 give two changes, at 500 and 700. Values in the Merger are taken
        // whichever machine they came from.
        Change& change = by_time[entry[f].time];
        change.hash = hash;
        change.time = entry[f].time;
        change.values[f] = entry[f].value;
      }
      for (auto& [time, change] : by_time) carried.push_back(std::move(change));
    }
  }
  folder_now_ = folder;
  machine_ = machine;
  merger_ = Merger();
  own_.clear();
  cursors_.clear();
  pending_.clear();
  own_torn_ = false;
  own_size_ = compacted_size_ = 0;
  std::error_code ec;
  // Our own folder is made; a shared one that is not there (a disk not mounted) is not,
  // or the journal would go under the mount point.
  if (folder == keep_folder_ || keep_folder_.empty()) {
    fs::create_directories(folder, ec);
  } else if (!fs::is_directory(folder, ec) && hooks_.problem) {
    hooks_.problem("The folder \"" + folder + "\" is not there: what is watched is kept until it is.");
  }

  Cursor own_cursor;
  const ReadResult own = read_new_lines(own_path(), own_cursor);
  // Our own past lines rebuild three things: the clock, so new times come after them; the Merger;
  // and own_, from which compact() rewrites the journal.
  for (const auto& change : own.changes) {
    clock_.observe(change.time);
    merger_.apply(change, machine_);
    remember_own(change);
  }
  own_torn_ = own.torn_end;
  own_size_ = compacted_size_ = static_cast<std::uint64_t>(std::max<std::int64_t>(own_cursor.size, 0));
  // True only at a first start without a journal of our own. match() then lets a playlist's saved
  // values compete by the date of its file; with a journal present, merged values win at the first
  // match.
  seed_ = !carry_own && !fs::exists(own_path(), ec);
  for (auto& change : carried) {
    merger_.apply(change, machine_);
    remember_own(change);
  }
  // own_ now holds the new folder's lines and the carried ones, so one rewrite stores both. If
  // that fails, the carried changes wait in pending_ like any others.
  if (!carried.empty() && !compact()) pending_ = std::move(carried);
  take_kept();
  watch_folder();
  read_folder();
  if (library_ready_ && hooks_.playlists) {
    // Values of the new folder have not been compared with the playlists, so each one is treated
    // as matched for the first time again.
    matched_.clear();
    for (const auto& playlist : hooks_.playlists()) reconcile(playlist);
    report_started();
  }
}

// Keeps the newest value of each field with its time, apart from the Merger, where another
// machine's change may have replaced ours. At equal times the later call wins.
void Share::remember_own(const Change& change) {
  Own& own = own_[change.hash];
  for (int f = 0; f < FIELDS; ++f) {
    if (!change.values[f]) continue;
    if (!own.fields[f] || own.fields[f]->second <= change.time)
      own.fields[f] = {{*change.values[f], change.time}};
  }
}

void Share::read_folder() {
  if (folder_now_.empty()) return;
  std::set<std::string> changed;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder_now_, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string machine;
    // Our own journal is passed over: its changes reached the Merger when it was opened or when
    // append() made them.
    if (!journal_machine(name, machine) || machine == machine_) continue;
    Cursor& cursor = cursors_[name];
    const ReadResult result = read_new_lines(it->path().string(), cursor);
    if (result.bad_lines > 0)
      print_error("Skipped " + std::to_string(result.bad_lines) + " line(s) of the watch journal \"" +
                  it->path().string() + "\" that can not be read.");
    // A time far ahead (a clock set wrong) would carry every machine's clock with it.
    const long long latest_believed = wall_ms() + MAXIMUM_AHEAD_MS;
    int ahead = 0;
    for (const auto& change : result.changes) {
      // Such a line is passed for good as far as this cursor goes; neither the clock nor the
      // Merger sees it.
      if (change.time > latest_believed) {
        ++ahead;
        continue;
      }
      clock_.observe(change.time);
      if (merger_.apply(change, machine)) changed.insert(change.hash);
    }
    if (ahead > 0)
      print_error("Skipped " + std::to_string(ahead) + " line(s) of the watch journal \"" +
                  it->path().string() + "\" dated more than a day ahead.");
  }
  // Before the library is ready the changes simply stay in the Merger, and library_ready() applies
  // them.
  if (!changed.empty() && library_ready_) {
    apply_changes(changed);
    report_started();
  }
}

void Share::apply_changes(const std::set<std::string>& hashes) {
  if (!hooks_.playlists) return;
  for (const auto& playlist : hooks_.playlists()) {
    if (playlist->get_load_status() == LoadStatus::WAITING_LOAD) continue;
    // Many changes (a journal read whole), or a playlist not matched yet: one pass over the
    // playlist; a few: look them up.
    if (hashes.size() > 64 || !matched_.count(playlist.get())) {
      reconcile(playlist);
      continue;
    }
    std::vector<VideoPtr> videos;
    for (const auto& hash : hashes)
      if (auto video = playlist->get_video_by_hash(hash)) videos.push_back(std::move(video));
    if (!videos.empty()) match(playlist, videos);
  }
}

void Share::reconcile(const PlaylistPtr& playlist) {
  // A playlist still waiting to be loaded is not marked as matched, so its first real match
  // happens once its values are there.
  if (!library_ready_ || playlist->get_load_status() == LoadStatus::WAITING_LOAD) return;
  match(playlist, playlist->get_videos());
}

// Compares three values per field: the video's own (local), the one left by the last match (known)
// and the journals' (merged). A local value that differs from known was changed here and is
// written; otherwise the merged value is taken. For instance known 10, local 40, merged 25 writes
// 40, while known 10, local 10, merged 25 sets the video to 25.
void Share::match(const PlaylistPtr& playlist, const std::vector<VideoPtr>& videos) {
  // The first time a playlist is matched its values come from its file: they count as of
  // the file's last write, so a newer change from a journal wins over them and an older one
  // does not. Later, a value that differs from what was last matched was changed here, now.
  const bool first = matched_.insert(playlist.get()).second;
  const long long file_time = first ? file_mtime_ms(playlist->get_save_path()) : -1;
  // A playlist never saved has nothing to tell: its values count as the oldest.
  // A file dated in the future (a clock ahead, a copy keeping its date) counts as now: its
  // values must not win over changes made here after it.
  const long long seed_time = file_time > 0 ? std::min(file_time, clock_.now()) : 1;
  std::string playing;
  {
    std::lock_guard guard(lock_);
    playing = playing_;
  }
  std::vector<Change> out;
  std::vector<VideoPtr> moved;
  long long now = -1;
  for (const auto& video : videos) {
    const std::string hash = video->get_hash();
    Values local = values_of(*video);
    auto known_it = known_.find(video.get());
    // known_ is keyed by address, which a new video may get after an old one is freed. The weak
    // pointer tells them apart, so the new one does not inherit the old one's values.
    if (known_it != known_.end() && known_it->second.video.lock() != video) {
      known_.erase(known_it);
      known_it = known_.end();
    }
    const Values known = known_it != known_.end() ? known_it->second.values : Values{0, 0, 0, 0};
    const Merger::Entry* entry = merger_.find(hash);
    Change change;
    bool write = false, applied = false;
    std::array<bool, FIELDS> taken{};
    for (const int f : {PROGRESS, RATING, IGNORE}) {
      const bool has_merged = entry && (*entry)[f].time >= 0;
      const long long merged_value = has_merged ? (*entry)[f].value : 0;
      bool take_merged = false;
      if (first) {
        // With seed_ set, seed time 5000 and local rating 4, a merged rating of 3 stamped 6000 is
        // taken, while one stamped 4000 loses and 4 is written at 5000. Without a merged value the
        // comparison is with 0, so defaults are not written.
        if (has_merged && (!seed_ || (*entry)[f].time >= seed_time)) {
          take_merged = true;
        } else if (local[f] != merged_value) {
          change.values[f] = local[f];
          write = true;
        }
      } else if (local[f] != known[f]) {
        change.values[f] = local[f];
        write = true;
      } else {
        take_merged = has_merged;
      }
      if (!take_merged || merged_value == local[f]) continue;
      if (f == PROGRESS && hash == playing) continue;  // the user's own position wins while it plays
      local[f] = merged_value;
      applied = taken[f] = true;
    }
    // A merged duration only fills a gap; it does not replace one measured here.
    if (local[DURATION] <= 0 && entry && (*entry)[DURATION].time >= 0 && (*entry)[DURATION].value > 0) {
      local[DURATION] = (*entry)[DURATION].value;
      applied = taken[DURATION] = true;
    }
    if (write) {
      change.hash = hash;
      if (local[DURATION] > 0) change.values[DURATION] = local[DURATION];
      if (first) {
        change.time = seed_time;
      } else {
        // One time serves all changes of this pass, and the clock is advanced only if there is
        // something to write.
        if (now < 0) now = clock_.now();
        change.time = now;
      }
      out.push_back(std::move(change));
    }
    if (applied) {
      // Only what was taken: the others may have changed here since they were read.
      if (taken[PROGRESS]) video->set_progress(local[PROGRESS]);
      if (taken[DURATION] && video->get_duration() <= 0) video->set_duration(local[DURATION]);
      if (taken[RATING]) video->set_rating(static_cast<int>(local[RATING]));
      if (taken[IGNORE]) video->set_ignore(local[IGNORE] != 0);
      moved.push_back(video);
    }
    if (is_default(local)) {
      if (known_it != known_.end()) known_.erase(known_it);
    } else {
      // Stores the values after merging, so a value just taken from a journal is not mistaken at
      // the next match for a change made here.
      known_[video.get()] = {video, local};
    }
  }
  // Worked out before the moves below, which leave the vectors without their contents.
  const bool any = !out.empty() || !moved.empty();
  if (!out.empty()) append(std::move(out));
  if (!moved.empty() && hooks_.changed) hooks_.changed({{playlist, std::move(moved)}});
  if (any && !first) report_started();
}

void Share::append(std::vector<Change> changes) {
  for (auto& change : changes) {
    merger_.apply(change, machine_);
    remember_own(change);
    // The Merger and own_ are updated whether or not the write succeeds, so an unwritable journal
    // does not hold back what this run knows.
    pending_.push_back(std::move(change));
  }
  write_pending();
}

void Share::write_pending() {
  if (pending_.empty() || folder_now_.empty()) return;
  std::string text;
  // A line torn by a crash is ended first, so it never swallows the next one.
  if (own_torn_) text += '\n';
  for (const auto& change : pending_) text += format_line(change) + '\n';
  const std::string path = own_path();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  bool ok = fd >= 0;
  std::size_t written = 0;
  while (ok && written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  if (ok && ::fdatasync(fd) != 0) ok = false;
  // Read before close(), which may change errno.
  const int error = ok ? 0 : errno;
  if (fd >= 0) ::close(fd);
  if (!ok) {
    // pending_ stays whole, so lines that did get through are written a second time; their equal
    // times make the repeat harmless.
    if (written > 0) own_torn_ = true;  // the next write ends the part written first
    // Kept, and tried again at the next change or look at the folder.
    if (!write_failed_) {
      write_failed_ = true;
      const std::string message =
          "Can not write the watch journal \"" + path + "\": " + std::strerror(error ? error : EIO);
      print_error(message);
      if (hooks_.problem) hooks_.problem(message);
    }
    return;
  }
  write_failed_ = false;
  own_torn_ = false;
  own_size_ += text.size();
  pending_.clear();
  // The doubling keeps rewrites rare: if the last one left 300 KB, the next waits until the
  // journal passes 600 KB, and compact_bytes_ as well.
  if (own_size_ > compact_bytes_ && own_size_ > 2 * compacted_size_) compact();
}

// Rewrites the journal from own_, dropping values since replaced. Times are kept, so a machine
// that reads the new file from its start finds nothing changed. Fields with the same time share a
// line again, as in open_folder().
bool Share::compact() {
  std::uint64_t size = 0;
  try {
    system_utils::write_file_atomic(own_path(), [&](const system_utils::PieceWriter& write) {
      std::string piece;
      for (const auto& [hash, own] : own_) {
        std::map<long long, Change> by_time;
        for (int f = 0; f < FIELDS; ++f) {
          if (!own.fields[f]) continue;
          Change& change = by_time[own.fields[f]->second];
          change.hash = hash;
          change.time = own.fields[f]->second;
          change.values[f] = own.fields[f]->first;
        }
        for (const auto& [time, change] : by_time) piece += format_line(change) + '\n';
        if (piece.size() > 64 * 1024) {
          size += piece.size();
          write(piece);
          piece.clear();
        }
      }
      size += piece.size();
      write(piece);
    });
  } catch (const std::exception& e) {
    print_error(std::string("Can not compact the watch journal: ") + e.what());
    compacted_size_ = own_size_;  // not tried again before it has doubled
    return false;
  }
  own_torn_ = false;
  own_size_ = compacted_size_ = size;
  return true;
}

// Lists videos begun but not finished or ignored, newest progress first. A duration of 0 counts as
// not begun, since progress can not be below it. A hash held by several playlists is listed once.
void Share::report_started() {
  if (!hooks_.started) return;
  std::vector<Started> started;
  std::set<std::string> listed;
  for (auto it = known_.begin(); it != known_.end();) {
    const auto video = it->second.video.lock();
    if (!video) {  // a record no playlist holds any more
      it = known_.erase(it);
      continue;
    }
    const Values& values = it->second.values;
    ++it;
    if (values[PROGRESS] <= 0 || values[PROGRESS] >= values[DURATION] || values[IGNORE] != 0) continue;
    std::string hash = video->get_hash();
    const Merger::Entry* entry = merger_.find(hash);
    const long long time = entry ? (*entry)[PROGRESS].time : -1;
    if (time < 0 || !listed.insert(hash).second) continue;
    started.push_back({std::move(hash), time, values[PROGRESS], values[DURATION]});
  }
  const std::size_t count = std::min(started.size(), STARTED_LIMIT);
  // Only the part to be reported is sorted. Equal times are ordered by hash, so the list does not
  // depend on the order of known_.
  std::partial_sort(started.begin(), started.begin() + static_cast<std::ptrdiff_t>(count), started.end(),
                    [](const Started& a, const Started& b) {
                      return a.time != b.time ? a.time > b.time : a.hash < b.hash;
                    });
  started.resize(count);
  hooks_.started(started);
}

}  // namespace watch_state
