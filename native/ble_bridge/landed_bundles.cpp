#include "ble_bridge/landed_bundles.h"

#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_identity.h"
#include "platform/app_data_dir.h"

namespace corvane::ble_bridge {
namespace {

namespace fs = std::filesystem;

std::mutex g_manifest_reader_lock;
LandedManifestReader g_manifest_reader;

bool token_byte_allowed(unsigned char c, bool first)
{
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    return first ? letter_or_digit : letter_or_digit || c == '_' || c == '-';
}

bool is_symlink_entry(const fs::path& path)
{
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() == fs::file_type::symlink;
}

} // namespace

std::expected<std::string, std::string> validate_bundle_token(std::string_view token)
{
    bool ok = token.size() >= 8 && token.size() <= 64;
    for (std::size_t i = 0; ok && i < token.size(); ++i) ok = token_byte_allowed(static_cast<unsigned char>(token[i]), i == 0);
    if (ok) return std::string(token);
    const std::string quoted =
        nlohmann::json(std::string(token)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::unexpected(fmt::format("unsafe token {}", quoted));
}

std::optional<fs::path> app_data_dir_opt()
{
    auto identifier = app_identity::get();
    auto dir = platform::app_data_dir(identifier ? *identifier : std::string_view("com.corvane.app"));
    if (!dir) return std::nullopt;
    return *dir;
}

fs::path inbox_entry_path(const fs::path& data_dir, std::string_view name) { return data_dir / "BundleInbox" / name; }
fs::path staging_entry_path(const fs::path& data_dir, std::string_view name) { return data_dir / "BundleStaging" / name; }

bool landed_bundle_exists(const fs::path& data_dir, std::string_view token)
{
    std::error_code ignored;
    return fs::exists(inbox_entry_path(data_dir, token), ignored);
}

bool token_is_landed(const std::optional<fs::path>& data_dir, std::string_view token)
{
    return data_dir && validate_bundle_token(token) && landed_bundle_exists(*data_dir, token);
}

std::expected<void, std::string> remove_landed_bundle_dir(const fs::path& data_dir, std::string_view token)
{
    const fs::path landed = inbox_entry_path(data_dir, token);
    if (is_symlink_entry(landed))
        return std::unexpected(fmt::format("staging io: refusing symlinked directory {}", landed.string()));
    std::error_code error;
    fs::remove_all(landed, error);
    if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(error.message());
    const fs::path staging = staging_entry_path(data_dir, token);
    if (!is_symlink_entry(staging)) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    }
    return {};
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
        reader = g_manifest_reader;
    }
    if (!reader) return std::nullopt;
    return reader(data_dir, token);
}

} // namespace corvane::ble_bridge
