// The menu group: native GTK menus a page builds and holds by resource id.
//
// A menu is a tree of nodes held in the resource table; GTK widgets are built from the
// tree for each place it is shown (a window's menu bar, a popup) and follow later changes.
//
// Arguments:
//   new {kind?, id?, text?, enabled?, checked?, accelerator?, icon?, item?, items?}
//     kind (default "MenuItem"): "Menu", "Submenu", "MenuItem", "Check", "Icon" or "Predefined";
//     item (Predefined only): "separator", "undo", "redo", "cut", "copy", "paste", "select_all",
//     "minimize", "maximize", "fullscreen", "close_window" or "quit"; icon: an image resource id;
//     items (Menu and Submenu): resource ids of existing nodes or objects of this same shape.
//     The id defaults to the resource id as text. An item sits in one menu at a time (remove
//     it there first), a Menu is never an item, and menus nest at most 16 deep.
//   create_default {}                       a Menu with File, Edit and Window submenus
//   append / prepend {rid, items}           items: one resource id, a new-item object, or
//   insert {rid, items, position}           an array of them
//   remove {rid, item}, remove_at {rid, position}, items {rid}, get {rid, id}
//   text / set_text {rid, text}, is_enabled / set_enabled {rid, enabled},
//   is_checked / set_checked {rid, checked}, set_accelerator {rid, accelerator} ("Ctrl+S",
//   "CmdOrCtrl+Shift+Z", GTK's "<Control>s"; null removes it), set_icon {rid, icon}
//   popup {rid, label?, position?: {x, y}} logical pixels in the window, else at the pointer
//   set_as_window_menu {rid, label?}, set_as_app_menu {rid}: answer the menu shown before
// Predefined items do their own work (editing commands in the web view, window actions,
// quitting). Nodes answer as {rid, id, kind}. A click on an item (not a Submenu or a Predefined
// one) reaches the window that shows it as the event "menu-click" with the payload {id}.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "framework-internal/menubar.hpp"
#include "image_resource.hpp"
#include "plugin_args.hpp"

namespace fw::plugin {
namespace {

// Turns page commands into changes on a tree of shared nodes and mirrors that tree in GTK widgets.
// A request is first parsed and checked into nodes; after that the nodes get resource ids and the
// widgets of the changed menu are rebuilt or updated in place. Widgets hold their node strongly
// and a node lists its live widgets as raw pointers, so each widget's "destroy" handler must take
// it off the list. A click travels back from widget to node, which either runs a predefined action
// or sends an event to the window recorded with the widget. The code touches GTK throughout and so
// belongs on the main thread.
constexpr const char* CLICK_EVENT = "menu-click";
// These keys attach data to GObjects. The item and shell keys carry an ItemData or ShellData that
// the widget owns and frees, while the label and image keys are plain pointers to child widgets
// and are set on Icon items alone.
constexpr const char* ITEM_KEY = "velun-menu-item";
constexpr const char* SHELL_KEY = "velun-menu-shell";
constexpr const char* LABEL_KEY = "velun-menu-label";
constexpr const char* IMAGE_KEY = "velun-menu-image";
constexpr int ICON_SIZE = 16;
// Depth counts from 0 at the root of a tree, so an item at depth 16 is accepted and one at depth
// 17 is refused. The bound also limits the recursion of the functions that walk or build a tree.
constexpr int MAX_DEPTH = 16;

enum class Kind { Menu, Submenu, MenuItem, Check, Icon, Predefined };
enum class Predef {
    Separator,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Minimize,
    Maximize,
    Fullscreen,
    CloseWindow,
    Quit
};

struct KindName {
    Kind kind;
    const char* name;
};
constexpr KindName KINDS[] = {{Kind::Menu, "Menu"},         {Kind::Submenu, "Submenu"},
                              {Kind::MenuItem, "MenuItem"}, {Kind::Check, "Check"},
                              {Kind::Icon, "Icon"},         {Kind::Predefined, "Predefined"}};

struct PredefName {
    Predef item;
    const char* name;
    const char* text;
};
// Names are compared through folded(), so "select_all", "SelectAll" and "select-all" find the same
// entry. The text is the label used when the page gives none.
constexpr PredefName PREDEFS[] = {
    {Predef::Separator, "separator", ""},
    {Predef::Undo, "undo", "Undo"},
    {Predef::Redo, "redo", "Redo"},
    {Predef::Cut, "cut", "Cut"},
    {Predef::Copy, "copy", "Copy"},
    {Predef::Paste, "paste", "Paste"},
    {Predef::SelectAll, "select_all", "Select All"},
    {Predef::Minimize, "minimize", "Minimize"},
    {Predef::Maximize, "maximize", "Maximize"},
    {Predef::Fullscreen, "fullscreen", "Full Screen"},
    {Predef::CloseWindow, "close_window", "Close Window"},
    {Predef::Quit, "quit", "Quit"},
};

const char* kind_name(Kind k) {
    for (auto& e : KINDS)
        if (e.kind == k) return e.name;
    return "";
}

struct Accel {
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
};

// Ownership runs downward: a menu holds its children strongly and a child knows its parent weakly,
// which avoids reference cycles. A node lives as long as the resource table, a parent or a widget
// holds it, so a menu on screen survives the closing of its id.
struct MenuNode {
    Kind kind = Kind::MenuItem;
    // Stays 0 until NodeFactory::commit enters the node in the resource table, whose ids start at
    // 1. Error texts use this to tell a new node from one the page already knows.
    std::uint32_t rid = 0;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<Accel> accel;
    // Shared with the resource table, so the picture and its pixel budget stay held while the node
    // shows it, even after the page closes the image id.
    std::shared_ptr<Image> icon;
    Predef predef = Predef::Separator;
    std::vector<std::shared_ptr<MenuNode>> children;
    // Menus are trees: an item sits in one menu at a time.
    std::weak_ptr<MenuNode> parent;
    // Live widgets: items showing this node, and shells showing its children. The widgets
    // hold the node; the lists are emptied as the widgets go.
    std::vector<GtkWidget*> items;
    // A Submenu appears in both lists: its menu item is in `items` and the GtkMenu opening from it
    // is in `shells`. A Menu has shells only.
    std::vector<GtkWidget*> shells;

