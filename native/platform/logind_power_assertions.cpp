/*
 * Takes idle-sleep locks by calling logind's Inhibit over D-Bus and gives them back by closing
 * descriptors. create() connects, makes the call and keeps the returned descriptor under a new id;
 * release() closes the one for its id, and the destructor closes those still held. One mutex
 * guards the map and the id counter. create() takes it only after the D-Bus exchange, so waiting
 * for logind does not hold up a release.
 */
#include "platform/logind_power_assertions.h"

#include <map>
#include <mutex>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

// A logind call that gets no answer within this is taken as refused.
constexpr int kInhibitCallTimeoutMs = 3000;

// Takes ownership of the error: the message is copied before the error is freed. Null is allowed.
std::string take_error(GError* error)
{
    std::string text = error && error->message ? error->message : "unknown D-Bus error";
    if (error) g_error_free(error);
    return text;
}

class LogindPowerAssertions final : public PowerAssertions {
public:
    explicit LogindPowerAssertions(std::optional<std::string> bus_address) : bus_address_(std::move(bus_address)) {}
    ~LogindPowerAssertions() override
    {
        std::lock_guard guard(lock_);
        for (auto& [id, fd] : held_) ::close(fd);
    }

    std::expected<AssertionId, std::string> create(AssertionKind kind, std::string_view reason) override
    {
        if (kind != AssertionKind::PreventIdleSleep)
            return std::unexpected(std::string("logind takes only the idle-sleep inhibitor here"));
        GError* error = nullptr;
        GDBusConnection* bus = connect(&error);
        if (!bus) return std::unexpected(take_error(error));
        const std::string why(reason);
        GUnixFDList* fds = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
            g_variant_new("(ssss)", kLogindInhibitWhat, kLogindInhibitWho, why.c_str(), kLogindInhibitMode),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kInhibitCallTimeoutMs, nullptr, &fds, nullptr, &error);
        // The connection is needed for the call alone; the lock lives as long as the descriptor.
        g_object_unref(bus);
        if (!reply) return std::unexpected(take_error(error));
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        // The index is a place in the reply's descriptor list, not a descriptor.
        // g_unix_fd_list_get returns a duplicate, so the list can be released while held_ keeps a
        // descriptor of its own.
        int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
        if (fds) g_object_unref(fds);
        if (fd < 0) return std::unexpected(error ? take_error(error) : std::string("logind answered without a lock"));
        std::lock_guard guard(lock_);
        const AssertionId id = next_id_++;
        held_.emplace(id, fd);
        return id;
    }

    void release(AssertionId id) override
    {
        std::lock_guard guard(lock_);
        auto found = held_.find(id);
        // An unknown or already released id is ignored, so a second release cannot close a
        // descriptor number that has since been reused.
        if (found == held_.end()) return;
        ::close(found->second);
        held_.erase(found);
    }

private:
    GDBusConnection* connect(GError** error)
    {
        if (!bus_address_) {
            GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error);
            // The shared system connection must not end the process when
            // the bus goes away.
            if (system) g_dbus_connection_set_exit_on_close(system, FALSE);
            return system;
        }
        return g_dbus_connection_new_for_address_sync(
            bus_address_->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, error);
    }

    std::optional<std::string> bus_address_;
    std::mutex lock_;
    std::map<AssertionId, int> held_;
    AssertionId next_id_ = 1;
};

} // namespace

std::shared_ptr<PowerAssertions> logind_power_assertions(std::optional<std::string> bus_address)
{
    return std::make_shared<LogindPowerAssertions>(std::move(bus_address));
}

} // namespace corvane::platform
