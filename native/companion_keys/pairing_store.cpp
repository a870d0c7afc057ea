/*
 * Stores the pairing record as text in one keychain item and reads it back. The free functions do
 * the work: a save writes the record as JSON, a load parses what the item returns, and failure
 * texts are passed on unchanged. The class at the end only owns an item and forwards to them.
 */
#include "companion_keys/pairing_store.h"

#include <mutex>
#include <utility>

namespace corvane::companion_keys {

std::expected<void, std::string> write_pairing_record(platform::KeychainOps& item, const PairingRecord& record)
{
    const db::SecretText text = pairing_record_text(record);
    return item.set_password(text.view());
}

std::expected<std::optional<PairingRecord>, std::string> read_pairing_record(platform::KeychainOps& item)
{
    // Two layers: the outer one is a failed read, the inner one an empty item. The outer must be
    // checked first, as a failed result has no inner value.
    auto stored = item.get_password();
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!stored->has_value()) return std::optional<PairingRecord>{};
    auto record = parse_pairing_record((*stored)->view());
    if (!record) return std::unexpected(std::move(record.error()));
    return std::optional<PairingRecord>(std::move(*record));
}

// Deletes without parsing, so a damaged record can be removed too.
std::expected<void, std::string> delete_pairing_record(platform::KeychainOps& item) { return item.delete_password(); }

namespace {

class KeychainPairingStore final : public PairingStore {
public:
    // The item must not be null, since the operations dereference it unchecked.
    explicit KeychainPairingStore(std::unique_ptr<platform::KeychainOps> item) : item_(std::move(item)) {}
    std::expected<void, std::string> save(const PairingRecord& record) override { return write_pairing_record(*item_, record); }
    std::expected<std::optional<PairingRecord>, std::string> load() override { return read_pairing_record(*item_); }
    std::expected<void, std::string> remove() override { return delete_pairing_record(*item_); }

private:
    std::unique_ptr<platform::KeychainOps> item_;
};

} // namespace

std::shared_ptr<PairingStore> keychain_pairing_store(std::unique_ptr<platform::KeychainOps> item)
{
    return std::make_shared<KeychainPairingStore>(std::move(item));
}

std::shared_ptr<PairingStore> system_pairing_store()
{
    // Initialised once even when threads race here; later callers share the same store.
    static const std::shared_ptr<PairingStore> store = keychain_pairing_store(
        platform::make_secret_service_keychain(std::string(kPairingService), std::string(kPairingAccount)));
    return store;
}

} // namespace corvane::companion_keys