    bool holds_items() const { return kind == Kind::Menu || kind == Kind::Submenu; }
};
using NodePtr = std::shared_ptr<MenuNode>;

// Where a widget tree is shown.
struct Place {
    App app;
    std::string window;
    GtkAccelGroup* group = nullptr;  // owned by the window; null in popups
};

struct ItemData {
    NodePtr node;
    Place place;
    // Kept apart from the node's accelerator because that one is already replaced when the old
    // shortcut has to be removed, and GTK needs the exact old key and modifiers for the removal.
    std::optional<Accel> bound;  // the shortcut installed in place.group
};
struct ShellData {
    NodePtr node;
    Place place;
};

json describe(const MenuNode& n) {
    return {{"rid", n.rid}, {"id", n.id}, {"kind", kind_name(n.kind)}};
}

// Drops '_', '-' and spaces and lowers ASCII letters, so spellings can be compared loosely:
// "Cmd_Or-Ctrl" becomes "cmdorctrl". The result may be empty, as for "-".
std::string folded(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '_' && c != '-' && c != ' ')
            out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// ---- accelerators -------------------------------------------------------------------------

std::optional<Accel> parse_accelerator(const std::string& text) {
    Accel a;
    if (text.find('<') != std::string::npos) {
        gtk_accelerator_parse(text.c_str(), &a.key, &a.mods);
        if (a.key == 0) return std::nullopt;
        return a;
    }
    std::vector<std::string> parts;
    size_t at = 0;
    while (true) {
        size_t plus = text.find('+', at);
        // A trailing "+" is the plus key itself ("Ctrl++").
        if (plus == std::string::npos || plus + 1 == text.size()) {
            parts.push_back(text.substr(at));
            break;
        }
        parts.push_back(text.substr(at, plus - at));
        at = plus + 1;
    }
    // Collected in an int because C++ does not let a plain enum be combined with |= without a
    // cast. Command names count as Control here, so "CmdOrCtrl+S" and "Ctrl+S" give the same
    // accelerator.
    int mods = 0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string m = folded(parts[i]);
        if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol" ||
            m == "cmd" || m == "command")
            mods |= GDK_CONTROL_MASK;
        else if (m == "shift")
            mods |= GDK_SHIFT_MASK;
        else if (m == "alt" || m == "option")
            mods |= GDK_MOD1_MASK;
        else if (m == "super" || m == "meta")
            mods |= GDK_SUPER_MASK;
        else
            return std::nullopt;
    }
    std::string key = parts.back();
    if (key.empty()) return std::nullopt;
    std::string f = folded(key);
    // The raw key is tested, not the folded one, since folding would erase "-" or "_". The letter
    // is lowered, so "Ctrl+S" means the key s with Control; Shift has to be named on its own.
    if (key.size() == 1) {
        a.key = gdk_unicode_to_keyval(gunichar(std::tolower(static_cast<unsigned char>(key[0]))));
    } else if (f == "enter" || f == "return") {
        a.key = GDK_KEY_Return;
    } else if (f == "esc" || f == "escape") {
        a.key = GDK_KEY_Escape;
    } else if (f == "space") {
        a.key = GDK_KEY_space;
    } else if (f == "plus") {
        a.key = GDK_KEY_plus;
    } else if (f == "del" || f == "delete") {
        a.key = GDK_KEY_Delete;
    } else {
        // Key names as GDK spells them ("F5", "Home", "Tab"), first letter upper case.
        std::string name = key;
        name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
        a.key = gdk_keyval_from_name(name.c_str());
        // GDK names are case-sensitive and some are lower case. "f5" is found as "F5" by the first
        // lookup, while "comma" fails as "Comma" and is found here as the page wrote it.
        if (a.key == GDK_KEY_VoidSymbol) a.key = gdk_keyval_from_name(key.c_str());
    }
    if (a.key == 0 || a.key == GDK_KEY_VoidSymbol) return std::nullopt;
    a.mods = GdkModifierType(mods);
    return a;
}

// ---- widgets ------------------------------------------------------------------------------

GtkWidget* label_of(GtkWidget* item) {
    if (auto* l = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(item), LABEL_KEY))) return l;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    return child && GTK_IS_LABEL(child) ? child : nullptr;
}

// A new reference, or null.
GdkPixbuf* icon_pixbuf(const Image& img) {
    // g_bytes_new copies the pixels, so the pixbuf does not depend on the image staying alive.
    // Rows are tightly packed at four bytes a pixel, which is why the row stride is width times 4.
    g_autoptr(GBytes) bytes = g_bytes_new(img.rgba.data(), img.rgba.size());
    g_autoptr(GdkPixbuf) pix = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(img.width), int(img.height), int(img.width) * 4);
    if (!pix || (img.width <= ICON_SIZE && img.height <= ICON_SIZE))
        return static_cast<GdkPixbuf*>(g_steal_pointer(&pix));
    // The longer side is brought to 16 and the other follows. A 64x32 picture gets the factor 0.25
    // and becomes 16x8; a 64x2 one would come to a height of 0, so each side is kept at 1 or more.
    double s = double(ICON_SIZE) / std::max(img.width, img.height);
    return gdk_pixbuf_scale_simple(pix, std::max(1, int(img.width * s)),
                                   std::max(1, int(img.height * s)), GDK_INTERP_BILINEAR);
}

// Does nothing for items built without an image widget. With no icon the image is cleared but
// stays in the item, ready for a later set_icon.
void show_icon(GtkWidget* item, const MenuNode& n) {
    auto* image = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(item), IMAGE_KEY));
    if (!image) return;
    if (!n.icon) return gtk_image_clear(GTK_IMAGE(image));
    g_autoptr(GdkPixbuf) pix = icon_pixbuf(*n.icon);
    gtk_image_set_from_pixbuf(GTK_IMAGE(image), pix);
}

// Brings one widget in line with its node's accelerator: the old shortcut is removed first, then
// the new one is installed and remembered in `bound`. Without a group, as in a popup, nothing is
// installed, but the label still shows the keys.
void show_accel(GtkWidget* item, ItemData& d) {
    const auto& want = d.node->accel;
    if (d.bound && d.place.group)
        gtk_widget_remove_accelerator(item, d.place.group, d.bound->key, d.bound->mods);
    d.bound.reset();
    if (want && d.place.group) {
        // The shortcut emits the item's "activate" signal, so a key press takes the same path
        // through on_activate as a click.
        gtk_widget_add_accelerator(item, "activate", d.place.group, want->key, want->mods,
                                   GtkAccelFlags(0));
        d.bound = want;
    }
    // The keys are set on the label explicitly, so they are drawn even when no shortcut is
    // installed for the widget. A key of 0 clears the text.
    if (GtkWidget* l = label_of(item); l && GTK_IS_ACCEL_LABEL(l))
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(l), want ? want->key : 0,
                                  want ? want->mods : GdkModifierType(0));
}

