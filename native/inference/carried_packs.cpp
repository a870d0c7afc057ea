#include "inference/carried_packs.h"

#include <map>
#include <mutex>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/log.h"
#include "inference/serving_requests.h"

namespace corvane::inference {

namespace {

constexpr log::Target kCarriedPackLog{"corvane_lib::policy_pack"};

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0xF]);
    }
    return out;
}

// The user's sentence for a carried pack that fails its own checks: a fault
// of this copy of the program, which a fresh copy mends.
std::string damaged(std::string_view reason)
{
    return fmt::format("The AI prompt pack built into Corvane failed its check ({}). Reinstall Corvane to repair it.",
                       reason);
}

std::expected<prompts::PolicyPack, std::string> check_carried_pack(const downloads::CarriedPackDef& carried)
{
    if (carried.content.size() != carried.bytes)
        return std::unexpected(damaged(fmt::format("{} holds {} bytes, expected {}", carried.file, carried.content.size(),
                                                   carried.bytes)));
    if (auto digest = sha256_hex(carried.content); digest != carried.sha256)
        return std::unexpected(damaged(fmt::format("Integrity check failed for {}: expected SHA-256 {}, got {}",
                                                   carried.file, carried.sha256, digest)));
    auto pack = prompts::parse_policy_pack(carried.content);
    if (!pack) return std::unexpected(damaged(pack.error()));
    if (pack->compatible_adapter != carried.compatible_adapter)
        return std::unexpected(damaged(fmt::format("it targets {} but this build expects {}", pack->compatible_adapter,
                                                   carried.compatible_adapter)));
    return std::move(*pack);
}

bool installed(const ModelCatalogEntry& entry)
{
    auto present = gguf_file_present(entry);
    return present && *present;
}

} // namespace

std::expected<std::shared_ptr<const prompts::PolicyPack>, std::string>
open_carried_pack(const downloads::CarriedPackDef& carried)
{
    // Keyed by the bytes' place as well, so that registries of tests that
    // carry other bytes under one name never share a pack.
    static std::mutex lock;
    static std::map<std::pair<std::string, const char*>, std::shared_ptr<const prompts::PolicyPack>> opened;
    const auto key = std::pair{carried.name, carried.content.data()};
    {
        std::lock_guard guard(lock);
        if (auto found = opened.find(key); found != opened.end()) return found->second;
    }
    auto pack = check_carried_pack(carried);
    if (!pack) {
        kCarriedPackLog.warn("[policy-pack] carried pack {} refused: {}", carried.name, pack.error());
        return std::unexpected(pack.error());
    }
    auto shared = std::make_shared<const prompts::PolicyPack>(std::move(*pack));
    std::lock_guard guard(lock);
    return opened.emplace(key, std::move(shared)).first->second;
}

const downloads::CarriedPackDef* carried_pack_of(const downloads::AdapterRegistry& registry, std::string_view base)
{
    for (const auto& carried : registry.carried_packs)
        if (carried.base_model == base) return &carried;
    return nullptr;
}

const downloads::CarriedPackDef* default_carried_pack(const ServingCatalogue& known, std::optional<std::string_view> base)
{
    const auto& registry = known.registry;
    if (registry.carried_packs.empty()) return nullptr;
    if (base)
        if (const auto* carried = carried_pack_of(registry, *base)) return carried;
    for (const auto& model : known.base_models)
        if (const auto* carried = carried_pack_of(registry, model.name); carried != nullptr && installed(model))
            return carried;
    return &registry.carried_packs.front();
}

std::expected<bool, std::string> install_carried_pack(prompts::PackStore& store, const ServingCatalogue& known,
                                                      std::optional<std::string_view> base)
{
    if (store.summary.take()) return true;
    const auto* carried = default_carried_pack(known, base);
    if (carried == nullptr) return false;
    auto pack = open_carried_pack(*carried);
    if (!pack) return std::unexpected(pack.error());
    if (auto put = prompts::install_prompt_pack(store, **pack); !put) return std::unexpected(damaged(put.error()));
    return true;
}

} // namespace corvane::inference
