/*
 * Decides whether a bundle is too large to take and words the refusal for the user; none means it
 * may come. The check runs twice: refusal_of_announce has only the announced totals,
 * refusal_of_manifest the listed size of each member. Both test single files first, then the whole
 * bundle, then the free disk space, and the first reason found is the one returned. A size equal
 * to its cap passes.
 */
#include "ble_bridge/bundle_limits.h"

#include <utility>

#include <fmt/format.h>

#include "db/disk_space.h"

namespace corvane::ble_bridge {

namespace {

using Type = BundleFileKind::Type;

// Ends in a space, and kKeptOnPhone begins with one, so the texts between them need neither.
constexpr std::string_view kRefused = "Corvane did not take this observation from the phone: ";
constexpr std::string_view kKeptOnPhone = " It stays on the phone; update Companion there and send it again.";

std::string size_text(std::uint64_t bytes) { return db::format_disk_size(bytes); }

// What the practitioner calls the file, and what one of its kind may be.
std::string file_named(const BundleFileKind& kind)
{
    switch (kind.type) {
    case Type::Manifest: return "list of files (manifest.json)";
    case Type::Envelope: return "seal (envelope.json)";
    case Type::Journal: return "journal (journal.jsonl)";
    case Type::Clip: break;
    }
    return "voice note " + bundle_file_name(kind);
}
std::string_view kind_named(const BundleFileKind& kind)
{
    switch (kind.type) {
    case Type::Manifest: return "a list of files";
    case Type::Envelope: return "a seal";
    case Type::Journal: return "a journal";
    case Type::Clip: break;
    }
    return "a voice note";
}

// A size and the cap it is over, in bytes when rounding would show them alike.
std::pair<std::string, std::string> sizes_apart(std::uint64_t size, std::uint64_t cap)
{
    std::pair<std::string, std::string> shown{size_text(size), size_text(cap)};
    // A file one byte over its cap can round to the same text as the cap, and the message would
    // then say that it is X and can be at most X.
    if (shown.first == shown.second) shown = {fmt::format("{} bytes", size), fmt::format("{} bytes", cap)};
    return shown;
}

std::string over_cap(const BundleFileKind& kind, std::uint64_t size)
{
    const auto [shown, cap] = sizes_apart(size, member_cap(kind));
    return fmt::format("{}its {} is {}, and {} can be at most {}.{}", kRefused, file_named(kind), shown, kind_named(kind),
                       cap, kKeptOnPhone);
}

std::optional<std::string> over_bundle_cap(std::uint64_t whole)
{
    if (whole <= kMaxBundleBytes) return std::nullopt;
    const auto [shown, cap] = sizes_apart(whole, kMaxBundleBytes);
    return fmt::format("{}its files come to {}, and an observation can be at most {}.{}", kRefused, shown, cap,
                       kKeptOnPhone);
}

// The staged copy and the sealed one are on the disk together while it lands.
std::optional<std::string> no_room_for(const BundleWorkspace& ws, std::uint64_t whole)
{
    const auto free = ws.free_space ? ws.free_space(ws.data_dir) : db::available_disk_space(ws.data_dir);
    // Both callers test the bundle cap first, which bounds the amount doubled here. A bundle of
    // 300 bytes needs 600 plus the reserve.
    const std::uint64_t needed = 2 * whole + kFreeSpaceReserveBytes;
    // An unknown amount of free space does not refuse the bundle.
    if (!free || *free >= needed) return std::nullopt;
    // This text has its own ending, because freeing disk space helps here and updating Companion
    // would not.
    return fmt::format("{}it needs {} free on the disk of {} and {} is free. It stays on the phone; free some space on "
                       "that disk and it comes over the next time the phone offers it.",
                       kRefused, size_text(needed), ws.data_dir.string(), size_text(*free));
}

} // namespace

std::uint64_t member_cap(const BundleFileKind& kind)
{
    switch (kind.type) {
    case Type::Manifest: return kMaxManifestBytes;
    case Type::Envelope: return kMaxEnvelopeBytes;
    case Type::Journal: return kMaxJournalBytes;
    case Type::Clip: break;
    }
    return kMaxClipBytes;
}

std::optional<std::string> refusal_of_announce(const BundleWorkspace& ws, std::uint64_t manifest_size, std::uint64_t total_bytes)
{
    if (manifest_size > kMaxManifestBytes) return over_cap(BundleFileKind::manifest(), manifest_size);
    if (auto whole = over_bundle_cap(total_bytes)) return whole;
    return no_room_for(ws, total_bytes);
}

std::optional<std::string> refusal_of_manifest(const BundleWorkspace& ws, const BundleManifest& manifest)
{
    // The member list does not give the sizes of the manifest and the envelope, so both are
    // counted at their caps. The sum is thus an upper estimate, and a bundle just under the cap by
    // its members alone can be refused.
    std::uint64_t whole = kMaxManifestBytes + kMaxEnvelopeBytes;
    for (const BundleMember& member : manifest.members) {
        auto kind = parse_member_id(member.id);
        if (!kind) continue; // a manifest that loaded names safe members only
        // Testing each member before adding it keeps one huge listed size from distorting the sum.
        if (member.size > member_cap(*kind)) return over_cap(*kind, member.size);
        whole += member.size;
    }
    if (auto too_much = over_bundle_cap(whole)) return too_much;
    return no_room_for(ws, whole);
}

// For a member that outgrows its own listing: the limit shown is the size the manifest gave, not
// the cap of its kind.
std::string refusal_of_overlong_member(std::string_view member_id, std::uint64_t limit)
{
    return fmt::format("{}the phone sent more of {} than the {} it listed.{}", kRefused, member_id, size_text(limit),
                       kKeptOnPhone);
}

} // namespace corvane::ble_bridge