void on_activate(GtkMenuItem* item, gpointer);

// Changing the state of a GtkCheckMenuItem emits "activate". Without the block a set_checked call
// would send the page a click event, and syncing the other widgets from on_activate would call it
// again for each of them.
void set_check(GtkWidget* item, bool on) {
    if (!GTK_IS_CHECK_MENU_ITEM(item)) return;
    // The layer's own change of a check item is no click.
    g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(on_activate), nullptr);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), on);
    g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(on_activate), nullptr);
}

void run_predefined(Predef p, const Place& place) {
    auto w = place.app.get_window(place.window);
    // Quit is handled before the window is checked, since it acts on the application and works
    // even if the window is gone. The actions below need both the window and its web view.
    if (p == Predef::Quit) return place.app.exit(0);
    if (!w) return;
    GtkWindow* win = native_window(*w);
    WebKitWebView* wv = native_webview(*w);
    if (!win || !wv) return;
    switch (p) {
        case Predef::Undo:
            return webkit_web_view_execute_editing_command(wv, WEBKIT_EDITING_COMMAND_UNDO);
        case Predef::Redo:
            return webkit_web_view_execute_editing_command(wv, WEBKIT_EDITING_COMMAND_REDO);
        case Predef::Cut:
            return webkit_web_view_execute_editing_command(wv, WEBKIT_EDITING_COMMAND_CUT);
        case Predef::Copy:
            return webkit_web_view_execute_editing_command(wv, WEBKIT_EDITING_COMMAND_COPY);
        case Predef::Paste:
            return webkit_web_view_execute_editing_command(wv, WEBKIT_EDITING_COMMAND_PASTE);
        case Predef::SelectAll:
            return webkit_web_view_execute_editing_command(wv, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        case Predef::Minimize:
            return gtk_window_iconify(win);
        case Predef::Maximize:
            // Works as a toggle: a window that is already maximized goes back to its former size.
            // Full screen below does the same.
            if (gtk_window_is_maximized(win)) return gtk_window_unmaximize(win);
            return gtk_window_maximize(win);
        case Predef::Fullscreen: {
            // GTK 3 has no call that asks a window whether it is full screen, so the state is read
            // from its GdkWindow. That is null before the window is realized, and then full screen
            // is simply requested.
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
            if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
                return gtk_window_unfullscreen(win);
            return gtk_window_fullscreen(win);
        }
        case Predef::CloseWindow:
            // Asks for the close as the window's close button would, so "delete-event" handlers
            // run and can still keep the window open.
            return gtk_window_close(win);
        case Predef::Quit:
        case Predef::Separator:
            return;
    }
}

// Receives clicks and shortcuts alike. Node and place are copied to locals first, which keeps them
// valid even if the action destroys the widget together with its ItemData.
void on_activate(GtkMenuItem* item, gpointer) {
    auto* d = static_cast<ItemData*>(g_object_get_data(G_OBJECT(item), ITEM_KEY));
    if (!d) return;
    NodePtr node = d->node;
    Place place = d->place;  // the handlers below may destroy the item
    switch (node->kind) {
        case Kind::Menu:
        case Kind::Submenu:
            return;
        case Kind::Predefined:
            return run_predefined(node->predef, place);
        case Kind::Check:
            // GTK's own handler for "activate" has already flipped the widget when this one runs,
            // so the widget holds the new state. It is copied to the node and then to the node's
            // widgets in other places before the event goes out, so a page that asks is_checked on
            // the event gets the new value.
            node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
            for (GtkWidget* other : std::vector<GtkWidget*>(node->items))
                if (other != GTK_WIDGET(item)) set_check(other, node->checked);
            break;
        case Kind::MenuItem:
        case Kind::Icon:
            break;
    }
    emit_event(place.app, place.window, CLICK_EVENT, {{"id", node->id}});
}

void forget(std::vector<GtkWidget*>& list, GtkWidget* w) {
    list.erase(std::remove(list.begin(), list.end(), w), list.end());
}

// "destroy" is emitted before the object's attached data is freed, so the ItemData can still be
// read here. Without this step the node would keep a dangling pointer that the next set_text or
// set_enabled would use.
void on_item_destroy(GtkWidget* w, gpointer) {
    if (auto* d = static_cast<ItemData*>(g_object_get_data(G_OBJECT(w), ITEM_KEY)))
        forget(d->node->items, w);
}

void on_shell_destroy(GtkWidget* w, gpointer) {
    if (auto* d = static_cast<ShellData*>(g_object_get_data(G_OBJECT(w), SHELL_KEY)))
        forget(d->node->shells, w);
}

void fill(GtkWidget* shell, const MenuNode& node, const Place& place);

// Ties a menu bar or menu to the node whose children it shows, then fills it. The widget owns the
// ShellData and through it a strong reference to the node, so the tree lives at least as long as
// the widget.
void adopt_shell(GtkWidget* shell, const NodePtr& node, const Place& place) {
    g_object_set_data_full(G_OBJECT(shell), SHELL_KEY, new ShellData{node, place},
                           [](gpointer p) { delete static_cast<ShellData*>(p); });
    g_signal_connect(shell, "destroy", G_CALLBACK(on_shell_destroy), nullptr);
    node->shells.push_back(shell);
    fill(shell, *node, place);
}

// Builds the widget for one node and, for a Submenu, the menu below it. It recurses through
// adopt_shell and fill back into this function, bounded by the depth limit on trees. The returned
// item is not yet in a container; fill appends it.
GtkWidget* build_item(const NodePtr& n, const Place& place) {
    GtkWidget* item = nullptr;
    if (n->kind == Kind::Predefined && n->predef == Predef::Separator) {
        item = gtk_separator_menu_item_new();
    } else if (n->kind == Kind::Check) {
        item = gtk_check_menu_item_new_with_label(n->text.c_str());
    } else if (n->kind == Kind::Icon) {
        // Built by hand because the item has to hold a picture beside its text. The label must be
        // an accelerator label, or show_accel would have nowhere to draw the shortcut.
        item = gtk_menu_item_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        GtkWidget* image = gtk_image_new();
        GtkWidget* label = gtk_accel_label_new(n->text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
        gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
        g_object_set_data(G_OBJECT(item), LABEL_KEY, label);
        g_object_set_data(G_OBJECT(item), IMAGE_KEY, image);
    } else {
        item = gtk_menu_item_new_with_label(n->text.c_str());
    }
    auto* d = new ItemData{n, place, std::nullopt};
    g_object_set_data_full(G_OBJECT(item), ITEM_KEY, d,
                           [](gpointer p) { delete static_cast<ItemData*>(p); });
    g_signal_connect(item, "destroy", G_CALLBACK(on_item_destroy), nullptr);
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), nullptr);
    n->items.push_back(item);

    // From here on the widget takes over the node's current state. The setters work on widgets
    // that exist at the time of the call, so a widget built later gets earlier changes only
    // through these lines.
    gtk_widget_set_sensitive(item, n->enabled);
    if (n->kind == Kind::Check) set_check(item, n->checked);
    if (n->kind == Kind::Icon) show_icon(item, *n);
    if (!n->holds_items()) show_accel(item, *d);
    gtk_widget_show_all(item);
    if (n->kind == Kind::Submenu) {
        GtkWidget* sub = gtk_menu_new();
        // Gives the submenu the window's accelerator group, the same one in which its items
        // install their shortcuts.
        if (place.group) gtk_menu_set_accel_group(GTK_MENU(sub), place.group);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        adopt_shell(sub, n, place);
    }
    return item;
}

