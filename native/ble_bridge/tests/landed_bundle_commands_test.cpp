// The landed-bundle commands on bundles landed for real: staged in chunks,
// verified and sealed into the inbox of a real application data folder,
// beside real live and demo SQLCipher files, read back under a pairing kept
// behind a real credential lane.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/all_commands.h"
#include "ble_bridge/bundle_disposition.h"
#include "ble_bridge/checkout_rows.h"
#include "ble_bridge/landed_bundle_commands.h"
#include "ble_bridge/landed_bundles.h"
#include "ble_bridge/tests/bundle_fixture.h"
#include "ble_bridge/tests/checkout_bench.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "ble_protocol/wire_text.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"
#include "exports/chosen_folders.h"

namespace corvane::ble_bridge::testing {
namespace {

using Json = nlohmann::json;

// Runs the listing, reading, clip, delete, discard and export functions on bundles landed in a
// temporary data folder. SetUp redirects the home variables before it looks up that folder and
// opens the live and demo databases; TearDown restores them. land() stages a manifest, an envelope
// and members, lands them and returns the manifest digest, which tests compare with answers and
// store in tombstones. Damage is done after landing, by overwriting, removing, copying or
// resealing files, so that different checks are reached. The panel declared here answers with a
// preset folder, and a last test pins the wording of UTF-8 errors.
class AnsweringFolderPanel final : public platform::FolderPanel {
public:
    explicit AnsweringFolderPanel(std::string folder) : folder_(std::move(folder)) {}
    // Answers before returning, so a test can look at the result right after choose_folder()
    // without waiting.
    void ask(const platform::FolderPanelRequest& request, std::function<void(platform::FolderPanelAnswer)> answer) override
    {
        titles.push_back(request.title);
        answer(std::optional<std::string>(folder_));
    }
    std::vector<std::string> titles;

private:
    std::string folder_;
};

// lstat examines a link itself rather than its target. The mask drops the file type and keeps the
// permission bits, set-id and sticky included. After a failed lstat the zeroed struct yields 0.
mode_t mode_of(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class LandedBundleCommands : public BundleFolderTest {
protected:
    // The variables must change before app_data_dir_opt() is called, since the data folder is
    // looked up from the environment. If an ASSERT stops this early, gtest skips the test body but
    // still calls TearDown, which puts them back.
    void SetUp() override
    {
        BundleFolderTest::SetUp();
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            const char* value = std::getenv(name);
            // nullopt marks a variable that was not set, so that TearDown unsets it instead of
            // leaving it empty.
            saved_env_[name] = value ? std::optional<std::string>(value) : std::nullopt;
            setenv(name, root_.c_str(), 1);
        }
        auto dir = app_data_dir_opt();
        ASSERT_TRUE(dir);
        ws_.data_dir = *dir;
        databases_ = open_checkout_databases(ws_.data_dir);
        b_.states.manage(databases_);
        // The reader is installed through a free function and not held by the fixture, so TearDown
        // has to clear it or it would outlast the test.
        set_landed_manifest_reader([](const fs::path& data_dir, std::string_view token) {
            return landed_file_sha256(data_dir, token, BundleFileKind::manifest());
        });
    }
    void TearDown() override
    {
        set_landed_manifest_reader({});
        databases_.reset();
        for (const auto& [name, value] : saved_env_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        BundleFolderTest::TearDown();
    }

    // Stages the bundle as the puller does and lands it; the manifest digest.
    std::string land(std::string_view token, const std::vector<StagedMember>& members,
                     std::optional<std::string> manifest_token = std::nullopt)
    {
        // manifest_token lets the manifest name another token than the folder it lands in. The
        // envelope and the digest are both made from this exact text, so it must not change after
        // this line.
        const std::string manifest = manifest_text(manifest_token ? *manifest_token : std::string(token), members);
        stage(token, "manifest.json", bytes_of_text(manifest));
        stage(token, "envelope.json", envelope_for(token, manifest));
        for (const StagedMember& member : members) stage(token, member.id, member.bytes);
        const std::string sha = sha256_hex(bp::bytes_of(manifest));
        auto loaded = staged_manifest(token, sha);
        EXPECT_TRUE(loaded) << token;
        // Without a loaded manifest there is nothing to land. The digest is returned all the same,
        // as the EXPECT above has already marked the test failed.
        if (!loaded) return sha;
        auto landed = land_bundle(ws_, token, *loaded);
        EXPECT_TRUE(landed) << (landed ? "" : landed.error().text());
        return sha;
    }
    fs::path landed_file(std::string_view token, const BundleFileKind& kind) const
    {
        return inbox_entry_path(ws_.data_dir, token) / bundle_file_name(kind);
    }
    // Seals other bytes in place of a landed file, as only this computer can.
    void reseal(std::string_view token, const BundleFileKind& kind, const InboxBytes& bytes)
    {
        // Sealing under the same token and kind lets the new bytes open normally, so it takes the
        // digest in the manifest to expose them. A file copied from another bundle fails earlier,
        // at authentication.
        fs::remove(landed_file(token, kind));
        auto key = derive_inbox_key();
        ASSERT_TRUE(key);
        ASSERT_TRUE(write_sealed_file(landed_file(token, kind), *key, token, kind, bytes));
    }
    db::Connection& conn(bool demo) { return demo ? databases_->demo().connection : databases_->live().connection; }
    std::string tombstones()
    {
        // Counts in the live database only, and gives the count as text.
        return db::testing::text_of(conn(false), "SELECT COUNT(*) FROM discarded_bundles");
    }
    std::string read_error(std::string_view token)
    {
        // A success becomes (read), so a test that expects an error sees a plain mismatch and
        // error() is not called on a value.
        auto read = read_landed_bundle(ws_, token);
        return read ? std::string("(read)") : read.error();
    }

    std::map<std::string, std::optional<std::string>> saved_env_;
    std::shared_ptr<db::DbState> databases_;
    SealedBridge b_;
};

TEST_F(LandedBundleCommands, AnUnsafeTokenIsRefusedByEveryCommandBeforeAnyFileIsTouched)
{
    exports::ChosenFolders chosen;
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside);
    // The tokens fail in different ways: a capital letter, a path to the parent folder, one that
    // is merely too short at seven characters, and a slash inside.
    for (const std::string token : {"Abcdefgh", "../x", "abcdefg", "a/bcdefgh"}) {
        // Dumping the token as JSON adds the quotes and escapes, so ../x is reported as unsafe
        // token "../x".
        const std::string refusal = "unsafe token " + Json(token).dump();
        EXPECT_EQ(read_landed_bundle(ws_, token).error(), refusal);
        EXPECT_EQ(read_landed_clip(ws_, token, "journal.jsonl").error(), refusal);
        EXPECT_EQ(delete_landed_bundle(ws_.data_dir, token).error(), refusal);
        EXPECT_EQ(discard_retained_bundle(ws_.data_dir, *databases_, token).error(), refusal);
        // The folder was not chosen either, yet the answer is about the token: the token is
        // checked before the destination.
        EXPECT_EQ(export_retained_bundle(ws_.data_dir, chosen, token, outside.string()).error(), refusal);
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(tombstones(), "0");
}

TEST_F(LandedBundleCommands, TheListingCollectsATombstonedBundleAndRevokesItsOpenCheckouts)
{
    // The second argument is the number of clips beside the journal.
    const std::string gone_sha = land("tok-gone-01", sample_members(1, 1));
    land("tok-kept-01", sample_members(2, 1));
    land("tok-kept-02", sample_members(3, 0));
    // A manifest this computer cannot open matches no tombstone: listed.
    write_bytes(landed_file("tok-kept-02", BundleFileKind::manifest()), bytes_of_text("not sealed at all, long enough"));
    ASSERT_TRUE(add_discard_tombstone(conn(false), "tok-gone-01", gone_sha));
    // The token matches but the digest does not. A tombstone counts only for the exact manifest
    // that was discarded, so this bundle must stay listed.
    ASSERT_TRUE(add_discard_tombstone(conn(false), "tok-kept-01", std::string(64, 'e')));
    // The same token is checked out in the live database and lost in the demo one; collecting the
    // bundle has to revoke both rows.
    add_checkout_row(conn(false), "tok-gone-01", "checked-out");
    add_checkout_row(conn(true), "tok-gone-01", "lost");
    add_checkout_row(conn(false), "tok-kept-01", "checked-out");

    const auto before = std::chrono::system_clock::now();
    auto listed = list_landed_bundles(ws_.data_dir, *databases_);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].token, "tok-kept-01");
    EXPECT_EQ((*listed)[1].token, "tok-kept-02");
    for (const auto& entry : *listed) {
        ASSERT_TRUE(entry.landed_at_ms) << entry.token;
        // The minute of slack covers a slow run, yet a landing time given in seconds instead of
        // milliseconds would miss it by far.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
        EXPECT_LE(std::abs(*entry.landed_at_ms - ms), 60'000) << entry.token;
    }
    EXPECT_FALSE(fs::exists(inbox_entry_path(ws_.data_dir, "tok-gone-01")));
    EXPECT_EQ(checkout_statuses(conn(false)),
              (std::map<std::string, std::string>{{"tok-gone-01", "revoked"}, {"tok-kept-01", "checked-out"}}));
    EXPECT_EQ(checkout_statuses(conn(true)), (std::map<std::string, std::string>{{"tok-gone-01", "revoked"}}));

    // With the live database unavailable nothing is read or collected.
    ASSERT_TRUE(add_discard_tombstone(conn(false), "tok-kept-01", *landed_file_sha256(ws_.data_dir, "tok-kept-01", BundleFileKind::manifest())));
    db::set_database_unavailable(*databases_, "The database is being restored. Try again in a moment.");
    EXPECT_EQ(list_landed_bundles(ws_.data_dir, *databases_).error(), "The database is being restored. Try again in a moment.");
    EXPECT_TRUE(fs::exists(inbox_entry_path(ws_.data_dir, "tok-kept-01")));
}

TEST_F(LandedBundleCommands, ReadingABundleRepeatsTheLandingsChecks)
{
    std::vector<StagedMember> members = sample_members(4, 2);
    const std::string sha = land("tok-read-01", members);
    auto read = read_landed_bundle(ws_, "tok-read-01");
    ASSERT_TRUE(read) << read.error();
    const Json content = read->to_json();
    EXPECT_EQ(content.at("manifestSha256"), sha);
    EXPECT_EQ(content.at("journal"), text_of_bytes(members[0].bytes));
    EXPECT_EQ(content.at("manifest").at("token"), "tok-read-01");
    // Three members are the journal, which comes first, and two clips, so index 1 is the first
    // clip.
    EXPECT_EQ(content.at("manifest").at("members").size(), 3u);
    EXPECT_EQ(content.at("manifest").at("members")[1].at("size"), members[1].bytes.size());
    // Keys in the order the page's record lists them.
    EXPECT_TRUE(read->text().starts_with(R"({"manifest":{"v":1,"token":"tok-read-01","members":[{"id":"journal.jsonl","kind":)"));

    // The first line, {"t":0} and its newline, takes bytes 0 to 7, so the bad byte sits at index
    // 8, as the expected error says. Landing accepts such a journal; reading refuses it.
    land("tok-badutf8", {{"journal.jsonl", bytes_of_text("{\"t\":0}\n\xff\n")}});
    land("tok-nojournal", {{"clips/1.aac", bytes_of_text("clip")}});
    // Lands under tok-renamed1 with a manifest that names tok-other-1.
    land("tok-renamed1", sample_members(5, 0), "tok-other-1");
    land("tok-tamper-1", sample_members(6, 0));
    reseal("tok-tamper-1", BundleFileKind::journal(), bytes_of_text("{\"t\":1}\n"));
    land("tok-noenvel1", sample_members(7, 0));
    fs::remove(landed_file("tok-noenvel1", BundleFileKind::envelope()));
    land("tok-moved-01", sample_members(8, 0));
    // The copied manifest is intact and was sealed on this computer, but for tok-read-01. The seal
    // is bound to the token, so it does not open in another bundle's folder.
    fs::copy_file(landed_file("tok-read-01", BundleFileKind::manifest()), landed_file("tok-moved-01", BundleFileKind::manifest()),
                  fs::copy_options::overwrite_existing);

    // Each bundle gets past the checks before its own fault. The resealed journal opens and fails
    // on its digest, while the moved manifest already fails to open; tok-never-01 was not landed
    // at all.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tok-badutf8", "journal.jsonl is not valid utf-8: invalid utf-8 sequence of 1 bytes from index 8"},
        {"tok-nojournal", "manifest missing journal.jsonl member"},
        {"tok-renamed1", R"(manifest token "tok-other-1" does not match inbox directory token "tok-renamed1")"},
        {"tok-tamper-1", "journal.jsonl sha mismatch against manifest"},
        {"tok-noenvel1", "envelope_invalid: missing envelope.json"},
        {"tok-moved-01", "read manifest.json: can't be read on this computer (authentication failed)"},
        {"tok-never-01", "read manifest.json: missing"},
    };
    for (const auto& [token, text] : cases) EXPECT_EQ(read_error(token), text) << token;

