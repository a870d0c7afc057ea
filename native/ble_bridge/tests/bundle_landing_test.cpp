// Staging, checking and landing a returned bundle on a real data folder: the
// member ids and tokens that must never become paths, links planted in the
// way, the manifest, envelope and member checks, the landing with the
// process stopped after each of its steps, and a seeded run of member ids.
#include <sys/wait.h>

#include "ble_bridge/tests/bundle_fixture.h"

namespace corvane::ble_bridge::testing {
namespace {

// The tests below use this token where the token itself must be accepted. The refused
// "Tok-land-0001" differs from it only in its capital letter.
constexpr std::string_view kToken = "tok-land-0001";
using Step = BundleWorkspace::LandingStep;

// Folds both outcomes into one string, so that a table row can hold either the file name an id is
// rebuilt to or the whole text of its refusal.
std::string member_answer(std::string_view id)
{
    auto kind = parse_member_id(id);
    return kind ? bundle_file_name(*kind) : kind.error().text();
}

TEST(BundleMemberIds, OnlyTheFourFileNamesOfABundleAreMemberIds)
{
    // An accepted clip id is read as a number and its name is built again from that number, so
    // "clips/007.aac" and "clips/+7.aac" both become "clips/7.aac". The number must fit in 32
    // bits: 4294967295 is the highest one taken, and 4294967296 is refused instead of wrapping
    // round to clip 0.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"manifest.json", "manifest.json"},
        {"envelope.json", "envelope.json"},
        {"journal.jsonl", "journal.jsonl"},
        {"clips/0.aac", "clips/0.aac"},
        {"clips/007.aac", "clips/7.aac"},
        {"clips/+7.aac", "clips/7.aac"},
        {"clips/4294967295.aac", "clips/4294967295.aac"},
        {"clips/4294967296.aac", R"(unsafe member id "clips/4294967296.aac")"},
        {"clips/.aac", R"(unsafe member id "clips/.aac")"},
        {"clips/-1.aac", R"(unsafe member id "clips/-1.aac")"},
        {"clips/+.aac", R"(unsafe member id "clips/+.aac")"},
        {"clips/++1.aac", R"(unsafe member id "clips/++1.aac")"},
        {"clips/7.AAC", R"(unsafe member id "clips/7.AAC")"},
        {"clips/../x.aac", R"(unsafe member id "clips/../x.aac")"},
        {"clips/1/2.aac", R"(unsafe member id "clips/1/2.aac")"},
        {"clips/ 1.aac", R"(unsafe member id "clips/ 1.aac")"},
        {"clips.aac", R"(unsafe member id "clips.aac")"},
        {"..", R"(unsafe member id "..")"},
        {"a/b", R"(unsafe member id "a/b")"},
        {"../manifest.json", R"(unsafe member id "../manifest.json")"},
        {"Manifest.json", R"(unsafe member id "Manifest.json")"},
        {"notes.txt", R"(unsafe member id "notes.txt")"},
        {"", R"(unsafe member id "")"},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(member_answer(id), expected) << id;
}

TEST(BundleMemberIds, RandomAndMutatedIdsNeverNameAFileOutsideTheBundle)
{
    // The fixed seed gives the same ids on each run, so a failing id can be met again. Plain
    // remainders are used for the choices because the output of mt19937 is set by the standard,
    // while that of the library's distributions is not.
    std::mt19937 random(1220);
    const std::vector<std::string> seeds{"clips/12.aac", "journal.jsonl", "manifest.json", "envelope.json", "clips/+3.aac"};
    // The length is given because the text holds a NUL as its last character but one. Built from
    // the literal alone, the string would stop there with 23 characters and neither NUL nor 'x'
    // would ever be tried.
    const std::string alphabet("clips/.aAc+-0123456789\\\0x", 25);
    int accepted = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string id = seeds[random() % seeds.size()];
        // Zero to three edits: a round with none tries the seed id itself, which is a valid one.
        for (int edits = random() % 4; edits > 0; --edits) {
            // The position may be one past the end, which lets an insert append. Erase and
            // overwrite skip that position, since there is no character there, and an id that has
            // been emptied can only grow again.
            const std::size_t at = id.empty() ? 0 : random() % (id.size() + 1);
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
            case 0: id.insert(id.begin() + static_cast<long>(at), c); break;
            case 1: if (at < id.size()) id.erase(at, 1); break;
            default: if (at < id.size()) id[at] = c; break;
            }
        }
        auto kind = parse_member_id(id);
        if (!kind) {
            EXPECT_EQ(kind.error(), StagingError::unsafe_member_id(id));
            continue;
        }
        ++accepted;
        const std::string name = bundle_file_name(*kind);
        // Accepted ids are exactly the canonical names, or a clip number with
        // zeros or a plus in front.
        if (kind->type != BundleFileKind::Type::Clip) EXPECT_EQ(name, id);
        else EXPECT_EQ(parse_member_id(name).value(), *kind) << id;
        // These two checks are what keeps a joined path inside its folder. A ".." could climb out
        // of it, and a name with a leading slash would replace the folder altogether when it is
        // joined with the path operator.
        EXPECT_EQ(name.find(".."), std::string::npos);
        EXPECT_NE(name.front(), '/');
    }
    // Guards against a run that proves nothing because nearly all ids were refused. About a
    // quarter of the 5000 rounds leave a valid seed unedited, so some 1250 acceptances are
    // expected even before any harmless edits are counted.
    EXPECT_GT(accepted, 500);
}

