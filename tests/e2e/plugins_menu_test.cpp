// The menu group through a page: building and changing menus, a window's menu bar (with a
// screenshot), clicks reaching the page as events, a popup and the menu of every window.
#include <cstdlib>
#include <string>
#include <vector>

#include "plugins_harness.hpp"

using namespace plugins_test;

namespace {

// Runs in the page and collects its answers in q, sent as one report at the end. The click
// listener is registered first although it uses wrap, file and bar, which get their values later;
// that works because the test clicks only after receiving q. The listener takes its number n
// before awaiting, so each event keeps its own count: click 2 also opens the popup and click 4
// also sets the menu of every window.
const char* MENU_SCRIPT = R"(
  const m = fw.menu;
  const q = {};
  let clicks = 0, wrap = null;
  await fw.event.listen('menu-click', async (e) => {
    const n = ++clicks;
    const checked = await m.isChecked({rid: wrap.rid});
    await report({click: e.payload, checked});
    if (n === 2) await report({popup: await attempt('plugin:menu|popup', {rid: file.rid, position: {x: 40, y: 60}})});
    if (n === 4) await report({appMenu: await attempt('plugin:menu|set_as_app_menu', {rid: bar.rid})});
  });
  const save = await m.new({kind: 'MenuItem', id: 'save', text: 'Save', accelerator: 'CmdOrCtrl+S'});
  wrap = await m.new({kind: 'Check', id: 'wrap', text: 'Wrap lines'});
  const file = await m.new({kind: 'Submenu', id: 'file', text: 'File',
                            items: [save.rid, wrap.rid, {kind: 'Predefined', item: 'separator'},
                                    {kind: 'Predefined', item: 'quit'}]});
  const dot = await fw.image.new({rgba: Array(64).fill(200), width: 4, height: 4});
  const help = await m.new({kind: 'Submenu', text: 'Help',
                            items: [{id: 'about', text: 'About'}, {kind: 'Icon', id: 'logo', text: 'Logo', icon: dot}]});
  const bar = await m.new({kind: 'Menu', id: 'bar', items: [file.rid]});
  q.append = await attempt('plugin:menu|append', {rid: bar.rid, items: help.rid});
  const temp = await m.new({text: 'Temp', id: 'temp'});
  q.insert = await attempt('plugin:menu|insert', {rid: file.rid, items: [temp.rid], position: 1});
  const ids = async (rid) => (await m.items({rid})).map((d) => d.id);
  q.items = await ids(file.rid);
  q.remove = await attempt('plugin:menu|remove', {rid: file.rid, item: temp.rid});
  q.itemsAfter = await ids(file.rid);
  q.removeAgain = await attempt('plugin:menu|remove', {rid: file.rid, item: temp.rid});
  q.removeAtOut = await attempt('plugin:menu|remove_at', {rid: help.rid, position: 2});
  q.text = await attempt('plugin:menu|text', {rid: save.rid});
  await m.setText({rid: save.rid, text: 'Save all'});
  q.textAfter = await attempt('plugin:menu|text', {rid: save.rid});
  q.barText = await attempt('plugin:menu|text', {rid: bar.rid});
  q.checkedBefore = await attempt('plugin:menu|is_checked', {rid: wrap.rid});
  q.setChecked = await attempt('plugin:menu|set_checked', {rid: wrap.rid, checked: true});
  q.checkedAfter = await attempt('plugin:menu|is_checked', {rid: wrap.rid});
  q.checkedOnPlain = await attempt('plugin:menu|is_checked', {rid: save.rid});
  q.disable = await attempt('plugin:menu|set_enabled', {rid: temp.rid, enabled: false});
  q.enabled = await attempt('plugin:menu|is_enabled', {rid: temp.rid});
  q.get = await attempt('plugin:menu|get', {rid: bar.rid, id: 'about'});
  q.getMissing = await attempt('plugin:menu|get', {rid: bar.rid, id: 'nothing'});
  q.badAccel = await attempt('plugin:menu|set_accelerator', {rid: save.rid, accelerator: 'Hyper+Q'});
  q.cycle = await attempt('plugin:menu|append', {rid: file.rid, items: [bar.rid]});
  q.self = await attempt('plugin:menu|append', {rid: file.rid, items: file.rid});
  q.twice = await attempt('plugin:menu|append', {rid: help.rid, items: save.rid});
  let cur = await m.new({kind: 'Submenu', text: 'd'});
  for (let i = 0; i < 40 && !q.deep; i++) {
    const next = await m.new({kind: 'Submenu', text: 'd' + i});
    try { await m.append({rid: cur.rid, items: next.rid}); cur = next; }
    catch (e) { q.deep = {at: i, err: e}; }
  }
  q.intoPlain = await attempt('plugin:menu|append', {rid: save.rid, items: wrap.rid});
  q.badKind = await attempt('plugin:menu|new', {kind: 'Gizmo'});
  q.badPredef = await attempt('plugin:menu|new', {kind: 'Predefined', item: 'launch'});
  q.iconOnPlain = await attempt('plugin:menu|set_icon', {rid: save.rid, icon: dot});
  q.submenuAsBar = await attempt('plugin:menu|set_as_window_menu', {rid: file.rid});
  q.nsapp = await attempt('plugin:menu|set_as_help_menu_for_nsapp', {rid: help.rid});
  q.nsappModule = await Promise.all([m.setAsHelpMenuForNsapp({rid: help.rid}),
                                     m.setAsWindowsMenuForNsapp({rid: help.rid})]);
  q.posBefore = await attempt('plugin:webview|webview_position', {});
  q.windowMenu = await attempt('plugin:menu|set_as_window_menu', {rid: bar.rid});
  q.windowMenuAgain = await attempt('plugin:menu|set_as_window_menu', {rid: bar.rid});
  // The bar takes its place at the next layout.
  for (let i = 0; i < 200; i++) {
    q.posAfter = await attempt('plugin:webview|webview_position', {});
    if (q.posAfter.ok && q.posAfter.ok.y > 0) break;
    await sleep(25);
  }
  const def = await m.createDefault();
  q.defaultTop = await Promise.all((await m.items({rid: def.rid})).map((d) => m.text({rid: d.rid})));
  q.closeTemp = await attempt('plugin:resources|close', {rid: temp.rid});
  q.afterClose = await attempt('plugin:menu|text', {rid: temp.rid});
  q.ids = {bar: bar.rid, file: file.rid, temp: temp.rid, save: save.rid};
  await report(q);
)";

