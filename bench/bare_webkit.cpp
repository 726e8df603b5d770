// The baseline of the benchmarks: the least a WebKitGTK program needs to show a page in a
// maximized window and answer script messages with a reply, with no framework around it and
// no library beyond GTK and WebKitGTK, so that its start-up and memory are WebKit's own.
//   bare_webkit URL               the channel "bench" answers like the shell's plugin:app|name
//   bare_webkit URL update FILE   a string message is a base64 chunk for FILE
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>

namespace {

// The reply text matches what the shell answers for plugin:app|name, so both pages parse
// the same amount of JSON.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
    JSCValue* answer =
        jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":\"Velun-care-board\"}");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

const char* g_file = nullptr;
double g_received = 0;

bool append_all(int fd, const guchar* data, gsize size) {
    gsize done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += gsize(n);
    }
    return true;
}

// A string is one chunk: decoded with GLib, appended (one open-append-close, as the shell's
// command does) and answered with the bytes received so far. Anything else starts the file
// anew.
gboolean on_chunk(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                  gpointer) {
    JSCContext* ctx = jsc_value_get_context(value);
    JSCValue* answer = nullptr;
    if (!jsc_value_is_string(value)) {
        int fd = ::open(g_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        g_received = 0;
        answer = jsc_value_new_number(ctx, fd >= 0 ? 0 : -1);
    } else {
        char* text = jsc_value_to_string(value);
        gsize size = 0;
        guchar* bytes = g_base64_decode(text, &size);
        g_free(text);
        int fd = ::open(g_file, O_WRONLY | O_APPEND | O_CLOEXEC);
        bool ok = fd >= 0 && append_all(fd, bytes, size);
        if (fd >= 0) ::close(fd);
        g_free(bytes);
        if (ok) g_received += double(size);
        answer = jsc_value_new_number(ctx, ok ? g_received : -1);
    }
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "update") == 0)) {
        g_printerr("usage: bare_webkit URL [update FILE]\n");
        return 2;
    }
    GCallback handler = G_CALLBACK(on_message);
    if (argc == 4) {
        g_file = argv[3];
        handler = G_CALLBACK(on_chunk);
    }
    gtk_init(nullptr, nullptr);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-with-reply-received::bench", handler, nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", nullptr);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "bare");
    gtk_window_set_default_size(GTK_WINDOW(win), 1280, 800);
    gtk_window_maximize(GTK_WINDOW(win));
    gtk_container_add(GTK_CONTAINER(win), view);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
