#pragma once
// Small GTK helpers that several screens share, and the four standard modal dialogs.
// UI thread only.

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace gtk_utils {

// Names of theme colours looked up for each kind of text (fallbacks: settings::FontColors).
namespace FontColors {
inline constexpr const char* default_ = "theme_text_color";
inline constexpr const char* success = "success_color";
inline constexpr const char* warning = "warning_color";
inline constexpr const char* error = "error_color";
}  // namespace FontColors

// Adds a style sheet to this one widget (not its children); every call adds another.
void set_css(Gtk::Widget& widget, const std::string& css);

// Calls `bind_func` for every mouse press on the column's header button.
void bind_header_click(Gtk::TreeViewColumn& treeview_column,
                       const std::function<bool(GdkEventButton*)>& bind_func);

Pango::FontDescription get_general_font_description();
// The desktop font, 5 points larger (the rating stars).
Pango::FontDescription get_cellrender_font_description();
// The font name's size made 5 points larger ("Cantarell 11" -> "Cantarell 16").
std::string enlarge_font_name(const std::string& font_name, int by = 5);

// (found, colour): the theme's colour, or `on_error` parsed when the theme lacks it.
std::pair<bool, Gdk::RGBA> get_default_color(const std::string& text_type = FontColors::default_,
                                             Gtk::Widget* widget = nullptr,
                                             const std::string& on_error = "#000000");

// The value of `column` in the first selected row (in the list's order), if any.
template <typename T>
std::optional<T> treeselection_get_first_cell(const Glib::RefPtr<Gtk::TreeSelection>& gtk_selection,
                                              int column = 0) {
  const auto rows = gtk_selection->get_selected_rows();
  if (rows.empty()) return std::nullopt;
  const auto model = gtk_selection->get_tree_view()->get_model();
  T value;
  model->get_iter(rows.front())->get_value(column, value);
  return value;
}

// The dialogs below wait for an answer in a loop of their own. `close_dialogs` ends every
// one that waits now, as if the user had closed it: a quit never waits for an answer.
void close_dialogs();
// Runs a dialog until it is answered (or closed by `close_dialogs`), hides it and gives the
// answer.
int run_dialog(Gtk::Dialog& dialog);

// Opens in `start_path`, else in the folder where the last choice was made, else home.
std::optional<std::string> dialog_select_directory(
    Gtk::Window* parent, const std::optional<std::string>& start_path = std::nullopt);
std::optional<std::string> dialog_select_file(Gtk::Window* parent,
                                              const Glib::RefPtr<Gtk::FileFilter>& file_filter = {},
                                              const std::optional<std::string>& start_path = std::nullopt);
bool dialog_yes_no(Gtk::Window* parent, const std::string& text1,
                   const std::optional<std::string>& text2 = std::nullopt);
void dialog_info(Gtk::Window* parent, const std::string& text1,
                 const std::optional<std::string>& text2 = std::nullopt);

bool window_is_fullscreen(Gtk::Window& gtk_window);

// True when the widget is, or holds at any depth, a text field.
bool holds_editable(Gtk::Widget& widget);

// The first row of `store` whose `column` holds `value` (an empty iterator when none).
template <typename T>
Gtk::TreeModel::iterator find_row(const Glib::RefPtr<Gtk::ListStore>& store, int column, const T& value) {
  for (auto it = store->children().begin(); it != store->children().end(); ++it) {
    T cell;
    it->get_value(column, cell);
    if (cell == value) return it;
  }
  return {};
}

// Binds a widget member to the object of the layout file whose id is the member's own name:
// BUILDER_BIND(builder, "Window.ui", ui_.button_close) looks up "button_close".
#define BUILDER_BIND(builder, file, member)                                                                \
  ((member) = gtk_utils::builder_widget<std::remove_pointer_t<std::remove_reference_t<decltype(member)>>>( \
       (builder), gtk_utils::member_id(#member), (file)))

// Objects of a layout file looked up by id; a missing one is an error naming the id and the
// file ("No \"<id>\" object in <file>").
std::runtime_error missing_object(const char* id, const char* file);

template <typename T>
T* builder_widget(const Glib::RefPtr<Gtk::Builder>& builder, const char* id, const char* file) {
  T* widget = nullptr;
  builder->get_widget(id, widget);
  if (!widget) throw missing_object(id, file);
  return widget;
}

// The id a member is bound to: its own name ("ui_.headerbar" gives "headerbar").
constexpr const char* member_id(const char* expression) {
  const char* id = expression;
  for (const char* c = expression; *c; ++c)
    if (*c == '.' || *c == '>') id = c + 1;
  return id;
}

template <typename T>
Glib::RefPtr<T> builder_object(const Glib::RefPtr<Gtk::Builder>& builder, const char* id, const char* file) {
  auto object = Glib::RefPtr<T>::cast_dynamic(builder->get_object(id));
  if (!object) throw missing_object(id, file);
  return object;
}

// A GtkListStore of the same columns as `store`, of GTK's own type. A store that gtkmm's
// Builder makes is of gtkmm's derived type, whose every model call (each value read while
// sorting, each step of an iteration) goes through gtkmm's C++ dispatch with dynamic casts:
// a long list then fills and sorts several times slower. Calls made from C++ on the new
// store are the same.
Glib::RefPtr<Gtk::ListStore> plain_list_store(const Glib::RefPtr<Gtk::ListStore>& store);

// For objects that are neither widgets nor held by us (columns, cell renderers): their
// container owns them.
template <typename T>
T* builder_child(const Glib::RefPtr<Gtk::Builder>& builder, const char* id, const char* file) {
  auto* object = dynamic_cast<T*>(builder->get_object(id).get());
  if (!object) throw missing_object(id, file);
  return object;
}

}  // namespace gtk_utils