    // After the phone is paired again the old envelope no longer authenticates;
    // after it is forgotten there is no key at all.
    pair_with(0x22);
    EXPECT_EQ(read_error("tok-read-01"), "envelope_invalid: Frame(BadMac)");
    ASSERT_TRUE(lane_->run(ck::vault_tasks::Delete{}));
    EXPECT_EQ(read_error("tok-read-01"), "envelope_invalid: no pairing");
    // Reads that fail leave the bundle on disk, so nothing is lost when the pairing changes.
    EXPECT_TRUE(fs::exists(inbox_entry_path(ws_.data_dir, "tok-read-01")));
}

TEST_F(LandedBundleCommands, AClipIsHandedOutOnlyWithTheDigestItsManifestLists)
{
    std::vector<StagedMember> members = sample_members(9, 2);
    land("tok-clips-01", members);
    const auto base64 = [](const InboxBytes& bytes) { return bp::encode_base64(bytes.data(), bytes.size()); };
    // The name of a clip is read as a number, so 002 and +2 both reach clip 2. A sign of minus,
    // letters or a path make the id unsafe, while clip 9 is well formed and fails only because the
    // manifest does not list it.
    const std::vector<std::pair<std::string, std::string>> answers = {
        {"clips/1.aac", base64(members[1].bytes)},
        {"clips/002.aac", base64(members[2].bytes)},
        {"clips/+2.aac", base64(members[2].bytes)},
        {"journal.jsonl", base64(members[0].bytes)},
        {"clips/x.aac", R"(unsafe member id "clips/x.aac")"},
        {"clips/-1.aac", R"(unsafe member id "clips/-1.aac")"},
        {"clips/../x.aac", R"(unsafe member id "clips/../x.aac")"},
        {"notes.txt", R"(unsafe member id "notes.txt")"},
        {"clips/9.aac", R"(member "clips/9.aac" not in manifest)"},
    };
    for (const auto& [id, answer] : answers) {
        auto clip = read_landed_clip(ws_, "tok-clips-01", id);
        // Clip and error share one column of the table, so an unexpected success or refusal shows
        // up as a text mismatch.
        EXPECT_EQ(clip ? *clip : clip.error(), answer) << id;
    }
    // The manifest still lists the old digest, so the clip has to be hashed again on each read and
    // not only at landing.
    reseal("tok-clips-01", BundleFileKind::clip_number(1), bytes_of_text("another clip"));
    EXPECT_EQ(read_landed_clip(ws_, "tok-clips-01", "clips/1.aac").error(), R"(member "clips/1.aac" sha mismatch against manifest)");
    // Still listed in the manifest but gone from disk, which is reported as missing and not as an
    // unknown member.
    fs::remove(landed_file("tok-clips-01", BundleFileKind::clip_number(2)));
    EXPECT_EQ(read_landed_clip(ws_, "tok-clips-01", "clips/2.aac").error(), "read clips/2.aac: missing");
}

TEST_F(LandedBundleCommands, DeleteRemovesTheBundleAndItsStagingButNoCheckoutChanges)
{
    land("tok-delete-1", sample_members(10, 1));
    // Made by hand so that there is a staging folder for the delete to remove.
    fs::create_directories(staging_entry_path(ws_.data_dir, "tok-delete-1"));
    add_checkout_row(conn(false), "tok-delete-1", "checked-out");
    // The second round finds nothing left and must still succeed, so a repeated delete is
    // harmless.
    for (int round = 0; round < 2; ++round) ASSERT_TRUE(delete_landed_bundle(ws_.data_dir, "tok-delete-1"));
    EXPECT_FALSE(fs::exists(inbox_entry_path(ws_.data_dir, "tok-delete-1")));
    EXPECT_FALSE(fs::exists(staging_entry_path(ws_.data_dir, "tok-delete-1")));
    // This is where delete differs from discard: it leaves no tombstone, and the checkout stays
    // checked-out.
    EXPECT_EQ(tombstones(), "0");
    EXPECT_EQ(checkout_statuses(conn(false)), (std::map<std::string, std::string>{{"tok-delete-1", "checked-out"}}));
}

TEST_F(LandedBundleCommands, ADiscardTombstonesRevokesAndLetsThePhoneBeTold)
{
    const std::string sha = land("tok-discard1", sample_members(11, 1));
    land("tok-corrupt1", sample_members(12, 0));
    // Forty equal bytes do not open as a sealed manifest, so no digest can be had for this bundle.
    write_bytes(landed_file("tok-corrupt1", BundleFileKind::manifest()), InboxBytes(40, 0x42));
    for (const char* token : {"tok-discard1", "tok-corrupt1"}) {
        add_checkout_row(conn(false), token, "checked-out");
        add_checkout_row(conn(true), token, "lost");
    }

    auto discarded = discard_retained_bundle(ws_.data_dir, *databases_, "tok-discard1");
    ASSERT_TRUE(discarded) << discarded.error();
    EXPECT_EQ(*discarded, std::optional<std::string>(sha));
    auto corrupt = discard_retained_bundle(ws_.data_dir, *databases_, "tok-corrupt1");
    ASSERT_TRUE(corrupt) << corrupt.error();
    // An empty value inside a success: the bundle was removed, but there is no digest to hand on.
    EXPECT_EQ(*corrupt, std::nullopt);

    // Only tok-discard1 gets a tombstone, since a tombstone needs a digest. For the same reason
    // the rows of tok-corrupt1 keep their statuses in both databases, though its folder is removed
    // like the other.
    EXPECT_EQ(tombstones(), "1");
    for (bool demo : {false, true})
        EXPECT_EQ(checkout_statuses(conn(demo)), (std::map<std::string, std::string>{{"tok-corrupt1", demo ? "lost" : "checked-out"},
                                                                                      {"tok-discard1", "revoked"}}));
    for (const char* token : {"tok-discard1", "tok-corrupt1"}) EXPECT_FALSE(fs::exists(inbox_entry_path(ws_.data_dir, token)));

    // The page then acknowledges the discarded digest to the phone.
    b_.connect();
    // The bundle is already off the disk, so the digest has to come from the caller, who got it
    // from the discard.
    ASSERT_TRUE(companion_ack_bundle("tok-discard1", sha, b_.bridge, *databases_));
    auto sent = b_.sent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "send_bundle");
    // Compared as parsed JSON, so the order of the keys does not matter here.
    EXPECT_EQ(Json::parse(sent[0].payload), (Json{{"kind", "ack"}, {"token", "tok-discard1"}, {"manifest_sha256", sha}}));
}

