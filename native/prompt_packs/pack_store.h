#pragma once
// Holds the text bundles of the loaded prompt pack, one slot per bundle and
// one lock per slot. A builder takes a shared reference to its bundle under
// the slot's lock and works on it outside; a bundle is never changed once it
// sits in a slot, so a pack replaced meanwhile leaves a running call alone.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "prompt_packs/policy_pack.h"

namespace corvane::prompts {

template <class Bundle>
class PackSlot {
public:
    std::shared_ptr<const Bundle> take() const
    {
        std::lock_guard guard(lock_);
        return bundle_;
    }
    void put(std::shared_ptr<const Bundle> bundle)
    {
        std::lock_guard guard(lock_);
        bundle_ = std::move(bundle);
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<const Bundle> bundle_;
};

struct PackStore {
    PackSlot<SummaryPackTexts> summary;
    PackSlot<DigestPackTexts> digest;
    PackSlot<CrossSessionPackTexts> cross_session;
    PackSlot<HypothesisTexts> hypothesis;
    PackSlot<WebPackTexts> web;
};

inline constexpr std::string_view kPackNotDownloadedText =
    "The AI prompt pack has not been downloaded yet. Retry once the download completes.";

// Reads the five bundles of the pack and, only when every one of them reads,
// puts them into the five slots; otherwise the store is emptied and the
// first missing entry is the failure, so a store never holds bundles of two
// packs or a pack that cannot serve every builder.
std::expected<void, std::string> install_prompt_pack(PackStore& store, const PolicyPack& pack);

// Empties the five slots together (the loaded pack was dropped).
void drop_prompt_pack(PackStore& store);

// The stored pack file, parsed and held to the adapter the registry pairs
// with it. No file: none. A file that is too large, unparsable or written for
// another adapter is removed, so that the next fetch brings it again.
std::expected<std::optional<PolicyPack>, std::string> load_prompt_pack(const std::filesystem::path& stored,
                                                                       std::string_view compatible_adapter);

inline constexpr std::uintmax_t kStoredPackSizeCap = 2147483648ull;

} // namespace corvane::prompts
