// The discard of a landed bundle, the decision for an announced bundle and
// the bundle acknowledgement command, on real live and demo SQLCipher files
// and a real inbox folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ble_bridge/bundle_disposition.h"
#include "ble_bridge/landed_bundles.h"
#include "ble_bridge/tests/checkout_bench.h"

namespace corvane::ble_bridge::testing {
namespace {

namespace fs = std::filesystem;

class BundleDisposition : public CheckoutDatabasesTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the reader below compares against the data_ folder
        // that the base class supplies.
        CheckoutDatabasesTest::SetUp();
        set_landed_manifest_reader([this](const fs::path& dir, std::string_view token) -> std::optional<std::string> {
            if (dir != data_ || !fs::exists(dir / "BundleInbox" / token / "manifest.json")) return std::nullopt;
            // The digest is a fixed 64-character value and not a hash of the file, so land() can
            // write "{}" and a test still knows which digest to expect.
            return landed_sha_;
        });
    }

    db::Connection& live() { return databases_->live().connection; }
    db::Connection& demo() { return databases_->demo().connection; }
    // Makes both the inbox and the staging folder, so that a discard can be seen to remove the two
    // of them.
    void land(const std::string& token)
    {
        fs::create_directories(data_ / "BundleInbox" / token);
        fs::create_directories(data_ / "BundleStaging" / token);
        std::ofstream(data_ / "BundleInbox" / token / "manifest.json") << "{}";
    }
    std::string tombstones() { return db::testing::text_of(live(), "SELECT COUNT(*) FROM discarded_bundles"); }

    std::string landed_sha_ = std::string(64, 'b');
};

TEST_F(BundleDisposition, TokensThatCouldLeaveTheInboxAreRefused)
{
    // The first token has 7 characters and the second 65, one outside each end of the 8 to 64
    // range. The others fail on an upper-case letter, a leading underscore and a slash.
    for (const char* token : {"abcdefg", "a234567890123456789012345678901234567890123456789012345678901234x",
                              "abcdEfgh", "_abcdefgh", "abcd/efgh"})
        EXPECT_EQ(discard_landed_bundle(data_, live(), demo(), token).error(),
                  "unsafe token " + nlohmann::json(token).dump())
            << token;
    EXPECT_TRUE(validate_bundle_token("abcdefgh"));
    EXPECT_TRUE(validate_bundle_token(std::string(64, '7')));
}

TEST_F(BundleDisposition, ADiscardTombstonesFlipsAndRemovesOnceAndAgainChangesNothing)
{
    // The same token stands in both databases with different statuses, so the test shows that one
    // discard reaches the live and the demo row.
    add_checkout_row(live(), "tok-landed-1", "checked-out");
    add_checkout_row(demo(), "tok-landed-1", "lost");
    add_checkout_row(live(), "tok-returned", "returned");
    add_checkout_row(live(), "tok-never-01", "checked-out");
    land("tok-landed-1");
    // The second round meets a token whose folder is gone and whose rows are already revoked. It
    // still succeeds, but has no digest to give back.
    for (int round = 0; round < 2; ++round) {
        auto first = discard_landed_bundle(data_, live(), demo(), "tok-landed-1");
        ASSERT_TRUE(first) << first.error();
        EXPECT_EQ(*first, round == 0 ? std::optional<std::string>(landed_sha_) : std::nullopt);
    }
    EXPECT_FALSE(fs::exists(data_ / "BundleInbox" / "tok-landed-1"));
    EXPECT_FALSE(fs::exists(data_ / "BundleStaging" / "tok-landed-1"));
    // This token has a checkout row but no folder: its row is revoked, yet no tombstone is
    // written, which is why the count below stays at 1.
    ASSERT_TRUE(discard_landed_bundle(data_, live(), demo(), "tok-never-01"));
    // A returned row keeps its status through a discard.
    ASSERT_TRUE(discard_landed_bundle(data_, live(), demo(), "tok-returned"));
    EXPECT_EQ(tombstones(), "1");
    EXPECT_EQ(checkout_statuses(live()), (std::map<std::string, std::string>{{"tok-landed-1", "revoked"},
                                                                             {"tok-never-01", "revoked"},
                                                                             {"tok-returned", "returned"}}));
    EXPECT_EQ(checkout_statuses(demo()), (std::map<std::string, std::string>{{"tok-landed-1", "revoked"}}));
}

