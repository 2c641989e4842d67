#pragma once
// The player widget in a real window, for the tests of the player.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "GtkPlayer.h"
#include "console_printer.h"
#include "gui_support.h"
#include "main_loop_watchdog.h"
#include "main_window_support.h"
#include "test_support.h"

namespace player_fixture {

// A player widget in a real window, with every signal it emits recorded in order.
class Player : public testing::Test {
 protected:
  void SetUp() override {
    console_printer::detail::reset_for_tests(console_printer::DebugCodes::Error);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(640, 480);
    player_ = Gtk::make_managed<GtkPlayer>(*window_);
    window_->add(*player_);
    window_->show_all();
    player_->signal_video_time_changed().connect(
        [this](int s) { events_.push_back("time " + std::to_string(s)); });
    player_->signal_video_play().connect([this] { events_.push_back("play"); });
    player_->signal_video_pause().connect([this] { events_.push_back("pause"); });
    player_->signal_video_stop().connect([this] { events_.push_back("stop"); });
    player_->signal_video_start().connect([this] { events_.push_back("start"); });
    player_->signal_video_next().connect([this] { events_.push_back("next"); });
    player_->signal_video_previous().connect([this] { events_.push_back("previous"); });
    player_->signal_video_end().connect([this](bool forced, bool was_playing) {
      events_.push_back("end " + std::to_string(forced) + " " + std::to_string(was_playing));
    });
    player_->signal_btn_random_toggled().connect(
        [this](bool s) { events_.push_back("random " + std::to_string(s)); });
    player_->signal_video_failed().connect(
        [this](const std::string& path) { events_.push_back("failed " + path); });
    gui_support::run_until([&] { return window_->get_mapped(); });
  }
  void TearDown() override {
    if (window_) {  // (a test may have closed it already)
      player_->stop();
      window_.reset();
    }
    gui_support::run_for(std::chrono::milliseconds(50));
  }
  bool has(const std::string& event) const {
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }
  // Loaded: the duration is known and the first preroll is done.
  bool loaded() {
    auto* record = player_->get_video_runtime_prop();
    return record && record->duration_ms > 0 && player_->get_pipeline_ready() && record->get_async_handled();
  }
  void load(const std::string& file, bool play, int start_at = 0, int subtitles = 0, int audio = 0) {
    player_->set_video(test_support::media(file), start_at, subtitles, audio, play);
    ASSERT_TRUE(gui_support::run_until([&] { return loaded(); })) << file << ": " << describe();
  }
  std::string describe() {
    auto* r = player_->get_video_runtime_prop();
    return std::string("record=") + (r ? "yes" : "no") +
           " duration=" + (r ? std::to_string(r->duration_ms) : "-") +
           " load state=" + std::to_string(static_cast<int>(player_->get_load_state())) +
           " async=" + (r ? std::to_string(r->get_async_handled()) : "-") +
           " state=" + gst_element_state_get_name(player_->get_state());
  }
  // Labels of a tracks sub-menu ("Audio" or "Subtitles") and the active one.
  std::pair<std::vector<std::string>, std::string> menu(const std::string& title) {
    std::vector<std::string> labels;
    std::string active;
    Gtk::Menu* popup = player_->controls().tracks.get_popup();
    if (!popup) return {labels, "(no menu)"};
    for (Gtk::Widget* child : popup->get_children()) {
      auto* item = dynamic_cast<Gtk::MenuItem*>(child);
      if (!item || item->get_label() != title) continue;
      for (Gtk::Widget* entry : item->get_submenu()->get_children()) {
        auto* radio = dynamic_cast<Gtk::RadioMenuItem*>(entry);
        labels.push_back(radio->get_label());
        if (radio->get_active()) active = radio->get_label();
      }
    }
    return {labels, active};
  }
  // The radio item with that label in a tracks sub-menu, or none.
  Gtk::RadioMenuItem* menu_item(const std::string& title, const std::string& label) {
    Gtk::Menu* popup = player_->controls().tracks.get_popup();
    if (!popup) return nullptr;
    for (Gtk::Widget* child : popup->get_children()) {
      auto* item = dynamic_cast<Gtk::MenuItem*>(child);
      if (!item || item->get_label() != title) continue;
      for (Gtk::Widget* entry : item->get_submenu()->get_children()) {
        auto* radio = dynamic_cast<Gtk::RadioMenuItem*>(entry);
        if (radio && radio->get_label() == label) return radio;
      }
    }
    return nullptr;
  }
  // The "time" events since event number `from`.
  std::vector<int> times_since(std::size_t from) const {
    std::vector<int> times;
    for (std::size_t i = from; i < events_.size(); ++i) {
      if (events_[i].starts_with("time ")) times.push_back(std::stoi(events_[i].substr(5)));
    }
    return times;
  }
  guint flags() {
    guint f = 0;
    g_object_get(player_->get_pipeline(), "flags", &f, nullptr);
    return f;
  }

  // A player that freezes the main loop fails the test at once, with every thread's stack.
  MainLoopWatchdog watchdog_;
  // Answers (and records) the information dialogs that tell the user about failures.
  main_window_support::DialogAnswerer dialogs_;
  std::unique_ptr<Gtk::Window> window_;
  GtkPlayer* player_ = nullptr;
  std::vector<std::string> events_;
};

}  // namespace player_fixture

using player_fixture::Player;
