#include "gtk_utils.h"

#include <filesystem>
#include <vector>

#include "Paths.h"
#include "Texts.h"
#include "console_printer.h"
#include "system_utils.h"

namespace gtk_utils {

namespace {

void set_logo(Gtk::Window& window) {
  try {
    window.set_icon_from_file(Paths::IMG_LOGO_SMALL());
  } catch (const Glib::Error& e) {
    // A missing logo is no reason to lose the dialog: it shows without an icon.
    print_warning("Can not load the window icon: " + std::string(e.what()));
  }
}

bool exists(const std::optional<std::string>& path) {
  std::error_code ec;
  return path && std::filesystem::exists(*path, ec);
}

bool is_folder(const std::optional<std::string>& path) {
  std::error_code ec;
  return path && std::filesystem::is_directory(*path, ec);
}

// The dialogs waiting for an answer now, innermost last.
std::vector<Gtk::Dialog*>& running_dialogs() {
  static std::vector<Gtk::Dialog*> dialogs;
  return dialogs;
}

// The folder last chosen in a folder chooser, where the next one opens (for this run).
std::optional<std::string>& last_folder() {
  static std::optional<std::string> folder;
  return folder;
}

// The folder named in the chooser's focused text field (the location typed after Ctrl+L),
// if it is one. What the user typed counts, not GTK's inline completion still selected
// behind it, unless only the completion names a folder. A relative path is taken from the
// folder shown (none in a view of no folder, "Recent").
std::optional<std::string> typed_folder(Gtk::FileChooserDialog& dialog) {
  auto* entry = dynamic_cast<Gtk::Entry*>(dialog.get_focus());
  if (!entry) return std::nullopt;
  const Glib::ustring text = entry->get_text();
  std::vector<std::string> candidates;
  int start = 0, end = 0;
  if (entry->get_selection_bounds(start, end) && end == static_cast<int>(text.size()) && start > 0)
    candidates.push_back(text.substr(0, start));
  candidates.push_back(text);
  for (std::string candidate : candidates) {
    if (candidate == "~" || candidate.starts_with("~/")) candidate = Paths::HOME_DIR() + candidate.substr(1);
    if (!candidate.starts_with('/')) {
      const std::string base = dialog.get_current_folder();
      if (base.empty()) return std::nullopt;
      candidate = system_utils::join_path(base, candidate);
    }
    candidate = std::filesystem::path(candidate).lexically_normal().string();
    while (candidate.size() > 1 && candidate.back() == '/') candidate.pop_back();
    if (is_folder(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

int run_dialog(Gtk::Dialog& dialog) {
  running_dialogs().push_back(&dialog);
  const int response = dialog.run();
  std::erase(running_dialogs(), &dialog);
  dialog.hide();
  return response;
}

void close_dialogs() {
  // Innermost first: each answer ends its own loop, and the outer ones end after it.
  const auto dialogs = running_dialogs();
  for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) (*it)->response(Gtk::RESPONSE_DELETE_EVENT);
}

void set_css(Gtk::Widget& widget, const std::string& css) {
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_USER);
}

void bind_header_click(Gtk::TreeViewColumn& treeview_column,
                       const std::function<bool(GdkEventButton*)>& bind_func) {
  auto* label = Gtk::make_managed<Gtk::Label>(treeview_column.get_title());
  label->show();
  treeview_column.set_widget(*label);
  for (Gtk::Widget* w = label->get_parent(); w != nullptr; w = w->get_parent()) {
    if (auto* button = dynamic_cast<Gtk::Button*>(w)) {
      button->signal_button_press_event().connect(bind_func, false);
      return;
    }
  }
}

static std::string desktop_font_name() {
  return Gtk::Settings::get_default()->property_gtk_font_name().get_value();
}

Pango::FontDescription get_general_font_description() { return Pango::FontDescription(desktop_font_name()); }

std::string enlarge_font_name(const std::string& font_name, int by) {
  const auto blank = font_name.rfind(' ');
  if (blank == std::string::npos) return font_name;
  const std::string family = font_name.substr(0, blank);
  try {
    std::size_t used = 0;
    const double size = std::stod(font_name.substr(blank + 1), &used);
    // A fractional size (10.5) is rounded: the stars only need to be about 5 points larger.
    return family + " " + std::to_string(static_cast<int>(size + 0.5) + by);
  } catch (const std::exception&) {
    return font_name;  // no size: the font as it is
  }
}

Pango::FontDescription get_cellrender_font_description() {
  return Pango::FontDescription(enlarge_font_name(desktop_font_name()));
}

std::pair<bool, Gdk::RGBA> get_default_color(const std::string& text_type, Gtk::Widget* widget,
                                             const std::string& on_error) {
  Gtk::Entry entry;  // thrown away, never shown
  Glib::RefPtr<Gtk::StyleContext> context = widget ? widget->get_style_context() : entry.get_style_context();
  Gdk::RGBA colour;
  if (context->lookup_color(text_type, colour)) return {true, colour};
  return {false, Gdk::RGBA(on_error)};
}

std::optional<std::string> dialog_select_directory(Gtk::Window* parent,
                                                   const std::optional<std::string>& start_path) {
  Gtk::FileChooserDialog dialog(std::string(Texts::GUI::title), Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
  if (parent) dialog.set_transient_for(*parent);
  dialog.add_button("gtk-cancel", Gtk::RESPONSE_CANCEL);
  dialog.add_button("gtk-open", Gtk::RESPONSE_OK);
  set_logo(dialog);
  dialog.set_default_response(Gtk::RESPONSE_OK);
  // A folder's path typed after Ctrl+L, then Enter, is the answer (GTK would only go into
  // it, or take the folder its completion offers).
  std::optional<std::string> typed_choice;
  dialog.signal_key_press_event().connect(
      [&dialog, &typed_choice](GdkEventKey* event) {
        if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return false;
        typed_choice = typed_folder(dialog);
        if (!typed_choice) return false;
        dialog.response(Gtk::RESPONSE_OK);
        return true;
      },
      false);
  // Where the user is likely to go: the folder given, else the last one chosen (shown
  // selected among its siblings: the next season, the next course is one click away),
  // else home; never GTK's empty "Recent", where nothing can be chosen.
  if (is_folder(start_path))
    dialog.set_current_folder(*start_path);
  else if (is_folder(last_folder()) && last_folder() != "/")
    dialog.set_filename(*last_folder());
  else
    dialog.set_current_folder(Paths::HOME_DIR());
  const int response = run_dialog(dialog);
  // An OK with nothing chosen is no choice.
  const std::string chosen = typed_choice ? *typed_choice : std::string(dialog.get_filename());
  if (response != Gtk::RESPONSE_OK || chosen.empty()) return std::nullopt;
  last_folder() = chosen;
  return chosen;
}

std::optional<std::string> dialog_select_file(Gtk::Window* parent,
                                              const Glib::RefPtr<Gtk::FileFilter>& file_filter,
                                              const std::optional<std::string>& start_path) {
  Gtk::FileChooserDialog dialog(std::string(Texts::GUI::title), Gtk::FILE_CHOOSER_ACTION_OPEN);
  dialog.add_button("gtk-cancel", Gtk::RESPONSE_CANCEL);
  dialog.add_button("gtk-open", Gtk::RESPONSE_OK);
  dialog.set_default_response(Gtk::RESPONSE_NONE);
  set_logo(dialog);
  if (parent) dialog.set_transient_for(*parent);
  if (file_filter) dialog.add_filter(file_filter);
  dialog.set_current_folder(exists(start_path) ? *start_path : Paths::HOME_DIR());
  const int response = run_dialog(dialog);
  // An OK with nothing chosen is no choice.
  if (response == Gtk::RESPONSE_OK && !dialog.get_filename().empty()) return dialog.get_filename();
  return std::nullopt;
}

bool dialog_yes_no(Gtk::Window* parent, const std::string& text1, const std::optional<std::string>& text2) {
  Gtk::MessageDialog dialog(text1, false, Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_YES_NO, true);
  if (parent) dialog.set_transient_for(*parent);
  set_logo(dialog);
  if (text2) dialog.set_secondary_text(*text2);
  const int response = run_dialog(dialog);
  if (response == Gtk::RESPONSE_YES) return true;
  if (response == Gtk::RESPONSE_NO) return false;
  // Escape or the window's close button: the asking action is abandoned, as after No.
  const char* name = response == Gtk::RESPONSE_DELETE_EVENT ? "DELETE_EVENT"
                     : response == Gtk::RESPONSE_CANCEL     ? "CANCEL"
                     : response == Gtk::RESPONSE_CLOSE      ? "CLOSE"
                     : response == Gtk::RESPONSE_NONE       ? "NONE"
                                                            : nullptr;
  print_error("Received wrong response: " + (name ? std::string(name) : std::to_string(response)));
  return false;
}

void dialog_info(Gtk::Window* parent, const std::string& text1, const std::optional<std::string>& text2) {
  Gtk::MessageDialog dialog(text1, false, Gtk::MESSAGE_INFO, Gtk::BUTTONS_CLOSE, true);
  dialog.set_default_response(Gtk::RESPONSE_NONE);
  if (parent) dialog.set_transient_for(*parent);
  set_logo(dialog);
  if (text2) dialog.set_secondary_text(*text2);
  run_dialog(dialog);
}

std::runtime_error missing_object(const char* id, const char* file) {
  return std::runtime_error(std::string("No \"") + id + "\" object in " + file);
}

bool holds_editable(Gtk::Widget& widget) {
  if (dynamic_cast<Gtk::Editable*>(&widget)) return true;
  auto* container = dynamic_cast<Gtk::Container*>(&widget);
  if (!container) return false;
  for (Gtk::Widget* child : container->get_children()) {
    if (child && holds_editable(*child)) return true;
  }
  return false;
}

bool window_is_fullscreen(Gtk::Window& gtk_window) {
  const auto gdk_window = gtk_window.get_window();
  if (!gdk_window) return false;
  return (gdk_window->get_state() & Gdk::WINDOW_STATE_FULLSCREEN) != 0;
}

Glib::RefPtr<Gtk::ListStore> plain_list_store(const Glib::RefPtr<Gtk::ListStore>& store) {
  const int count = store->get_n_columns();
  std::vector<GType> types;
  for (int column = 0; column < count; ++column) types.push_back(store->get_column_type(column));
  return Glib::wrap(gtk_list_store_newv(count, types.data()));
}

}  // namespace gtk_utils
