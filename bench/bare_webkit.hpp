// The baseline of the benchmarks: the least a WebKitGTK program needs to show a page in a
// maximized window and answer script messages with a reply, with no framework around it.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace bench {

// The reply text matches what the shell answers for plugin:app|name, so both pages parse
// the same amount of JSON.
inline gboolean on_bare_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* answer =
        jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":\"Velun-care-board\"}");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

// Runs the bare program: a 1280 x 800 window, maximized, loading `url`, with the reply
// channel "bench" answered by `on_message`. Never returns before the window is closed or the
// process is killed.
inline int bare_webkit_main(const std::string& url,
                            GCallback on_message = G_CALLBACK(on_bare_message)) {
    gtk_init(nullptr, nullptr);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-with-reply-received::bench", on_message, nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", nullptr);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "bare");
    gtk_window_set_default_size(GTK_WINDOW(win), 1280, 800);
    gtk_window_maximize(GTK_WINDOW(win));
    gtk_container_add(GTK_CONTAINER(win), view);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}

}  // namespace bench