TEST_F(LandedBundleCommands, AnExportWritesPrivatePlainCopiesOnlyIntoAChosenFolder)
{
    std::vector<StagedMember> members = sample_members(13, 2);
    land("tok-export-1", members);
    land("tok-export-2", sample_members(14, 1));
    const fs::path picked = root_ / "picked";
    const fs::path other = root_ / "other";
    fs::create_directories(picked);
    fs::create_directories(other);
    exports::ChosenFolders chosen;
    AnsweringFolderPanel panel(picked.string());
    std::optional<platform::FolderPanelAnswer> answer;
    exports::choose_folder(panel, chosen, {"Export observation files", {}}, [&](platform::FolderPanelAnswer a) { answer = a; });
    // Three things in turn: the callback ran, the panel reported no error, and a folder was
    // picked.
    ASSERT_TRUE(answer && *answer && **answer);
    EXPECT_EQ(panel.titles, std::vector<std::string>{"Export observation files"});

    // A folder that was not picked, a subfolder of the picked one and the data folder itself.
    // Choosing a folder admits that folder alone, not what lies below it.
    for (const fs::path& refused : {other, picked / "sub", ws_.data_dir})
        EXPECT_EQ(export_retained_bundle(ws_.data_dir, chosen, "tok-export-1", refused.string()).error(), kExportFolderNotChosen)
            << refused;
    EXPECT_TRUE(fs::is_empty(other));
    // Even a chosen folder that leads into the data folder gets no plain copies.
    const fs::path into_data = root_ / "into-data";
    fs::create_directory_symlink(ws_.data_dir, into_data);
    // Admitted directly, without the panel, so the choice is no obstacle and the refusal must come
    // from where the link leads.
    chosen.scope.admit(into_data.string());
    EXPECT_FALSE(export_retained_bundle(ws_.data_dir, chosen, "tok-export-1", into_data.string()));
    // The folder name uses the first eight characters of the token: tok-export-1 gives tok-expo.
    // Looking in the data folder itself shows that nothing was written through the link.
    EXPECT_FALSE(fs::exists(ws_.data_dir / "CorvaneBundle-tok-expo"));

    // What else found its way into the bundle's folder stays out of the export.
    const fs::path landed_dir = inbox_entry_path(ws_.data_dir, "tok-export-1");
    std::ofstream(landed_dir / "notes.txt") << "not a member";
    std::ofstream(landed_dir / "clips" / "readme.txt") << "not a clip";
    // A nested folder called clips checks that strays are not picked up by name at another depth.
    fs::create_directories(landed_dir / "spare" / "clips");
    auto exported = export_retained_bundle(ws_.data_dir, chosen, "tok-export-1", picked.string());
    ASSERT_TRUE(exported) << exported.error();
    const fs::path folder = picked / "CorvaneBundle-tok-expo";
    EXPECT_EQ(*exported, folder.string());
    // Five files: two clips, the envelope, the journal and the manifest. The three strays are
    // absent.
    EXPECT_EQ(files_below(folder), (std::vector<std::string>{"clips/1.aac", "clips/2.aac", "envelope.json", "journal.jsonl", "manifest.json"}));
    EXPECT_EQ(file_bytes(folder / "journal.jsonl"), members[0].bytes);
    EXPECT_EQ(file_bytes(folder / "clips" / "2.aac"), members[2].bytes);
    // The copies are no longer sealed, so these modes are what keeps other users of the computer
    // from reading them. Folders need the execute bit to be entered, files do not.
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "clips"), 0700u);
    for (const std::string& name : files_below(folder)) EXPECT_EQ(mode_of(folder / name), 0600u) << name;
    // An export copies; the landed bundle stays in the inbox.
    EXPECT_TRUE(fs::exists(inbox_entry_path(ws_.data_dir, "tok-export-1") / "manifest.json"));

    // Same folder name again (both tokens begin alike), and a link planted
    // where the folder would go: refused, nothing followed.
    const std::string exists_text = "export destination already exists: " + folder.string() +
                                    " \u2014 choose another folder or remove it first";
    // tok-export-2 also shortens to tok-expo, so it meets the folder of the first export and must
    // not merge into it.
    EXPECT_EQ(export_retained_bundle(ws_.data_dir, chosen, "tok-export-2", picked.string()).error(), exists_text);
    fs::remove_all(folder);
    fs::create_directory_symlink(other, folder);
    EXPECT_EQ(export_retained_bundle(ws_.data_dir, chosen, "tok-export-1", picked.string()).error(), exists_text);
    fs::remove(folder);
    // This link points at nothing. std::filesystem::exists follows links and would call the path
    // free, so the check has to notice the link itself.
    fs::create_symlink(other / "not-there", folder);
    EXPECT_EQ(export_retained_bundle(ws_.data_dir, chosen, "tok-export-1", picked.string()).error(), exists_text);
    fs::remove(folder);
    // Neither the link to this folder nor the one to a name inside it led to a write here.
    EXPECT_TRUE(fs::is_empty(other));

    // A file that fails authentication stops the export before anything is made.
    fs::copy_file(landed_file("tok-export-2", BundleFileKind::journal()), landed_file("tok-export-1", BundleFileKind::journal()),
                  fs::copy_options::overwrite_existing);
    EXPECT_EQ(export_retained_bundle(ws_.data_dir, chosen, "tok-export-1", picked.string()).error(),
              "journal.jsonl can't be read on this computer (authentication failed)");
    // The link was removed above, so an empty folder means that the failed export left no partial
    // copy behind.
    EXPECT_TRUE(fs::is_empty(picked));
    EXPECT_EQ(export_retained_bundle(ws_.data_dir, chosen, "tok-never-01", picked.string()).error(),
              R"(no landed bundle for token "tok-never-01")");
}

