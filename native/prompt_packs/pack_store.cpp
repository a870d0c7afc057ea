/*
 * Reads a stored prompt pack from disk, and separately turns a parsed pack into the five sets of
 * texts a PackStore holds. Loading never touches the store, and installing never touches the file.
 * A missing file is an empty result, not an error, while a file that is too large, cannot be
 * parsed or targets another adapter is removed, so that it does not fail the same way on the next
 * load.
 */
#include "prompt_packs/pack_store.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

namespace corvane::prompts {

std::expected<void, std::string> install_prompt_pack(PackStore& store, const PolicyPack& pack)
{
    // A refused pack also clears what an earlier one installed, so after an error the store holds
    // no texts at all.
    auto refuse = [&](std::string error) -> std::expected<void, std::string> {
        drop_prompt_pack(store);
        return std::unexpected(std::move(error));
    };
    // The sets are built in turn and the first that fails gives the error text; later ones are not
    // tried.
    auto summary = summary_pack_texts(pack);
    if (!summary) return refuse(std::move(summary.error()));
    auto digest = digest_pack_texts(pack);
    if (!digest) return refuse(std::move(digest.error()));
    auto cross = cross_session_pack_texts(pack);
    if (!cross) return refuse(std::move(cross.error()));
    auto hypothesis = hypothesis_pack_texts(pack);
    if (!hypothesis) return refuse(std::move(hypothesis.error()));
    auto web = collect_web_prompt_texts(pack);
    if (!web) return refuse(std::move(web.error()));
    // Storing starts only after the last set was built, so a refusal cannot leave texts of two
    // packs side by side.
    store.summary.put(std::make_shared<const SummaryPackTexts>(std::move(*summary)));
    store.digest.put(std::make_shared<const DigestPackTexts>(std::move(*digest)));
    store.cross_session.put(std::make_shared<const CrossSessionPackTexts>(std::move(*cross)));
    store.hypothesis.put(std::make_shared<const HypothesisTexts>(std::move(*hypothesis)));
    store.web.put(std::make_shared<const WebPackTexts>(std::move(*web)));
    return {};
}

void drop_prompt_pack(PackStore& store)
{
    store.summary.put(nullptr);
    store.digest.put(nullptr);
    store.cross_session.put(nullptr);
    store.hypothesis.put(nullptr);
    store.web.put(nullptr);
}

std::expected<std::optional<PolicyPack>, std::string> load_prompt_pack(const std::filesystem::path& stored,
                                                                       std::string_view compatible_adapter)
{
    std::error_code ec;
    if (!std::filesystem::exists(stored, ec)) return std::optional<PolicyPack>();
    const std::uintmax_t size = std::filesystem::file_size(stored, ec);
    if (ec)
        return std::unexpected(
            fmt::format("Could not read the AI prompt pack ({})", fmt::format("stat local blob: {}", ec.message())));
    // A failed removal is ignored, so the caller gets the error that led to it.
    auto remove = [&] {
        std::error_code ignored;
        std::filesystem::remove(stored, ignored);
    };
    // The size is checked before reading, so an oversized file is never pulled into memory; one of
    // exactly kStoredPackSizeCap bytes still passes.
    if (size > kStoredPackSizeCap) {
        remove();
        return std::unexpected(fmt::format("The AI prompt pack was corrupt and has been removed; retry to re-download ({})",
                                           fmt::format("local blob {} bytes exceeds max {}", size, kStoredPackSizeCap)));
    }
    std::ifstream in(stored, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened ends up here. It stays on disk, since a failed read does not
    // show that its content is bad.
    if (!in.good() && !in.eof())
        return std::unexpected(
            fmt::format("Could not read the AI prompt pack ({})", "read local blob: the file could not be read"));
    auto pack = parse_policy_pack(text);
    if (!pack) {
        remove();
        return std::unexpected(
            fmt::format("The AI prompt pack was unreadable and has been removed; retry to re-download ({})", pack.error()));
    }
    // The pack parsed well, but the adapter names must match exactly.
    if (pack->compatible_adapter != compatible_adapter) {
        remove();
        return std::unexpected(fmt::format("The AI prompt pack targeted {} but this build expects {}; removed, retry to re-download",
                                           pack->compatible_adapter, compatible_adapter));
    }
    return std::optional<PolicyPack>(std::move(*pack));
}

} // namespace corvane::prompts
