#include "framework-internal/menubar.hpp"

namespace fw::detail {
namespace {

constexpr const char* BOX_KEY = "velun-menu-box";
constexpr const char* BAR_KEY = "velun-menu-bar";
constexpr const char* ACCEL_KEY = "velun-menu-accel";

GtkBox* ensure_box(GtkWindow* win) {
    if (auto* box = static_cast<GtkBox*>(g_object_get_data(G_OBJECT(win), BOX_KEY))) return box;
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(win));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (content) {
        // Held across the move so the web view (and its page) survives being unparented.
        g_autoptr(GtkWidget) held = GTK_WIDGET(g_object_ref(content));
        gtk_container_remove(GTK_CONTAINER(win), held);
        gtk_box_pack_end(GTK_BOX(box), held, TRUE, TRUE, 0);
    }
    gtk_container_add(GTK_CONTAINER(win), box);
    gtk_widget_show(box);
    g_object_set_data(G_OBJECT(win), BOX_KEY, box);
    return GTK_BOX(box);
}

}  // namespace

void set_window_menubar(GtkWindow* win, GtkWidget* bar) {
    if (GtkWidget* old = window_menubar(win)) {
        g_object_set_data(G_OBJECT(win), BAR_KEY, nullptr);
        gtk_widget_destroy(old);
    }
    if (!bar) return;
    GtkBox* box = ensure_box(win);
    gtk_box_pack_start(box, bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(box, bar, 0);
    gtk_widget_show_all(bar);
    g_object_set_data(G_OBJECT(win), BAR_KEY, bar);
}

GtkWidget* window_menubar(GtkWindow* win) {
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(win), BAR_KEY));
}

GtkAccelGroup* window_accel_group(GtkWindow* win) {
    if (auto* g = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(win), ACCEL_KEY)))
        return g;
    GtkAccelGroup* g = gtk_accel_group_new();
    gtk_window_add_accel_group(win, g);
    // The window keeps a reference of its own; the data holds ours until the window goes.
    g_object_set_data_full(G_OBJECT(win), ACCEL_KEY, g, g_object_unref);
    return g;
}

}  // namespace fw::detail
