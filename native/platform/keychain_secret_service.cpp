// The keychain over the freedesktop Secret Service with libsecret.
#include <libsecret/secret.h>

#include <fmt/format.h>

#include "platform/keychain.h"

namespace corvane::platform {

namespace {

// Items are generic passwords told apart by service and account, like
// keychain items.
const SecretSchema* password_schema()
{
    // With SECRET_SCHEMA_NONE libsecret matches the schema name as well as the attributes, so a
    // changed name would no longer find items stored under this one. The nullptr entry ends the
    // attribute list.
    static const SecretSchema schema = {
        "com.corvane.app.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// Each of these owners holds one reference or allocation from the C libraries, so the early
// returns below release what was obtained up to that point.
template <class T>
using GObjectPtr = std::unique_ptr<T, decltype([](T* p) { if (p) g_object_unref(p); })>;
using ErrorPtr = std::unique_ptr<GError, decltype([](GError* e) { if (e) g_error_free(e); })>;
using HashPtr = std::unique_ptr<GHashTable, decltype([](GHashTable* h) { if (h) g_hash_table_unref(h); })>;
using ValuePtr = std::unique_ptr<SecretValue, decltype([](SecretValue* v) { if (v) secret_value_unref(v); })>;

// A search result that owns both the list nodes and one reference on each item. items() only lends
// the list, so its nodes must not outlive this object; a null list is an empty result.
struct ItemList {
    std::unique_ptr<GList, decltype([](GList* l) { g_list_free_full(l, g_object_unref); })> list;
    GList* items() const { return list.get(); }
};

const char* kLockedText =
    "the keyring that holds Corvane's key is locked. Unlock your login keyring (for example in Passwords and Keys, "
    "or by logging out and in again), then open Corvane again";

// The error may be null, when no service came back but nothing was reported either; the text then
// says that no service answered.
std::string unreachable_text(const GError* error)
{
    return fmt::format(
        "the Secret Service could not be reached on the session bus ({}). Start a keyring service and unlock it "
        "(for example log in to a desktop session, or run gnome-keyring-daemon --start --components=secrets), then "
        "open Corvane again",
        error ? error->message : "no service answered");
}

// The collection's lock state as the service reports it now. The proxy's
// cached property only follows change signals, which a synchronous caller
// without a main loop may not have received yet.
std::expected<bool, std::string> collection_locked_now(SecretCollection* collection)
{
    GDBusProxy* proxy = G_DBUS_PROXY(collection);
    GError* raw_error = nullptr;
    // The call consumes the floating reference of the arguments, so they are not released here. A
    // timeout of -1 means GDBus's default, and a reply of another type than "(v)" comes back as an
    // error.
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), g_dbus_proxy_get_object_path(proxy),
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error);
    if (!reply) {
        std::string text = fmt::format("the keyring's state could not be read ({})", raw_error ? raw_error->message : "no reply");
        if (raw_error) g_error_free(raw_error);
        return std::unexpected(text);
    }
    GVariant* boxed = nullptr;
    // Unpacking "v" yields a reference of its own, so the boxed value and the reply are released
    // separately.
    g_variant_get(reply, "(v)", &boxed);
    // Anything but a boolean counts as locked: the user is then asked to unlock, rather than a
    // hidden key being taken for a missing one.
    bool locked = boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) ? g_variant_get_boolean(boxed) : true;
    if (boxed) g_variant_unref(boxed);
    g_variant_unref(reply);
    return locked;
}

// `what` is the verb in the sentence: "store", "read" or "delete". A null error is allowed and
// reads "unknown failure".
std::string failure_text(std::string_view what, const GError* error)
{
    return fmt::format("the keyring refused to {} Corvane's key ({})", what, error ? error->message : "unknown failure");
}

// Each operation connects first and reports trouble as text meant for the user. The searches do
// not pass SECRET_SEARCH_UNLOCK, so a locked item is reported with kLockedText instead of being
// unlocked here.
class SecretServiceKeychain final : public KeychainOps {
public:
    SecretServiceKeychain(std::string service, std::string account)
        : service_name_(std::move(service)), account_(std::move(account))
    {
    }

    std::expected<void, std::string> set_password(std::string_view secret) override
    {
        auto service = connect();
        if (!service) return std::unexpected(service.error());
        GError* raw_error = nullptr;
        // No collection and no error together mean that the default alias points nowhere, which
        // gets its own advice below.
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw_error));
        ErrorPtr error(raw_error);
        if (error) return std::unexpected(failure_text("store", error.get()));
        if (!collection)
            return std::unexpected(std::string(
                "there is no default keyring to store Corvane's key in. Create a login keyring (for example in Passwords "
                "and Keys), then open Corvane again"));
        // Asked before the write, so that a locked keyring gives the advice to unlock it instead
        // of whatever the service would answer to the write.
        auto locked = collection_locked_now(collection.get());
        if (!locked) return std::unexpected(locked.error());
        if (*locked) return std::unexpected(std::string(kLockedText));

