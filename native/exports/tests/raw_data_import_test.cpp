// A records import is all or nothing: the page writes the file's records
// through the usual commands inside one transaction that it opens first and
// commits last, on the real SQLCipher file. A failure, a page that goes away
// and a killed process all leave the database as it was before the import.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "app/all_commands.h"
#include "db/import_transaction.h"
#include "records/sql.h"
#include "roster/tests/roster_fixture.h"

namespace corvane::exports {
namespace {

using commands::Json;
namespace fs = std::filesystem;

Json student(const std::string& id, const std::string& name, Json group = nullptr)
{
    return {{"id", id}, {"name", name}, {"groupId", group}, {"createdAt", "2026-01-05T10:00:00.000Z"},
            {"updatedAt", "2026-01-05T10:10:00.000Z"}};
}

class RawDataImport : public roster::testing::RosterDatabases {
protected:
    std::vector<std::string> student_names()
    {
        std::vector<std::string> names;
        for (const auto& row : ok("list_students", {{"includeArchived", true}})) names.push_back(row["name"].get<std::string>());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string begin() { return ok("begin_raw_data_import").get<std::string>(); }

    // A call of the import's own, as the page sends it: with the import's token.
    commands::CallOutcome call_in(const std::string& token, const std::string& name, Json args = Json::object())
    {
        corvane::testing::CallRecorder recorder;
        bool handled = commands::dispatch_command({states_, events_, context_},
                                                  recorder.call(name, std::move(args), {{"x-records-import", token}}));
        EXPECT_TRUE(handled) << name;
        return recorder.only();
    }
    Json ok_in(const std::string& token, const std::string& name, Json args = Json::object())
    {
        auto outcome = call_in(token, name, std::move(args));
        EXPECT_TRUE(outcome.ok) << name << " rejected: " << outcome.value.dump();
        return outcome.value;
    }
    Json refused_in(const std::string& token, const std::string& name, Json args = Json::object())
    {
        auto outcome = call_in(token, name, std::move(args));
        EXPECT_FALSE(outcome.ok) << name << " resolved: " << outcome.value.dump();
        return outcome.value;
    }
    std::vector<std::string> student_names_in(const std::string& token)
    {
        std::vector<std::string> names;
        for (const auto& row : ok_in(token, "list_students", {{"includeArchived", true}}))
            names.push_back(row["name"].get<std::string>());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(RawDataImport, WhatItWroteIsKeptOnlyOnceItIsFinished)
{
    ok("import_student", {{"student", student("s0", "Already here")}});

    // Rolled back: nothing of it stays, what was there before does.
    std::string token = begin();
    EXPECT_EQ(token.size(), 32u);
    ok_in(token, "create_group", {{"id", "g1"}, {"name", "Reading"}, {"order", 0}, {"isDemo", false}});
    ok_in(token, "import_student", {{"student", student("s1", "Ada", "g1")}});
    ok_in(token, "import_student", {{"student", student("s0", "Renamed by the file")}});
    // Inside the import the page reads what it wrote.
    EXPECT_EQ(student_names_in(token), (std::vector<std::string>{"Ada", "Renamed by the file"}));
    EXPECT_EQ(ok("cancel_raw_data_import", {{"token", token}}), Json(nullptr));
    EXPECT_EQ(student_names(), std::vector<std::string>{"Already here"});
    EXPECT_EQ(ok("list_groups", {{"isDemo", false}}), Json::array());

    // Finished: every record is there.
    token = begin();
    ok_in(token, "import_student", {{"student", student("s1", "Ada")}});
    ok_in(token, "import_student", {{"student", student("s2", "Ben")}});
    EXPECT_EQ(ok("finish_raw_data_import", {{"token", token}}), Json(nullptr));
    EXPECT_EQ(student_names(), (std::vector<std::string>{"Ada", "Already here", "Ben"}));
    EXPECT_FALSE(state_->live().connection.in_transaction());
}

TEST_F(RawDataImport, OneImportAtATimeAndOnlyItsOwnTokenEndsIt)
{
    const std::string token = begin();
    EXPECT_EQ(refused("begin_raw_data_import"),
              Json("Another records import is still running. Wait for it to finish, then try again."));
    EXPECT_EQ(refused("finish_raw_data_import", {{"token", "0123"}}),
              Json("That records import is no longer open: nothing from the file was kept. Import the file again."));
    ok_in(token, "import_student", {{"student", student("s1", "Ada")}});
    ok("cancel_raw_data_import", {{"token", "0123"}}); // not this import's: it goes on
    ok("finish_raw_data_import", {{"token", token}});
    EXPECT_EQ(student_names(), std::vector<std::string>{"Ada"});
}

// A command that fails inside the import undoes its own writes only; the
// import is then rolled back by the page as a whole.
TEST_F(RawDataImport, ACommandThatFailsInsideTheImportUndoesItsOwnWritesOnly)
{
    const std::string token = begin();
    ok_in(token, "import_student", {{"student", student("s1", "Ada")}});
    auto failed = refused_in(token, "import_student", {{"student", student("s2", "Ben", "no-such-group")}});
    EXPECT_EQ(failed["code"], "ConstraintViolation") << failed.dump();
    ASSERT_TRUE(state_->live().connection.in_transaction()) << "the import's transaction is still open";
    EXPECT_EQ(student_names_in(token), std::vector<std::string>{"Ada"});

    // A command's own transaction, begun and dropped inside the import.
    {
        db::ImportCaller caller(token);
        auto held = db::lock_selected_database(*state_, false);
        ASSERT_TRUE(held) << held.error().text;
        auto tx = records::Transaction::begin(held->connection(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(tx) << tx.error().message;
        ASSERT_TRUE(held->connection().execute_batch("UPDATE students SET name = 'Changed' WHERE id = 's1'"));
    }
    EXPECT_EQ(student_names_in(token), std::vector<std::string>{"Ada"});

    ok("cancel_raw_data_import", {{"token", token}});
    EXPECT_EQ(student_names(), std::vector<std::string>{});
}

// An error that ends the import's transaction early (SQLite rolls back on
// some failures) must not let the remaining records be written one by one.
TEST_F(RawDataImport, AnImportWhoseTransactionEndedEarlyRefusesEveryLaterCommandUntilItIsEnded)
{
    const std::string token = begin();
    ok_in(token, "import_student", {{"student", student("s1", "Ada")}});
    ASSERT_TRUE(state_->live().connection.execute_batch("ROLLBACK"));
    EXPECT_EQ(refused_in(token, "import_student", {{"student", student("s2", "Ben")}}),
              (Json{{"code", "Unavailable"}, {"message", db::kImportUndoneText}}));
    EXPECT_EQ(refused("finish_raw_data_import", {{"token", token}}), Json(db::kImportUndoneText));
    EXPECT_EQ(student_names(), std::vector<std::string>{});
    ok("import_student", {{"student", student("s3", "Cy")}});
    EXPECT_EQ(student_names(), std::vector<std::string>{"Cy"});
}

TEST_F(RawDataImport, APageThatGoesAwayMidImportLeavesNothingOfIt)
{
    const std::string token = begin();
    ok_in(token, "import_student", {{"student", student("s1", "Ada")}});
    EXPECT_TRUE(db::abandon_import_transaction(*state_));
    EXPECT_FALSE(db::abandon_import_transaction(*state_));
    EXPECT_EQ(student_names(), std::vector<std::string>{});
    begin(); // the next import may begin
}

// While an import is open, a call from outside it (another screen, another
// window) neither writes into the import's transaction, where a cancel would
// undo it, nor reads the import's records, which may yet be rolled back: it
// is refused with a text that says why, and nothing it asked for is done.
// The demo database is not the import's and goes on working.
TEST_F(RawDataImport, CallsFromOutsideAnOpenImportAreRefusedAndNothingAcknowledgedIsUndoneWithIt)
{
    const Json running{{"code", "Unavailable"}, {"message", db::kImportRunningText}};
    const std::string token = begin();
    ok_in(token, "import_student", {{"student", student("s1", "Ada")}});
    ok_in(token, "import_student", {{"student", student("s2", "Ben")}});

    struct Outside {
        const char* name;
        Json args;
        Json refusal;
    };
    const std::vector<Outside> outside = {
        {"create_student", {{"id", "s9"}, {"name", "Cy"}}, running},
        {"set_setting", {{"key", "caseBehaviors:s9"}, {"value", Json::array({{{"definitionId", "d1"}}})}}, running},
        {"list_students", {{"includeArchived", true}}, running},
        {"create_group", {{"id", "g9"}, {"name", "Math"}, {"order", 0}, {"isDemo", false}}, Json(db::kImportRunningText)},
        // A token that is not the import's is outside it as well.
        {"get_setting", {{"key", "caseBehaviors:s9"}}, running},
    };
    for (const auto& call : outside) {
        SCOPED_TRACE(call.name);
        if (std::string(call.name) == "get_setting") EXPECT_EQ(refused_in("0123", call.name, call.args), call.refusal);
        else EXPECT_EQ(refused(call.name, call.args), call.refusal);
    }
    ok("create_student", {{"id", "d1"}, {"name", "Demo Dee"}, {"isDemo", true}});

    ok("cancel_raw_data_import", {{"token", token}});
    EXPECT_EQ(student_names(), std::vector<std::string>{});
    EXPECT_EQ(ok("get_setting", {{"key", "caseBehaviors:s9"}}), Json(nullptr));

    // Once the import has ended, the same calls work and what they write stays.
    ok("create_student", {{"id", "s9"}, {"name", "Cy"}});
    const std::string next = begin();
    ok_in(next, "import_student", {{"student", student("s1", "Ada")}});
    EXPECT_EQ(refused("update_student", {{"id", "s9"}, {"updates", {{"name", "Cyrus"}}}}), running);
    ok("cancel_raw_data_import", {{"token", next}});
    EXPECT_EQ(student_names(), std::vector<std::string>{"Cy"});
    EXPECT_EQ(ok("list_students", {{"isDemo", true}}).size(), 1u);
}

// A process killed in the middle of an import leaves no record of it; one
// killed right after the commit keeps them all.
TEST_F(RawDataImport, AKillBeforeTheCommitLeavesNothingAfterItEverything)
{
    const fs::path data = state_->live_path().parent_path();
    for (bool finish : {false, true}) {
        SCOPED_TRACE(finish ? "killed after the commit" : "killed before the commit");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A process of its own on the same files, as the next start would be.
            auto live = db::testing::open_test_database(data / "corvane.db", 0x41);
            auto demo = db::testing::open_test_database(data / "corvane_demo.db", 0x41);
            auto state = std::make_shared<db::DbState>(data / "corvane.db", std::move(live), std::move(demo), -1);
            app::StateRegistry states;
            states.manage(state);
            app::NullEventSink events;
            app::AppContext context;
            auto send = [&](const std::string& name, Json args, std::vector<commands::RequestHeader> headers = {}) {
                corvane::testing::CallRecorder recorder;
                commands::dispatch_command({states, events, context}, recorder.call(name, std::move(args), std::move(headers)));
                return recorder.only();
            };
            auto begun = send("begin_raw_data_import", Json::object());
            if (!begun.ok) _exit(3);
            for (const char* id : {"k1", "k2", "k3"})
                if (!send("import_student", {{"student", student(id, std::string("Kept ") + id)}},
                          {{"x-records-import", begun.value.get<std::string>()}})
                         .ok)
                    _exit(4);
            if (finish && !send("finish_raw_data_import", {{"token", begun.value}}).ok) _exit(5);
            raise(SIGKILL);
            _exit(6);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        if (finish) EXPECT_EQ(student_names(), (std::vector<std::string>{"Kept k1", "Kept k2", "Kept k3"}));
        else EXPECT_EQ(student_names(), std::vector<std::string>{});
    }
}

} // namespace
} // namespace corvane::exports
