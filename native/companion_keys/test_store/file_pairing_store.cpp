/*
 * Keeps the pairing record as JSON text in one file, using the same writer and reader as the
 * keychain store. The object holds only the path, so each call goes to the disk afresh, and a load
 * sees what the latest save left there.
 */
#include "companion_keys/test_store/file_pairing_store.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/atomic_file.h"

namespace corvane::companion_keys::testing {

namespace {

class FilePairingStore final : public PairingStore {
public:
    explicit FilePairingStore(std::filesystem::path file) : file_(std::move(file)) {}

    std::expected<void, std::string> save(const PairingRecord& record) override
    {
        const db::SecretText text = pairing_record_text(record);
        return platform::write_file_atomically(file_, text.view());
    }

    std::expected<std::optional<PairingRecord>, std::string> load() override
    {
        std::error_code error;
        // A false answer means either that the file is absent or that the check itself failed.
        // Only the error code tells them apart: clear means no pairing, set means a failure.
        if (!std::filesystem::exists(file_, error)) {
            if (error) return std::unexpected(fmt::format("test pairing store {}: {}", file_.string(), error.message()));
            return std::optional<PairingRecord>{};
        }
        std::ifstream in(file_, std::ios::binary);
        if (!in) return std::unexpected(fmt::format("test pairing store {} cannot be read", file_.string()));
        db::SecretText text;
        const auto size = std::filesystem::file_size(file_, error);
        if (error) return std::unexpected(fmt::format("test pairing store {}: {}", file_.string(), error.message()));
        // The bytes go straight into the SecretText, with no plain string between, and reserving
        // the file's size first spares it from growing during the loop.
        text.reserve(size);
        for (std::istreambuf_iterator<char> at(in), end; at != end; ++at) text.push_back(*at);
        auto record = parse_pairing_record(text.view());
        if (!record) return std::unexpected(std::move(record.error()));
        return std::optional<PairingRecord>(std::move(*record));
    }

    std::expected<void, std::string> remove() override
    {
        std::error_code error;
        // An absent file sets no error, so removing twice succeeds.
        std::filesystem::remove(file_, error);
        if (error) return std::unexpected(fmt::format("test pairing store {}: {}", file_.string(), error.message()));
        return {};
    }

private:
    std::filesystem::path file_;
};

} // namespace

std::shared_ptr<PairingStore> file_pairing_store(std::filesystem::path file)
{
    return std::make_shared<FilePairingStore>(std::move(file));
}

} // namespace corvane::companion_keys::testing