        HashPtr attributes(attributes_for_item());
        // The length is passed explicitly because a string_view need not end in a NUL.
        ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        std::string label = fmt::format("{} ({})", service_name_, account_);
        // REPLACE overwrites an item with the same attributes, so storing a second password
        // updates the first instead of adding another match for get_password to choose from.
        GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), password_schema(), attributes.get(), label.c_str(),
                                                            value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &raw_error));
        // raw_error can be used for both calls because it is still null here: an error from the
        // first one has already returned.
        error.reset(raw_error);
        if (error || !item) return std::unexpected(failure_text("store", error.get()));
        return {};
    }

    std::expected<std::optional<db::SecretText>, std::string> get_password() override
    {
        auto service = connect();
        if (!service) return std::unexpected(service.error());
        // Without SECRET_SEARCH_ALL one match at most would come back, and a locked one could hide
        // an unlocked one. Without LOAD_SECRETS the items would carry no secret to read.
        auto found = search(service->get(), SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
        if (!found) return std::unexpected(found.error());
        // A locked match is remembered, not reported at once, because a later one may be readable.
        // With a locked item followed by an unlocked one, the second one's secret is returned;
        // with locked ones alone, kLockedText is.
        bool locked = false;
        for (GList* node = found->items(); node; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            ValuePtr value(secret_item_get_secret(item));
            if (!value) return std::unexpected(failure_text("read", nullptr));
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            // Checked over the stated length, which also refuses a NUL byte inside the secret.
            if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
                return std::unexpected(std::string("the keyring item holding Corvane's key is not valid text"));
            return std::optional<db::SecretText>(db::SecretText(std::string_view(bytes, length)));
        }
        if (locked) return std::unexpected(std::string(kLockedText));
        // Nothing found: only an unlocked default keyring makes that a real
        // absence. A locked one may simply be hiding the item.
        if (auto default_locked = default_collection_locked(service->get()); !default_locked)
            return std::unexpected(default_locked.error());
        else if (*default_locked)
            return std::unexpected(std::string(kLockedText));
        // Success with an empty optional means that no key is stored, which callers can tell apart
        // from a failure to look.
        return std::optional<db::SecretText>{};
    }

    std::expected<void, std::string> delete_password() override
    {
        auto service = connect();
        if (!service) return std::unexpected(service.error());
        auto found = search(service->get(), SECRET_SEARCH_ALL);
        if (!found) return std::unexpected(found.error());
        // The locks of all matches are checked before the first deletion, so a locked one leaves
        // the others in place as well.
        for (GList* node = found->items(); node; node = node->next)
            if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) return std::unexpected(std::string(kLockedText));
        // With no match the loop does not run and the call succeeds. A failure stops it, and items
        // deleted before that stay deleted.
        for (GList* node = found->items(); node; node = node->next) {
            GError* raw_error = nullptr;
            secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &raw_error);
            ErrorPtr error(raw_error);
            if (error) return std::unexpected(failure_text("delete", error.get()));
        }
        return {};
    }

private:
    // The open session is what secrets are transferred through, and the loaded collections are
    // what alias lookups and searches work on.
    std::expected<GObjectPtr<SecretService>, std::string> connect()
    {
        GError* raw_error = nullptr;
        GObjectPtr<SecretService> service(secret_service_get_sync(
            static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &raw_error));
        ErrorPtr error(raw_error);
        if (error || !service) return std::unexpected(unreachable_text(error.get()));
        return service;
    }

    // The caller owns the returned table and puts it in a HashPtr. Storing and searching both
    // build their attributes here, so that a stored item is found again; the closing nullptr ends
    // the variable argument list.
    GHashTable* attributes_for_item() const
    {
        return secret_attributes_build(password_schema(), "service", service_name_.c_str(), "account", account_.c_str(), nullptr);
    }

    // A null list without an error is a search that matched nothing, not a failure.
    std::expected<ItemList, std::string> search(SecretService* service, int flags)
    {
        HashPtr attributes(attributes_for_item());
        GError* raw_error = nullptr;
        ItemList list;
        list.list.reset(secret_service_search_sync(service, password_schema(), attributes.get(),
                                                static_cast<SecretSearchFlags>(flags), nullptr, &raw_error));
        ErrorPtr error(raw_error);
        if (error) return std::unexpected(failure_text("read", error.get()));
        return list;
    }

    std::expected<bool, std::string> default_collection_locked(SecretService* service)
    {
        GError* raw_error = nullptr;
        GObjectPtr<SecretCollection> collection(
            secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw_error));
        ErrorPtr error(raw_error);
        if (error) return std::unexpected(failure_text("read", error.get()));
        // Without a default keyring nothing can be hidden in it, so get_password reports an absent
        // key; set_password treats the same case as an error.
        if (!collection) return false;
        return collection_locked_now(collection.get());
    }

    std::string service_name_;
    std::string account_;
};

} // namespace

std::unique_ptr<KeychainOps> make_secret_service_keychain(std::string service, std::string account)
{
    return std::make_unique<SecretServiceKeychain>(std::move(service), std::move(account));
}

} // namespace corvane::platform
