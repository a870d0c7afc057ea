#pragma once
// Where the pairing record is kept: the keychain. A store has three
// operations; a missing record is no failure (load answers none, delete
// succeeds), and every failure is a text that never holds the key.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "companion_keys/pairing_record.h"
#include "platform/keychain.h"

namespace corvane::companion_keys {

class PairingStore {
public:
    virtual ~PairingStore() = default;
    // Replaces whatever was stored: the desktop keeps one paired phone.
    virtual std::expected<void, std::string> save(const PairingRecord& record) = 0;
    virtual std::expected<std::optional<PairingRecord>, std::string> load() = 0;
    virtual std::expected<void, std::string> remove() = 0;
};

// The three keychain operations on the record's item. A stored text that is
// not a record is a failure (the reader's message), not an absent pairing.
std::expected<void, std::string> write_pairing_record(platform::KeychainOps& item, const PairingRecord& record);
std::expected<std::optional<PairingRecord>, std::string> read_pairing_record(platform::KeychainOps& item);
std::expected<void, std::string> delete_pairing_record(platform::KeychainOps& item);

// A store over one keychain item (the Secret Service item of the record, or a
// test's double).
std::shared_ptr<PairingStore> keychain_pairing_store(std::unique_ptr<platform::KeychainOps> item);

// The process's store: the Secret Service item of service "Corvane
// Companion" and account "pairing-v2", its handle made once on first use.
std::shared_ptr<PairingStore> system_pairing_store();

} // namespace corvane::companion_keys
