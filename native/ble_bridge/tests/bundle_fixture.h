/*
 * Gives bundle tests a private folder, keys and a way to fill the staging area without a phone.
 * Set-up makes the folder, opens the credential lane on a file inside it, installs the database
 * key and saves a pairing. stage_bundle then builds the manifest, binds an envelope to its digest
 * and feeds the pieces through append_staged_chunk, and its returned digest is what
 * staged_manifest needs to load the result. The pairing key kept in the fixture must match the
 * saved record, since envelopes are sealed from the fixture's copy. The cached database key
 * outlives the fixture object, so tear-down clears it.
 */
#pragma once
// A real application data folder under the test's temporary folder, with a
// database key installed, a pairing record in a file store behind a real
// credential lane, and a phone-side writer of staged bundles: a manifest, an
// envelope sealed under the bundle key, a journal and voice clips.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ble_bridge/bundle_inbox.h"
#include "ble_bridge/bundle_landing.h"
#include "ble_protocol/companion_constants.h"
#include "ble_protocol/companion_crypto.h"
#include "companion_keys/credential_lane.h"
#include "companion_keys/pairing_record.h"
#include "companion_keys/test_store/file_pairing_store.h"
#include "base/key_material.h"

namespace corvane::ble_bridge::testing {

namespace fs = std::filesystem;
namespace bp = ble_protocol;
namespace ck = companion_keys;

inline std::string text_of_bytes(const InboxBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
inline InboxBytes bytes_of_text(std::string_view text) { return InboxBytes(text.begin(), text.end()); }

// A file that can't be opened reads as no bytes, the same as an empty file.
inline InboxBytes file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return InboxBytes(std::istreambuf_iterator<char>(in), {});
}
// Missing parent folders are made, and an existing file is emptied first, so a shorter write
// leaves no tail of the old content.
inline void write_bytes(const fs::path& path, const InboxBytes& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every regular file below `root`, as relative paths.
inline std::vector<std::string> files_below(const fs::path& root)
{
    std::vector<std::string> out;
    std::error_code ignored;
    if (!fs::exists(root, ignored)) return out;
    // Links to directories are not entered, which is the iterator's default, so files reached
    // through such a link are not listed.
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file(ignored)) out.push_back(fs::relative(it->path(), root).string());
    // Directory order is unspecified; sorting gives tests a stable list.
    std::sort(out.begin(), out.end());
    return out;
}

// Repeats one byte 32 times, so equal arguments give equal keys and different ones give different
// keys.
inline bp::SecretKey pairing_key_with(std::uint8_t byte)
{
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(byte);
    return bp::SecretKey(bytes);
}

// One file of a bundle before landing: the id is its path inside the bundle, such as
// "clips/1.aac", and the bytes are what the manifest's digest and size are taken from.
struct StagedMember {
    std::string id;
    InboxBytes bytes;
};

class BundleFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The environment variable can move the tests' folders elsewhere; without it the system's
        // temporary folder is used.
        const char* base = std::getenv("CORVANE_TEST_TMP");
        const fs::path parent = base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(parent);
        std::string pattern = (parent / "bundle-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable string and not
        // a constant.
        root_ = ::mkdtemp(pattern.data());
        ws_.data_dir = root_ / "data";
        fs::create_directories(ws_.data_dir);
        lane_ = std::make_unique<ck::CredentialLane>(ck::testing::file_pairing_store(root_ / "pairing.json"));
        // The task goes to whatever lane_ holds at the time of the call, so the workspace's vault
        // must not be used after tear-down resets it.
        ws_.vault = [this](ck::VaultTask task) { return lane_->run(std::move(task)); };
        install_database_key(0x5a);
        pair_with(0x11);
    }
    void TearDown() override
    {
        db::clear_cached_database_key();
        // The lane goes before the folder, because its store is a file inside that folder.
        lane_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Replaces the cached key. Files sealed under the earlier byte then fail to open, which the
    // inbox tests use by going from 0x5a to 0x5b.
    void install_database_key(std::uint8_t byte)
    {
        std::array<std::uint8_t, 32> bytes{};
        bytes.fill(byte);
        db::set_cached_database_key(db::DatabaseKey(bytes));
    }
    // Updates the fixture's key and the stored record together, so that bundle_key and the code
    // reading the record through the lane derive from the same key.
    void pair_with(std::uint8_t byte)
    {
        k_pair_ = pairing_key_with(byte);
        ASSERT_TRUE(lane_->run(ck::vault_tasks::Save{ck::new_pairing_record(k_pair_, std::string(64, 'a'), "phone-1", "Phone")}));
    }
    // The token goes into the derivation, so each bundle has its own key and an envelope sealed
    // for one token can't be opened under another.
    bp::SecretKey bundle_key(std::string_view token) const
    {
        return *bp::derive_companion_key(k_pair_, bp::bytes_of(bp::companion_constants::kCheckoutKeyLabel), bp::bytes_of(token));
    }

    // The manifest.json text listing the members.
    static std::string manifest_text(std::string_view token, const std::vector<StagedMember>& members)
    {
        std::string out = fmt::format(R"({{"v":1,"token":"{}","members":[)", token);
        for (std::size_t i = 0; i < members.size(); ++i)
            out += fmt::format(R"({}{{"id":"{}","kind":"clip","sha256":"{}","size":{}}})", i ? "," : "", members[i].id,
                               sha256_hex(members[i].bytes), members[i].bytes.size());
        return out + "]}";
    }
    // The payload holds the digest of the exact manifest text, so even a changed space in the
    // manifest breaks the match. The defaults make the ordinary envelope; other values let a test
    // vary the payload version or the frame's plane, epoch and sequence.
    InboxBytes envelope_for(std::string_view token, std::string_view manifest, std::uint8_t v = 2, std::uint8_t plane = 2,
                            std::uint64_t epoch = 0, std::uint64_t seq = 0) const
    {
        const std::string payload = fmt::format(R"({{"v":{},"token":"{}","sealed_at":1766190000,"manifest_sha256":"{}"}})",
                                                v, token, sha256_hex(bp::bytes_of(manifest)));
        return seal_frame(bundle_key(token), plane, epoch, seq, bp::bytes_of(payload));
    }

    // Stages a whole bundle as the puller would have; returns its manifest digest.
    std::string stage_bundle(std::string_view token, const std::vector<StagedMember>& members)
    {
        const std::string manifest = manifest_text(token, members);
        stage(token, "manifest.json", bytes_of_text(manifest));
        stage(token, "envelope.json", envelope_for(token, manifest));
        for (const StagedMember& member : members) stage(token, member.id, member.bytes);
        return sha256_hex(bp::bytes_of(manifest));
    }
    void stage(std::string_view token, std::string_view id, const InboxBytes& bytes)
    {
        // In pieces, as the chunks arrive.
        std::uint64_t offset = 0;
        constexpr std::size_t kChunk = 4096;
        // The body runs at least once, so an empty member still gets one append of zero bytes.
        do {
            const std::size_t n = std::min(kChunk, bytes.size() - offset);
            auto appended = append_staged_chunk(ws_, token, id, offset, bp::ByteView(bytes).subspan(offset, n));
            ASSERT_TRUE(appended) << appended.error().text();
            // The next offset is the one the append reports. A 6000-byte clip goes in as 4096
            // bytes at offset 0 and then 1904 at offset 4096, where the call returns 6000 and the
            // loop ends.
            offset = *appended;
        } while (offset < bytes.size());
    }

    // The same seed gives the same bytes on each run. With the defaults the clips have 1000, 6000
    // and 11000 bytes, so one fits in a single staging piece and the others need two and three.
    static std::vector<StagedMember> sample_members(std::uint32_t seed = 7, std::size_t clips = 3)
    {
        std::mt19937 random(seed);
        std::vector<StagedMember> members{{"journal.jsonl", bytes_of_text("{\"t\":0,\"cmd\":\"start\"}\n{\"t\":5,\"cmd\":\"end\"}\n")}};
        for (std::size_t i = 0; i < clips; ++i) {
            InboxBytes clip(1000 + i * 5000);
            for (auto& b : clip) b = static_cast<std::uint8_t>(random());
            members.push_back({fmt::format("clips/{}.aac", i + 1), std::move(clip)});
        }
        return members;
    }

    std::optional<BundleManifest> staged_manifest(std::string_view token, const std::string& sha)
    {
        return load_staged_manifest(ws_, token, sha);
    }

    // Holds the data folder and the pairing file; tests also put link targets here, outside the
    // data folder.
    fs::path root_;
    BundleWorkspace ws_;
    std::unique_ptr<ck::CredentialLane> lane_;
    bp::SecretKey k_pair_;
};

} // namespace corvane::ble_bridge::testing
