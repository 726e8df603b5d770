// The window group: what a page may read about windows and monitors, and the internal
// maximize toggle. Positions and sizes are physical pixels ({x, y}, {width, height}).
//
// Arguments: every window command takes an optional {label} (default: the calling window);
// monitor_from_point takes {x, y} in physical pixels. A monitor answers as
// {name, position, size, scaleFactor, workArea: {position, size}}; no monitor answers null.
// activity_name and scene_identifier belong to other desktops and answer an error here.
#include <algorithm>
#include <cctype>
#include <string>

#include "plugin_args.hpp"

namespace fw::plugin {
namespace {

// Reads window, monitor and pointer state from GTK and GDK and answers it as JSON. Most window
// commands are registered through add_query, which finds the native window, or rejects the call,
// and passes it to a small function whose return value becomes the answer. GTK works in logical
// pixels, so geometry is collected in those units and multiplied by a scale factor only when
// position and size build the answer. Keeping to that order avoids scaling a value twice.
json position(int x, int y, int scale) {
    return {{"x", x * scale}, {"y", y * scale}};
}
json size(int w, int h, int scale) {
    return {{"width", w * scale}, {"height", h * scale}};
}

// Accepts null and answers JSON null, so callers can pass on a failed lookup unchecked. A monitor
// of 1280 by 720 logical pixels with scale 2 answers 2560 by 1440.
json monitor_json(GdkMonitor* m) {
    if (!m) return nullptr;
    GdkRectangle geo, work;
    gdk_monitor_get_geometry(m, &geo);
    gdk_monitor_get_workarea(m, &work);
    int scale = gdk_monitor_get_scale_factor(m);
    // The model may be null, and a null C string must not be turned into a JSON text, hence the
    // explicit JSON null.
    const char* model = gdk_monitor_get_model(m);
    return {{"name", model ? json(model) : json(nullptr)},
            {"position", position(geo.x, geo.y, scale)},
            {"size", size(geo.width, geo.height, scale)},
            {"scaleFactor", scale},
            {"workArea",
             {{"position", position(work.x, work.y, scale)},
              {"size", size(work.width, work.height, scale)}}}};
}

// A window that is not realized has no GdkWindow yet. It then counts as having no state flags, so
// the queries built on this answer false.
GdkWindowState state_of(GtkWindow* win) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

int scale_of(GtkWindow* win) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(win));
}

// The frame of the window as the window manager draws it, in logical pixels.
GdkRectangle outer_rect(GtkWindow* win) {
    GdkRectangle r{};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
    // Frame extents exist only once the window is realized. Before that the GTK calls below supply
    // the position and the size without any frame around it.
    if (gdk && gtk_widget_get_realized(GTK_WIDGET(win))) {
        gdk_window_get_frame_extents(gdk, &r);
        return r;
    }
    gtk_window_get_position(win, &r.x, &r.y);
    gtk_window_get_size(win, &r.width, &r.height);
    return r;
}

std::string theme() {
    GtkSettings* s = gtk_settings_get_default();
    if (!s) return "light";
    gboolean prefer_dark = FALSE;
    // g_object_get hands back a newly allocated copy of the theme name, which g_autofree releases
    // on return. The initial null covers the case where none is set.
    g_autofree gchar* name = nullptr;
    g_object_get(s, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
                 nullptr);
    std::string n = name ? name : "";
    // Folding the case lets a theme named "Adwaita-dark" or "Foo-Dark" count as dark even when the
    // preference flag is off.
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
    return prefer_dark || n.find("dark") != std::string::npos ? "dark" : "light";
}

// Commands that read one window: `q` answers the value, or a flag.
template <class Q>
void add_query(Group& g, const char* name, Q q) {
    // `q` is captured by value because the handler outlives this registration call. It receives a
    // window that is never null and need not check it.
    g.add(name, [q](Invoke&& call) {
        auto w = arg_window(call);
        if (!w) return call.resolver.reject(w.error());
        GtkWindow* win = native_window(*w);
        if (!win) return call.resolver.reject(WINDOW_NOT_FOUND);
        call.resolver.resolve(q(win));
    });
}

GdkDisplay* display() {
    return gdk_display_get_default();
}

}  // namespace

