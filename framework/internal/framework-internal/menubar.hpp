// A menu bar above a window's web view. The window layer packs the web view straight into
// its GtkWindow; the first bar moves it into a vertical box below the bar.
#pragma once
#include <gtk/gtk.h>

namespace fw::detail {

// Places `bar` (a GtkMenuBar) at the top of `win`, destroying the bar that was there; a null
// `bar` only removes the old one. Main thread only.
void set_window_menubar(GtkWindow* win, GtkWidget* bar);
// The bar set on `win`, or null.
GtkWidget* window_menubar(GtkWindow* win);
// The accelerator group of `win` for its menu bar's shortcuts, created on first use.
GtkAccelGroup* window_accel_group(GtkWindow* win);

}  // namespace fw::detail