void fill(GtkWidget* shell, const MenuNode& node, const Place& place) {
    for (auto& c : node.children)
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), build_item(c, place));
}

// After a change of `node`'s children every shell showing them is built anew.
void rebuild(const NodePtr& node) {
    for (GtkWidget* shell : std::vector<GtkWidget*>(node->shells)) {
        // The automatic cleanup frees the list but not the widgets in it. The list is a snapshot,
        // so destroying children while walking it is fine.
        g_autoptr(GList) kids = gtk_container_get_children(GTK_CONTAINER(shell));
        for (GList* k = kids; k; k = k->next) gtk_widget_destroy(GTK_WIDGET(k->data));
        auto* d = static_cast<ShellData*>(g_object_get_data(G_OBJECT(shell), SHELL_KEY));
        if (d) fill(shell, *node, d->place);
    }
}

// ---- arguments ----------------------------------------------------------------------------

Result<NodePtr> find_node(const Invoke& call, std::uint32_t rid) {
    // The lookup is by id and type, so an id that belongs to an image is reported as not found
    // too.
    auto n = resources(call.message.app()).get<MenuNode>(rid);
    if (!n) return fail("menu item " + std::to_string(rid) + " not found");
    return n;
}

Result<NodePtr> node_arg(const Invoke& call, const char* key = "rid") {
    auto rid = arg_rid(call, key);
    if (!rid) return fail(std::move(rid).error());
    return find_node(call, *rid);
}

// The image an Icon item shows, given by resource id.
Result<std::shared_ptr<Image>> icon_arg(const Invoke& call, const json& v) {
    auto rid = as_rid(v);
    auto img = rid ? resources(call.message.app()).get<Image>(*rid) : nullptr;
    if (!img) return fail("image " + json_text(v) + " not found");
    return img;
}

// Both stay below MAX_DEPTH: every adoption checks them.
int depth_above(const MenuNode& n) {
    int d = 0;
    for (auto p = n.parent.lock(); p; p = p->parent.lock()) ++d;
    return d;
}

// Counts the levels below a node: a plain item has height 0, a submenu of plain items 1, and a
// submenu holding that submenu 2.
int height(const MenuNode& n) {
    int h = 0;
    for (auto& c : n.children) h = std::max(h, 1 + height(*c));
    return h;
}

bool is_ancestor(const MenuNode& a, const MenuNode& n) {
    for (auto p = n.parent.lock(); p; p = p->parent.lock())
        if (p.get() == &a) return true;
    return false;
}

// Checks that `parent` may take `kids` and, when so, makes it their parent.
Status adopt(const NodePtr& parent, const std::vector<NodePtr>& kids) {
    int above = depth_above(*parent);
    for (size_t i = 0; i < kids.size(); ++i) {
        const MenuNode& c = *kids[i];
        if (c.kind == Kind::Menu) return fail("a Menu cannot be an item of another menu");
        // The ancestor walk is needed beyond the parent test below. If S is a root submenu that
        // holds T, S has no parent of its own, yet adding S to T would close a loop that recursion
        // could not leave.
        if (&c == parent.get() || is_ancestor(c, *parent))
            return fail("a menu cannot contain itself");
        // A parent that no longer exists does not count, so items of a dropped menu can be used
        // again. The search covers the items before this one and catches the same id given twice
        // in one request.
        if (!c.parent.expired() || std::find(kids.begin(), kids.begin() + std::ptrdiff_t(i),
                                             kids[i]) != kids.begin() + std::ptrdiff_t(i))
            return fail("menu item " + (c.rid ? std::to_string(c.rid) : c.id) +
                        " is already in a menu; remove it there first");
        // With a parent at depth 14, an item of height 1 reaches 14 + 1 + 1 = 16 and is accepted;
        // one of height 2 reaches 17 and is refused.
        if (above + 1 + height(c) > MAX_DEPTH) return fail("menu items are nested too deeply");
    }
    for (auto& c : kids) c->parent = parent;
    return {};
}

// New nodes are only entered in the resource table once the whole request is valid.
struct NodeFactory {
    const Invoke& call;
    // Children are entered before their parent, since create() appends a node once its items are
    // done. The list also keeps new nodes alive during the request, which lets adopt see an item
    // already claimed by an earlier one.
    std::vector<NodePtr> fresh;

    Result<NodePtr> existing(const json& v) {
        auto rid = as_rid(v);
        if (!rid) return fail("invalid menu item: expected a resource id or an item object");
        return find_node(call, *rid);
    }

