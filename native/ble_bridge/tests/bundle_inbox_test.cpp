// The sealed bundle inbox on a real data folder: the token rule and its
// quoted texts, what the reader answers for every kind of damaged, moved or
// linked file, the listing, removal and start-up sweep, and a seeded run of
// random and mutated files through the reader.
#include <sys/time.h>

#include "ble_bridge/landed_bundles.h"
#include "ble_bridge/tests/bundle_fixture.h"

namespace corvane::ble_bridge::testing {
namespace {

// Exercises the token rule, the sealed file reader and the clean-up of inbox and staging folders
// against real files. Most of the reader tests start from one bundle that was staged, loaded by
// its digest and landed, then change something on disk or in the key cache and compare the answer
// as text. A landed file opens only with the database key it was sealed under, and its token and
// file name are bound into it. Changes to the folder and the cached key last for the rest of a
// test, so the order of steps inside a test counts.
constexpr std::string_view kToken = "tok-inbox-0001";

TEST(BundleTokenRule, TokensThatCouldNameAnythingButOneFolderAreRefusedWithTheirQuotedForm)
{
    struct Case {
        std::string token;
        std::string refusal; // empty: accepted
    };
    const std::vector<Case> cases{
        {"abcdefgh", ""},
        {std::string(64, '7'), ""},
        {"0tok_en-9", ""},
        {"..", R"(unsafe token "..")"},
        {"../x", R"(unsafe token "../x")"},
        {"a/bcdefgh", R"(unsafe token "a/bcdefgh")"},
        {"Abcdefgh", R"(unsafe token "Abcdefgh")"},
        {"abcdefG1", R"(unsafe token "abcdefG1")"},
        {"abcdefg", R"(unsafe token "abcdefg")"},
        {std::string(65, 'a'), "unsafe token \"" + std::string(65, 'a') + "\""},
        {"-abcdefgh", R"(unsafe token "-abcdefgh")"},
        {"_abcdefgh", R"(unsafe token "_abcdefgh")"},
        {"abcdefgh.sealing", R"(unsafe token "abcdefgh.sealing")"},
        {"tab\tline\nret\r", R"(unsafe token "tab\tline\nret\r")"},
        {"q\"uote\\back", R"(unsafe token "q\"uote\\back")"},
        {std::string("nul\0bell\x07", 9), R"(unsafe token "nul\u{0}bell\u{7}")"},
        {"caf\xc3\xa9-\xc2\x85-tok", "unsafe token \"caf\xc3\xa9-\\u{85}-tok\""},
    };
    for (const Case& c : cases) {
        auto valid = validate_bundle_token(c.token);
        if (c.refusal.empty()) {
            // An accepted token comes back unchanged; a wrong refusal shows up as the word
            // "refused".
            EXPECT_EQ(valid.value_or("refused"), c.token);
        } else {
            ASSERT_FALSE(valid) << c.token;
            EXPECT_EQ(valid.error().text(), c.refusal);
        }
    }
}

TEST(BundleTokenRule, StagingErrorsAndFileNamesReadAsTheirTexts)
{
    // The first number is the offset where the next bytes must start, the second the one that was
    // offered.
    EXPECT_EQ(StagingError::offset_gap(3, 0).text(), "offset gap: expected 3, got 0");
    EXPECT_EQ(StagingError::unsafe_member_id("clips/../x.aac").text(), R"(unsafe member id "clips/../x.aac")");
    EXPECT_EQ(StagingError::io("refusing symlinked directory /x").text(), "staging io: refusing symlinked directory /x");
    EXPECT_EQ(InboxReadError::missing().text(), "missing");
    EXPECT_EQ(InboxReadError::unreadable("authentication failed").text(),
              "can't be read on this computer (authentication failed)");
    EXPECT_EQ(bundle_file_name(BundleFileKind::manifest()), "manifest.json");
    EXPECT_EQ(bundle_file_name(BundleFileKind::envelope()), "envelope.json");
    EXPECT_EQ(bundle_file_name(BundleFileKind::journal()), "journal.jsonl");
    EXPECT_EQ(bundle_file_name(BundleFileKind::clip_number(7)), "clips/7.aac");
    // The largest 32-bit unsigned number must print in full and not as a negative value.
    EXPECT_EQ(bundle_file_name(BundleFileKind::clip_number(4294967295u)), "clips/4294967295.aac");
    // Token and file name both count towards the authenticated data: 27 fixed bytes, 14 for the
    // token and 11 for "clips/3.aac", 52 in all.
    EXPECT_EQ(inbox_file_aad(kToken, BundleFileKind::clip_number(3)).size(), 27 + kToken.size() + 11);
}

// Lands one sample bundle before each test, going through the same staging, loading and landing
// calls in turn. The plaintext stays in members_ and manifest_plain_ for comparison with what the
// reader gives back.
class SealedInbox : public BundleFolderTest {
protected:
    void SetUp() override
    {
        BundleFolderTest::SetUp();
        members_ = sample_members();
        const std::string sha = stage_bundle(kToken, members_);
        auto manifest = staged_manifest(kToken, sha);
        // Landing takes the loaded manifest, so a failed load must stop the set-up before the
        // value is used.
        ASSERT_TRUE(manifest);
        ASSERT_TRUE(land_bundle(ws_, kToken, *manifest));
        manifest_plain_ = file_bytes_of_manifest();
    }
    // Reads no file: the landed manifest is sealed, so the plaintext is built again from the same
    // token and members.
    InboxBytes file_bytes_of_manifest() { return bytes_of_text(manifest_text(kToken, members_)); }
    fs::path landed(std::string_view name) const { return inbox_entry_path(ws_.data_dir, kToken) / name; }
    // Turns both outcomes into one string. The "ok:" prefix keeps an opened but empty file, which
    // reads "ok:", apart from an error.
    std::string read_text(const BundleFileKind& kind, std::string_view token = kToken)
    {
        auto read = read_sealed_inbox_file(ws_.data_dir, token, kind);
        return read ? "ok:" + text_of_bytes(*read) : read.error().text();
    }

