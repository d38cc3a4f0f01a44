// The tray through an AppIndicator (StatusNotifierItem) icon of libayatana-appindicator3.
// The library and GTK are loaded with dlopen at run time: a host on a machine without a
// desktop must start (and start fast) without them.
#include <dlfcn.h>

#include <memory>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/tray.h"

namespace quillmark::platform {

namespace {

// The few entry points used, declared by hand with opaque pointers so that no GTK header
// is needed to build.
struct TrayLibrary {
  void* handle = nullptr;
  int (*gtk_init_check)(int*, char***) = nullptr;
  void* (*gtk_menu_new)() = nullptr;
  void* (*gtk_menu_item_new_with_label)(const char*) = nullptr;
  void* (*gtk_separator_menu_item_new)() = nullptr;
  void (*gtk_menu_shell_append)(void*, void*) = nullptr;
  void (*gtk_widget_show_all)(void*) = nullptr;
  void (*gtk_main)() = nullptr;
  void (*gtk_main_quit)() = nullptr;
  unsigned long (*g_signal_connect_data)(void*, const char*, void (*)(), void*, void*, int) = nullptr;
  void* (*app_indicator_new)(const char*, const char*, int) = nullptr;
  void (*app_indicator_set_status)(void*, int) = nullptr;
  void (*app_indicator_set_menu)(void*, void*) = nullptr;
  void (*app_indicator_set_title)(void*, const char*) = nullptr;
  void (*app_indicator_set_icon_theme_path)(void*, const char*) = nullptr;
  void (*app_indicator_set_secondary_activate_target)(void*, void*) = nullptr;
};

constexpr int APP_INDICATOR_CATEGORY_APPLICATION_STATUS = 0;
constexpr int APP_INDICATOR_STATUS_PASSIVE = 0;
constexpr int APP_INDICATOR_STATUS_ACTIVE = 1;

template <typename F>
bool resolve(void* handle, F& fn, const char* name) {
  fn = reinterpret_cast<F>(::dlsym(handle, name));
  return fn != nullptr;
}

// Loaded once; nothing when the library or one of its functions is missing.
const TrayLibrary* load_library() {
  static const std::unique_ptr<TrayLibrary> loaded = []() -> std::unique_ptr<TrayLibrary> {
    void* handle = ::dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    auto lib = std::make_unique<TrayLibrary>();
    lib->handle = handle;
    // dlsym on the handle also searches the libraries it depends on (GTK, GObject).
    bool ok = resolve(handle, lib->gtk_init_check, "gtk_init_check") &&
              resolve(handle, lib->gtk_menu_new, "gtk_menu_new") &&
              resolve(handle, lib->gtk_menu_item_new_with_label, "gtk_menu_item_new_with_label") &&
              resolve(handle, lib->gtk_separator_menu_item_new, "gtk_separator_menu_item_new") &&
              resolve(handle, lib->gtk_menu_shell_append, "gtk_menu_shell_append") &&
              resolve(handle, lib->gtk_widget_show_all, "gtk_widget_show_all") &&
              resolve(handle, lib->gtk_main, "gtk_main") &&
              resolve(handle, lib->gtk_main_quit, "gtk_main_quit") &&
              resolve(handle, lib->g_signal_connect_data, "g_signal_connect_data") &&
              resolve(handle, lib->app_indicator_new, "app_indicator_new") &&
              resolve(handle, lib->app_indicator_set_status, "app_indicator_set_status") &&
              resolve(handle, lib->app_indicator_set_menu, "app_indicator_set_menu") &&
              resolve(handle, lib->app_indicator_set_title, "app_indicator_set_title") &&
              resolve(handle, lib->app_indicator_set_icon_theme_path, "app_indicator_set_icon_theme_path") &&
              resolve(handle, lib->app_indicator_set_secondary_activate_target,
                      "app_indicator_set_secondary_activate_target");
    if (!ok) return nullptr;  // the handle stays open: unloading GTK is never safe
    return lib;
  }();
  return loaded.get();
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    auto v = env(name);
    if (v && !v->empty()) return true;
  }
  return false;
}

const TrayLibrary* running = nullptr;  // the library of the tray being run (tray thread only)

void on_activate(void*, void* data) {
  auto* item = static_cast<const TrayMenuItem*>(data);
  if (item->action) item->action();
}

}  // namespace

bool tray_library_available() { return load_library() != nullptr; }

bool run_tray(const TrayIcon& icon) {
  if (!has_display()) return false;
  const TrayLibrary* lib = load_library();
  if (lib == nullptr || !lib->gtk_init_check(nullptr, nullptr)) return false;

  // The indicator names its image by a theme icon name; a private theme folder holds it.
  const std::string icon_name = "quillmark-tray";
  try {
    std::error_code ec;
    std::filesystem::create_directories(icon.icon_folder, ec);
    write_file_atomic(icon.icon_folder / (icon_name + ".png"), icon.png);
  } catch (const std::exception&) {
    return false;
  }

  void* indicator =
      lib->app_indicator_new(icon.name.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return false;
  lib->app_indicator_set_icon_theme_path(indicator, icon.icon_folder.c_str());
  lib->app_indicator_set_title(indicator, icon.tooltip.c_str());

  void* menu = lib->gtk_menu_new();
  for (const TrayMenuItem& item : icon.menu) {
    void* widget = item.label.empty() ? lib->gtk_separator_menu_item_new()
                                      : lib->gtk_menu_item_new_with_label(item.label.c_str());
    if (!item.label.empty()) {
      lib->g_signal_connect_data(widget, "activate", reinterpret_cast<void (*)()>(on_activate),
                                 const_cast<TrayMenuItem*>(&item), nullptr, 0);
    }
    if (item.is_default) lib->app_indicator_set_secondary_activate_target(indicator, widget);
    lib->gtk_menu_shell_append(menu, widget);
  }
  lib->gtk_widget_show_all(menu);
  lib->app_indicator_set_menu(indicator, menu);
  lib->app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  running = lib;
  lib->gtk_main();
  running = nullptr;
  lib->app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
  return true;
}

void quit_tray() {
  if (running != nullptr) running->gtk_main_quit();
}

}  // namespace quillmark::platform
