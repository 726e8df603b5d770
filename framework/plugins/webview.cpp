// The webview group: where the web views are, and the developer tools toggle. Each window
// holds one web view with the window's label. Positions and sizes are physical pixels.
//
// Arguments: an optional {label} naming the web view (default: the calling one).
// get_all_webviews answers [{label, windowLabel}].
#include <string>

#include "plugin_args.hpp"

namespace fw::plugin {
namespace {

// Reports the label, place and size of web views and switches their inspector on and off. Commands
// about one view go through with_webview, which finds the window and its native view or rejects
// the call. Whether the inspector is open is kept as data on the inspector object itself under the
// two keys here, so the state lives and dies with that object and needs no table of views.
constexpr const char* INSPECTOR_OPEN = "velun-inspector-open";
// Marks an inspector whose "closed" signal is already connected. It is never cleared, because the
// connection lasts as long as the object.
constexpr const char* INSPECTOR_HOOKED = "velun-inspector-hooked";

// Runs when the inspector goes away by any route, including the user closing it. Without it the
// open mark would stay set and the next toggle would close instead of show.
void on_inspector_closed(WebKitWebInspector* inspector, gpointer) {
    g_object_set_data(G_OBJECT(inspector), INSPECTOR_OPEN, nullptr);
}

template <class F>
void with_webview(Invoke& call, F f) {
    auto w = arg_window(call);
    if (!w) return call.resolver.reject(w.error());
    WebKitWebView* wv = native_webview(*w);
    if (!wv) return call.resolver.reject("webview not found");
    f(wv);
}

}  // namespace

void register_webview_plugin(Group& g) {
    g.add("get_all_webviews", [](Invoke&& call) {
        json out = json::array();
        for (auto& w : call.message.app().windows())
            out.push_back({{"label", w.label()}, {"windowLabel", w.label()}});
        call.resolver.resolve(out);
    });
    g.add("webview_position", [](Invoke&& call) {
        with_webview(call, [&](WebKitWebView* wv) {
            GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(wv));
            int x = 0, y = 0;
            // If the view is its own toplevel there is nothing to translate and the position stays
            // 0, 0. Otherwise the view's corner is expressed relative to the toplevel, not to the
            // screen.
            if (top && top != GTK_WIDGET(wv))
                gtk_widget_translate_coordinates(GTK_WIDGET(wv), top, 0, 0, &x, &y);
            // GTK measures in logical pixels, so a view at y = 30 with scale factor 2 answers 60.
            int s = gtk_widget_get_scale_factor(GTK_WIDGET(wv));
            call.resolver.resolve({{"x", x * s}, {"y", y * s}});
        });
    });
    g.add("webview_size", [](Invoke&& call) {
        with_webview(call, [&](WebKitWebView* wv) {
            int s = gtk_widget_get_scale_factor(GTK_WIDGET(wv));
            call.resolver.resolve(
                {{"width", gtk_widget_get_allocated_width(GTK_WIDGET(wv)) * s},
                 {"height", gtk_widget_get_allocated_height(GTK_WIDGET(wv)) * s}});
        });
    });
    // Answers whether the tools are open afterwards.
    g.add("internal_toggle_devtools", [](Invoke&& call) {
        with_webview(call, [&](WebKitWebView* wv) {
            WebKitSettings* settings = webkit_web_view_get_settings(wv);
            // The inspector is unavailable while this setting is off, so it is turned on before
            // showing. Closing the tools leaves it on.
            if (!webkit_settings_get_enable_developer_extras(settings))
                webkit_settings_set_enable_developer_extras(settings, TRUE);
            WebKitWebInspector* inspector = webkit_web_view_get_inspector(wv);
            if (!inspector) return call.resolver.reject("the developer tools are not available");
            if (!g_object_get_data(G_OBJECT(inspector), INSPECTOR_HOOKED)) {
                g_object_set_data(G_OBJECT(inspector), INSPECTOR_HOOKED, GINT_TO_POINTER(1));
                g_signal_connect(inspector, "closed", G_CALLBACK(on_inspector_closed), nullptr);
            }
            bool open = g_object_get_data(G_OBJECT(inspector), INSPECTOR_OPEN) != nullptr;
            if (open) {
                webkit_web_inspector_close(inspector);
                g_object_set_data(G_OBJECT(inspector), INSPECTOR_OPEN, nullptr);
            } else {
                webkit_web_inspector_show(inspector);
                g_object_set_data(G_OBJECT(inspector), INSPECTOR_OPEN, GINT_TO_POINTER(1));
            }
            // `open` was read before the switch, so its negation is the new state.
            call.resolver.resolve(!open);
        });
    });
}

}  // namespace fw::plugin