// Finds the menu bar among the direct children of the window's box. Null means that the window
// holds no box or that the box has no bar, which callers treat as "not there yet".
GtkWidget* menubar_of(GtkWindow* win) {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(win));
    if (!box || !GTK_IS_BOX(box)) return nullptr;
    GtkWidget* found = nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* k = kids; k; k = k->next)
        if (GTK_IS_MENU_BAR(k->data)) found = GTK_WIDGET(k->data);
    // Frees only the list; the widgets in it still belong to the box.
    g_list_free(kids);
    return found;
}

// Reads an item's text from the label that is its child or, for an item with an icon, from the
// label inside its child box. A separator has no label and gives "", which is why the expected
// lists contain an empty string.
std::string label_of(GtkWidget* item) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    if (child && GTK_IS_BOX(child)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(child));
        // Replacing child inside the loop does no harm, as the loop walks a separate list. If the
        // box has no label, child remains the box and the last check returns "".
        for (GList* k = kids; k; k = k->next)
            if (GTK_IS_LABEL(k->data)) child = GTK_WIDGET(k->data);
        g_list_free(kids);
    }
    return child && GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "";
}

// The pointers are borrowed from the container and hold only while the items stay in it, so
// callers use them within one function run on the GTK thread and keep no copies.
std::vector<GtkWidget*> items_of(GtkWidget* shell) {
    std::vector<GtkWidget*> out;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* k = kids; k; k = k->next) out.push_back(GTK_WIDGET(k->data));
    g_list_free(kids);
    return out;
}

std::vector<std::string> labels_of(GtkWidget* shell) {
    std::vector<std::string> out;
    for (GtkWidget* w : items_of(shell)) out.push_back(label_of(w));
    return out;
}

// Returns the first item with exactly this text, or null. Labels must be the current ones: after
// the script renames the item, "Save" finds nothing and "Save all" does.
GtkWidget* item_labelled(GtkWidget* shell, const std::string& text) {
    for (GtkWidget* w : items_of(shell))
        if (label_of(w) == text) return w;
    return nullptr;
}

GtkWindow* toplevel(WebKitWebView* wv) {
    return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(wv)));
}

