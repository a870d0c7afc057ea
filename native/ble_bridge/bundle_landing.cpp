/*
 * Carries one bundle from the phone's chunks to a sealed folder in the inbox. Chunks are appended
 * to plain files in a staging directory of the token, and the file length on disk is the only
 * record of progress. load_staged_manifest, check_staged_envelope and verify_staged_member then
 * tie the bytes together: announced digest to manifest, envelope to token and manifest, manifest
 * to members. land_bundle repeats none of these checks, so they have to pass before it runs. It
 * seals into a sibling folder, renames that into place and deletes the staging copy last, so a
 * stop before that leaves the plain files to start from again.
 */
#include "ble_bridge/bundle_landing.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/log.h"
#include "ble_protocol/companion_constants.h"
#include "companion_keys/pairing_record.h"
#include "base/os_error.h"

namespace corvane::ble_bridge {
namespace {

namespace fs = std::filesystem;
namespace ck = companion_keys;
using ble_protocol::ByteView;
using ble_protocol::SecretKey;
using Step = BundleWorkspace::LandingStep;

constexpr log::Target kLandingLog{"corvane_lib::ble_bridge::bundle"};
// Read size of sha256_file_nofollow; a member is hashed through one buffer of this size instead of
// being loaded whole.
constexpr std::size_t kHashChunk = 1u << 20;

std::string os_text(const std::error_code& error) { return platform::os_error_text(error.value()); }

fs::path staging_dir_of(const BundleWorkspace& ws, std::string_view token) { return staging_entry_path(ws.data_dir, token); }

// Refuses a symlinked staging directory of the token and a symlinked parent
// of the file (clips/ for a clip).
std::expected<void, StagingError> refuse_links_to(const BundleWorkspace& ws, std::string_view token, const fs::path& file)
{
    // The token's directory is tested before the file's parent, since a link at the outer level
    // would already redirect the inner test.
    if (auto refused = refuse_symlinked_dir(staging_dir_of(ws, token)); !refused) return refused;
    return refuse_symlinked_parent(file);
}

// The hook is empty in a workspace made by app_bundle_workspace, so a landing there runs straight
// through. The place of each call in land_bundle marks what is already on disk at that step.
void reached(const BundleWorkspace& ws, Step step)
{
    if (ws.after_landing_step) ws.after_landing_step(step);
}

// Renames without ever replacing what is at the destination.
std::expected<void, std::error_code> rename_no_replace(const fs::path& from, const fs::path& to)
{
    // RENAME_NOREPLACE makes the existence test and the rename one operation in the kernel. A
    // plain rename would silently replace an empty directory at the destination.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
}

// One file land_bundle has to seal. The flag stays false for the manifest and the envelope, so a
// landing fails when either is gone from staging.
struct LandedFile {
    BundleFileKind kind;
    bool may_be_absent = false; // an empty member the phone had no chunk to send of
};

// The files a landing seals: manifest, envelope, then the listed members.
std::vector<LandedFile> landed_files(const BundleManifest& manifest)
{
    std::vector<LandedFile> files{{BundleFileKind::manifest()}, {BundleFileKind::envelope()}};
    // Ids that do not parse are passed over here; load_staged_manifest has already refused a
    // manifest that holds one. Only a member listed with size 0 may lack a staged file.
    for (const BundleMember& member : manifest.members)
        if (auto kind = parse_member_id(member.id)) files.push_back({*kind, member.size == 0});
    return files;
}

// The manifest and the envelope are put in by landed_files itself, so a manifest that also lists
// one of them would have the same file sealed twice.
bool is_reserved_member(const BundleFileKind& kind)
{
    return kind.type == BundleFileKind::Type::Manifest || kind.type == BundleFileKind::Type::Envelope;
}

// Lists one directory without descending. One symlink or one entry that cannot be examined fails
// the whole listing, so callers get either a complete list or an error.
std::expected<std::vector<fs::directory_entry>, std::string> read_dir_checked(const fs::path& dir)
{
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) return std::unexpected(error.message());
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::unexpected(error.message());
        std::error_code type_error;
        // symlink_status describes the entry itself; status() would report the target and hide the
        // link from the next test.
        const fs::file_status status = it->symlink_status(type_error);
        if (type_error) return std::unexpected(type_error.message());
        if (status.type() == fs::file_type::symlink)
            return std::unexpected(fmt::format("refusing symlink at {}", it->path().string()));
        const std::string name = it->path().filename().string();
        // Files that desktop systems drop into folders are skipped without a warning, but only as
        // regular files: a directory of such a name is still returned, and a link of such a name
        // was refused above.
        if (status.type() == fs::file_type::regular && (name == ".DS_Store" || name == "Thumbs.db" || name == "desktop.ini"))
            continue;
        entries.push_back(*it);
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop without
    // running its body again. Without this test a listing cut short would pass for a complete one.
    if (error) return std::unexpected(error.message());
    return entries;
}

// Checks that each lead byte is followed by the number of continuation bytes it calls for.
// list_staged_files asks this before a file name is used as a member id.
bool valid_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes to follow the lead byte: 0 for ASCII, 1 to 3 for the longer forms. 4 marks a byte
        // that cannot start a character, such as a stray continuation byte.
        const std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : (c >> 3) == 0x1e ? 3 : 4;
        // Refuses a sequence cut off by the end of the text. The bytes C3 A9 pass, as 0 + 1 is
        // below the size 2; a lone C3 fails, as 0 + 1 reaches the size 1. For ASCII the bound is
        // raised by one, so the last character passes.
        if (extra == 4 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

// ---- Member ids ----

std::expected<BundleFileKind, StagingError> parse_member_id(std::string_view id)
{
    if (id == "manifest.json") return BundleFileKind::manifest();
    if (id == "envelope.json") return BundleFileKind::envelope();
    if (id == "journal.jsonl") return BundleFileKind::journal();
    constexpr std::string_view kPrefix = "clips/";
    constexpr std::string_view kSuffix = ".aac";
    // "clips/.aac" gets through this test with an empty number, which the digits test below then
    // refuses.
    if (id.starts_with(kPrefix) && id.ends_with(kSuffix) && id.size() > kPrefix.size() + kSuffix.size() - 1) {
        std::string_view number = id.substr(kPrefix.size(), id.size() - kPrefix.size() - kSuffix.size());
        // One plus sign is dropped and leading zeros are accepted, so "clips/7.aac",
        // "clips/+7.aac" and "clips/07.aac" all give clip 7. load_staged_manifest relies on the
        // parsed kind, not the id text, to notice such doubles.
        if (number.starts_with('+')) number.remove_prefix(1);
        const bool digits = !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
        std::uint32_t n = 0;
        if (digits) {
            const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
            // A number beyond 32 bits, such as 4294967296, comes back as out of range and falls
            // through to the refusal.
            if (error == std::errc() && end == number.data() + number.size()) return BundleFileKind::clip_number(n);
        }
    }
    return std::unexpected(StagingError::unsafe_member_id(id));
}

// ---- Workspace and paths ----

std::optional<BundleWorkspace> app_bundle_workspace(PairingVault vault)
{
    auto dir = app_data_dir_opt();
    if (!dir) return std::nullopt;
    BundleWorkspace ws;
    ws.data_dir = std::move(*dir);
    ws.vault = std::move(vault);
    return ws;
}

// Builds the path from the parsed kind, not from the id the phone sent, so differently written ids
// of one clip share one file. It checks nothing itself: the token has to be valid, and links are
// refused by the callers that open the file.
fs::path staged_member_path(const BundleWorkspace& ws, std::string_view token, const BundleFileKind& kind)
{
    return staging_dir_of(ws, token) / bundle_file_name(kind);
}

// ---- Staging ----

std::optional<std::uint64_t> staged_member_len(const BundleWorkspace& ws, std::string_view token, const BundleFileKind& kind)
{
    // lstat keeps a link from being measured through its target. None means no regular file is
    // there, while 0 means an empty one; verify_staged_member depends on that difference.
    struct stat info{};
    if (::lstat(staged_member_path(ws, token, kind).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

// Takes a chunk only at the exact end of what is staged. With 4096 bytes staged, 512 bytes at
// offset 4096 return 4608, while the same chunk sent again at 4096 is an offset gap. Since the
// length is read from disk on each call, staging can go on after a restart, and bytes left by a
// write that failed midway count as staged.
std::expected<std::uint64_t, StagingError> append_staged_chunk(const BundleWorkspace& ws, std::string_view token,
                                                               std::string_view member_id, std::uint64_t offset,
                                                               ByteView data)
{
    // Token and member id are checked before a path is built from them, and links are refused
    // before the length is read or a directory is made.
    if (auto valid = validate_bundle_token(token); !valid) return std::unexpected(valid.error());
    auto kind = parse_member_id(member_id);
    if (!kind) return std::unexpected(kind.error());
    const fs::path file = staged_member_path(ws, token, *kind);
    if (auto refused = refuse_links_to(ws, token, file); !refused) return std::unexpected(refused.error());
    const std::uint64_t staged = staged_member_len(ws, token, *kind).value_or(0);
    // The error carries the staged length along with the offset, which tells the caller where the
    // next chunk has to start.
    if (offset != staged) return std::unexpected(StagingError::offset_gap(staged, offset));
    if (auto made = create_private_dirs(ws.data_dir, file.parent_path()); !made)
        return std::unexpected(StagingError::io(os_text(made.error())));
    // The first chunk creates the file. An empty file may already be there, since it too counts as
    // length 0; creation then fails with file_exists and the chunk is appended instead.
    auto opened = open_nofollow(file, offset == 0 ? OpenNofollowMode::CreateNew : OpenNofollowMode::Append);
    if (!opened && offset == 0 && opened.error() == std::errc::file_exists)
        opened = open_nofollow(file, OpenNofollowMode::Append);
    if (!opened) return std::unexpected(StagingError::io(os_text(opened.error())));
    if (auto wrote = write_all(opened->get(), data); !wrote) return std::unexpected(StagingError::io(os_text(wrote.error())));
    // Releasing the descriptor first keeps the owner from closing it a second time. Closing by
    // hand lets a write error that shows up only at close reach the caller.
    if (::close(opened->release()) != 0) return std::unexpected(StagingError::io(platform::os_error_text(errno)));
    return offset + data.size();
}

// Lets a member be staged again from offset 0. A file that is already gone counts as removed, so
// calling this twice does no harm.
std::expected<void, StagingError> remove_staged_member(const BundleWorkspace& ws, std::string_view token,
                                                       const BundleFileKind& kind)
{
    const fs::path file = staged_member_path(ws, token, kind);
    if (auto refused = refuse_links_to(ws, token, file); !refused) return refused;
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(StagingError::io(platform::os_error_text(errno)));
    return {};
}

// A refused link, a missing file and a failed read all come back as none; callers cannot tell them
// apart.
std::optional<InboxBytes> read_staged_member(const BundleWorkspace& ws, std::string_view token, const BundleFileKind& kind)
{
    const fs::path file = staged_member_path(ws, token, kind);
    if (!refuse_links_to(ws, token, file)) return std::nullopt;
    auto bytes = read_file_nofollow(file);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// ---- Checks ----

std::optional<BundleManifest> load_staged_manifest(const BundleWorkspace& ws, std::string_view token,
                                                   std::string_view announced_sha256)
{
    if (!validate_bundle_token(token)) return std::nullopt;
    auto bytes = read_staged_member(ws, token, BundleFileKind::manifest());
    // The digest is compared before parsing, so JSON that differs from what was announced never
    // reaches the parser.
    if (!bytes || sha256_hex(*bytes) != announced_sha256) return std::nullopt;
    auto manifest = ble_protocol::read_wire_text<BundleManifest>(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!manifest) return std::nullopt;
    // A member that could never be staged, or two that name one file, would
    // leave the bundle parked for good: such a manifest is refused here.
    std::set<std::string> names;
    for (const BundleMember& member : manifest->members) {
        auto kind = parse_member_id(member.id);
        if (!kind) {
            kLandingLog.warn("[bundle] manifest of {} refused: {}", token, kind.error().text());
            return std::nullopt;
        }
        // The set holds file names, not ids: "clips/7.aac" and "clips/+7.aac" differ as text but
        // name one file, and the second insert fails. A manifest.json or envelope.json entry is
        // refused in the same way.
        if (is_reserved_member(*kind) || !names.insert(bundle_file_name(*kind)).second) {
            kLandingLog.warn("[bundle] manifest of {} refused: member {} listed twice", token, quoted_form(member.id));
            return std::nullopt;
        }
    }
    return std::move(*manifest);
}

// Loads the pairing record, takes the pairing key from it and derives the bundle key with the
// token as an input, so the key belongs to this one bundle. A vault error, no record and a failed
// derivation all give none.
std::optional<SecretKey> bundle_key_for_token(const BundleWorkspace& ws, std::string_view token)
{
    auto loaded = ws.vault ? ws.vault(ck::vault_tasks::Load{}) : ck::run_companion_vault_task(ck::vault_tasks::Load{});
    if (!loaded || !*loaded) return std::nullopt;
    auto k_pair = ck::pairing_key_of(**loaded);
    if (!k_pair) return std::nullopt;
    auto key = ble_protocol::derive_companion_key(*k_pair, ble_protocol::bytes_of(ble_protocol::companion_constants::kCheckoutKeyLabel),
                                                  ble_protocol::bytes_of(token));
    if (!key) return std::nullopt;
    return std::move(*key);
}

std::string EnvelopeError::text() const
{
    switch (kind) {
    case Kind::Missing: return "envelope_invalid: missing envelope.json";
    case Kind::Frame: return fmt::format("envelope_invalid: {}", ble_protocol::checked_frame_error_name(frame));
    case Kind::TokenMismatch: return "envelope_invalid: payload token does not match checkout token";
    case Kind::DigestMismatch: return "envelope_invalid: manifest sha256 does not match sealed payload";
    // Malformed leaves the switch for the return below, where the detail is added, as in
    // "envelope_invalid: malformed payload: unsupported v 3".
    case Kind::Malformed: break;
    }
    return fmt::format("envelope_invalid: malformed payload: {}", detail);
}

// Opens the frame with the bundle key first, so the fields compared below come from a payload that
// key has opened. The digest test then extends this to the manifest bytes, and through the digests
// listed there to the members.
std::expected<BundleEnvelopePayload, EnvelopeError> check_envelope(const SecretKey& key, std::string_view token,
                                                                    ByteView manifest_bytes, ByteView envelope_bytes)
{
    auto opened = ble_protocol::open_frame_checked(key, kBundleEnvelopePlane, 0, envelope_bytes);
    if (!opened) return std::unexpected(EnvelopeError{EnvelopeError::Kind::Frame, opened.error(), {}});
    auto payload = ble_protocol::read_wire_text<BundleEnvelopePayload>(
        std::string_view(reinterpret_cast<const char*>(opened->data()), opened->size()));
    if (!payload) return std::unexpected(EnvelopeError{EnvelopeError::Kind::Malformed, {}, payload.error()});
    // Exactly 2 is accepted; a higher version is refused like a lower one.
    if (payload->v != 2)
        return std::unexpected(EnvelopeError{EnvelopeError::Kind::Malformed, {}, fmt::format("unsupported v {}", payload->v)});
    if (payload->token != token) return std::unexpected(EnvelopeError{EnvelopeError::Kind::TokenMismatch, {}, {}});
    // The digest is taken over the raw bytes, not over a parsed manifest written out again, so a
    // change in spacing or key order is a mismatch too.
    if (sha256_hex(manifest_bytes) != payload->manifest_sha256)
        return std::unexpected(EnvelopeError{EnvelopeError::Kind::DigestMismatch, {}, {}});
    return std::move(*payload);
}

std::optional<std::string> check_staged_envelope(const BundleWorkspace& ws, std::string_view token)
{
    if (auto valid = validate_bundle_token(token); !valid) return valid.error().text();
    // A default EnvelopeError has the kind Missing; its text serves for either file that cannot be
    // read.
    const std::string missing = EnvelopeError{}.text();
    auto manifest = read_staged_member(ws, token, BundleFileKind::manifest());
    if (!manifest) return missing;
    auto key = bundle_key_for_token(ws, token);
    if (!key) return std::string("no pairing record for this token");
    auto envelope = read_staged_member(ws, token, BundleFileKind::envelope());
    if (!envelope) return missing;
    auto checked = check_envelope(*key, token, *manifest, *envelope);
    if (!checked) return checked.error().text();
    return std::nullopt;
}

// Judges a bundle already in the inbox by the same envelope check. Unreadable is decided first,
// from either file, and carries the detail. What remains is Superseded: another read error, no
// bundle key, or an envelope that does not match. Member files are not looked at.
LandedVerdict check_landed_bundle(const BundleWorkspace& ws, std::string_view token)
{
    using Kind = InboxReadError::Kind;
    auto manifest = read_sealed_inbox_file(ws.data_dir, token, BundleFileKind::manifest());
    auto envelope = read_sealed_inbox_file(ws.data_dir, token, BundleFileKind::envelope());
    if (!manifest && manifest.error().kind == Kind::Unreadable) return {LandedVerdict::Kind::Unreadable, manifest.error().detail};
    if (!manifest) {
        // Even with the manifest out of the running, an unreadable envelope takes precedence over
        // Superseded.
        if (!envelope && envelope.error().kind == Kind::Unreadable)
            return {LandedVerdict::Kind::Unreadable, envelope.error().detail};
        return {LandedVerdict::Kind::Superseded, {}};
    }
    if (!envelope && envelope.error().kind == Kind::Unreadable) return {LandedVerdict::Kind::Unreadable, envelope.error().detail};
    if (!envelope) return {LandedVerdict::Kind::Superseded, {}};
    auto key = bundle_key_for_token(ws, token);
    if (!key || !check_envelope(*key, token, *manifest, *envelope)) return {LandedVerdict::Kind::Superseded, {}};
    return {LandedVerdict::Kind::Valid, {}};
}

std::expected<std::string, std::error_code> sha256_file_nofollow(const fs::path& path)
{
    auto file = open_nofollow(path, OpenNofollowMode::Read);
    if (!file) return std::unexpected(file.error());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(std::error_code(ENOMEM, std::generic_category()));
    std::vector<std::uint8_t> chunk(kHashChunk);
    for (;;) {
        const ssize_t got = ::read(file->get(), chunk.data(), chunk.size());
        if (got < 0) {
            // A signal can interrupt the read before any byte arrives; that is no error, and the
            // same read is tried again.
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        // Only a read of zero bytes ends the file. A read shorter than the buffer is hashed for
        // the bytes it got, and the loop goes on.
        if (got == 0) break;
        EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(got));
    }
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    return hex_lower(digest);
}

// False means the member is not complete or does not match; an error means it could not be
// examined.
std::expected<bool, StagingError> verify_staged_member(const BundleWorkspace& ws, std::string_view token,
                                                       const BundleFileKind& kind, const BundleMember& member)
{
    const fs::path file = staged_member_path(ws, token, kind);
    if (auto refused = refuse_links_to(ws, token, file); !refused) return std::unexpected(refused.error());
    const auto staged = staged_member_len(ws, token, kind);
    // Comparing sizes first spares hashing a file that is still short. A missing file counts as 0
    // here, so it gets past this line only for a member listed as empty.
    if (staged.value_or(0) != member.size) return false;
    // Nothing to pull for an empty member: its digest decides, file or not.
    if (!staged) return member.sha256 == sha256_hex({});
    // Reached for a staged file of the right size, an empty one included.
    auto digest = sha256_file_nofollow(file);
    if (!digest) return std::unexpected(StagingError::io(os_text(digest.error())));
    return *digest == member.sha256;
}

std::expected<std::vector<BundleFileKind>, std::string> list_staged_files(const fs::path& bundle_dir)
{
    auto entries = read_dir_checked(bundle_dir);
    if (!entries) return std::unexpected(entries.error());
    std::vector<BundleFileKind> kinds;
    // What is no file of a bundle is left out, never followed and never fatal.
    const auto left_out = [](const fs::path& path) {
        kLandingLog.warn("[bundle] left out {}: not a file of a bundle", path.string());
    };
    const auto add_if_member = [&](const fs::path& path, const std::string& id) {
        if (auto kind = parse_member_id(id)) kinds.push_back(*kind);
        else left_out(path);
    };
    std::error_code ignored;
    for (const fs::directory_entry& entry : *entries) {
        const std::string name = entry.path().filename().string();
        const auto type = entry.symlink_status(ignored).type();
        // Names are tested for valid UTF-8 before they are joined into an id; one that fails is
        // left out instead of failing the listing.
        if (!valid_utf8(name)) {
            left_out(entry.path());
        } else if (type == fs::file_type::regular) {
            add_if_member(entry.path(), name);
        } else if (type == fs::file_type::directory && name == "clips") {
            auto clips = read_dir_checked(entry.path());
            // Unlike a stray file, a clips folder that cannot be listed is fatal: leaving it out
            // would make the bundle look as if it had no voice notes.
            if (!clips) return std::unexpected(clips.error());
            for (const fs::directory_entry& clip : *clips) {
                const std::string clip_name = clip.path().filename().string();
                // The folder name is put back in front, so parse_member_id sees the id form of the
                // manifest; "journal.jsonl" inside clips/ becomes "clips/journal.jsonl" and is
                // left out.
                if (valid_utf8(clip_name) && clip.symlink_status(ignored).type() == fs::file_type::regular)
                    add_if_member(clip.path(), "clips/" + clip_name);
                else
                    left_out(clip.path());
            }
        } else {
            left_out(entry.path());
        }
    }
    return kinds;
}

// ---- Landing ----

std::expected<void, StagingError> land_bundle(const BundleWorkspace& ws, std::string_view token,
                                              const BundleManifest& manifest)
{
    if (auto valid = validate_bundle_token(token); !valid) return std::unexpected(valid.error());
    const fs::path staging = staging_dir_of(ws, token);
    if (auto refused = refuse_symlinked_dir(staging); !refused) return refused;
    const fs::path inbox = ws.data_dir / "BundleInbox";
    // Tested before the cleanup below, which deletes inside this directory.
    if (auto refused = refuse_symlinked_dir(inbox); !refused) return refused;
    const fs::path final_dir = inbox_entry_path(ws.data_dir, token);
    // The working folder sits next to the final one, so the rename stays within one directory and
    // the bundle appears under its own name all at once. Whatever an interrupted landing left
    // under this name is cleared before sealing starts over.
    const fs::path sealing = inbox_entry_path(ws.data_dir, std::string(token) + ".sealing");

    // A link planted as the landing folder goes with it; it is never followed.
    std::error_code error;
    fs::remove_all(sealing, error);
    if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(StagingError::io(error.message()));
    struct stat existing{};
    // Fails early, before any sealing work, and lstat notices even a dangling link. The rename
    // below still guards against a folder that appears in the meantime.
    if (::lstat(final_dir.c_str(), &existing) == 0)
        return std::unexpected(StagingError::io(fmt::format("{} already exists", final_dir.string())));
    reached(ws, Step::Cleared);

    auto key = derive_inbox_key();
    if (!key) return std::unexpected(StagingError::io(key.error()));
    // Only what the verified manifest names is sealed; anything else that
    // found its way into the staging directory stays out of the inbox.
    const std::vector<LandedFile> files = landed_files(manifest);
    reached(ws, Step::Listed);

    // clips/ is made even for a bundle without voice notes, since it is synced below in any case.
    if (auto made = create_private_dirs(ws.data_dir, sealing / "clips"); !made)
        return std::unexpected(StagingError::io(os_text(made.error())));
    for (const auto& [kind, may_be_absent] : files) {
        const fs::path source = staged_member_path(ws, token, kind);
        if (auto refused = refuse_symlinked_parent(source); !refused) return refused;
        auto plain = read_file_nofollow(source);
        // Puts empty bytes in place of the error, so an empty member without a staged file still
        // gets a sealed file in the inbox. This matches verify_staged_member, which accepts such a
        // member by its digest.
        if (!plain && plain.error() == std::errc::no_such_file_or_directory && may_be_absent) plain.emplace();
        if (!plain) return std::unexpected(StagingError::io(fmt::format("{}: {}", bundle_file_name(kind), os_text(plain.error()))));
        if (auto sealed = write_sealed_file(sealing / bundle_file_name(kind), *key, token, kind, *plain); !sealed)
            return std::unexpected(StagingError::io(fmt::format("{}: {}", bundle_file_name(kind), sealed.error())));
        reached(ws, Step::FileSealed);
    }
    // The last file is sealed, so the inbox key is wiped before the slower directory work.
    key->wipe();
    reached(ws, Step::Sealed);

    // Entries are synced from the inside out and before the rename. Otherwise a power loss could
    // leave a folder under the final name with files missing from it.
    if (auto synced = sync_dir(sealing / "clips"); !synced) return std::unexpected(StagingError::io(os_text(synced.error())));
    if (auto synced = sync_dir(sealing); !synced) return std::unexpected(StagingError::io(os_text(synced.error())));
    if (auto renamed = rename_no_replace(sealing, final_dir); !renamed) {
        if (renamed.error() == std::errc::file_exists || renamed.error() == std::errc::directory_not_empty)
            return std::unexpected(StagingError::io(fmt::format("{} already exists", final_dir.string())));
        return std::unexpected(StagingError::io(os_text(renamed.error())));
    }
    reached(ws, Step::Renamed);

    // From here on nothing returns an error: the bundle is in place, and a caller that tried again
    // would only be told that it already exists.
    if (auto synced = sync_dir(inbox); !synced)
        kLandingLog.warn("[bundle] landed {} but could not sync the inbox dir: {}", token, os_text(synced.error()));
    reached(ws, Step::InboxSynced);

    // The plain copy goes only after the sealed one has its final name. When this fails the bundle
    // stays landed and the leftover directory is just reported.
    fs::remove_all(staging, error);
    if (error && error != std::errc::no_such_file_or_directory)
        kLandingLog.warn("[bundle] landed {} but could not delete its staging dir: {}", token, error.message());
    else if (auto synced = sync_dir(ws.data_dir / "BundleStaging"); !synced && synced.error() != std::errc::no_such_file_or_directory)
        kLandingLog.warn("[bundle] landed {} but could not sync the staging dir: {}", token, os_text(synced.error()));
    reached(ws, Step::StagingRemoved);
    return {};
}

} // namespace corvane::ble_bridge
