// The reconciliation of the phone's checkout inventory against real live and
// demo SQLCipher files: what each row becomes, which events the windows get,
// and which messages the phone gets (opened as the phone opens them), also
// when a database is unusable or unreadable or the pairing changes mid-pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/tests/log_capture.h"
#include "ble_bridge/checkout_acks.h"
#include "ble_bridge/checkout_reconcile.h"
#include "ble_bridge/landed_bundles.h"
#include "ble_bridge/tests/checkout_bench.h"

namespace corvane::ble_bridge::testing {
namespace {

namespace fs = std::filesystem;

// Runs apply_reconcile directly on handwritten inventories and compares what it leaves behind. A
// test seeds rows in the live and demo files, and landed bundles as inbox folders, runs the pass,
// then checks statuses, sealed messages, events and log text. The pass has done its work when it
// returns, so sent() is called without waiting; it also drains the channel, so each call yields
// only what was posted since the last. Recorded events, by contrast, pile up over a whole test.
// SetUp marks the phone connected and able to take checkouts, on top of the session the bench
// establishes.
class Reconciliation : public CheckoutDatabasesTest {
protected:
    void SetUp() override
    {
        CheckoutDatabasesTest::SetUp();
        b_.connect();
    }

    void exec(bool demo, const std::string& sql) { db::testing::exec_ok(conn(demo), sql); }
    void row(bool demo, const std::string& token, const std::string& status, const std::string& age = "-5 minutes")
    {
        add_checkout_row(conn(demo), token, status, age);
    }
    std::map<std::string, std::string> statuses(bool demo) { return checkout_statuses(conn(demo)); }
    // An empty folder named after the token is enough for the pass to count the bundle as landed.
    void land(const std::string& token) { fs::create_directories(data_ / "BundleInbox" / token); }

    // The generation is read as an argument, before the pass begins, so a probe that raises it
    // during the pass makes this very claim stale.
    void reconcile(CheckoutInventory inventory, const ReconcileProbe& probe = {})
    {
        apply_reconcile(b_.app, {"frequency_peer"}, std::move(inventory), b_.bridge.pairing_generation.load(), probe);
    }
};

TEST_F(Reconciliation, ReclaimsDeletionsRevokesOrphansAndMarksVanishedCheckoutsLost)
{
    corvane::testing::LogCapture log;
    row(false, "tok-held-0001", "checked-out");
    // Inserted with 0002 first, while the log check below expects 0001 first, so the order cannot
    // come from insertion.
    row(false, "tok-gone-0002", "checked-out");
    row(false, "tok-gone-0001", "checked-out");
    row(false, "tok-landed-01", "checked-out");
    // Also unreported, but only 10 seconds old: it stays checked out, while the gone rows at 5
    // minutes become lost. The cut-off lies somewhere between the two.
    row(false, "tok-recent-01", "checked-out", "-10 seconds");
    row(false, "tok-waiting-1", "checked-out");
    row(false, "tok-deleted-1", "checked-out");
    row(false, "tok-lost-0001", "lost");
    row(false, "tok-returned1", "returned");
    row(false, "tok-unread-01", "checked-out");
    // Already revoked here yet still held by the phone, so the phone is told to revoke it and the
    // row stays as it is.
    row(false, "tok-revoked-1", "revoked");
    row(true, "tok-demo-gone", "checked-out");
    land("tok-landed-01");
    // Came back but was not taken in yet when the phone's user deleted it.
    land("tok-unread-01");
    // An offer still awaiting its answer shields its row from being marked lost, although the
    // phone does not report the token.
    auto waiting = send_with_pending_ack(b_.bridge, "tok-waiting-1", AckKind::Checkout, "send_checkout", "{}");
    ASSERT_TRUE(waiting);
    // Takes the offer off the channel, so the later sent() returns only what the pass posted.
    ASSERT_EQ(b_.sent(1).size(), 1u);

    // Held tokens come first, deleted ones second. tok-deleted-1 is in both lists, and twice in
    // the second: the deletion wins, giving one ack, one event and no revoke. tok-orphan-01 is
    // held without a row, so it is revoked on the phone; local-demo-1 has no row either but is
    // left alone.
    reconcile({{"tok-held-0001", "tok-orphan-01", "local-demo-1", "tok-deleted-1", "tok-revoked-1"},
               {"tok-deleted-1", "tok-lost-0001", "tok-returned1", "tok-deleted-1", "tok-unread-01", "tok-no-row-01",
                "local-demo-2"}});

    EXPECT_EQ(statuses(false), (std::map<std::string, std::string>{
                                   {"tok-deleted-1", "revoked"},
                                   {"tok-gone-0001", "lost"},
                                   {"tok-gone-0002", "lost"},
                                   {"tok-held-0001", "checked-out"},
                                   {"tok-landed-01", "checked-out"},
                                   {"tok-lost-0001", "revoked"},
                                   {"tok-recent-01", "checked-out"},
                                   {"tok-returned1", "returned"},
                                   {"tok-revoked-1", "revoked"},
                                   {"tok-unread-01", "checked-out"},
                                   {"tok-waiting-1", "checked-out"},
                               }));
    EXPECT_EQ(statuses(true), (std::map<std::string, std::string>{{"tok-demo-gone", "lost"}}));
    // The bundle that was not taken in yet is kept, and its deletion not
    // acknowledged.
    EXPECT_TRUE(fs::exists(data_ / "BundleInbox" / "tok-unread-01"));
    EXPECT_EQ(db::testing::text_of(conn(false), "SELECT COUNT(*) FROM discarded_bundles"), "0");

    std::vector<std::string> messages;
    for (const auto& message : b_.sent()) messages.push_back(message.type + " " + message.payload);
    // Acks follow the order of the deleted list with its repeat dropped, then revokes follow the
    // order of the held list. A deletion is acked even when the row was already returned or never
    // existed; only tok-unread-01 goes without.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            R"(checkout_delete_ack {"v":2,"kind":"delete_ack","token":"tok-deleted-1"})",
                            R"(checkout_delete_ack {"v":2,"kind":"delete_ack","token":"tok-lost-0001"})",
                            R"(checkout_delete_ack {"v":2,"kind":"delete_ack","token":"tok-returned1"})",
                            R"(checkout_delete_ack {"v":2,"kind":"delete_ack","token":"tok-no-row-01"})",
                            R"(checkout_delete_ack {"v":2,"kind":"delete_ack","token":"local-demo-2"})",
                            R"(revoke_checkout {"v":2,"kind":"revoke","token":"tok-orphan-01"})",
                            R"(revoke_checkout {"v":2,"kind":"revoke","token":"tok-revoked-1"})",
                        }));
    // One event for each row this pass turned to revoked. tok-returned1 and tok-no-row-01 are
    // acked without one, since no row changed for them.
    EXPECT_EQ(b_.events_named("companion:checkout-reclaimed"),
              (std::vector<nlohmann::json>{{{"token", "tok-deleted-1"}, {"label", "Label of tok-deleted-1"}},
                                           {{"token", "tok-lost-0001"}, {"label", "Label of tok-lost-0001"}}}));
    EXPECT_EQ(b_.events_named("companion:capabilities"),
              (std::vector<nlohmann::json>{{{"capabilities", {"frequency_peer"}}}}));
    const std::string text = log.text();
    EXPECT_LT(text.find("Mac record tok-gone-0001 not reported by phone and not landed — marking lost"),
              text.find("Mac record tok-gone-0002 not reported by phone and not landed — marking lost"));
    // Equal first and last positions mean the line was not logged twice.
    EXPECT_EQ(text.find("Mac record tok-gone-0002 not reported"), text.rfind("Mac record tok-gone-0002 not reported"));
}

