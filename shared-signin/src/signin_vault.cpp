/*
 * Keeps one secret text per slot in the desktop's Secret Service through libsecret's blocking
 * calls. Storing, forgetting and reading the record each open an entry first, and every entry
 * operation then searches for the slot's item again, so no item is kept between calls. An absent
 * item is an ordinary result, while a service error, several matching items, or an item still
 * locked on reading or writing is a failure with text. GLib and libsecret objects are held in
 * owning pointers, so early returns release them.
 */
#include "signin_vault.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "signin_context.hpp"
#include "utf8_text.hpp"

namespace velun {
namespace {

// Items are filed under the attributes "service" and "account" only, so that any shell
// (and `secret-tool lookup service … account …`) finds the same item.
const SecretSchema SLOT_SCHEMA = {"org.freedesktop.Secret.Generic",
                                  SECRET_SCHEMA_DONT_MATCH_NAME,
                                  {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                  0,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr};

const char* ITEM_LABEL = "Velun shared sign-in";

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
struct TableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
// Drops the reference on each item as well as the list itself; a null list is GLib's empty list.
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

std::string error_text(GError* err, const char* fallback) {
    return err != nullptr && err->message != nullptr ? std::string(err->message)
                                                     : std::string(fallback);
}

}  // namespace

struct VaultEntry::Impl {
    std::unique_ptr<SecretService, ObjectUnref> service;
    VaultSlot slot;

    TablePtr attributes() const {
        // The table borrows the slot's texts, which outlive it.
        GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(t, const_cast<char*>("service"),
                            const_cast<char*>(slot.service.c_str()));
        g_hash_table_insert(t, const_cast<char*>("account"),
                            const_cast<char*>(slot.account.c_str()));
        return TablePtr(t);
    }

    // Finds the slot's item: a null list in a successful result means there is none, and otherwise
    // the list holds exactly one item, so callers may take its head.
    fw::Result<ItemList> search(int flags) const {
        GError* raw = nullptr;
        TablePtr attrs = attributes();
        // SECRET_SEARCH_ALL asks for every match; without it the search returns one at most and
        // the duplicate check below could not fire.
        GList* found = secret_service_search_sync(
            service.get(), &SLOT_SCHEMA, attrs.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), nullptr, &raw);
        ErrorPtr err(raw);
        if (err) return fw::fail(error_text(err.get(), "search failed"));
        ItemList items(found);
        // Picking one of several would make reads and writes depend on search order. The list is
        // already owned, so it is freed here too.
        if (g_list_length(found) > 1) return fw::fail("several items match the slot");
        return items;
    }
};

VaultEntry::VaultEntry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VaultEntry::VaultEntry(VaultEntry&&) noexcept = default;
VaultEntry& VaultEntry::operator=(VaultEntry&&) noexcept = default;
VaultEntry::~VaultEntry() = default;

fw::Result<std::optional<SecretString>> VaultEntry::get_secret() const {
    // Unlocking can prompt the user and blocks until that ends; an item left locked is reported
    // below.
    auto items = impl_->search(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    if (!items) return fw::fail(items.error());
    if (!*items) return std::optional<SecretString>();
    auto* item = static_cast<SecretItem*>(items->get()->data);
    // The getter returns a new reference, which the owning pointer releases.
    ValuePtr value(secret_item_get_secret(item));
    if (!value) {
        if (secret_item_get_locked(item)) return fw::fail("the item is locked");
        // The search may return an item without its secret loaded, so it is loaded once here and
        // then asked for again.
        GError* raw = nullptr;
        if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
            ErrorPtr err(raw);
            return fw::fail(error_text(err.get(), "cannot load the secret"));
        }
        value.reset(secret_item_get_secret(item));
        if (!value) return fw::fail("the item holds no secret");
    }
    // The length comes from the value, so a secret with a zero byte inside is not cut short.
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    std::string_view bytes(data != nullptr ? data : "", data != nullptr ? length : 0);
    if (!is_utf8(bytes)) return fw::fail("the secret is not valid UTF-8");
    return std::optional<SecretString>(SecretString(bytes));
}

fw::Status VaultEntry::set_secret(std::string_view secret) const {
    auto items = impl_->search(SECRET_SEARCH_UNLOCK);
    if (!items) return fw::fail(items.error());
    // The explicit size matters because the view need not end in a zero byte.
    ValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    bool ok;
    // An existing item is changed in place and keeps its label, attributes and collection; only a
    // new one goes to the default collection.
    if (*items) {
        auto* item = static_cast<SecretItem*>(items->get()->data);
        if (secret_item_get_locked(item)) return fw::fail("the item is locked");
        ok = secret_item_set_secret_sync(item, value.get(), nullptr, &raw);
    } else {
        TablePtr attrs = impl_->attributes();
        ok = secret_service_store_sync(impl_->service.get(), &SLOT_SCHEMA, attrs.get(),
                                       SECRET_COLLECTION_DEFAULT, ITEM_LABEL, value.get(), nullptr,
                                       &raw);
    }
    ErrorPtr err(raw);
    if (!ok) return fw::fail(error_text(err.get(), "cannot store the secret"));
    return {};
}

fw::Result<bool> VaultEntry::delete_item() const {
    auto items = impl_->search(SECRET_SEARCH_UNLOCK);
    if (!items) return fw::fail(items.error());
    if (!*items) return false;
    GError* raw = nullptr;
    bool ok = secret_item_delete_sync(static_cast<SecretItem*>(items->get()->data), nullptr, &raw);
    ErrorPtr err(raw);
    if (!ok) return fw::fail(error_text(err.get(), "cannot delete the item"));
    return true;
}

VaultSlot default_vault_slot() {
    return VaultSlot{"qx.velun.desktop.signin", "shared"};
}

fw::Result<VaultEntry> open_vault_entry(const VaultSlot& slot) {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr err(raw);
    if (service == nullptr) return fw::fail(error_text(err.get(), "no Secret Service"));
    auto impl = std::make_unique<VaultEntry::Impl>();
    impl->service.reset(service);
    // The entry keeps its own copy of the slot, so the caller's may go away; the attribute table
    // points into this copy.
    impl->slot = slot;
    return VaultEntry(std::move(impl));
}

fw::Status vault_store(const VaultSlot& slot, std::string_view secret) {
    auto entry = open_vault_entry(slot);
    if (!entry) return fw::fail(entry.error());
    return entry->set_secret(secret);
}

// The flag for a missing item is dropped here, so forgetting twice can succeed both times.
fw::Status vault_forget(const VaultSlot& slot) {
    auto entry = open_vault_entry(slot);
    if (!entry) return fw::fail(entry.error());
    auto deleted = entry->delete_item();
    if (!deleted) return fw::fail(deleted.error());
    return {};
}

fw::Result<std::optional<SharedRecord>> read_shared_record(const SigninContext& ctx) {
    auto entry = open_vault_entry(ctx.slot);
    if (!entry) return fw::fail(entry.error());
    auto secret = entry->get_secret();
    if (!secret) return fw::fail(secret.error());
    // Only an absent item ends here; text that exists goes to the parser, whose answer is returned
    // as it is.
    if (!*secret) return std::optional<SharedRecord>();
    return parse_shared_record(**secret);
}

}  // namespace velun