TEST_F(LandedBundleCommands, ThePageReachesThemByTheirNamesAndArgumentKeys)
{
    const std::string sha = land("tok-called-1", sample_members(15, 1));
    land("tok-called-2", sample_members(16, 0));
    const fs::path picked = root_ / "picked";
    fs::create_directories(picked);
    // The export command finds its chosen folders among the states, so they are placed there with
    // the destination already admitted.
    b_.states.emplace<exports::ChosenFolders>().scope.admit(picked.string());
    app::NullEventSink events;
    app::AppContext context;
    // Each call gets a recorder of its own, so only() gives the answer to that call and not to an
    // earlier one.
    const auto call = [&](const std::string& name, Json args) {
        corvane::testing::CallRecorder recorder;
        EXPECT_TRUE(commands::dispatch_command({b_.states, events, context}, recorder.call(name, std::move(args)))) << name;
        return recorder.only();
    };

    auto listed = call("companion_list_landed_bundles", Json::object());
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    ASSERT_EQ(listed.value.size(), 2u);
    EXPECT_EQ(listed.value[0].at("token"), "tok-called-1");
    EXPECT_TRUE(listed.value[1].at("landedAtMs").is_number_integer());
    // The page's keys are in camel case: destDir here, landedAtMs in the listing.
    auto exported = call("companion_export_retained_bundle", {{"token", "tok-called-1"}, {"destDir", picked.string()}});
    EXPECT_EQ(exported.value, (picked / "CorvaneBundle-tok-call").string());
    auto discarded = call("companion_discard_retained_bundle", {{"token", "tok-called-1"}});
    // On this path the digest arrives as a plain JSON string; delete below answers null.
    EXPECT_EQ(discarded.value, sha);
    auto deleted = call("companion_delete_landed_bundle", {{"token", "tok-called-2"}});
    EXPECT_TRUE(deleted.ok && deleted.value.is_null()) << deleted.value.dump();
    // One bundle was discarded and the other deleted, so the page gets an empty array and not
    // null.
    EXPECT_EQ(call("companion_list_landed_bundles", Json::object()).value, Json::array());
    // The refusal reaches the page as the value of the answer, with the same text the direct call
    // gives. The capital T alone makes the token unsafe.
    EXPECT_EQ(call("companion_delete_landed_bundle", {{"token", "Tok-called-2"}}).value, R"(unsafe token "Tok-called-2")");
}

TEST(Utf8Errors, NameTheFirstBadBytesPosition)
{
    // The count covers the bytes that still formed a valid beginning. In a, e2, 82, x the pair e2
    // 82 could start a character until x breaks it, so 2 bytes from index 1; if the text ends
    // there instead, the sequence is incomplete. After ed, a0 would give a surrogate, and after
    // f4, 90 would pass U+10FFFF, so only the lead byte counts. c0 cannot begin any character.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", std::nullopt},
        {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"ab\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"a\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
        {"a\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"a\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const auto& [text, error] : cases) EXPECT_EQ(utf8_error(text), error) << text;
}

} // namespace
} // namespace corvane::ble_bridge::testing
