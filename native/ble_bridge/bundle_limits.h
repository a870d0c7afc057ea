#pragma once
// How much a returned observation may bring onto this computer: a cap for
// each kind of file it holds and for the whole of it, set well above what a
// real observation can reach, and room enough on the disk of the data folder
// to stage it and then seal it into the inbox. A bundle over a cap, or one
// there is no room for, is refused before its files are staged (or the
// moment it turns out to be), with a sentence for the practitioner; the
// phone keeps it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/voice_clip.h"
#include "ble_bridge/bundle_landing.h"

namespace corvane::ble_bridge {

// manifest.json lists the files: about 200 bytes each.
inline constexpr std::uint64_t kMaxManifestBytes = 256 * 1024;
// envelope.json is one sealed frame around a short JSON payload.
inline constexpr std::uint64_t kMaxEnvelopeBytes = 4 * 1024;
// journal.jsonl has one line per tap, note or answer: a school day of a tap
// every second stays below a quarter of this.
inline constexpr std::uint64_t kMaxJournalBytes = 16 * 1024 * 1024;
// A voice note: as long as a voice note sent live may be, the most the
// speech engine takes.
inline constexpr std::uint64_t kMaxClipBytes = audio::kMaxVoiceClipBytes;
// The whole bundle: dozens of voice notes and a long journal.
inline constexpr std::uint64_t kMaxBundleBytes = 256ull * 1024 * 1024;
// Left free on the disk after a bundle is staged and sealed, for the
// database, its snapshots and everything else.
inline constexpr std::uint64_t kFreeSpaceReserveBytes = 64ull * 1024 * 1024;

// The cap of one kind of file.
std::uint64_t member_cap(const BundleFileKind& kind);

// Why an announced bundle is refused before anything is pulled: its
// manifest or its whole is over the caps (as the phone says), or the disk
// has no room for it. None: it may be pulled.
std::optional<std::string> refusal_of_announce(const BundleWorkspace& ws, std::uint64_t manifest_size,
                                               std::uint64_t total_bytes);
// Why a bundle whose manifest verified is refused: a member over its kind's
// cap, a whole over the bundle cap, or no room for it on the disk.
std::optional<std::string> refusal_of_manifest(const BundleWorkspace& ws, const BundleManifest& manifest);
// Why a chunk that would take `member_id` past `limit` bytes refuses its bundle.
std::string refusal_of_overlong_member(std::string_view member_id, std::uint64_t limit);

} // namespace corvane::ble_bridge
