#pragma once
// The system keychain: generic passwords under the application's service
// name and one account. The database key lives here, never in a file.
#include <expected>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>

#include "base/key_material.h"

namespace corvane::platform {

// The service name used while no bundle identifier has been recorded.
inline constexpr std::string_view kDefaultKeychainService = "com.corvane.app";
// The account of the database key.
inline constexpr std::string_view kDatabaseKeyAccount = "database-key";

// The three keychain operations, bound to one account. Every failure is a
// text that says what went wrong and what the user can do about it. A missing
// item is not a failure: get answers nothing, delete succeeds.
class KeychainOps {
public:
    virtual ~KeychainOps() = default;
    // Stores the secret, replacing an earlier one.
    virtual std::expected<void, std::string> set_password(std::string_view secret) = 0;
    // The stored secret, or nothing when no item exists.
    virtual std::expected<std::optional<db::SecretText>, std::string> get_password() = 0;
    virtual std::expected<void, std::string> delete_password() = 0;
};

// The Secret Service (GNOME Keyring, KWallet, KeePassXC) over the session
// bus. A service that cannot be reached, or a keyring that is locked, is a
// failure, never "no item": reporting a locked key as missing would make the
// caller believe the key is gone.
std::unique_ptr<KeychainOps> make_secret_service_keychain(std::string service, std::string account);

// Keychain work outside start-up runs through one lane, one call at a time,
// so that a slow keyring prompt never runs twice at once.
class KeychainLane {
public:
    static KeychainLane& shared();

    template <class F>
    auto run(F&& work) -> decltype(work())
    {
        permit_.acquire();
        struct Release {
            std::binary_semaphore& permit;
            ~Release() { permit.release(); }
        } release{permit_};
        return std::forward<F>(work)();
    }

private:
    std::binary_semaphore permit_{1};
};

// Routes every operation of `inner` through the shared lane.
std::unique_ptr<KeychainOps> through_keychain_lane(std::unique_ptr<KeychainOps> inner);

} // namespace corvane::platform