    Result<NodePtr> item(const json& v, int depth) {
        if (v.is_object()) return create(v, "MenuItem", depth);
        return existing(v);
    }

    // One item or an array of them.
    Result<std::vector<NodePtr>> items(const json& v, int depth) {
        // A single value is wrapped in an array and handled by the same loop, so a lone id 5 and
        // [5] mean the same.
        if (!v.is_array()) return items(json::array({v}), depth);
        std::vector<NodePtr> out;
        for (const auto& e : v) {
            auto n = item(e, depth);
            if (!n) return fail(std::move(n).error());
            out.push_back(*n);
        }
        return out;
    }

    Result<NodePtr> create(const json& o, const char* default_kind, int depth) {
        // Checked on the way down, before any child is parsed, so deeply nested input stops the
        // recursion early. adopt() checks again on the way up, where the height of existing
        // submenus counts as well.
        if (depth > MAX_DEPTH) return fail("menu items are nested too deeply");
        auto n = std::make_shared<MenuNode>();
        // Tells three cases apart: a wrong type is an error, a missing or null key gives an empty
        // optional, and a text gives its value. An empty text therefore counts as given.
        auto text_of = [&](const char* key) -> Result<std::optional<std::string>> {
            auto it = o.find(key);
            if (it == o.end() || it->is_null()) return std::optional<std::string>{};
            if (!it->is_string())
                return fail(std::string("invalid menu item: `") + key + "` must be a text");
            return std::optional<std::string>{it->get<std::string>()};
        };
        auto bool_of = [&](const char* key, bool dflt) -> Result<bool> {
            auto it = o.find(key);
            if (it == o.end() || it->is_null()) return dflt;
            if (!it->is_boolean())
                return fail(std::string("invalid menu item: `") + key + "` must be a boolean");
            return it->get<bool>();
        };

        auto kind = text_of("kind");
        if (!kind) return fail(std::move(kind).error());
        std::string k = kind->value_or(default_kind);
        const std::string want_kind = folded(k);
        auto found = std::find_if(std::begin(KINDS), std::end(KINDS),
                                  [&](const KindName& e) { return folded(e.name) == want_kind; });
        if (found == std::end(KINDS)) return fail("invalid menu item kind " + json_text(k));
        n->kind = found->kind;

        auto id = text_of("id");
        if (!id) return fail(std::move(id).error());
        if (*id) n->id = **id;
        auto text = text_of("text");
        if (!text) return fail(std::move(text).error());
        if (*text) n->text = **text;
        auto enabled = bool_of("enabled", true);
        if (!enabled) return fail(std::move(enabled).error());
        n->enabled = *enabled;
        auto checked = bool_of("checked", false);
        if (!checked) return fail(std::move(checked).error());
        // The value is checked for its type on each kind but kept only for Check items, so other
        // nodes always start unchecked.
        n->checked = n->kind == Kind::Check && *checked;

        if (n->kind == Kind::Predefined) {
            auto which = text_of("item");
            if (!which) return fail(std::move(which).error());
            if (!*which) return fail("a Predefined menu item needs `item`");
            const std::string want_item = folded(**which);
            auto p = std::find_if(std::begin(PREDEFS), std::end(PREDEFS),
                                  [&](const PredefName& e) { return folded(e.name) == want_item; });
            if (p == std::end(PREDEFS))
                return fail("unknown predefined menu item " + json_text(**which));
            n->predef = p->item;
            // The table's label is used only when no text was given; an explicit empty text stays
            // empty.
            if (!*text) n->text = p->text;
        }

        auto accel = text_of("accelerator");
        if (!accel) return fail(std::move(accel).error());
        if (*accel) {
            n->accel = parse_accelerator(**accel);
            if (!n->accel) return fail("invalid accelerator " + json_text(**accel));
        }

        if (auto it = o.find("icon"); it != o.end() && !it->is_null()) {
            if (n->kind != Kind::Icon) return fail("only an Icon menu item has an icon");
            auto img = icon_arg(call, *it);
            if (!img) return fail(std::move(img).error());
            n->icon = *img;
        }

        if (auto it = o.find("items"); it != o.end() && !it->is_null()) {
            if (!n->holds_items()) return fail("only a Menu or a Submenu holds items");
            auto kids = items(*it, depth + 1);
            if (!kids) return fail(std::move(kids).error());
            // At this point the new node has no parent, so the check covers the subtree built so
            // far. Each outer level repeats it with a greater height until the root is reached.
            if (auto st = adopt(n, *kids); !st) return fail(st.error());
            n->children = std::move(*kids);
        }
        fresh.push_back(n);
        return n;
    }

    // To be called once, after the last check that can fail. Nodes are added without a page key,
    // so they do not go with the page that made them; they stay in the table until closed by id.
    void commit() {
        for (auto& n : fresh) {
            n->rid = resources(call.message.app()).add(n);
            // Has to follow the line above, as the default id is the resource id as text. An
            // explicit empty id gets the default too.
            if (n->id.empty()) n->id = std::to_string(n->rid);
        }
    }
};

// The items a change adds to `parent`.
Result<std::vector<NodePtr>> new_children(const Invoke& call, const NodePtr& parent,
                                          NodeFactory& b) {
    if (!parent->holds_items())
        return fail(std::string("a ") + kind_name(parent->kind) + " menu item holds no items");
    auto v = arg_required(call, "items");
    if (!v) return fail(std::move(v).error());
    // Depth starts at 1 because these become children of an existing menu. How deep that menu
    // itself sits is added later, in adopt.
    return b.items(**v, 1);
}

// A position from 0 to `last`, in a menu of `count` items.
Result<size_t> position_arg(const Invoke& call, size_t last, size_t count) {
    auto p = arg_u64(call, "position");
    if (!p) return fail(std::move(p).error());
    if (*p > last)
        return fail("position " + std::to_string(*p) + " is out of range: the menu has " +
                    std::to_string(count) + " items");
    return size_t(*p);
}