TEST_F(BundleDisposition, AnAnnouncedBundleIsPulledAcknowledgedOrSkippedByWhatThisDesktopKnows)
{
    const std::string sha(64, 'c'), other(64, 'd');
    add_checkout_row(live(), "tok-returned", "returned");
    // With no WHERE clause this sets the digest on each live row, so it must run while
    // tok-returned is the sole row there.
    db::testing::exec_ok(live(), "UPDATE checked_out_observations SET returned_manifest_sha = '" + sha + "'");
    add_checkout_row(live(), "tok-revoked1", "revoked");
    add_checkout_row(live(), "tok-revoked2", "revoked");
    // The two tombstones differ in what they match: tok-revoked2 was discarded with another
    // digest, so the announced one is new and gets pulled, while tok-tombed-1 matches exactly and
    // gets acknowledged.
    db::testing::exec_ok(live(), "INSERT INTO discarded_bundles (token, manifest_sha256) VALUES ('tok-revoked2', '" + other +
                                     "'), ('tok-tombed-1', '" + sha + "')");
    add_checkout_row(demo(), "tok-in-demo1", "returned");
    db::testing::exec_ok(demo(), "UPDATE checked_out_observations SET returned_manifest_sha = '" + sha + "'");
    add_checkout_row(live(), "tok-out-0001", "checked-out");
    struct Case {
        const char* token;
        // A reference, so the two digest strings above must outlive the table.
        const std::string& sha;
        PullDecision expected;
    };
    const Case cases[] = {
        // Taken in here: a copy sealed again on the phone is not pulled a second time.
        {"tok-returned", sha, PullDecision::Ack},       {"tok-returned", other, PullDecision::Ack},
        {"tok-revoked1", sha, PullDecision::Skip},      {"tok-revoked2", sha, PullDecision::Pull},
        {"tok-tombed-1", sha, PullDecision::Ack},       {"tok-in-demo1", sha, PullDecision::Ack},
        {"tok-out-0001", sha, PullDecision::Pull},      {"tok-unknown1", sha, PullDecision::Pull},
        {"local-demo-abc", sha, PullDecision::Skip},
    };
    // Names are compared in place of enum values so that a failure prints a readable decision.
    for (const auto& c : cases)
        EXPECT_EQ(pull_decision_name(bundle_disposition(b_.states, c.token, c.sha)), pull_decision_name(c.expected))
            << c.token;
    // A demonstration bundle is skipped even while the live database is away;
    // anything else is pulled rather than lost.
    db::set_database_unavailable(*databases_, "A restore is running.");
    EXPECT_EQ(bundle_disposition(b_.states, "local-demo-abc", sha), PullDecision::Skip);
    // The same token and digest gave Ack in the table above; without the live database the return
    // can't be looked up.
    EXPECT_EQ(bundle_disposition(b_.states, "tok-returned", sha), PullDecision::Pull);
}

TEST_F(BundleDisposition, OnlyABundleReturnedOrDiscardedHereIsAcknowledgedToThePhone)
{
    const std::string sha(64, 'e');
    add_checkout_row(live(), "tok-returned", "returned");
    db::testing::exec_ok(live(), "UPDATE checked_out_observations SET returned_manifest_sha = '" + sha + "'");
    // The right length but the wrong case, so the refusal comes from the lower-case rule alone.
    const std::string upper(64, 'E');
    EXPECT_EQ(companion_ack_bundle("tok-returned", upper, b_.bridge, *databases_).error(),
              "manifest_sha256 \"" + upper + "\" must be exactly 64 lowercase hex characters");
    EXPECT_EQ(companion_ack_bundle("", sha, b_.bridge, *databases_).error(), "session_token must not be empty");
    // Both arguments are now valid, which shows that they are checked before the connection is.
    EXPECT_EQ(companion_ack_bundle("tok-returned", sha, b_.bridge, *databases_).error(), "phone not connected");
    b_.connect();
    add_checkout_row(live(), "tok-out-0001", "checked-out");
    EXPECT_EQ(companion_ack_bundle("tok-out-0001", std::string(64, 'f'), b_.bridge, *databases_).error(),
              "ack refused: token \"tok-out-0001\" sha \"" + std::string(64, 'f') +
                  "\" is not returned/discarded on this desktop");
    // None of the four refusals above may have put a message on the link.
    EXPECT_TRUE(b_.sent().empty());
    ASSERT_TRUE(companion_ack_bundle("tok-returned", sha, b_.bridge, *databases_));
    auto sent = b_.sent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "send_bundle");
    EXPECT_EQ(sent[0].payload, R"({"kind":"ack","token":"tok-returned","manifest_sha256":")" + sha + "\"}");
    // A copy of the same observation sealed again on the phone may go too.
    const std::string resealed(64, 'a');
    // The returned status is enough here, although the digest differs from the stored one. The
    // payload carries the digest passed in, not the one in the row.
    ASSERT_TRUE(companion_ack_bundle("tok-returned", resealed, b_.bridge, *databases_));
    sent = b_.sent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, R"({"kind":"ack","token":"tok-returned","manifest_sha256":")" + resealed + "\"}");
    db::set_database_unavailable(*databases_, "A restore is running.");
    EXPECT_EQ(companion_ack_bundle("tok-returned", sha, b_.bridge, *databases_).error(), "A restore is running.");
}

} // namespace
} // namespace corvane::ble_bridge::testing