// The popup menu on screen, if any.
GtkWidget* shown_popup() {
    // GTK puts each menu in a toplevel window of its own, so an open popup is found by looking at
    // the child of every toplevel. The bar's File menu also has a "Save all" item; the mapped test
    // keeps it out as long as it is not open.
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
        if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child) &&
            item_labelled(child, "Save all"))
            found = child;
    }
    // The list belongs to the caller but the windows in it carry no extra reference, so only the
    // list is freed.
    g_list_free(tops);
    return found;
}

// What the callback read from the widgets, copied into plain values so that it can be checked
// after the application has ended and the widgets may be gone.
struct Seen {
    std::vector<std::string> bar, file, help;
    // The flags start false and the lists empty, so a widget that was not found fails its
    // expectation instead of passing unnoticed.
    bool wrap_active = false;
    std::string save_accel;
    bool logo_has_image = false;
    std::vector<std::string> popup, aux_bar;
    bool aux_bar_present = false;
    std::string screenshot;
};

}  // namespace

TEST(PluginsMenu, BuildShowClickPopupAndAppMenu) {
    Harness h;
    // The clicks are, by index: "Save all" in the bar, "Wrap lines" in the bar, "Save all" in the
    // popup, and the shortcut.
    json q, clicks[4], popup, app_menu;
    Seen seen;
    auto body = [&](fw::App app, fw::Window w) {
        q = h.next_report();
        // Without a usable q there are no menus to wait for, so the application ends at once and
        // the assertion after the run shows what arrived.
        if (!q.is_object() || q.contains("scriptError")) return app.exit(0);
        // Runs f with the window through with_webview, where touching GTK is allowed. The code
        // after each use reads variables that f has set, so it counts on f having finished when
        // this returns. The result is dropped: if f does not run, those variables keep their old
        // values.
        auto on_main = [&](auto f) {
            (void)w.with_webview([&](WebKitWebView* wv) { f(toplevel(wv)); });
        };
        on_main([&](GtkWindow* win) {
            GtkWidget* bar = menubar_of(win);
            if (!bar) return;
            seen.bar = labels_of(bar);
            GtkWidget* file = item_labelled(bar, "File");
            GtkWidget* help = item_labelled(bar, "Help");
            // Leaves the remaining fields blank, so that the expectations report the missing menu
            // and no null pointer is followed.
            if (!file || !help) return;
            GtkWidget* file_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(file));
            GtkWidget* help_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(help));
            seen.file = labels_of(file_menu);
            seen.help = labels_of(help_menu);
            if (GtkWidget* wrap = item_labelled(file_menu, "Wrap lines"))
                seen.wrap_active = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(wrap));
            // The item is looked up by its new text, because the script renamed it before the
            // report was sent.
            if (GtkWidget* save = item_labelled(file_menu, "Save all")) {
                // Remains 0 if the item has no shortcut, in which case the name built below cannot
                // equal "<Primary>s".
                guint key = 0;
                GdkModifierType mods;
                gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(save))), &key,
                                          &mods);
                gchar* text = gtk_accelerator_name(key, mods);
                seen.save_accel = text;
                // gtk_accelerator_name returns a newly allocated string, which the caller must
                // free with GLib.
                g_free(text);
            }
            if (GtkWidget* logo = item_labelled(help_menu, "Logo")) {
                // An icon item's child is a box holding the image and the label. The image counts
                // only if it is backed by a pixbuf, so an empty image or a named theme icon would
                // not pass for the one made from pixels.
                GList* kids =
                    gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(logo))));
                for (GList* k = kids; k; k = k->next)
                    if (GTK_IS_IMAGE(k->data) &&
                        gtk_image_get_storage_type(GTK_IMAGE(k->data)) == GTK_IMAGE_PIXBUF)
                        seen.logo_has_image = true;
                g_list_free(kids);
            }
            gtk_window_present(win);
        });
        // The bar gets its size at a later layout. GTK gives an unplaced widget a height of 1, so
        // mapped together with more than 1 means that it can be seen in the screenshot.
        velun::gtktest::wait_until([&] {
            bool drawn = false;
            on_main([&](GtkWindow* win) {
                GtkWidget* bar = menubar_of(win);
                drawn =
                    bar && gtk_widget_get_mapped(bar) && gtk_widget_get_allocated_height(bar) > 1;
            });
            return drawn;
        });
        seen.screenshot = velun::gtktest::screenshot("plugins-menu-bar");

        // Clicks: a plain item, then the check item, which flips its state.
        int n = 0;
        // Each click waits for its report before the next one is made, so the reports cannot
        // change places. Activating an item emits the same signal as a real click, and for the
        // check item it also flips the state.
        for (const char* text : {"Save all", "Wrap lines"}) {
            on_main([&](GtkWindow* win) {
                GtkWidget* file = item_labelled(menubar_of(win), "File");
                GtkWidget* item =
                    item_labelled(gtk_menu_item_get_submenu(GTK_MENU_ITEM(file)), text);
                if (item) gtk_menu_item_activate(GTK_MENU_ITEM(item));
            });
            clicks[n++] = h.next_report();
        }
        // The listener sends this right after the report of the second click, so it has to be read
        // before any further click.
        popup = h.next_report();

        GtkWidget* menu = nullptr;
        // The command's answer does not show that the popup is already on screen, so the toplevels
        // are searched until it appears.
        velun::gtktest::wait_until([&] {
            on_main([&](GtkWindow*) { menu = shown_popup(); });
            return menu != nullptr;
        });
        on_main([&](GtkWindow*) {
            // Searches again instead of using the pointer from the wait, because the menu could
            // have closed in between.
            if (!(menu = shown_popup())) return;
            seen.popup = labels_of(menu);
            gtk_menu_item_activate(GTK_MENU_ITEM(item_labelled(menu, "Save all")));
            // Activating the item from code does not close the popup. An open menu grabs the
            // keyboard, so it must be closed before the shortcut is typed.
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
        });
        clicks[2] = h.next_report();
        // The item's shortcut, typed on the keyboard.
        on_main([&](GtkWindow* win) { gtk_window_present(win); });
        // The typed key goes to whichever window has the focus, so the window must be active
        // first.
        velun::gtktest::wait_until([&] {
            bool active = false;
            on_main([&](GtkWindow* win) { active = gtk_window_is_active(win); });
            return active;
        });
        // If xdotool is missing or fails, no fourth report is awaited here; clicks[3] stays null
        // and its expectation below fails.
        if (std::system("xdotool key ctrl+s") == 0) clicks[3] = h.next_report();
        // Depends on the shortcut having counted as click 4, since that is when the listener sets
        // the menu of every window and reports the outcome.
        app_menu = h.next_report();

        // A window opened after the menu of every window was set gets the bar as it appears.
        auto aux = fw::WindowBuilder(app, "aux", fw::WebviewUrl::from_app("index.html")).build();
        // If the window could not be built, aux_bar_present stays false and the check at the end
        // fails.
        if (aux) {
            (void)aux->with_webview([&](WebKitWebView* wv) {
                GtkWidget* bar = menubar_of(toplevel(wv));
                seen.aux_bar_present = bar != nullptr;
                if (bar) seen.aux_bar = labels_of(bar);
            });
        }
        app.exit(0);
    };
    // The page runs no table calls but still reports the empty result first. That report is taken
    // off here, so that body's first next_report gets q.
    int status = h.run(runner_page(json::array(), MENU_SCRIPT), [&](fw::App app, fw::Window w) {
        (void)h.next_report();  // the empty table
        body(app, w);
    });
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(q.is_object() && !q.contains("scriptError")) << q;

    const json& ids = q["ids"];
    // The page's item numbers are known only at run time, so error texts are built from the
    // reported ones; dump writes such a number as plain digits.
    const std::string file = ids["file"].dump(), temp = ids["temp"].dump();
    // Each row pairs a key of q with the exact answer. For "deep", the loop counts from 0, so
    // appends 0 to 15 succeed and number 16, the seventeenth, is refused. The "twice" row shows
    // that an item can be in one menu at a time, and "removeAtOut" that position 2 is already past
    // the end of a menu with 2 items. Removing "temp" from its menu does not destroy it: it can
    // still be disabled, and only closing it makes its number unknown.
    struct Check {
        const char* key;
        json want;
    } checks[] = {
        {"append", ok(nullptr)},
        {"insert", ok(nullptr)},
        {"remove", ok(nullptr)},
        {"removeAgain", err("menu item " + temp + " is not in menu " + file)},
        {"removeAtOut", err("position 2 is out of range: the menu has 2 items")},
        {"text", ok("Save")},
        {"textAfter", ok("Save all")},
        {"barText", err("a Menu has no text")},
        {"checkedBefore", ok(false)},
        {"setChecked", ok(nullptr)},
        {"checkedAfter", ok(true)},
        {"checkedOnPlain", err("menu item " + ids["save"].dump() + " is not a Check item")},
        {"disable", ok(nullptr)},
        {"enabled", ok(false)},
        {"getMissing", ok(nullptr)},
        {"badAccel", err("invalid accelerator \"Hyper+Q\"")},
        {"cycle", err("a Menu cannot be an item of another menu")},
        {"self", err("a menu cannot contain itself")},
        {"twice",
         err("menu item " + ids["save"].dump() + " is already in a menu; remove it there first")},
        {"deep", {{"at", 16}, {"err", "menu items are nested too deeply"}}},
        {"intoPlain", err("a MenuItem menu item holds no items")},
        {"badKind", err("invalid menu item kind \"Gizmo\"")},
        {"badPredef", err("unknown predefined menu item \"launch\"")},
        {"iconOnPlain", err("only an Icon menu item has an icon")},
        {"submenuAsBar", err("plugin:menu|set_as_window_menu needs a Menu, not a Submenu")},
        {"nsapp", ok(nullptr)},
        {"nsappModule", {nullptr, nullptr}},
        {"posBefore", ok({{"x", 0}, {"y", 0}})},
        {"windowMenu", ok(nullptr)},
        {"windowMenuAgain", ok({{"rid", ids["bar"]}, {"id", "bar"}, {"kind", "Menu"}})},
        {"defaultTop", {"File", "Edit", "Window"}},
        {"closeTemp", ok(nullptr)},
        {"afterClose", err("menu item " + temp + " not found")},
    };
    for (auto& c : checks) EXPECT_EQ(q[c.key], c.want) << c.key;
    // Position 1 puts "temp" between "save" and "wrap". The script gives the separator and Quit no
    // ids, so these two entries are compared with themselves.
    EXPECT_EQ(q["items"], json({"save", "temp", "wrap", q["items"][3], q["items"][4]}));
    EXPECT_EQ(q["itemsAfter"].size(), 4u);
    EXPECT_EQ(q["itemsAfter"][0], "save");
    EXPECT_EQ(q["itemsAfter"][1], "wrap");
    // The "about" item sits in Help, not directly in the bar, so the lookup by id has to go down
    // into submenus. It was created without a kind and comes back as a MenuItem.
    EXPECT_EQ(q["get"]["ok"]["id"], "about");
    EXPECT_EQ(q["get"]["ok"]["kind"], "MenuItem");
    EXPECT_GT(q["posAfter"]["ok"]["y"].get<int>(), 0) << "the bar sits above the web view";

    EXPECT_EQ(seen.bar, (std::vector<std::string>{"File", "Help"}));
    EXPECT_EQ(seen.file, (std::vector<std::string>{"Save all", "Wrap lines", "", "Quit"}));
    EXPECT_EQ(seen.help, (std::vector<std::string>{"About", "Logo"}));
    EXPECT_TRUE(seen.wrap_active) << "set_checked reaches the native item";
    // "CmdOrCtrl+S" from the script has become GTK's name for the same keys.
    EXPECT_EQ(seen.save_accel, "<Primary>s");
    EXPECT_TRUE(seen.logo_has_image);
    EXPECT_FALSE(seen.screenshot.empty());

    // The script had checked "Wrap lines" before the clicks, so the first click still sees true.
    // The second click flips it to false, and the popup and shortcut clicks, which choose "Save
    // all", leave it so.
    EXPECT_EQ(clicks[0], json({{"click", {{"id", "save"}}}, {"checked", true}}));
    EXPECT_EQ(clicks[1], json({{"click", {{"id", "wrap"}}}, {"checked", false}}))
        << "clicking the check item flips it";
    EXPECT_EQ(popup, json({{"popup", ok(nullptr)}}));
    // The popup shows the same renamed items as the File menu in the bar, in the same order, with
    // "" for the separator.
    EXPECT_EQ(seen.popup, (std::vector<std::string>{"Save all", "Wrap lines", "", "Quit"}));
    EXPECT_EQ(clicks[2], json({{"click", {{"id", "save"}}}, {"checked", false}}))
        << "from the popup";
    EXPECT_EQ(clicks[3], json({{"click", {{"id", "save"}}}, {"checked", false}}))
        << "by its shortcut";
    EXPECT_EQ(app_menu, json({{"appMenu", ok(nullptr)}}));
    EXPECT_TRUE(seen.aux_bar_present);
    // The second window never asked for a bar itself, so this one can only come from the menu set
    // for every window.
    EXPECT_EQ(seen.aux_bar, (std::vector<std::string>{"File", "Help"}));
}
