/*
 * Tells whether a token has landed, and gets a landed manifest's digest through one process-wide,
 * replaceable reader. Until a reader is set, the digest lookup gives none.
 */
#include "ble_bridge/landed_bundles.h"

#include <mutex>

namespace corvane::ble_bridge {
namespace {

namespace fs = std::filesystem;

std::mutex g_manifest_reader_lock;
LandedManifestReader g_manifest_reader;

} // namespace

bool token_is_landed(const std::optional<fs::path>& data_dir, std::string_view token)
{
    // The token is validated before it is used to look in the inbox.
    return data_dir && validate_bundle_token(token) && landed_bundle_exists(*data_dir, token);
}

void set_landed_manifest_reader(LandedManifestReader reader)
{
    std::lock_guard guard(g_manifest_reader_lock);
    g_manifest_reader = std::move(reader);
}

std::optional<std::string> landed_manifest_sha256(const fs::path& data_dir, std::string_view token)
{
    LandedManifestReader reader;
    {
        std::lock_guard guard(g_manifest_reader_lock);
        // Copied under the lock but called after its release, so a slow reader does not hold up
        // set_landed_manifest_reader.
        reader = g_manifest_reader;
    }
    if (!reader) return std::nullopt;
    return reader(data_dir, token);
}

} // namespace corvane::ble_bridge
