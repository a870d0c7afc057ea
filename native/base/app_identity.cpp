/*
 * Holds one process-wide identifier, written once under a lock and read without it through a
 * published pointer, and recognises development bundle identifiers by their prefix.
 */
#include "base/app_identity.h"

#include <atomic>
#include <mutex>

namespace corvane::app_identity {
namespace {

std::mutex g_lock;
std::optional<std::string> g_identifier;
std::atomic<const std::string*> g_published{nullptr};

} // namespace

bool init(std::string identifier)
{
    std::lock_guard lock(g_lock);
    if (g_identifier) return false;
    g_identifier = std::move(identifier);
    // Publishing comes last: the release pairs with the acquire in get(), so a reader that sees
    // the pointer sees the whole string. Views stay valid because the string is not changed again.
    g_published.store(&*g_identifier, std::memory_order_release);
    return true;
}

std::optional<std::string_view> get()
{
    const std::string* identifier = g_published.load(std::memory_order_acquire);
    if (identifier == nullptr) return std::nullopt;
    return std::string_view(*identifier);
}

} // namespace corvane::app_identity

namespace corvane::app {

bool is_dev_bundle_identifier(std::string_view identifier)
{
    if (identifier == kDevBundleIdentifier) return true;
    if (!identifier.starts_with(kDevBundleIdentifier)) return false;
    const std::string_view rest = identifier.substr(kDevBundleIdentifier.size());
    // ".x" passes; "." and "x" do not.
    return rest.size() >= 2 && rest.front() == '.';
}

} // namespace corvane::app