// Shared by append, prepend and insert. The order matters: parsing and the position check come
// first, then adopt, the last step that can fail, and only then do nodes get ids, enter the list
// and appear in widgets. A rejected call thus leaves the menu unchanged.
void add_items(Invoke& call, bool at_start, bool at_position) {
    auto parent = node_arg(call);
    if (!parent) return call.resolver.reject(parent.error());
    NodeFactory b{call, {}};
    auto kids = new_children(call, *parent, b);
    if (!kids) return call.resolver.reject(kids.error());
    auto& list = (*parent)->children;
    size_t at = at_start ? 0 : list.size();
    if (at_position) {
        auto p = position_arg(call, list.size(), list.size());
        if (!p) return call.resolver.reject(p.error());
        at = *p;
    }
    if (auto st = adopt(*parent, *kids); !st) return call.resolver.reject(st.error());
    b.commit();
    // The items go in as one block in the order given, so prepending [a, b] to [c] gives [a, b,
    // c].
    list.insert(list.begin() + std::ptrdiff_t(at), kids->begin(), kids->end());
    rebuild(*parent);
    call.resolver.resolve(nullptr);
}

// ---- shown menus --------------------------------------------------------------------------

json shown_menu(GtkWindow* win) {
    GtkWidget* bar = detail::window_menubar(win);
    auto* d = bar ? static_cast<ShellData*>(g_object_get_data(G_OBJECT(bar), SHELL_KEY)) : nullptr;
    return d ? describe(*d->node) : json(nullptr);
}

// Builds a fresh set of widgets for this window from the shared tree, so one menu can be shown in
// several windows at once. Replacing the old bar destroys it, and its widgets then leave their
// nodes' lists.
void install_bar(const App& app, const Window& w, const NodePtr& root) {
    GtkWindow* win = native_window(w);
    if (!win) return;
    GtkWidget* bar = gtk_menu_bar_new();
    adopt_shell(bar, root, Place{app, w.label(), detail::window_accel_group(win)});
    detail::set_window_menubar(win, bar);
}

gboolean on_any_show(GSignalInvocationHint*, guint n, const GValue* params, gpointer data);

// The menu of every window of an app. Windows shown later get the bar as they appear,
// through a hook on every widget's "show" that lives as long as the app's menu state.
class AppMenu {
  public:
    AppMenu() = default;
    AppMenu(const AppMenu&) = delete;
    AppMenu& operator=(const AppMenu&) = delete;
    ~AppMenu() {
        if (show_hook_) g_signal_remove_emission_hook(show_signal(), show_hook_);
    }

    NodePtr root;

    void watch_new_windows(const App& app) {
        // One hook is enough for the life of the state: it reads `root` each time it runs, so
        // setting another app menu needs no new hook.
        if (show_hook_) return;
        // The hook holds the app weakly: the app holds this state, and with it the hook.
        show_hook_ = g_signal_add_emission_hook(
            show_signal(), 0, on_any_show, new std::weak_ptr<detail::AppShared>(app.shared()),
            [](gpointer p) { delete static_cast<std::weak_ptr<detail::AppShared>*>(p); });
    }

  private:
    static guint show_signal() { return g_signal_lookup("show", GTK_TYPE_WIDGET); }
    gulong show_hook_ = 0;
};

// Called for each widget of the process that is shown, so the cheap tests come first. TRUE keeps
// the hook installed; FALSE would remove it. A window that already has a bar is left alone, which
// preserves a window's own menu and avoids a second bar when a hidden window is shown again.
gboolean on_any_show(GSignalInvocationHint*, guint n, const GValue* params, gpointer data) {
    if (n < 1 || !G_VALUE_HOLDS_OBJECT(&params[0])) return TRUE;
    GObject* obj = static_cast<GObject*>(g_value_get_object(&params[0]));
    if (!GTK_IS_WINDOW(obj) || detail::window_menubar(GTK_WINDOW(obj))) return TRUE;
    // Gone: the app's menu state is being dropped, and the hook with it.
    auto shared = static_cast<std::weak_ptr<detail::AppShared>*>(data)->lock();
    if (!shared) return TRUE;
    App app(shared);
    auto* menu = app.state<AppMenu>();
    NodePtr root = menu ? menu->root : nullptr;
    if (!root) return TRUE;
    for (auto& w : app.windows())
        if (native_window(w) == GTK_WINDOW(obj)) install_bar(app, w, root);
    return TRUE;
}

Result<NodePtr> menu_root_arg(const Invoke& call) {
    auto n = node_arg(call);
    if (!n) return n;
    if ((*n)->kind != Kind::Menu)
        return fail(call.message.command + " needs a Menu, not a " + kind_name((*n)->kind));
    return n;
}

// Shows a Menu or Submenu once, in a widget tree of its own that goes after the close. The call is
// answered as soon as the popup is requested; the user's choice arrives later as a click event.
void popup(Invoke&& call) {
    auto n = node_arg(call);
    if (!n) return call.resolver.reject(n.error());
    if (!(*n)->holds_items())
        return call.resolver.reject(std::string("a ") + kind_name((*n)->kind) +
                                    " menu item cannot pop up");
    auto w = arg_window(call);
    if (!w) return call.resolver.reject(w.error());
    GtkWindow* win = native_window(*w);
    if (!win) return call.resolver.reject(WINDOW_NOT_FOUND);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
    if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(win)))
        return call.resolver.reject("the window is not shown");

    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // A rectangle of one pixel serves as the anchor point. It stays at the window's top left
    // corner when no position is given and there is no pointer device.
    GdkRectangle at{0, 0, 1, 1};
    auto pos = arg_value(call, "position");
    if (!pos) return call.resolver.reject(pos.error());
    if (*pos) {
        const json& p = **pos;
        if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() ||
            !p["y"].is_number())
            return call.resolver.reject(bad_arg(call, "position", "expected {x, y} numbers"));
        double x = p["x"].get<double>(), y = p["y"].get<double>();
        // The range is tested before the conversion because turning a double that does not fit
        // into an int is undefined in C++. Written as a negated condition, it refuses NaN as well.
        if (!(x >= -1e6 && x <= 1e6 && y >= -1e6 && y <= 1e6))
            return call.resolver.reject(bad_arg(call, "position", "out of range"));
        at.x = int(x);
        at.y = int(y);
    } else {
        if (pointer) gdk_window_get_device_position(gdk, pointer, &at.x, &at.y, nullptr);
    }

    GtkWidget* menu = gtk_menu_new();
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(win), nullptr);
    // The null group means the popup draws shortcuts but does not install them.
    adopt_shell(menu, *n, Place{call.message.app(), w->label(), nullptr});
    // Dropped once closed; later, because the chosen item is activated after the close.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                         // The added reference keeps the menu's memory valid until the idle
                         // callback has run, even if something else destroys the menu before; it
                         // is released when the idle source is removed.
                         g_idle_add_full(
                             G_PRIORITY_DEFAULT_IDLE,
                             [](gpointer p) -> gboolean {
                                 gtk_widget_destroy(GTK_WIDGET(p));
                                 return G_SOURCE_REMOVE;
                             },
                             g_object_ref(m), g_object_unref);
                     }),
                     nullptr);
    // A page call is no input event; the popup's grab needs one, so it gets a press of its own.
    g_autoptr(GdkEvent) trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // Freeing the event releases its window, so the event needs a reference of its own; without it
    // the window would lose one that it still depends on.
    trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    trigger->button.x = at.x;
    trigger->button.y = at.y;
    if (pointer) gdk_event_set_device(trigger, pointer);
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
    call.resolver.resolve(nullptr);
}

