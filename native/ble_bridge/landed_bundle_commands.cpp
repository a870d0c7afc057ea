/*
 * Implements the commands on landed bundles: listing, reading, deleting, discarding and exporting.
 * The two reads go through read_checked_bundle, which derives the checkout key, checks the
 * envelope against the manifest's raw bytes and only then parses the manifest; the digests in that
 * manifest then vouch for the journal or clip handed out. Listing and discarding also take the
 * live and demo database locks together. Export collects the plain files in memory before it
 * creates a folder. register_landed_bundle_commands binds these functions to command names and
 * finds the data folder anew on each call.
 */
#include "ble_bridge/landed_bundle_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include <asio/awaitable.hpp>
#include <fmt/format.h>

#include "base/app_identity.h"
#include "base/async_runtime.h"
#include "ble_bridge/bundle_disposition.h"
#include "ble_bridge/checkout_rows.h"
#include "ble_protocol/companion_constants.h"
#include "ble_protocol/wire_text.h"
#include "commands/command_table.h"
#include "db/backup_commands.h"
#include "db/db_state.h"
#include "exports/chosen_folders.h"

namespace corvane::ble_bridge {
namespace {

using Text = std::string;
namespace fs = std::filesystem;
namespace bp = ble_protocol;

// Export failures are told apart by this text later on, so the calls that create the export folder
// must report errno through here.
std::string export_os_error(int error) { return std::error_code(error, std::generic_category()).message(); }

// The view borrows the bytes and is valid only while that buffer lives.
std::string_view inbox_text_of(const InboxBytes& bytes)
{
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The commands that read, delete, discard or export a bundle call this before the token becomes
// part of an inbox path.
std::expected<void, std::string> refuse_unsafe_token(std::string_view token)
{
    if (auto valid = validate_bundle_token(token); !valid) return std::unexpected(valid.error().text());
    return {};
}

std::optional<std::int64_t> landed_at_ms_of(const fs::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || status.st_mtim.tv_sec < 0) return std::nullopt;
    // Whole milliseconds, with the rest cut off: 5 s and 250,900,000 ns give 5000 + 250 = 5250.
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
}

// A landed bundle read back and checked as the landing checked it.
struct CheckedLandedBundle {
    // Kept beside the parsed form because the digest reported to the page is taken over these
    // exact bytes, which a re-written manifest need not reproduce.
    InboxBytes manifest_bytes;
    BundleManifest manifest;
};

// Runs the steps from the key to the parsed manifest and stops at the first failure. Without a
// stored pairing it fails before it reads anything from the inbox.
std::expected<CheckedLandedBundle, std::string> read_checked_bundle(const BundleWorkspace& ws, std::string_view token)
{
    auto key = derive_landed_checkout_key(ws, token);
    if (!key) return std::unexpected(key.error());
    auto manifest = read_sealed_inbox_file(ws.data_dir, token, BundleFileKind::manifest());
    if (!manifest) return std::unexpected(fmt::format("read manifest.json: {}", manifest.error().text()));
    auto envelope = read_sealed_inbox_file(ws.data_dir, token, BundleFileKind::envelope());
    if (!envelope) {
        // Only an absent envelope gets the envelope_invalid prefix here; another read failure
        // names the file instead, so the two stay distinguishable in the text.
        if (envelope.error().kind == InboxReadError::Kind::Missing)
            return std::unexpected(Text("envelope_invalid: missing envelope.json"));
        return std::unexpected(fmt::format("read envelope.json: {}", envelope.error().text()));
    }
    // This has to come before the parse: the parser then sees only manifest bytes that the
    // envelope check accepted for this token and key.
    if (auto checked = check_envelope(*key, token, *manifest, *envelope); !checked)
        return std::unexpected(checked.error().text());
    auto parsed = bp::read_wire_text<BundleManifest>(inbox_text_of(*manifest));
    if (!parsed) return std::unexpected(fmt::format("parse manifest.json: {}", parsed.error()));
    return CheckedLandedBundle{std::move(*manifest), std::move(*parsed)};
}

// The pointer leads into `manifest`, so it must not outlive it; null when no member has that id.
// With duplicate ids the first one counts.
const BundleMember* manifest_member_named(const BundleManifest& manifest, std::string_view id)
{
    auto found = std::find_if(manifest.members.begin(), manifest.members.end(),
                              [&](const BundleMember& member) { return member.id == id; });
    return found == manifest.members.end() ? nullptr : &*found;
}

// The manifest as read, re-written with its members' keys in the order the
// page reads them.
void write_manifest(commands::JsonWriter& out, const BundleManifest& manifest)
{
    const auto text = [&out](std::string_view key, std::string_view value) {
        out.key(key);
        out.string(value);
    };
    const auto number = [&out](std::string_view key, std::uint64_t value) {
        out.key(key);
        out.integer(static_cast<std::int64_t>(value));
    };
    out.begin_object();
    number("v", manifest.v);
    text("token", manifest.token);
    out.key("members");
    out.begin_array();
    for (const BundleMember& member : manifest.members) {
        out.begin_object();
        text("id", member.id);
        text("kind", member.kind);
        number("size", member.size);
        text("sha256", member.sha256);
        out.end_object();
    }
    out.end_array();
    out.end_object();
}

// ---- Export ----

class ExportDirFd {
public:
    explicit ExportDirFd(int fd = -1) : fd_(fd) {}
    // The source is left at -1, so the descriptor is closed once, by its last owner. Copying is
    // deleted because two owners would both close it.
    ExportDirFd(ExportDirFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ExportDirFd(const ExportDirFd&) = delete;
    ~ExportDirFd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// A new private folder `name` inside the open folder `parent`, opened; never
// an existing one, never through a link.
std::expected<ExportDirFd, std::string> make_private_dir(int parent, const char* name)
{
    // mkdirat fails with EEXIST when the name is taken, whether by a folder, a file or a link, so
    // success means this call made the folder. O_NOFOLLOW below refuses a link put in its place
    // between the two calls.
    if (::mkdirat(parent, name, 0700) != 0) return std::unexpected(export_os_error(errno));
    ExportDirFd dir(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return std::unexpected(export_os_error(errno));
    return dir;
}

std::expected<void, std::string> write_private_file(int parent, const std::string& name, const InboxBytes& bytes)
{
    // O_EXCL together with O_CREAT fails on an existing name, even a dangling link, so nothing
    // already there is opened or truncated.
    OwnedFd file(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return std::unexpected(export_os_error(errno));
    if (auto written = write_all(file.get(), bytes); !written) return std::unexpected(written.error().message());
    // Forces the data out now, so that a late write error, such as a full disk, fails the export
    // instead of passing unnoticed.
    if (::fsync(file.get()) != 0) return std::unexpected(export_os_error(errno));
    return {};
}

// One file's contents held in memory, so that reading the inbox is finished before the destination
// is touched.
struct ExportPlainFile {
    BundleFileKind kind;
    InboxBytes bytes;
};

// Creates the folder and its files relative to open descriptors, so renaming a parent path midway
// cannot send later files elsewhere. It does not clean up: after a failure a partly filled folder
// may remain, and export_retained_bundle removes it.
std::expected<void, std::string> write_export_folder(const fs::path& dest_dir, const std::string& folder_name,
                                                     const std::vector<ExportPlainFile>& files)
{
    ExportDirFd parent(::open(dest_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return std::unexpected(export_os_error(errno));
    auto folder = make_private_dir(parent.get(), folder_name.c_str());
    if (!folder) return std::unexpected(folder.error());
    std::optional<ExportDirFd> clips;
    for (const ExportPlainFile& file : files) {
        int at = folder->get();
        std::string name = bundle_file_name(file.kind);
        if (file.kind.type == BundleFileKind::Type::Clip) {
            // The subfolder is made when the first clip comes up, so a bundle without clips gets
            // none. Later clips reuse the same descriptor.
            if (!clips) {
                auto made = make_private_dir(folder->get(), "clips");
                if (!made) return std::unexpected(made.error());
                // Built in place because ExportDirFd has a move constructor but no assignment.
                clips.emplace(std::move(*made));
            }
            at = clips->get();
            // A clip's name carries its folder, and `at` is already inside that folder, so only
            // the last component is used: clips/x becomes x.
            name = fs::path(name).filename().string();
        }
        if (auto written = write_private_file(at, name, file.bytes); !written) return written;
    }
    // Syncing a file does not make its directory entry durable, so the folders are synced as well,
    // from the inside out: clips, the export folder, then the parent that holds the new folder's
    // own entry.
    if (clips && ::fsync(clips->get()) != 0) return std::unexpected(export_os_error(errno));
    if (::fsync(folder->get()) != 0) return std::unexpected(export_os_error(errno));
    if (::fsync(parent.get()) != 0) return std::unexpected(export_os_error(errno));
    return {};
}

// The app-data check during export needs some identifier to compare with, so a fixed one stands in
// when app_identity has none.
std::string_view export_bundle_identifier()
{
    auto identifier = app_identity::get();
    return identifier ? *identifier : std::string_view("com.corvane.app");
}

} // namespace

// Walks the text one sequence at a time: the lead byte sets the width, then each following byte is
// checked against its range. The index in a message is that of the lead byte, not of the byte that
// failed.
std::optional<std::string> utf8_error(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = bytes[i];
        std::size_t width = lead < 0x80 ? 1 : (lead >= 0xc2 && lead <= 0xdf) ? 2 : (lead >= 0xe0 && lead <= 0xef) ? 3
                                          : (lead >= 0xf0 && lead <= 0xf4)   ? 4
                                                                             : 0;
        // Width 0 means a byte that cannot start a sequence: a stray continuation byte, 0xc0 or
        // 0xc1, or anything above 0xf4.
        if (width == 0) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
        // The second byte's range depends on the lead (no overlong forms, no
        // surrogates, nothing above U+10FFFF); the others are 0x80..0xbf.
        for (std::size_t k = 1; k < width; ++k) {
            // Must come before the byte is read, as it keeps the access in bounds. For "abc"
            // followed by e2 82, the lead at index 3 wants three bytes and k = 2 reaches the size
            // 5, which gives "incomplete utf-8 byte sequence from index 3".
            if (i + k >= text.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
            const unsigned char next = bytes[i + k];
            unsigned char low = 0x80, high = 0xbf;
            if (k == 1 && lead == 0xe0) low = 0xa0;
            if (k == 1 && lead == 0xed) high = 0x9f;
            if (k == 1 && lead == 0xf0) low = 0x90;
            if (k == 1 && lead == 0xf4) high = 0x8f;
            // k is also the number of bytes accepted before the bad one. For "a" followed by e2
            // 28, the 28 fails at k = 1 and the message says 1 bytes from index 1. ed a0 fails
            // here too, since its second byte may only go up to 9f.
            if (next < low || next > high) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
        }
        i += width;
    }
    return std::nullopt;
}

// Loads the pairing key through the workspace's own vault when it has one, else through the
// companion vault task, and derives the bundle's key from it. The token is an input of the
// derivation, so a key derived for one bundle does not serve another.
std::expected<bp::SecretKey, std::string> derive_landed_checkout_key(const BundleWorkspace& ws, std::string_view token)
{
    auto loaded = ws.vault ? ws.vault(companion_keys::vault_tasks::Load{}) : companion_keys::run_companion_vault_task(companion_keys::vault_tasks::Load{});
    if (!loaded) return std::unexpected(loaded.error());
    // The load itself succeeded but found nothing stored, which differs from the vault error
    // passed on above.
    if (!*loaded) return std::unexpected(Text("envelope_invalid: no pairing"));
    auto decoded = bp::decode_base64_canonical((*loaded)->k_pair_b64.view());
    if (!decoded) return std::unexpected(fmt::format("envelope_invalid: {}", decoded.error()));
    if (decoded->size() != 32) {
        // Zeroed on this path as well, because a value of the wrong length may still be key
        // material.
        std::fill(decoded->begin(), decoded->end(), std::uint8_t{0});
        return std::unexpected(Text("envelope_invalid: malformed pairing key"));
    }
    bp::SecretKey k_pair(*decoded);
    // Must follow the construction of k_pair, which reads these bytes, and comes before the
    // derivation so that its failure return is covered too.
    std::fill(decoded->begin(), decoded->end(), std::uint8_t{0});
    auto key = bp::derive_companion_key(k_pair, bp::bytes_of(bp::companion_constants::kCheckoutKeyLabel), bp::bytes_of(token));
    if (!key) return std::unexpected(Text("envelope_invalid: malformed pairing key"));
    return std::move(*key);
}

// Works on three lists that share one index: tokens, shas and tombstoned. With tokens A, B and C
// and a tombstone for B's manifest, tombstoned is false, true, false and the reply holds A and C.
std::expected<std::vector<LandedBundleEntry>, std::string> list_landed_bundles(const fs::path& data_dir,
                                                                               db::DbState& databases)
{
    // Refused before anything is read while the live database is unavailable.
    if (auto live = db::select_database(databases, false); !live) return std::unexpected(live.error().text);
    const std::vector<std::string> tokens = list_inbox_tokens(data_dir);
    std::vector<std::optional<std::string>> shas;
    shas.reserve(tokens.size());
    // Reading and hashing files can be slow, so it is done before the database locks are taken. A
    // manifest without a digest leaves an empty slot here to keep the indexes aligned.
    for (const std::string& token : tokens) shas.push_back(landed_file_sha256(data_dir, token, BundleFileKind::manifest()));

    std::vector<bool> tombstoned(tokens.size(), false);
    {
        auto held = lock_live_then_demo(databases);
        if (!held) return std::unexpected(held.error());
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            // Without a digest there is nothing to match a tombstone with, so the bundle stays and
            // is listed.
            if (!shas[i]) continue;
            auto found = has_discard_tombstone(held->live.connection(), tokens[i], *shas[i]);
            // A failed lookup counts as no tombstone: a database error must not lead to a bundle
            // being removed.
            if (!found || !*found) continue;
            tombstoned[i] = true;
            // Tombstones are looked up in the live database only, but the checkout may be open in
            // either one. A failed flip is logged and stops neither the other database nor the
            // removal below.
            for (db::HeldConnection* held_db : {&held->live, &held->demo})
                if (auto flipped = flip_checkout_to_revoked(held_db->connection(), tokens[i]); !flipped)
                    std::fprintf(stderr, "[bundle] gc flip failed (%s): %s\n", tokens[i].c_str(), flipped.error().c_str());
        }
    }

    std::vector<LandedBundleEntry> entries;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tombstoned[i]) {
            // A failed removal is only logged. The bundle is left out of this reply all the same,
            // and the next listing that finds its tombstone tries again.
            if (auto removed = remove_landed_bundle_dir(data_dir, tokens[i]); !removed)
                std::fprintf(stderr, "[bundle] gc of tombstoned %s failed: %s\n", tokens[i].c_str(), removed.error().c_str());
            continue;
        }
        entries.push_back({tokens[i], landed_at_ms_of(inbox_entry_path(data_dir, tokens[i]))});
    }
    return entries;
}

// Builds the reply only after the envelope, the token, the journal's digest and its encoding have
// all passed, so the page never gets part of a bundle.
std::expected<commands::JsonText, std::string> read_landed_bundle(const BundleWorkspace& ws, std::string_view token)
{
    if (auto valid = refuse_unsafe_token(token); !valid) return std::unexpected(valid.error());
    auto bundle = read_checked_bundle(ws, token);
    if (!bundle) return std::unexpected(bundle.error());
    // A manifest that is valid in itself may still name another bundle, so its own token must
    // equal the folder it was found in.
    if (bundle->manifest.token != token)
        return std::unexpected(fmt::format("manifest token {} does not match inbox directory token {}",
                                           quoted_form(bundle->manifest.token), quoted_form(token)));
    const std::string manifest_sha = sha256_hex(bundle->manifest_bytes);
    const BundleMember* journal_member = manifest_member_named(bundle->manifest, "journal.jsonl");
    if (!journal_member) return std::unexpected(Text("manifest missing journal.jsonl member"));
    auto journal = read_sealed_inbox_file(ws.data_dir, token, BundleFileKind::journal());
    if (!journal) return std::unexpected(fmt::format("read journal.jsonl: {}", journal.error().text()));
    // The envelope check was given only the manifest, so the journal is tied to it here, by
    // comparing the digest of the bytes just read.
    if (sha256_hex(*journal) != journal_member->sha256)
        return std::unexpected(Text("journal.jsonl sha mismatch against manifest"));
    // The journal goes out as a JSON string, which cannot carry bytes that are not UTF-8. They are
    // refused with their position instead of being replaced.
    if (auto bad = utf8_error(inbox_text_of(*journal))) return std::unexpected(fmt::format("journal.jsonl is not valid utf-8: {}", *bad));

    commands::JsonWriter out;
    out.begin_object();
    out.key("manifest");
    write_manifest(out, bundle->manifest);
    out.key("manifestSha256");
    out.string(manifest_sha);
    out.key("journal");
    out.string(inbox_text_of(*journal));
    out.end_object();
    return std::move(out).finish();
}

// Follows the same chain for one member: the envelope covers the manifest, and the manifest's
// digest covers the bytes that are returned.
std::expected<std::string, std::string> read_landed_clip(const BundleWorkspace& ws, std::string_view token,
                                                         std::string_view member_id)
{
    if (auto valid = refuse_unsafe_token(token); !valid) return std::unexpected(valid.error());
    // The caller's id is parsed into a file kind first. The manifest lookup and the read both use
    // that kind, so the raw id is never used as a path.
    auto kind = parse_member_id(member_id);
    if (!kind) return std::unexpected(kind.error().text());
    auto bundle = read_checked_bundle(ws, token);
    if (!bundle) return std::unexpected(bundle.error());
    const std::string name = bundle_file_name(*kind);
    const BundleMember* member = manifest_member_named(bundle->manifest, name);
    if (!member) return std::unexpected(fmt::format("member {} not in manifest", quoted_form(name)));
    auto bytes = read_sealed_inbox_file(ws.data_dir, token, *kind);
    if (!bytes) return std::unexpected(fmt::format("read {}: {}", name, bytes.error().text()));
    if (sha256_hex(*bytes) != member->sha256)
        return std::unexpected(fmt::format("member {} sha mismatch against manifest", quoted_form(name)));
    return bp::encode_base64(bytes->data(), bytes->size());
}

// Takes no database lock and records no tombstone, unlike discard_retained_bundle.
std::expected<void, std::string> delete_landed_bundle(const fs::path& data_dir, std::string_view token)
{
    if (auto valid = refuse_unsafe_token(token); !valid) return std::unexpected(valid.error());
    return remove_landed_bundle_dir(data_dir, token);
}

std::expected<std::optional<std::string>, std::string> discard_retained_bundle(const fs::path& data_dir,
                                                                               db::DbState& databases,
                                                                               std::string_view token)
{
    // Both locks are held to the end, so the manifest read, the removal and the database changes
    // happen as one step for other users of these locks.
    auto held = lock_live_then_demo(databases);
    if (!held) return std::unexpected(held.error());
    if (auto valid = refuse_unsafe_token(token); !valid) return std::unexpected(valid.error());
    auto manifest = read_sealed_inbox_file(data_dir, token, BundleFileKind::manifest());
    // Read only to learn whether it opens. Other read errors, a missing manifest among them, are
    // left to discard_landed_bundle.
    if (!manifest && manifest.error().kind == InboxReadError::Kind::Unreadable) {
        // A bundle this computer cannot open cannot be named by a tombstone:
        // it only goes.
        if (auto removed = remove_landed_bundle_dir(data_dir, token); !removed) return std::unexpected(removed.error());
        // Success without a digest: the bundle is gone, but there was no manifest to take a digest
        // from.
        return std::optional<std::string>();
    }
    return discard_landed_bundle(data_dir, held->live.connection(), held->demo.connection(), token);
}

// Goes through its refusals first, then reads the files, then writes. It does not use
// read_checked_bundle, so no envelope or member digest is compared and no pairing is asked for,
// which lets it export bundles the read commands refuse.
std::expected<std::string, std::string> export_retained_bundle(const fs::path& data_dir,
                                                               const exports::ChosenFolders& chosen,
                                                               std::string_view token, const std::string& dest_dir)
{
    if (auto valid = refuse_unsafe_token(token); !valid) return std::unexpected(valid.error());
    const fs::path bundle_dir = inbox_entry_path(data_dir, token);
    if (auto refused = refuse_symlinked_dir(bundle_dir); !refused) return std::unexpected(refused.error().text());
    std::error_code ignored;
    if (!fs::is_directory(bundle_dir, ignored))
        return std::unexpected(fmt::format("no landed bundle for token {}", quoted_form(token)));
    // Plain copies of student records go only where the user pointed the
    // chooser in this process, and never back into the data folder.
    if (!exports::folder_was_chosen(chosen, dest_dir)) return std::unexpected(Text(kExportFolderNotChosen));
    // A token starting with abcdefgh gives CorvaneBundle-abcdefgh. Tokens that share their first
    // eight characters share the name, and the second export into the same folder is then refused
    // as already existing.
    const std::string folder_name = "CorvaneBundle-" + std::string(token.substr(0, 8));
    const fs::path destination = fs::path(dest_dir) / folder_name;
    // Checked as given and as resolved: a link in an ordinary folder may lead into the data folder.
    auto resolved = exports::resolved_destination(destination.string());
    if (!resolved) return std::unexpected(resolved.error());
    for (const fs::path& place : {destination, fs::path(*resolved)})
        if (auto inside = db::refuse_app_data_destination(place, export_bundle_identifier()); !inside)
            return std::unexpected(inside.error());
    struct stat status {};
    // lstat also sees a dangling link, which stat alone would report as absent.
    if (::lstat(destination.c_str(), &status) == 0 || ::stat(destination.c_str(), &status) == 0)
        return std::unexpected(fmt::format("export destination already exists: {} \u2014 choose another folder or remove it first",
                                           destination.string()));
    auto kinds = list_staged_files(bundle_dir);
    if (!kinds) return std::unexpected(kinds.error());
    std::vector<ExportPlainFile> files;
    files.reserve(kinds->size());
    // One unreadable file ends the export here, while nothing has been created yet.
    for (const BundleFileKind& kind : *kinds) {
        auto bytes = read_sealed_inbox_file(data_dir, token, kind);
        if (!bytes) return std::unexpected(fmt::format("{} {}", bundle_file_name(kind), bytes.error().text()));
        files.push_back({kind, std::move(*bytes)});
    }
    if (auto written = write_export_folder(dest_dir, folder_name, files); !written) {
        // Only a folder this call made is removed: an existing one was refused above
        // and mkdirat never takes one over.
        if (written.error() != export_os_error(EEXIST)) fs::remove_all(destination, ignored);
        return std::unexpected(written.error());
    }
    return destination.string();
}

void register_landed_bundle_commands(commands::CommandTable& table)
{
    using namespace commands;
    // Captured by value in the handlers, because they outlive this function.
    auto data_dir = []() -> std::expected<fs::path, std::string> {
        auto dir = app_data_dir_opt();
        if (!dir) return std::unexpected(Text(kNoAppDataDir));
        return *dir;
    };
    table.bind("companion_list_landed_bundles", Mode::Thread, state<db::DbState>("DbState"),
               [data_dir](db::DbState& databases) -> std::expected<Json, std::string> {
                   auto dir = data_dir();
                   if (!dir) return std::unexpected(dir.error());
                   auto entries = list_landed_bundles(*dir, databases);
                   if (!entries) return std::unexpected(entries.error());
                   Json reply = Json::array();
                   // An unknown landing time is sent as null, so the key is present in each entry.
                   for (const auto& entry : *entries)
                       reply.push_back({{"token", entry.token},
                                        {"landedAtMs", entry.landed_at_ms ? Json(*entry.landed_at_ms) : Json(nullptr)}});
                   return reply;
               });
    table.bind("companion_read_landed_bundle", Mode::Task, arg<std::string>("token"),
               [](std::string token) -> asio::awaitable<std::expected<JsonText, std::string>> {
                   // The blocking pool hands back a value it could default-make.
                   auto job = [token = std::move(token)]() -> std::expected<std::optional<JsonText>, std::string> {
                       auto ws = app_bundle_workspace();
                       if (!ws) return std::unexpected(Text(kNoAppDataDir));
                       auto content = read_landed_bundle(*ws, token);
                       if (!content) return std::unexpected(content.error());
                       return std::optional<JsonText>(std::move(*content));
                   };
                   auto content = co_await runtime::run_blocking(std::move(job));
                   if (!content) co_return std::unexpected(content.error());
                   // Unwraps the expected and then the optional. The optional needs no test, since
                   // the job returns a value only with the optional filled.
                   co_return std::move(**content);
               });
    table.bind("companion_read_landed_clip", Mode::Task, arg<std::string>("token"), arg<std::string>("memberId"),
               [](std::string token, std::string member_id) -> asio::awaitable<std::expected<std::string, std::string>> {
                   // A string can be default-made, so this job needs no optional around its
                   // result.
                   auto job = [token = std::move(token), member_id = std::move(member_id)]() -> std::expected<std::string, std::string> {
                       auto ws = app_bundle_workspace();
                       if (!ws) return std::unexpected(Text(kNoAppDataDir));
                       return read_landed_clip(*ws, token, member_id);
                   };
                   co_return co_await runtime::run_blocking(std::move(job));
               });
    table.bind("companion_delete_landed_bundle", Mode::Thread, arg<std::string>("token"),
               [data_dir](std::string token) -> std::expected<void, std::string> {
                   auto dir = data_dir();
                   if (!dir) return std::unexpected(dir.error());
                   return delete_landed_bundle(*dir, token);
               });
    table.bind("companion_discard_retained_bundle", Mode::Thread, arg<std::string>("token"), state<db::DbState>("DbState"),
               [data_dir](std::string token, db::DbState& databases) -> std::expected<std::optional<std::string>, std::string> {
                   auto dir = data_dir();
                   if (!dir) return std::unexpected(dir.error());
                   return discard_retained_bundle(*dir, databases, token);
               });
    table.bind("companion_export_retained_bundle", Mode::Thread, arg<std::string>("token"), arg<std::string>("destDir"),
               app_handle,
               [data_dir](std::string token, std::string dest_dir, AppHandle app) -> std::expected<std::string, std::string> {
                   auto dir = data_dir();
                   if (!dir) return std::unexpected(dir.error());
                   auto chosen = app.states.try_get<exports::ChosenFolders>();
                   // With no record of chosen folders, nothing can have been chosen, so the
                   // refusal is the same as for an unchosen folder.
                   if (!chosen) return std::unexpected(Text(kExportFolderNotChosen));
                   return export_retained_bundle(*dir, *chosen, token, dest_dir);
               });
}

} // namespace corvane::ble_bridge