void register_window_plugin(Group& g) {
    for (const char* other_desktop : {"activity_name", "scene_identifier"}) {
        // The pointer is copied into the handler. It points to a string literal, so it stays valid
        // after the loop's list is gone.
        g.add(other_desktop, [other_desktop](Invoke&& call) {
            call.resolver.reject(std::string(other_desktop) + " is unsupported on this platform");
        });
    }

    g.add("get_all_windows", [](Invoke&& call) {
        json labels = json::array();
        for (auto& w : call.message.app().windows()) labels.push_back(w.label());
        call.resolver.resolve(labels);
    });

    g.add("available_monitors", [](Invoke&& call) {
        json out = json::array();
        // Without a default display the answer is an empty array, not an error.
        if (GdkDisplay* d = display())
            for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
                out.push_back(monitor_json(gdk_display_get_monitor(d, i)));
        call.resolver.resolve(out);
    });
    g.add("primary_monitor", [](Invoke&& call) {
        GdkDisplay* d = display();
        GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
        // GDK may report no primary monitor even when monitors exist. The first one then stands
        // in, and null is left for a display with none.
        if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
        call.resolver.resolve(monitor_json(m));
    });
    add_query(g, "current_monitor", [](GtkWindow* win) -> json {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
        // Without a GdkWindow there is nothing to locate on a monitor, so the answer is null.
        if (!gdk) return nullptr;
        return monitor_json(
            gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(win)), gdk));
    });
    g.add("monitor_from_point", [](Invoke&& call) {
        auto x = arg_number(call, "x");
        if (!x) return call.resolver.reject(x.error());
        auto y = arg_number(call, "y");
        if (!y) return call.resolver.reject(y.error());
        GdkDisplay* d = display();
        json found = nullptr;
        for (int i = 0; d && i < gdk_display_get_n_monitors(d); ++i) {
            GdkMonitor* m = gdk_display_get_monitor(d, i);
            GdkRectangle r;
            gdk_monitor_get_geometry(m, &r);
            // The point is in physical pixels, so the monitor's logical bounds are scaled up
            // before comparing. The factor is a double because the coordinates may be fractional.
            double s = gdk_monitor_get_scale_factor(m);
            // Left and top edges are included, right and bottom ones are not. For a monitor at 0
            // that is 1920 wide with scale 1, x = 1919 matches and x = 1920 does not, so
            // neighbours at the same scale do not both claim the shared edge.
            if (*x >= r.x * s && *x < (r.x + r.width) * s && *y >= r.y * s &&
                *y < (r.y + r.height) * s) {
                found = monitor_json(m);
                break;
            }
        }
        call.resolver.resolve(found);
    });
    g.add("cursor_position", [](Invoke&& call) {
        GdkDisplay* d = display();
        GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return call.resolver.reject("no pointer device");
        int x = 0, y = 0;
        // The pointer position arrives in logical pixels of the whole desktop. It is scaled by the
        // factor of the monitor at that point, or left as it is when no monitor is found.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
        call.resolver.resolve(position(x, y, m ? gdk_monitor_get_scale_factor(m) : 1));
    });

    add_query(g, "inner_position", [](GtkWindow* win) -> json {
        int x = 0, y = 0;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
        // The origin of the GdkWindow is where its own area starts on the screen, while
        // outer_position uses the frame. An unrealized window has only the position GTK keeps for
        // it.
        if (gdk && gtk_widget_get_realized(GTK_WIDGET(win)))
            gdk_window_get_origin(gdk, &x, &y);
        else
            gtk_window_get_position(win, &x, &y);
        return position(x, y, scale_of(win));
    });
    add_query(g, "outer_position", [](GtkWindow* win) -> json {
        GdkRectangle r = outer_rect(win);
        return position(r.x, r.y, scale_of(win));
    });
    add_query(g, "inner_size", [](GtkWindow* win) -> json {
        int w = 0, h = 0;
        gtk_window_get_size(win, &w, &h);
        return size(w, h, scale_of(win));
    });
    add_query(g, "outer_size", [](GtkWindow* win) -> json {
        GdkRectangle r = outer_rect(win);
        return size(r.width, r.height, scale_of(win));
    });
    add_query(g, "scale_factor", [](GtkWindow* win) -> json { return scale_of(win); });
    add_query(g, "title", [](GtkWindow* win) -> json {
        const char* t = gtk_window_get_title(win);
        // A window without a title gives null from GTK; the page gets an empty text instead.
        return t ? t : "";
    });
    add_query(g, "theme", [](GtkWindow*) -> json { return theme(); });

    add_query(g, "is_always_on_top",
              [](GtkWindow* w) { return (state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0; });
    add_query(g, "is_fullscreen",
              [](GtkWindow* w) { return (state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
    add_query(g, "is_minimized",
              [](GtkWindow* w) { return (state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; });
    add_query(g, "is_maximized", [](GtkWindow* w) { return bool(gtk_window_is_maximized(w)); });
    add_query(g, "is_closable", [](GtkWindow* w) { return bool(gtk_window_get_deletable(w)); });
    add_query(g, "is_decorated", [](GtkWindow* w) { return bool(gtk_window_get_decorated(w)); });
    // This reads the window's own sensitivity flag.
    add_query(g, "is_enabled",
              [](GtkWindow* w) { return bool(gtk_widget_get_sensitive(GTK_WIDGET(w))); });
    add_query(g, "is_focused", [](GtkWindow* w) { return bool(gtk_window_is_active(w)); });
    // GTK has no separate switch: a window that can be resized can be maximized.
    add_query(g, "is_maximizable", [](GtkWindow* w) { return bool(gtk_window_get_resizable(w)); });
    // The constant does not depend on the window, but add_query still rejects a label that names
    // no window.
    add_query(g, "is_minimizable", [](GtkWindow*) { return true; });
    add_query(g, "is_resizable", [](GtkWindow* w) { return bool(gtk_window_get_resizable(w)); });
    // This is GTK's show and hide flag. A minimized window that has not been hidden still answers
    // true, so is_minimized must be asked separately.
    add_query(g, "is_visible",
              [](GtkWindow* w) { return bool(gtk_widget_get_visible(GTK_WIDGET(w))); });

    add_query(g, "internal_toggle_maximize", [](GtkWindow* win) -> json {
        // A window of fixed size is left alone, in line with what is_maximizable reports. The
        // answer is null in every case, so the page has to query is_maximized to learn the state.
        if (!gtk_window_get_resizable(win)) return nullptr;
        if (gtk_window_is_maximized(win))
            gtk_window_unmaximize(win);
        else
            gtk_window_maximize(win);
        return nullptr;
    });
}

}  // namespace fw::plugin