class BundleStaging : public BundleFolderTest {};

// Each link is planted, met with an append and taken away before the next one, and the outside
// folder is looked at once after all of them. The append that succeeds at the end shows that the
// workspace itself was usable, so the refusals came from the tokens, ids and links.
TEST_F(BundleStaging, TokensMemberIdsAndLinksThatCouldLeadOutOfTheDataFolderWriteNothing)
{
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside / "clips");
    const InboxBytes chunk = bytes_of_text("chunk");
    const auto append = [&](std::string_view token, std::string_view id) {
        auto appended = append_staged_chunk(ws_, token, id, 0, chunk);
        return appended ? std::string("appended") : appended.error().text();
    };
    // Each bad token comes with a good member id, and in the next loop each bad id with a good
    // token, so that only one of the two can be the cause of a refusal. "tok-lan" is made only of
    // characters that the accepted token has too.
    for (const char* token : {"..", "a/b", "../outside", "Tok-land-0001", "tok-lan", "abcdefghabcdefghabcdefghabcdefghabcdefghabcdefghabcdefghabcdefgha"})
        EXPECT_EQ(append(token, "journal.jsonl"), StagingError::unsafe_token(token).text());
    for (const char* id : {"..", "a/b", "clips/../x.aac", "clips/-1.aac", "clips/+.aac", "../../outside/x", "clips/7.AAC"})
        EXPECT_EQ(append(kToken, id), StagingError::unsafe_member_id(id).text());

    // A staging folder that is a link, then a clips folder that is a link.
    const fs::path staging = staging_entry_path(ws_.data_dir, kToken);
    fs::create_directories(staging.parent_path());
    fs::create_directory_symlink(outside, staging);
    EXPECT_EQ(append(kToken, "journal.jsonl"), "staging io: refusing symlinked directory " + staging.string());
    // EXPECT_FALSE asks here whether a result came back at all, not what the bool inside it says.
    // A link in the way has to be an error, which is different from the plain answer false that an
    // incomplete member gets.
    EXPECT_FALSE(verify_staged_member(ws_, kToken, BundleFileKind::journal(), {"journal.jsonl", "", "", 0}));
    EXPECT_FALSE(land_bundle(ws_, kToken, BundleManifest{}));
    // Removing a symbolic link takes away the link and leaves its target alone, so the outside
    // folder is still there for the next link and for the check at the end.
    fs::remove(staging);
    fs::create_directories(staging);
    fs::create_directory_symlink(outside / "clips", staging / "clips");
    EXPECT_EQ(append(kToken, "clips/1.aac"), "staging io: refusing symlinked directory " + (staging / "clips").string());
    fs::remove(staging / "clips");
    // The staged file itself a link.
    fs::create_symlink(outside / "journal", staging / "journal.jsonl");
    // The link points at a file that does not exist. An open that followed it and created the file
    // would leave "journal" in the outside folder, where the later check would find it. The
    // expected text is that of ELOOP, which has the number 40 on Linux.
    EXPECT_EQ(append(kToken, "journal.jsonl"), "staging io: Too many levels of symbolic links (os error 40)");
    fs::remove(staging / "journal.jsonl");
    // The whole staging area a link.
    fs::remove_all(ws_.data_dir / "BundleStaging");
    fs::create_directory_symlink(outside, ws_.data_dir / "BundleStaging");
    // A link at this level is met by the system's own error, not by the "refusing symlinked
    // directory" text that the two folders below it give.
    EXPECT_EQ(append("tok-land-0002", "journal.jsonl"), "staging io: Too many levels of symbolic links (os error 40)");
    fs::remove(ws_.data_dir / "BundleStaging");

    EXPECT_TRUE(files_below(outside).empty()) << "nothing written outside the data folder";
    EXPECT_EQ(append(kToken, "clips/+7.aac"), "appended");
    // The id was "clips/+7.aac", but the file is stored under the rebuilt name, so two spellings
    // of a clip number cannot lead to two files.
    EXPECT_EQ(files_below(ws_.data_dir), std::vector<std::string>{"BundleStaging/tok-land-0001/clips/7.aac"});
    // The whole staging area was removed above, so these three folders were made by the append
    // just before and their modes are its doing, not the test's. Folders must be open to the owner
    // alone, and the staged file readable and writable by the owner alone.
    for (const fs::path& dir : {ws_.data_dir / "BundleStaging", staging, staging / "clips"}) {
        struct stat info{};
        ASSERT_EQ(::stat(dir.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
    }
    struct stat info{};
    ASSERT_EQ(::stat((staging / "clips/7.aac").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(BundleStaging, ChunksAppendOnlyAtTheStagedLength)
{
    const fs::path journal = staged_member_path(ws_, kToken, BundleFileKind::journal());
    write_bytes(journal, {});
    EXPECT_EQ(append_staged_chunk(ws_, kToken, "journal.jsonl", 0, bytes_of_text("abc")).value(), 3u) << "an empty file is reused";
    // The offset must equal the length already staged, here 3. A chunk sent a second time is
    // refused instead of being appended twice, and one that skips ahead leaves no hole. The error
    // names the expected length.
    EXPECT_EQ(append_staged_chunk(ws_, kToken, "journal.jsonl", 0, bytes_of_text("abc")).error().text(), "offset gap: expected 3, got 0");
    EXPECT_EQ(append_staged_chunk(ws_, kToken, "journal.jsonl", 5, bytes_of_text("abc")).error().text(), "offset gap: expected 3, got 5");
    EXPECT_EQ(append_staged_chunk(ws_, kToken, "journal.jsonl", 3, bytes_of_text("de")).value(), 5u);
    EXPECT_EQ(text_of_bytes(*read_staged_member(ws_, kToken, BundleFileKind::journal())), "abcde");
    // A member that was never staged has no length at all, which is not the same as a length of 0.
    EXPECT_EQ(staged_member_len(ws_, kToken, BundleFileKind::clip_number(1)), std::nullopt);
    ASSERT_TRUE(remove_staged_member(ws_, kToken, BundleFileKind::journal()));
    ASSERT_TRUE(remove_staged_member(ws_, kToken, BundleFileKind::journal())) << "a missing file is no error";
}

TEST_F(BundleStaging, AManifestLoadsOnlyWithItsAnnouncedDigestAFullShapeAndSafeDistinctMembers)
{
    struct Case {
        std::string what;
        std::string text;
        bool loads;
    };
    // The member is put together around a digest of 64 hex digits, which has the right shape but
    // belongs to no staged file. Loading a manifest does not need its members to be there.
    const std::string member = R"({"id":"journal.jsonl","kind":"journal","sha256":")" + std::string(64, 'e') + R"(","size":3})";
    const auto with_id = [](std::string_view id) {
        return fmt::format(R"({{"v":1,"token":"tok-land-0001","members":[{{"id":"{}","kind":"clip","sha256":"{}","size":1}}]}})", id,
                           std::string(64, 'e'));
    };
    // The whole manifest carries an unknown field, "extra", and still loads. A key given twice is
    // refused, even with the same value both times. In the case of the clip listed twice the ids
    // differ as text, yet "clips/7.aac" and "clips/007.aac" both name clip 7.
    const std::vector<Case> cases{
        {"a whole manifest", R"({"v":1,"token":"tok-land-0001","members":[)" + member + R"(],"extra":{"a":[1]}})", true},
        {"no members", R"({"v":1,"token":"tok-land-0001","members":[]})", true},
        {"without v", R"({"token":"tok-land-0001","members":[]})", false},
        {"v twice", R"({"v":1,"v":1,"token":"tok-land-0001","members":[]})", false},
        {"a size as text", R"({"v":1,"token":"tok-land-0001","members":[{"id":"journal.jsonl","kind":"j","sha256":"e","size":"3"}]})", false},
        {"a member outside the bundle", with_id("clips/../x.aac"), false},
        {"a negative clip", with_id("clips/-1.aac"), false},
        {"the manifest as its own member", with_id("manifest.json"), false},
        {"one clip listed twice",
         fmt::format(R"({{"v":1,"token":"t","members":[{{"id":"clips/7.aac","kind":"c","sha256":"e","size":1}},{{"id":"clips/007.aac","kind":"c","sha256":"e","size":1}}]}})"),
         false},
        {"not JSON", "{\"v\":1,", false},
    };
    for (const Case& c : cases) {
        fs::remove_all(staging_entry_path(ws_.data_dir, kToken));
        stage(kToken, "manifest.json", bytes_of_text(c.text));
        // The digest is taken from the very text that was staged, so it is right even for the
        // broken manifests, and those can only be refused for what they contain.
        const std::string sha = sha256_hex(bp::bytes_of(c.text));
        EXPECT_EQ(load_staged_manifest(ws_, kToken, sha).has_value(), c.loads) << c.what;
        // The announced digest is compared as text in lower case, so the same digest in capitals
        // does not match, not even for a manifest that loads otherwise.
        std::string upper = sha;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        EXPECT_FALSE(load_staged_manifest(ws_, kToken, upper)) << c.what;
        EXPECT_FALSE(load_staged_manifest(ws_, "Tok-land-0001", sha)) << c.what;
    }
}

TEST_F(BundleStaging, TheEnvelopeIsCheckedUnderThePairingOfTheBundle)
{
    const std::string manifest = manifest_text(kToken, {});
    const InboxBytes good = envelope_for(kToken, manifest);
    struct Case {
        std::string what;
        InboxBytes envelope;
        std::string expected; // empty: valid
    };
    InboxBytes flipped = good;
    // One changed bit is enough for BadMac. The frame is authenticated before its payload is read,
    // so the damage does not show up as a malformed payload.
    flipped[40] ^= 0x04;
    const std::string other_manifest_payload =
        fmt::format(R"({{"v":2,"token":"{}","sealed_at":1,"manifest_sha256":"{}"}})", kToken, std::string(64, '0'));
    // The order of the checks shows in these rows. The plane 1 and epoch 1 envelopes carry
    // sequence 1 as well, yet WrongPlane and WrongEpoch are what is reported. A payload with both
    // a foreign token and a wrong digest is refused for its token, and a missing field is reported
    // before a digest that does not match.
    const std::vector<Case> cases{
        {"valid", good, ""},
        {"sequence 1", envelope_for(kToken, manifest, 2, 2, 0, 1), "envelope_invalid: WrongSeq"},
        {"plane 1", envelope_for(kToken, manifest, 2, 1, 0, 1), "envelope_invalid: WrongPlane"},
        {"epoch 1", envelope_for(kToken, manifest, 2, 2, 1, 1), "envelope_invalid: WrongEpoch"},
        {"v 3", envelope_for(kToken, manifest, 3), "envelope_invalid: malformed payload: unsupported v 3"},
        {"a flipped bit", flipped, "envelope_invalid: Frame(BadMac)"},
        {"33 bytes", InboxBytes(good.begin(), good.begin() + 33), "envelope_invalid: Frame(TooShort)"},
        {"another token's payload", seal_frame(bundle_key(kToken), 2, 0, 0, bp::bytes_of(R"({"v":2,"token":"tok-land-0002","sealed_at":1,"manifest_sha256":"x"})")),
         "envelope_invalid: payload token does not match checkout token"},
        {"another manifest", seal_frame(bundle_key(kToken), 2, 0, 0, bp::bytes_of(other_manifest_payload)),
         "envelope_invalid: manifest sha256 does not match sealed payload"},
        {"a payload without sealed_at", seal_frame(bundle_key(kToken), 2, 0, 0, bp::bytes_of(R"({"v":2,"token":"tok-land-0001","manifest_sha256":"x"})")),
         "envelope_invalid: malformed payload: missing field `sealed_at`"},
        {"another token's key", envelope_for("tok-land-0002", manifest), "envelope_invalid: Frame(BadMac)"},
    };
    stage(kToken, "manifest.json", bytes_of_text(manifest));
    for (const Case& c : cases) {
        ASSERT_TRUE(remove_staged_member(ws_, kToken, BundleFileKind::envelope()));
        stage(kToken, "envelope.json", c.envelope);
        // The reader's own error texts go on with where it stood.
        EXPECT_EQ(check_staged_envelope(ws_, kToken).value_or("").substr(0, c.expected.size()), c.expected) << c.what;
        // The comparison by prefix says nothing for the valid envelope, because an empty prefix
        // matches whatever text comes back. This line settles that case: a valid envelope must
        // give no message at all.
        EXPECT_EQ(check_staged_envelope(ws_, kToken).has_value(), !c.expected.empty()) << c.what;
    }
    ASSERT_TRUE(remove_staged_member(ws_, kToken, BundleFileKind::envelope()));
    EXPECT_EQ(check_staged_envelope(ws_, kToken), "envelope_invalid: missing envelope.json");
    stage(kToken, "envelope.json", good);
    // The envelope stays as it was and only the pairing changes. The check takes the key of the
    // pairing held at that moment, so an envelope sealed under the earlier one no longer opens.
    pair_with(0x22);
    EXPECT_EQ(check_staged_envelope(ws_, kToken), "envelope_invalid: Frame(BadMac)") << "paired again";
    // Without any pairing the answer lacks the "envelope_invalid" prefix, so a caller can tell a
    // missing pairing from a bad envelope.
    ASSERT_TRUE(lane_->run(ck::vault_tasks::Delete{}));
    EXPECT_EQ(check_staged_envelope(ws_, kToken), "no pairing record for this token");
}

TEST_F(BundleStaging, AMemberVerifiesByItsLengthAndDigestAndAnEmptyOneIsCompleteAtOnce)
{
    const InboxBytes clip = bytes_of_text("clip bytes");
    const BundleMember listed{"clips/1.aac", "clip", sha256_hex(clip), clip.size()};
    const BundleMember empty{"clips/2.aac", "clip", sha256_hex({}), 0};
    const auto kind = BundleFileKind::clip_number(1);
    EXPECT_EQ(verify_staged_member(ws_, kToken, kind, listed).value(), false) << "nothing staged";
    stage(kToken, "clips/1.aac", clip);
    EXPECT_EQ(verify_staged_member(ws_, kToken, kind, listed).value(), true);
    // The length is right and only the digest is wrong. The next line turns it round, with the
    // right digest and a listed length one byte too long, so neither check can stand in for the
    // other.
    EXPECT_EQ(verify_staged_member(ws_, kToken, kind, {"clips/1.aac", "clip", std::string(64, '0'), clip.size()}).value(), false);
    EXPECT_EQ(verify_staged_member(ws_, kToken, kind, {"clips/1.aac", "clip", sha256_hex(clip), clip.size() + 1}).value(), false);
    // No chunk is ever sent for a member of length 0, so waiting for a staged file would hold up
    // the bundle for good.
    EXPECT_EQ(verify_staged_member(ws_, kToken, BundleFileKind::clip_number(2), empty).value(), true) << "never staged, still complete";
}

class BundleLanding : public BundleFolderTest {
protected:
    // Stages a complete bundle and returns its manifest as loaded from the staging folder. It also
    // sets the two fields that expect_landed_whole compares with, so it must run first, and a
    // later call replaces what the earlier one left there. A failed load is reported with EXPECT,
    // since ASSERT may only be used in a function that returns void.
    BundleManifest staged(std::string_view token = kToken)
    {
        members_ = sample_members(3, 4);
        members_.push_back({"clips/9.aac", {}}); // an empty clip the phone never sent a chunk of
        const std::string manifest = manifest_text(token, members_);
        stage(token, "manifest.json", bytes_of_text(manifest));
        stage(token, "envelope.json", envelope_for(token, manifest));
        for (const StagedMember& member : members_)
            if (!member.bytes.empty()) stage(token, member.id, member.bytes);
        auto loaded = load_staged_manifest(ws_, token, sha256_hex(bp::bytes_of(manifest)));
        EXPECT_TRUE(loaded);
        manifest_plain_ = bytes_of_text(manifest);
        return loaded.value_or(BundleManifest{});
    }
    // Every member and the manifest open from the inbox as they were staged.
    void expect_landed_whole(std::string_view token = kToken)
    {
        EXPECT_EQ(read_sealed_inbox_file(ws_.data_dir, token, BundleFileKind::manifest()).value_or(InboxBytes{}), manifest_plain_);
        // One of the members is empty, so an empty fallback would make a failed read look like a
        // good one. The fallback "x" cannot match it. The manifest is never empty and needs no
        // such care.
        for (const StagedMember& member : members_)
            EXPECT_EQ(read_sealed_inbox_file(ws_.data_dir, token, *parse_member_id(member.id)).value_or(bytes_of_text("x")),
                      member.bytes)
                << member.id;
        EXPECT_EQ(check_landed_bundle(ws_, token), LandedVerdict{});
    }
    // Gives the raw folder names, so a half-made ".sealing" folder shows up too. They are sorted
    // because a directory is read in no fixed order, and an inbox that does not exist yet gives an
    // empty list instead of an exception.
    std::vector<std::string> inbox_names() const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(ws_.data_dir / "BundleInbox", ignored))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<StagedMember> members_;
    InboxBytes manifest_plain_;
};

TEST_F(BundleLanding, AVerifiedBundleLandsSealedAndOnlyWhatItsManifestListsGoesIn)
{
    const BundleManifest manifest = staged();
    const fs::path staging = staging_entry_path(ws_.data_dir, kToken);
    std::ofstream(staging / "notes.txt") << "not a member";
    // This name is a valid member id, unlike notes.txt, and is kept out only because the manifest
    // does not list it.
    std::ofstream(staging / "clips" / "77.aac") << "not listed";
    ASSERT_TRUE(land_bundle(ws_, kToken, manifest));
    expect_landed_whole();
    EXPECT_EQ(files_below(inbox_entry_path(ws_.data_dir, kToken)),
              (std::vector<std::string>{"clips/1.aac", "clips/2.aac", "clips/3.aac", "clips/4.aac", "clips/9.aac",
                                        "envelope.json", "journal.jsonl", "manifest.json"}));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(inbox_names(), std::vector<std::string>{std::string(kToken)});
    auto kinds = list_staged_files(inbox_entry_path(ws_.data_dir, kToken));
    ASSERT_TRUE(kinds) << kinds.error();
    EXPECT_EQ(kinds->size(), 8u);

    // A second landing keeps the first.
    const BundleManifest again = staged();
    const InboxBytes first_manifest = file_bytes(inbox_entry_path(ws_.data_dir, kToken) / "manifest.json");
    EXPECT_EQ(land_bundle(ws_, kToken, again).error().text(),
              "staging io: " + inbox_entry_path(ws_.data_dir, kToken).string() + " already exists");
    EXPECT_EQ(file_bytes(inbox_entry_path(ws_.data_dir, kToken) / "manifest.json"), first_manifest);

    // Paired again: the landed bundle of the earlier pairing is superseded.
    pair_with(0x33);
    // Two keys are at work. The inbox files are sealed under the database key and still open here,
    // while the envelope inside belongs to the earlier pairing, hence Superseded. With another
    // database key the files themselves cannot be opened, and the verdict is Unreadable.
    EXPECT_EQ(check_landed_bundle(ws_, kToken).kind, LandedVerdict::Kind::Superseded);
    install_database_key(0x01);
    EXPECT_EQ(check_landed_bundle(ws_, kToken), (LandedVerdict{LandedVerdict::Kind::Unreadable, "authentication failed"}));
    db::clear_cached_database_key();
    // The landing looks for an existing bundle before it needs the database key, so this token
    // gets the same answer as before. The next token has nothing landed and gets as far as the
    // missing key.
    EXPECT_EQ(land_bundle(ws_, kToken, again).error().text(), "staging io: " + inbox_entry_path(ws_.data_dir, kToken).string() + " already exists");
    EXPECT_EQ(land_bundle(ws_, "tok-land-0002", again).error().text(), "staging io: no database key installed");
}

TEST_F(BundleLanding, LinksInTheInboxAndAMissingMemberStopTheLandingBeforeAnythingLands)
{
    const BundleManifest manifest = staged();
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, ws_.data_dir / "BundleInbox");
    EXPECT_EQ(land_bundle(ws_, kToken, manifest).error().text(),
              "staging io: refusing symlinked directory " + (ws_.data_dir / "BundleInbox").string());
    fs::remove(ws_.data_dir / "BundleInbox");
    EXPECT_TRUE(files_below(outside).empty());

    const InboxBytes clip = *read_staged_member(ws_, kToken, BundleFileKind::clip_number(2));
    ASSERT_TRUE(remove_staged_member(ws_, kToken, BundleFileKind::clip_number(2)));
    EXPECT_EQ(land_bundle(ws_, kToken, manifest).error().text(),
              "staging io: clips/2.aac: No such file or directory (os error 2)");
    // The files are gathered in a folder named after the token with ".sealing" added, and that
    // folder does not count as a landed bundle.
    EXPECT_FALSE(landed_bundle_exists(ws_.data_dir, kToken));
    EXPECT_TRUE(fs::exists(inbox_entry_path(ws_.data_dir, std::string(kToken) + ".sealing"))) << "left for the sweep";

    // A link planted as the landing folder is removed, never written through.
    fs::remove_all(inbox_entry_path(ws_.data_dir, std::string(kToken) + ".sealing"));
    fs::create_directory_symlink(outside, inbox_entry_path(ws_.data_dir, std::string(kToken) + ".sealing"));
    stage(kToken, "clips/2.aac", clip);
    ASSERT_TRUE(land_bundle(ws_, kToken, manifest));
    expect_landed_whole();
    EXPECT_TRUE(files_below(outside).empty());
}

TEST_F(BundleLanding, AProcessStoppedAfterAnyStepLeavesEitherNoBundleOrAWholeOneAndTheSweepTidiesUp)
{
    struct Case {
        Step step;
        int occurrence;
        bool landed;
    };
    // The rename is the turning point: a stop before it leaves no bundle, and a stop after it
    // leaves a whole one. FileSealed is reported once for each file, so its occurrence chooses how
    // many files are done when the process ends.
    const std::vector<Case> cases{{Step::Cleared, 1, false},  {Step::Listed, 1, false},  {Step::FileSealed, 1, false},
                                  {Step::FileSealed, 4, false}, {Step::Sealed, 1, false}, {Step::Renamed, 1, true},
                                  {Step::InboxSynced, 1, true}, {Step::StagingRemoved, 1, true}};
    for (const Case& c : cases) {
        // The last digit is the occurrence, so a trace number ending in 4 belongs to the stop
        // after the fourth sealed file.
        SCOPED_TRACE(static_cast<int>(c.step) * 10 + c.occurrence);
        std::error_code ignored;
        fs::remove_all(ws_.data_dir, ignored);
        fs::create_directories(ws_.data_dir);
        const BundleManifest manifest = staged();
        // The bundle is staged before the fork, so the child starts with its own copy of the
        // manifest and of the database key in memory, while both processes see the same folder on
        // disk.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The landing in a process of its own that ends without any
            // clean-up at the chosen step, as a crash or a power cut would.
            BundleWorkspace ws{ws_.data_dir, {}, {}};
            int seen = 0;
            ws.after_landing_step = [&](Step step) {
                // The exit code 42 proves that the chosen step was reached. A landing that never
                // came to it would run to its end and leave with 0, which fails the check in the
                // parent.
                if (step == c.step && ++seen == c.occurrence) ::_exit(42);
            };
            (void)land_bundle(ws, kToken, manifest);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 42);

        // What a reader sees: no bundle, or all of it.
        EXPECT_EQ(landed_bundle_exists(ws_.data_dir, kToken), c.landed);
        EXPECT_EQ(list_inbox_tokens(ws_.data_dir).size(), c.landed ? 1u : 0u);
        if (c.landed) expect_landed_whole();

        // The sweep has two jobs here. It removes a half-made ".sealing" folder, and it removes
        // the staging folder of a token that has already landed, which is still there when the
        // stop came right after the rename.
        sweep_bundle_inbox(ws_.data_dir);
        EXPECT_EQ(inbox_names(), c.landed ? std::vector<std::string>{std::string(kToken)} : std::vector<std::string>{});
        const fs::path staging = staging_entry_path(ws_.data_dir, kToken);
        EXPECT_EQ(fs::exists(staging), !c.landed) << "a landed bundle keeps no staging; an unlanded one resumes";
        if (!c.landed) {
            // The staged files still verify, and the landing completes.
            auto resumed = load_staged_manifest(ws_, kToken, sha256_hex(manifest_plain_));
            ASSERT_TRUE(resumed);
            for (const BundleMember& member : resumed->members)
                EXPECT_TRUE(verify_staged_member(ws_, kToken, *parse_member_id(member.id), member).value_or(false)) << member.id;
            ASSERT_TRUE(land_bundle(ws_, kToken, *resumed));
            expect_landed_whole();
        }
    }
}

} // namespace
} // namespace corvane::ble_bridge::testing
