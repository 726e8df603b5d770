// Loaded by every web process of the layer's web context. Each frame's page API gets one
// native function that sends a call to the window together with the address of the frame's
// own committed document, as the engine records it: no page script can set or forge it.
//
//     __velun_ipc_post(cmd, kind, payload, callback)   (all strings but the callback)
//
// The message to the window is CALL_MESSAGE with the parameters (is-top-frame, frame
// address or "" for a document on an opaque origin, cmd, kind, payload as bytes); its reply
// carries one string, which goes to `callback`. The payload travels as bytes, so that a large
// one is neither validated nor copied here once more; the window reads it as JSON or base64
// and refuses what is neither.
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "framework-internal/ipc_names.hpp"

namespace {

WebKitWebExtension* g_extension = nullptr;
// A world of our own, where no page script runs: the frame's location read there is that of
// its committed document. (The frame's own URI already names a navigation that has only
// started.)
WebKitScriptWorld* g_address_world = nullptr;

// Made once per document: a function of that world that answers the document's address.
// A document on an opaque origin (sandboxed without allow-same-origin) is on none of the
// origins its address names, so it answers none.
JSCValue* address_reader(WebKitFrame* frame) {
    g_autoptr(JSCContext) ctx =
        webkit_frame_get_js_context_for_script_world(frame, g_address_world);
    return jsc_context_evaluate(
        ctx, "(function () { return self.origin === 'null' ? '' : location.href; })", -1);
}

char* document_address(JSCValue* reader) {
    g_autoptr(JSCValue) href = reader ? jsc_value_function_call(reader, G_TYPE_NONE) : nullptr;
    return href && jsc_value_is_string(href) ? jsc_value_to_string(href) : g_strdup("");
}

// What the function of one frame needs; the frame is held weakly, it may go first.
// (There is one per document: the page API's function goes with its global.)
struct FrameRef {
    GWeakRef frame;
    guint64 page_id;
    JSCValue* address = nullptr;
};

void free_frame_ref(gpointer p) {
    auto* ref = static_cast<FrameRef*>(p);
    g_weak_ref_clear(&ref->frame);
    if (ref->address) g_object_unref(ref->address);
    delete ref;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    g_autoptr(JSCValue) callback = static_cast<JSCValue*>(data);
    g_autoptr(WebKitUserMessage) reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
    GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    // No reply (the window went away) still ends the call.
    const char* text = params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)
                           ? g_variant_get_string(params, nullptr)
                           : "";
    g_autoptr(JSCValue) r = jsc_value_function_call(callback, G_TYPE_STRING, text, G_TYPE_NONE);
}

// Text a page passes may hold lone surrogates, which have no UTF-8 form.
GVariant* valid_string(JSCValue* v) {
    char* s = jsc_value_to_string(v);
    if (!g_utf8_validate(s, -1, nullptr)) {
        g_autofree char* invalid = s;
        s = g_utf8_make_valid(invalid, -1);
    }
    return g_variant_new_take_string(s);
}

GVariant* bytes_of(JSCValue* v) {
    char* s = jsc_value_to_string(v);
    return g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, s, strlen(s), TRUE, g_free, s);
}

gboolean post(JSCValue* cmd, JSCValue* kind, JSCValue* payload, JSCValue* callback, gpointer data) {
    if (!jsc_value_is_string(cmd) || !jsc_value_is_string(kind) || !jsc_value_is_string(payload) ||
        !jsc_value_is_function(callback))
        return FALSE;
    auto* ref = static_cast<FrameRef*>(data);
    g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&ref->frame));
    if (!frame) return FALSE;
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, ref->page_id);
    if (!page) return FALSE;
    GVariant* fields[] = {g_variant_new_boolean(webkit_frame_is_main_frame(frame)),
                          g_variant_new_take_string(document_address(ref->address)),
                          valid_string(cmd), valid_string(kind), bytes_of(payload)};
    WebKitUserMessage* message =
        webkit_user_message_new(fw::CALL_MESSAGE, g_variant_new_tuple(fields, 5));
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, g_object_ref(callback));
    return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    g_autoptr(JSCContext) ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* ref = new FrameRef{};
    g_weak_ref_init(&ref->frame, frame);
    ref->page_id = webkit_web_page_get_id(page);
    ref->address = address_reader(frame);
    g_autoptr(JSCValue) fn = jsc_value_new_function(
        ctx, fw::POST_FUNCTION, G_CALLBACK(post), ref, free_frame_ref, G_TYPE_BOOLEAN, 4,
        JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    g_autoptr(JSCValue) global = jsc_context_get_global_object(ctx);
    // Configurable, so that the page API can take it away from the page's global.
    jsc_value_object_define_property_data(global, fw::POST_FUNCTION,
                                          JSC_VALUE_PROPERTY_CONFIGURABLE, fn);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_extension = extension;
    g_address_world = webkit_script_world_new_with_name("velun-frame-address");
    // The page's own world only: the page API lives there.
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