TEST_F(Reconciliation, ChangesNothingAndSendsNothingWhileTheLiveDatabaseIsUnavailableOrUnreadable)
{
    struct Case {
        const char* what;
        std::function<void()> break_it;
        std::function<void()> mend_it;
        const char* logged;
    };
    // The last entry's log text stops at the opening parenthesis, so the reason that follows it is
    // not pinned down.
    const std::vector<Case> cases = {
        {"live database unavailable", [&] { db::set_database_unavailable(*databases_, "A restore is running."); },
         [&] { db::clear_database_unavailable(*databases_); },
         "reconciliation: live database unusable — skipping; checkouts are left exactly as they are"},
        {"checkouts unreadable on the demo database",
         [&] { exec(true, "ALTER TABLE checked_out_observations RENAME TO checked_out_observations_away"); },
         [&] { exec(true, "ALTER TABLE checked_out_observations_away RENAME TO checked_out_observations"); },
         "reconciliation: could not read the Mac's checkouts ("},
    };
    // Seeded once for both cases, since neither may change a row; a change made in the first would
    // still show in the second.
    row(false, "tok-gone-0001", "checked-out");
    row(false, "tok-deleted-1", "checked-out");
    row(true, "tok-demo-gone", "checked-out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        corvane::testing::LogCapture log;
        c.break_it();
        // The kind of case is read from its label, so rewording a label that starts with
        // "checkouts" changes which deletions are passed in.
        const bool unreadable = std::string_view(c.what).starts_with("checkouts");
        // An unreadable table is asked after the reclaim; leave that phase
        // nothing to do so that no row may change at all.
        std::vector<std::string> deleted;
        if (!unreadable) deleted = {"tok-deleted-1"};
        reconcile({{"tok-orphan-01"}, deleted});
        // Mended before the checks: with the demo table renamed, checkout_statuses could not
        // prepare its query and would return an empty map.
        c.mend_it();
        // In the second case only the demo table is away, yet tok-gone-0001 in the live file stays
        // as well: one unreadable database holds back the marking in both.
        EXPECT_EQ(statuses(false), (std::map<std::string, std::string>{{"tok-deleted-1", "checked-out"},
                                                                        {"tok-gone-0001", "checked-out"}}));
        EXPECT_EQ(statuses(true), (std::map<std::string, std::string>{{"tok-demo-gone", "checked-out"}}));
        EXPECT_TRUE(b_.sent().empty());
        EXPECT_TRUE(b_.events_named("companion:checkout-reclaimed").empty());
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
    // The capabilities are applied all the same.
    EXPECT_EQ(b_.events_named("companion:capabilities").size(), 2u);
}

TEST_F(Reconciliation, APairingChangeWhileAPhaseWaitsForItsLockKeepsEarlierPhasesAndRunsNoLaterOne)
{
    struct Case {
        const char* phase;
        std::map<std::string, std::string> live;
        std::map<std::string, std::string> demo;
        std::vector<std::string> messages;
    };
    // Each entry is the state left when the generation moves at that phase. Together they show the
    // order: reclaim with its acks, the revoke check, mark-lost on live, then mark-lost on demo.
    // When the last one stops, tok-gone-0001 is already lost in the live file while tok-demo-gone
    // is untouched.
    const std::vector<Case> cases = {
        {"reclaim", {{"tok-deleted-1", "checked-out"}, {"tok-gone-0001", "checked-out"}}, {{"tok-demo-gone", "checked-out"}}, {}},
        {"revoke-check", {{"tok-deleted-1", "revoked"}, {"tok-gone-0001", "checked-out"}}, {{"tok-demo-gone", "checked-out"}},
         {"checkout_delete_ack"}},
        {"mark-lost demo", {{"tok-deleted-1", "revoked"}, {"tok-gone-0001", "lost"}}, {{"tok-demo-gone", "checked-out"}},
         {"checkout_delete_ack"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        corvane::testing::LogCapture log;
        // The previous case may have changed rows, so each case starts again from the same three.
        exec(false, "DELETE FROM checked_out_observations");
        exec(true, "DELETE FROM checked_out_observations");
        row(false, "tok-gone-0001", "checked-out");
        row(false, "tok-deleted-1", "checked-out");
        row(true, "tok-demo-gone", "checked-out");
        // The probe is called with the phase's name before that phase checks its claim, so raising
        // the generation here plays a new pairing made during the wait for the lock.
        reconcile({{"tok-orphan-01"}, {"tok-deleted-1"}}, [&](std::string_view phase) {
            if (phase == c.phase) ++b_.bridge.pairing_generation;
        });
        EXPECT_EQ(statuses(false), c.live);
        EXPECT_EQ(statuses(true), c.demo);
        std::vector<std::string> types;
        for (const auto& message : b_.sent()) types.push_back(message.type);
        // In the last case the revoke check has already run, yet tok-orphan-01 gets no revoke:
        // revokes go out only after the marking is done.
        EXPECT_EQ(types, c.messages) << "no revoke may follow a pass that stopped";
        // The probe's name includes the database, as in "mark-lost demo", while the log line names
        // just "mark-lost".
        const std::string lock = std::string(c.phase).starts_with("mark-lost") ? "mark-lost" : c.phase;
        EXPECT_NE(log.text().find("reconcile: pairing generation moved while waiting on the " + lock +
                                  " lock — dropping stale claim"),
                  std::string::npos);
    }
    // A claim made under an older pairing is not applied at all.
    corvane::testing::LogCapture log;
    // The cases above raised the generation, so one less names an earlier pairing. This claim is
    // dropped before any phase starts, with a log line of its own.
    apply_reconcile(b_.app, {"x"}, CheckoutInventory{{}, {}}, b_.bridge.pairing_generation.load() - 1);
    EXPECT_NE(log.text().find("reconcile: pairing generation moved since dispatch — dropping stale claim"), std::string::npos);
}

TEST_F(Reconciliation, WithoutAnInventoryOnlyTheCapabilitiesChange)
{
    row(false, "tok-gone-0001", "checked-out");
    // No inventory is not the same as an empty one: an empty one would say the phone holds
    // nothing, and this five-minute-old row would become lost.
    apply_reconcile(b_.app, {"frequency_peer", "abc_multi_behavior"}, std::nullopt, b_.bridge.pairing_generation.load());
    EXPECT_EQ(statuses(false), (std::map<std::string, std::string>{{"tok-gone-0001", "checked-out"}}));
    // The reported capabilities are stored whole and in the order given.
    EXPECT_EQ(b_.bridge.phone_capabilities, (std::vector<std::string>{"frequency_peer", "abc_multi_behavior"}));
    EXPECT_TRUE(b_.sent().empty());
}

} // namespace
} // namespace corvane::ble_bridge::testing
