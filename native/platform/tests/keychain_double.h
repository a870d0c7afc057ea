#pragma once
// An in-memory keychain for tests that do not need the real Secret Service:
// one item per account, with failures that a test can switch on.
#include <map>
#include <optional>
#include <string>

#include "platform/keychain.h"

namespace corvane::platform::testing {

struct MemoryKeychainStore {
    std::map<std::string, std::string> items; // account -> secret
    std::optional<std::string> get_error;      // every get fails with this text
    std::optional<std::string> set_error;      // every set fails with this text
    std::optional<std::string> delete_error;
    int get_calls = 0;
    int set_calls = 0;
};

class MemoryKeychain final : public KeychainOps {
public:
    MemoryKeychain(MemoryKeychainStore& store, std::string account) : store_(store), account_(std::move(account)) {}

    std::expected<void, std::string> set_password(std::string_view secret) override
    {
        ++store_.set_calls;
        if (store_.set_error) return std::unexpected(*store_.set_error);
        store_.items[account_] = std::string(secret);
        return {};
    }
    std::expected<std::optional<db::SecretText>, std::string> get_password() override
    {
        ++store_.get_calls;
        if (store_.get_error) return std::unexpected(*store_.get_error);
        auto it = store_.items.find(account_);
        if (it == store_.items.end()) return std::optional<db::SecretText>{};
        return std::optional<db::SecretText>(db::SecretText(it->second));
    }
    std::expected<void, std::string> delete_password() override
    {
        if (store_.delete_error) return std::unexpected(*store_.delete_error);
        store_.items.erase(account_);
        return {};
    }

private:
    MemoryKeychainStore& store_;
    std::string account_;
};

} // namespace corvane::platform::testing
