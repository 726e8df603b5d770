// Built-in command groups ("plugins") of the window layer.
//
// A page calls a group's command with the key "plugin:NAME|COMMAND". After the access check
// admitted the key, the layer looks the group NAME up in the application's Registry (none:
// "plugin NAME not found") and then COMMAND in the group (none: "plugin:NAME|COMMAND is not
// implemented").
//
// Writing a group: one file framework/plugins/NAME.cpp defines the function declared below,
// `void register_NAME_plugin(Group& g)`, and adds its commands there:
//
//     void register_window_plugin(Group& g) {
//         g.add("title", [](Invoke&& call) {
//             GtkWindow* win = native_window(call.message.window);
//             if (!win) return call.resolver.reject("window not found");
//             call.resolver.resolve(gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
//         });
//     }
//
// A command body runs on the main thread, one call at a time, and answers through
// `call.resolver` exactly once, at once or later from any thread (a body that drops the
// call unanswered makes the page see an error). It reads its page arguments with the
// readers of framework/args.hpp. It reaches:
//   - the calling window's handle: call.message.window (fw::Window, any thread);
//   - the native GtkWindow / WebKitWebView: native_window(w) / native_webview(w), main
//     thread only, null once the window is gone;
//   - the application: call.message.app() (windows, context, managed state, emit);
//   - the resource table: resources(call.message.app()), shared ids for native objects a
//     page holds by number (the resources group's "close" drops them, and the end of the
//     page those added for it).
// The registry is filled once while the application is built; it is read-only afterwards.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

#include "framework/app.hpp"

typedef struct _GtkWindow GtkWindow;

namespace fw::plugin {

using Command = std::function<void(Invoke&& call)>;

class Group {
  public:
    void add(std::string command, Command body) { commands_[std::move(command)] = std::move(body); }
    const Command* find(std::string_view command) const {
        auto it = commands_.find(command);
        return it == commands_.end() ? nullptr : &it->second;
    }

  private:
    std::map<std::string, Command, std::less<>> commands_;
};

class Registry {
  public:
    Group& add(std::string name) { return groups_[std::move(name)]; }
    const Group* find(std::string_view name) const {
        auto it = groups_.find(name);
        return it == groups_.end() ? nullptr : &it->second;
    }

  private:
    std::map<std::string, Group, std::less<>> groups_;
};

// Native objects a page refers to by number. Ids are never reused within a process. An
// object added for a page (any non-null key, the same for the whole page) goes when that
// page ends: the window layer closes the page's objects at the next page and at its end.
class ResourceTable {
  public:
    template <class T>
    std::uint32_t add(std::shared_ptr<T> r, const void* page = nullptr) {
        return add_erased(std::type_index(typeid(T)), std::move(r), page);
    }
    // Null when the id is unknown or holds another type.
    template <class T>
    std::shared_ptr<T> get(std::uint32_t id) const {
        return std::static_pointer_cast<T>(get_erased(std::type_index(typeid(T)), id));
    }
    bool close(std::uint32_t id);
    void close_page(const void* page);

  private:
    struct Item {
        std::type_index type;
        std::shared_ptr<void> object;
        const void* page;
    };
    std::uint32_t add_erased(std::type_index t, std::shared_ptr<void> r, const void* page);
    std::shared_ptr<void> get_erased(std::type_index t, std::uint32_t id) const;
    mutable std::mutex mu_;
    std::uint32_t next_ = 1;
    std::map<std::uint32_t, Item> items_;
};

// Main thread only; null once the window is gone.
GtkWindow* native_window(const Window& w);
WebKitWebView* native_webview(const Window& w);
ResourceTable& resources(const App& app);

// Delivers an event to the listeners of one window ("emit_to") or of all (empty label).
void emit_event(const App& app, std::string_view target_label, std::string_view event,
                const json& payload);
// The same with the payload as JSON text.
void emit_event_text(const App& app, std::string_view target_label, std::string_view event,
                     const std::string& payload);

// Each built-in group; the registry calls them all while the application is built.
void register_app_plugin(Group& g);
void register_event_plugin(Group& g);
void register_image_plugin(Group& g);
void register_menu_plugin(Group& g);
void register_path_plugin(Group& g);
void register_resources_plugin(Group& g);
void register_webview_plugin(Group& g);
void register_window_plugin(Group& g);

void register_builtin(Registry& r);

}  // namespace fw::plugin