    std::vector<StagedMember> members_;
    InboxBytes manifest_plain_;
};

TEST_F(SealedInbox, ALandedFileOpensOnlyUnchangedInItsOwnBundleUnderItsOwnNameAndTheDatabaseKey)
{
    const std::string other = "tok-inbox-0002";
    struct Case {
        std::string what;
        // Runs just before the read. Its effect is not undone afterwards, so later cases inherit
        // it unless they write the file again.
        std::function<void()> damage;
        BundleFileKind kind;
        std::string token;
        std::string expected; // "ok:<plaintext>" or the error text
    };
    const fs::path manifest = landed("manifest.json");
    // Read before the first case runs, as the clean copy from which damaged versions are made.
    const InboxBytes sealed = file_bytes(manifest);
    const auto restore = [&] { write_bytes(manifest, sealed); };
    // Flips the masked bits in a fresh copy of the sealed file, so damage from an earlier case
    // never adds up. The position and mask are captured by value because they are parameters of a
    // call that has returned by the time the case runs.
    const auto with_byte = [&](std::size_t at, std::uint8_t mask) {
        return [&, at, mask] {
            InboxBytes changed = sealed;
            changed[at] ^= mask;
            write_bytes(manifest, changed);
        };
    };
    const std::string authentication = "can't be read on this computer (authentication failed)";
    // The order of the reader's checks shows in these answers: a missing file is reported even
    // without a key, a missing key before a bad format, and a bad header before authentication.
    // The header mutations are small: 0x20 turns the leading C into a lower-case c, and 0x03 turns
    // version 1 into 2.
    const std::vector<Case> cases{
        {"unchanged", restore, BundleFileKind::manifest(), std::string(kToken), "ok:" + text_of_bytes(manifest_plain_)},
        {"a bit of the ciphertext", with_byte(20, 0x01), BundleFileKind::manifest(), std::string(kToken), authentication},
        {"a bit of the tag", with_byte(sealed.size() - 1, 0x80), BundleFileKind::manifest(), std::string(kToken), authentication},
        {"a bit of the nonce", with_byte(9, 0x10), BundleFileKind::manifest(), std::string(kToken), authentication},
        {"the magic", with_byte(0, 0x20), BundleFileKind::manifest(), std::string(kToken),
         "can't be read on this computer (not a sealed inbox file)"},
        {"version 2", with_byte(4, 0x03), BundleFileKind::manifest(), std::string(kToken),
         "can't be read on this computer (not a sealed inbox file)"},
        {"32 bytes", [&] { write_bytes(manifest, InboxBytes(sealed.begin(), sealed.begin() + 32)); },
         BundleFileKind::manifest(), std::string(kToken), "can't be read on this computer (sealed file is too short)"},
        {"33 bytes sealing nothing",
         [&] {
             // Sealing no plaintext gives the shortest valid file, 33 bytes: 5 of header and 28
             // for nonce and tag together. That is why the 32-byte case above is too short and
             // this one opens as empty.
             auto key = derive_inbox_key();
             write_bytes(manifest, *seal_inbox_bytes(*key, kToken, BundleFileKind::manifest(), {}));
         },
         BundleFileKind::manifest(), std::string(kToken), "ok:"},
        {"clip 1 copied over clip 2", [&] { fs::copy_file(landed("clips/1.aac"), landed("clips/2.aac"), fs::copy_options::overwrite_existing); },
         BundleFileKind::clip_number(2), std::string(kToken), authentication},
        {"the manifest moved to another token",
         [&] {
             // The case before last left the sealed empty file here. Putting the good manifest
             // back makes the other token the sole reason for the failure.
             restore();
             fs::create_directories(inbox_entry_path(ws_.data_dir, other));
             fs::copy_file(manifest, inbox_entry_path(ws_.data_dir, other) / "manifest.json");
         },
         BundleFileKind::manifest(), other, authentication},
        {"the journal renamed as the manifest", [&] { fs::copy_file(landed("journal.jsonl"), manifest, fs::copy_options::overwrite_existing); },
         BundleFileKind::manifest(), std::string(kToken), authentication},
        {"another database key", [&] { restore(); install_database_key(0x5b); }, BundleFileKind::manifest(),
         std::string(kToken), authentication},
        {"no database key", [&] { db::clear_cached_database_key(); }, BundleFileKind::manifest(), std::string(kToken),
         "can't be read on this computer (no database key installed)"},
        {"no database key, not a sealed file", [&] { write_bytes(manifest, bytes_of_text("plain")); },
         BundleFileKind::manifest(), std::string(kToken), "can't be read on this computer (no database key installed)"},
        {"no database key, missing file", [] {}, BundleFileKind::clip_number(9), std::string(kToken), "missing"},
        {"a missing bundle", [] {}, BundleFileKind::journal(), "tok-never-landed", "missing"},
    };
    // The table must run from top to bottom: once the key is cleared it stays cleared, and the
    // last cases depend on that.
    for (const Case& c : cases) {
        c.damage();
        EXPECT_EQ(read_text(c.kind, c.token), c.expected) << c.what;
    }
}

TEST_F(SealedInbox, LinksInTheWayAreRefusedAndNeverFollowed)
{
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside);
    // The real bundle moves out of the inbox, so the link made next is the one way left to reach
    // it from there.
    fs::rename(inbox_entry_path(ws_.data_dir, kToken), outside / "real");
    const std::string linked = "tok-linked-01";
    fs::create_directory_symlink(outside / "real", inbox_entry_path(ws_.data_dir, linked));
    const fs::path linked_dir = inbox_entry_path(ws_.data_dir, linked);
    // The bundle also has a different token from its link, but the answer names the link, so the
    // refusal comes before any attempt to open the contents.
    EXPECT_EQ(read_text(BundleFileKind::manifest(), linked),
              "can't be read on this computer (staging io: refusing symlinked directory " + linked_dir.string() + ")");
    // The listing follows it (its directory test does); the removal refuses it.
    EXPECT_EQ(list_inbox_tokens(ws_.data_dir), std::vector<std::string>{linked});
    EXPECT_EQ(remove_landed_bundle_dir(ws_.data_dir, linked).error(), "staging io: refusing symlinked directory " + linked_dir.string());
    // Removal must leave the link's target alone.
    EXPECT_TRUE(fs::exists(outside / "real" / "manifest.json"));