// Goes through create() like a page's own request, so the nodes obey the same rules. The layout is
// fixed, names known kinds and items and is three levels deep, which is why the result is taken
// without an error path. It makes 17 nodes: 13 items, three submenus and the root.
NodePtr default_menu(NodeFactory& b) {
    auto predef = [](Predef p) {
        for (auto& e : PREDEFS)
            if (e.item == p) return json{{"kind", "Predefined"}, {"item", e.name}};
        return json();
    };
    // nlohmann::json reads a braced list as an object only if each element is a pair starting with
    // a string. The lists of predefined items hold objects instead, so they become arrays.
    json layout = {
        {"kind", "Menu"},
        {"items",
         {{{"kind", "Submenu"},
           {"text", "File"},
           {"items", {predef(Predef::CloseWindow), predef(Predef::Quit)}}},
          {{"kind", "Submenu"},
           {"text", "Edit"},
           {"items",
            {predef(Predef::Undo), predef(Predef::Redo), predef(Predef::Separator),
             predef(Predef::Cut), predef(Predef::Copy), predef(Predef::Paste),
             predef(Predef::Separator), predef(Predef::SelectAll)}}},
          {{"kind", "Submenu"},
           {"text", "Window"},
           {"items",
            {predef(Predef::Minimize), predef(Predef::Maximize), predef(Predef::Fullscreen)}}}}}};
    return b.create(layout, "Menu", 0).value();
}

// Commands on one node's properties.
template <class F>
void on_node(Group& g, const char* name, F f) {
    g.add(name, [f](Invoke&& call) {
        auto n = node_arg(call);
        if (!n) return call.resolver.reject(n.error());
        f(call, **n, *n);
    });
}

bool has_text(const MenuNode& n) {
    return n.kind != Kind::Menu;
}

// ---- commands -----------------------------------------------------------------------------

void new_item(Invoke&& call) {
    // Null when the payload is held in another form than JSON. An empty object is accepted and
    // makes an enabled MenuItem without text.
    const auto* obj = std::get_if<json>(&call.message.payload);
    if (!obj || !obj->is_object())
        return call.resolver.reject(call.message.command + " expects an object of item options");
    NodeFactory b{call, {}};
    auto n = b.create(*obj, "MenuItem", 0);
    if (!n) return call.resolver.reject(n.error());
    b.commit();
    call.resolver.resolve(describe(**n));
}

void create_default(Invoke&& call) {
    NodeFactory b{call, {}};
    NodePtr root = default_menu(b);
    b.commit();
    call.resolver.resolve(describe(*root));
}

void append(Invoke&& call) {
    add_items(call, false, false);
}

void prepend(Invoke&& call) {
    add_items(call, true, false);
}

void insert(Invoke&& call) {
    add_items(call, false, true);
}

// Looks among the direct children only; an item deeper down has to be removed from its own menu.
// The item keeps its resource id if it has one in the table, and with the parent link cleared it
// can be added elsewhere.
void remove(Invoke& call, MenuNode& n, const NodePtr& self) {
    auto item = node_arg(call, "item");
    if (!item) return call.resolver.reject(item.error());
    auto it = std::find(n.children.begin(), n.children.end(), *item);
    if (it == n.children.end())
        return call.resolver.reject("menu item " + std::to_string((*item)->rid) +
                                    " is not in menu " + std::to_string(n.rid));
    (*item)->parent.reset();
    n.children.erase(it);
    rebuild(self);
    call.resolver.resolve(nullptr);
}

void remove_at(Invoke& call, MenuNode& n, const NodePtr& self) {
    // Needed before the next line, where size() - 1 would wrap around to a huge number for an
    // empty menu.
    if (n.children.empty()) return call.resolver.reject("the menu has no items");
    auto p = position_arg(call, n.children.size() - 1, n.children.size());
    if (!p) return call.resolver.reject(p.error());
    // Holds the node past the erase, as the list may own the last reference when the page has
    // closed the item's id.
    NodePtr gone = n.children[*p];
    gone->parent.reset();
    n.children.erase(n.children.begin() + std::ptrdiff_t(*p));
    rebuild(self);
    call.resolver.resolve(describe(*gone));
}

void items(Invoke& call, MenuNode& n, const NodePtr&) {
    json out = json::array();
    for (auto& c : n.children) out.push_back(describe(*c));
    call.resolver.resolve(out);
}

// A child of `m` with the id, else the first one found below the children, in order.
const MenuNode* find_by_id(const MenuNode& m, const std::string& id) {
    for (auto& c : m.children)
        if (c->id == id) return c.get();
    for (auto& c : m.children)
        if (auto* f = find_by_id(*c, id)) return f;
    return nullptr;
}

void get(Invoke& call, MenuNode& n, const NodePtr&) {
    auto id = arg_text(call, "id");
    if (!id) return call.resolver.reject(id.error());
    const MenuNode* f = find_by_id(n, *id);
    call.resolver.resolve(f ? describe(*f) : json(nullptr));
}

void text(Invoke& call, MenuNode& n, const NodePtr&) {
    if (!has_text(n)) return call.resolver.reject("a Menu has no text");
    call.resolver.resolve(n.text);
}