    // Back in place, with clips/ and the journal as links to the real files.
    fs::remove(linked_dir);
    // From here the bundle folder itself is real again, so a refusal can come only from the links
    // placed inside it.
    fs::rename(outside / "real", inbox_entry_path(ws_.data_dir, kToken));
    fs::rename(landed("clips"), outside / "clips");
    fs::create_directory_symlink(outside / "clips", landed("clips"));
    // The check covers folders below the bundle as well, not just the bundle's own folder.
    EXPECT_EQ(read_text(BundleFileKind::clip_number(1)),
              "can't be read on this computer (staging io: refusing symlinked directory " + landed("clips").string() + ")");
    fs::rename(landed("journal.jsonl"), outside / "journal.jsonl");
    // A link in place of the file itself gives the system's own error, ELOOP, which is number 40
    // on Linux, instead of the text for directories.
    fs::create_symlink(outside / "journal.jsonl", landed("journal.jsonl"));
    EXPECT_EQ(read_text(BundleFileKind::journal()), "can't be read on this computer (Too many levels of symbolic links (os error 40))");
}

TEST_F(SealedInbox, TheInboxHoldsNoPlaintextAndOnlyPrivateFiles)
{
    const fs::path inbox = ws_.data_dir / "BundleInbox";
    const std::string journal = text_of_bytes(members_[0].bytes);
    for (const std::string& name : files_below(inbox)) {
        const std::string sealed = text_of_bytes(file_bytes(inbox / name));
        // Each sealed file starts with four magic bytes and the version byte 1. The length 5 is
        // given so that exactly these are compared.
        EXPECT_EQ(sealed.substr(0, 5), std::string("CVBX\x01", 5)) << name;
        // The word "cmd" stands in the journal's plaintext, so finding it here would mean the
        // journal was stored unsealed.
        EXPECT_EQ(sealed.find("cmd"), std::string::npos) << name;
        // The token stands in the plaintext of the manifest and of the envelope's payload, so it
        // must not show up in the sealed bytes either.
        EXPECT_EQ(sealed.find(std::string(kToken)), std::string::npos) << name;
        struct stat info{};
        ASSERT_EQ(::stat((inbox / name).c_str(), &info), 0);
        // The mask leaves the permission bits without the file type; 0600 lets the owner alone
        // read and write.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    for (const fs::path& dir : {inbox_entry_path(ws_.data_dir, kToken), landed("clips")}) {
        struct stat info{};
        ASSERT_EQ(::stat(dir.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
    }
    // The digest is that of the opened plaintext and not of the bytes on disk, so it equals the
    // manifest digest known from staging.
    EXPECT_EQ(landed_file_sha256(ws_.data_dir, kToken, BundleFileKind::manifest()), sha256_hex(manifest_plain_));
    // The sample bundle has clips 1 to 3, so clip 8 has no file and gives no digest.
    EXPECT_EQ(landed_file_sha256(ws_.data_dir, kToken, BundleFileKind::clip_number(8)), std::nullopt);
}

TEST_F(BundleFolderTest, TheListingTheRemovalAndTheStartUpSweepKeepToValidTokens)
{
    const fs::path inbox = ws_.data_dir / "BundleInbox";
    // The inbox folder doesn't exist yet at this point; that counts as an empty listing and not as
    // an error.
    EXPECT_TRUE(list_inbox_tokens(ws_.data_dir).empty());
    // Three of these are valid tokens. Of the rest, "tok-c-0001.sealing" has a valid token before
    // its suffix, which makes it the one folder here that the sweep may take for an interrupted
    // landing.
    for (const char* name : {"tok-b-0001", "tok-a-00011", "tok-a-0001", "tok-c-0001.sealing", ".DS_Store", "Tok-d-0001",
                             "short", "abc.sealing", "Bad-Token1.sealing"})
        fs::create_directories(inbox / name);
    // The name is a valid token, but a plain file is not a bundle and must stay out of the
    // listing.
    std::ofstream(inbox / "tok-file-0001") << "not a folder";
    // An interrupted landing that is a link: the link goes, what it points at stays.
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "kept") << "kept";
    fs::create_directory_symlink(root_ / "outside", inbox / "tok-link-0001.sealing");
    // Staging beside a landed folder with the same token, so the sweep has something left over to
    // clear.
    fs::create_directories(staging_entry_path(ws_.data_dir, "tok-a-0001") / "clips");
    // Has no landed folder but a fresh modification time, unlike the next one, whose times are set
    // back below.
    fs::create_directories(staging_entry_path(ws_.data_dir, "tok-pulling1"));
    fs::create_directories(staging_entry_path(ws_.data_dir, "tok-abandon1"));
    // Written before the times are changed, since adding a file to a folder renews that folder's
    // modification time.
    std::ofstream(staging_entry_path(ws_.data_dir, "tok-abandon1") / "manifest.json") << "{}";
    // Untouched for three weeks.
    const struct timeval old[2] = {{std::time(nullptr) - 21 * 86400, 0}, {std::time(nullptr) - 21 * 86400, 0}};
    ::utimes(staging_entry_path(ws_.data_dir, "tok-abandon1").c_str(), old);
    ::utimes((staging_entry_path(ws_.data_dir, "tok-abandon1") / "manifest.json").c_str(), old);

    // The list is sorted, and a token that is the beginning of another comes first.
    EXPECT_EQ(list_inbox_tokens(ws_.data_dir), (std::vector<std::string>{"tok-a-0001", "tok-a-00011", "tok-b-0001"}));
    sweep_bundle_inbox(ws_.data_dir);
    EXPECT_FALSE(fs::exists(inbox / "tok-c-0001.sealing"));
    // symlink_status looks at the link and not at its target, so this proves that the link itself
    // is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(inbox / "tok-link-0001.sealing")));
    EXPECT_TRUE(fs::exists(root_ / "outside" / "kept"));
    // "abc" is too short to be a token, so the sweep leaves this folder alone despite the suffix;
    // the upper-case name below stays for the same kind of reason.
    EXPECT_TRUE(fs::exists(inbox / "abc.sealing"));
    EXPECT_TRUE(fs::exists(inbox / "Bad-Token1.sealing"));
    EXPECT_FALSE(fs::exists(staging_entry_path(ws_.data_dir, "tok-a-0001"))) << "a landed bundle keeps no staging";
    EXPECT_TRUE(fs::exists(staging_entry_path(ws_.data_dir, "tok-pulling1"))) << "a recent pull resumes";
    EXPECT_FALSE(fs::exists(staging_entry_path(ws_.data_dir, "tok-abandon1")));

    ASSERT_TRUE(remove_landed_bundle_dir(ws_.data_dir, "tok-b-0001"));
    ASSERT_TRUE(remove_landed_bundle_dir(ws_.data_dir, "tok-pulling1")) << "no landing: still its staging goes";
    EXPECT_FALSE(fs::exists(inbox / "tok-b-0001"));
    EXPECT_FALSE(fs::exists(staging_entry_path(ws_.data_dir, "tok-pulling1")));
    EXPECT_EQ(list_inbox_tokens(ws_.data_dir), (std::vector<std::string>{"tok-a-0001", "tok-a-00011"}));
}

TEST_F(SealedInbox, TheStartUpStepSweepsTheApplicationsInboxAndReadsLandedManifestsForTheCheckoutCode)
{
    // The application data folder of this test: the landed bundle moves in.
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied at once, because changing the environment can invalidate the pointer that getenv
    // returned.
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    // Asked for after the variable is set, so the path lies inside this test's folder and not in
    // the user's real data.
    const fs::path app_data = app_data_dir_opt().value();
    fs::create_directories(app_data);
    // The bundle still opens after the move, because the token and file name are bound into it but
    // the folder path is not.
    fs::rename(ws_.data_dir / "BundleInbox", app_data / "BundleInbox");
    fs::create_directories(inbox_entry_path(app_data, "tok-cut-short.sealing") / "clips");
    fs::create_directories(staging_entry_path(app_data, kToken));
    // Removes a reader that another test in the same process may have installed, so the empty
    // answer below shows the state before start-up.
    set_landed_manifest_reader({});
    EXPECT_EQ(landed_manifest_sha256(app_data, kToken), std::nullopt);

    // Does two things checked below: it sweeps the inbox and staging, and it installs a reader
    // that opens landed manifests.
    start_bundle_inbox();
    // The environment is put back before the checks, which pass the folder explicitly and no
    // longer need the variable.
    if (saved) ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(fs::exists(inbox_entry_path(app_data, "tok-cut-short.sealing")));
    EXPECT_FALSE(fs::exists(staging_entry_path(app_data, kToken)));
    EXPECT_EQ(list_inbox_tokens(app_data), std::vector<std::string>{std::string(kToken)});
    // The same call gave nothing before start-up; now it gives the digest of the manifest's
    // plaintext.
    EXPECT_EQ(landed_manifest_sha256(app_data, kToken), sha256_hex(manifest_plain_));
    EXPECT_EQ(landed_manifest_sha256(app_data, "tok-not-landed"), std::nullopt);
}

TEST_F(SealedInbox, RandomAndMutatedFilesOnlyEverGiveTheReadersOwnAnswers)
{
    const fs::path manifest = landed("manifest.json");
    const InboxBytes sealed = file_bytes(manifest);
    // The texts for a missing file and a missing key are left out, because each round writes the
    // file and the key stays installed.
    const std::set<std::string> allowed{"can't be read on this computer (sealed file is too short)",
                                        "can't be read on this computer (not a sealed inbox file)",
                                        "can't be read on this computer (authentication failed)"};
    // A fixed seed makes each run repeat the same sequence, so a reported round can be met again.
    std::mt19937_64 random(20261220);
    std::map<std::string, int> seen;
    for (int round = 0; round < 2000; ++round) {
        InboxBytes bytes;
        // The remainder shares out the 2000 rounds evenly, 500 for each kind of change.
        switch (round % 4) {
        case 0: // random bytes of a random length, sometimes with the right header
            // Lengths run from 0 to 79, on both sides of the 33-byte minimum.
            bytes.resize(random() % 80);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
            // Random bytes would almost never form a valid header, so about half of the long
            // enough files get one and go on to authentication.
            if (bytes.size() >= 5 && random() % 2) std::copy_n("CVBX\x01", 5, bytes.begin());
            break;
        case 1: // flipped bits
            bytes = sealed;
            // One to four flips; two can hit the same bit and cancel out, which gives back the
            // original file. The check below allows for that.
            for (int flips = 1 + random() % 4; flips > 0; --flips) bytes[random() % bytes.size()] ^= 1u << (random() % 8);
            break;
        case 2: // cut short or grown
            bytes = sealed;
            // The new length is at most one less than the old one, so this branch really shortens
            // the file, down to nothing at times.
            if (random() % 2) bytes.resize(random() % bytes.size());
            else bytes.push_back(static_cast<std::uint8_t>(random()));
            break;
        default: // the sealed file of another kind or token
            // Sealed under the right key with the right plaintext, but as a clip, so reading it as
            // the manifest must fail even when the token matches.
            bytes = *seal_inbox_bytes(*derive_inbox_key(), random() % 2 ? "tok-other-01" : kToken,
                                      BundleFileKind::clip_number(static_cast<std::uint32_t>(random())), manifest_plain_);
            break;
        }
        write_bytes(manifest, bytes);
        auto read = read_sealed_inbox_file(ws_.data_dir, kToken, BundleFileKind::manifest());
        // "other plaintext" is not among the allowed answers, so a changed file that opened with
        // different content would fail the test.
        const std::string answer = read ? (*read == manifest_plain_ ? "original" : "other plaintext") : read.error().text();
        ++seen[answer];
        if (answer == "original") {
            // Comparing the whole file catches one that opens to the right plaintext although its
            // sealed bytes differ.
            EXPECT_EQ(bytes, sealed) << "only the unchanged file opens";
        } else {
            EXPECT_TRUE(allowed.contains(answer)) << round << ": " << answer;
        }
    }
    // Makes sure the run reached each refusal at least once. An answer that never came up reads as
    // 0 from the map and fails.
    for (const std::string& answer : allowed) EXPECT_GT(seen[answer], 0) << answer;
}

} // namespace
} // namespace corvane::ble_bridge::testing