void set_text(Invoke& call, MenuNode& n, const NodePtr&) {
    if (!has_text(n)) return call.resolver.reject("a Menu has no text");
    auto t = arg_text(call, "text");
    if (!t) return call.resolver.reject(t.error());
    n.text = *t;
    // Labels are changed in place, without a rebuild. Items without a label, such as separators,
    // keep the text in the node alone.
    for (GtkWidget* item : n.items)
        if (GtkWidget* l = label_of(item)) gtk_label_set_text(GTK_LABEL(l), n.text.c_str());
    call.resolver.resolve(nullptr);
}

void is_enabled(Invoke& call, MenuNode& n, const NodePtr&) {
    call.resolver.resolve(n.enabled);
}

void set_enabled(Invoke& call, MenuNode& n, const NodePtr&) {
    auto on = arg_bool(call, "enabled");
    if (!on) return call.resolver.reject(on.error());
    n.enabled = *on;
    for (GtkWidget* item : n.items) gtk_widget_set_sensitive(item, n.enabled);
    call.resolver.resolve(nullptr);
}

Status check_item(const MenuNode& n) {
    if (n.kind != Kind::Check)
        return fail("menu item " + std::to_string(n.rid) + " is not a Check item");
    return {};
}

void is_checked(Invoke& call, MenuNode& n, const NodePtr&) {
    if (auto st = check_item(n); !st) return call.resolver.reject(st.error());
    call.resolver.resolve(n.checked);
}

void set_checked(Invoke& call, MenuNode& n, const NodePtr&) {
    if (auto st = check_item(n); !st) return call.resolver.reject(st.error());
    auto on = arg_bool(call, "checked");
    if (!on) return call.resolver.reject(on.error());
    n.checked = *on;
    // set_check keeps these changes silent, so the page gets no click event for a state it set
    // itself.
    for (GtkWidget* item : std::vector<GtkWidget*>(n.items)) set_check(item, n.checked);
    call.resolver.resolve(nullptr);
}

void set_accelerator(Invoke& call, MenuNode& n, const NodePtr&) {
    if (n.holds_items())
        return call.resolver.reject(std::string("a ") + kind_name(n.kind) + " has no accelerator");
    auto wanted = arg_opt_text(call, "accelerator");
    if (!wanted) return call.resolver.reject(wanted.error());
    std::optional<Accel> a;
    // Parsed in full before the node changes, so an invalid text leaves the old shortcut in force.
    // A null argument skips this and clears the accelerator.
    if (*wanted) {
        a = parse_accelerator(**wanted);
        if (!a) return call.resolver.reject("invalid accelerator " + json_text(**wanted));
    }
    n.accel = a;
    // The node must already hold the new value, since show_accel reads it from there and finds the
    // old shortcut in the widget's own data.
    for (GtkWidget* item : n.items)
        if (auto* d = static_cast<ItemData*>(g_object_get_data(G_OBJECT(item), ITEM_KEY)))
            show_accel(item, *d);
    call.resolver.resolve(nullptr);
}

void set_icon(Invoke& call, MenuNode& n, const NodePtr&) {
    if (n.kind != Kind::Icon) return call.resolver.reject("only an Icon menu item has an icon");
    auto v = arg_value(call, "icon");
    if (!v) return call.resolver.reject(v.error());
    std::shared_ptr<Image> img;
    if (*v) {
        auto found = icon_arg(call, **v);
        if (!found) return call.resolver.reject(found.error());
        img = *found;
    }
    // Replacing the pointer releases the node's hold on the former image, whose pixels are freed
    // once no one else holds it. A null argument leaves `img` empty and so removes the icon.
    n.icon = img;
    for (GtkWidget* item : n.items) show_icon(item, n);
    call.resolver.resolve(nullptr);
}

void set_as_window_menu(Invoke&& call) {
    auto root = menu_root_arg(call);
    if (!root) return call.resolver.reject(root.error());
    auto w = arg_window(call);
    if (!w) return call.resolver.reject(w.error());
    GtkWindow* win = native_window(*w);
    if (!win) return call.resolver.reject(WINDOW_NOT_FOUND);
    // Must be read before the new bar goes in, because installing it destroys the old bar and the
    // data that names its menu.
    json before = shown_menu(win);
    install_bar(call.message.app(), *w, *root);
    call.resolver.resolve(before);
}

void set_as_app_menu(Invoke&& call) {
    auto root = menu_root_arg(call);
    if (!root) return call.resolver.reject(root.error());
    App app = call.message.app();
    auto& menu = app.manage_in_place<AppMenu>();
    // This is the menu last set for the app, not what single windows show; a bar set by
    // set_as_window_menu is not reported here.
    json before = menu.root ? describe(*menu.root) : json(nullptr);
    menu.root = *root;
    menu.watch_new_windows(app);
    // Covers the windows that exist now, replacing any bar of their own; windows that appear later
    // are served by the hook. One whose native window is gone is skipped in install_bar.
    for (auto& w : app.windows()) install_bar(app, w, *root);
    call.resolver.resolve(before);
}

// Only other desktops have these menus.
void not_on_this_desktop(Invoke&& call) {
    call.resolver.resolve(nullptr);
}

}  // namespace

// Commands that act on one existing node go through on_node, which resolves "rid" for them. The
// others take the whole call because they have no such node or need to check it in their own way.
void register_menu_plugin(Group& g) {
    g.add("new", new_item);
    g.add("create_default", create_default);
    g.add("append", append);
    g.add("prepend", prepend);
    g.add("insert", insert);
    on_node(g, "remove", remove);
    on_node(g, "remove_at", remove_at);
    on_node(g, "items", items);
    on_node(g, "get", get);
    on_node(g, "text", text);
    on_node(g, "set_text", set_text);
    on_node(g, "is_enabled", is_enabled);
    on_node(g, "set_enabled", set_enabled);
    on_node(g, "is_checked", is_checked);
    on_node(g, "set_checked", set_checked);
    on_node(g, "set_accelerator", set_accelerator);
    on_node(g, "set_icon", set_icon);
    g.add("popup", popup);
    g.add("set_as_window_menu", set_as_window_menu);
    g.add("set_as_app_menu", set_as_app_menu);
    // Registered so that a page can make these calls on any desktop: it gets null instead of the
    // "is not implemented" error of an unknown command.
    g.add("set_as_help_menu_for_nsapp", not_on_this_desktop);
    g.add("set_as_windows_menu_for_nsapp", not_on_this_desktop);
}

}  // namespace fw::plugin
