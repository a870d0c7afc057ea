// The settings commands through the dispatcher on real databases: round trips
// in both databases, stored form, prefixes, unreadable rows, unavailability
// and argument refusals; and the schema version and statistics commands.
#include <gtest/gtest.h>

#include "db/settings.h"
#include "db/tests/open_state_support.h"

namespace corvane::db {
namespace {

using commands::Json;

// Calls the settings, schema version and statistics commands by name through a command harness,
// against a live and a demo database in a temporary home. SetUp opens the state and registers it
// with the harness, which is where the commands get it from. The helpers ok and refused check the
// outcome and hand back the reply, while stored_text and store_raw reach the settings table
// directly, to see the stored spelling or to plant text no command wrote. The last test leaves the
// state unregistered on purpose.
class SettingsCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto state = testing::open_test_state(home_.data(), keys_);
        ASSERT_TRUE(state);
        // Ownership is shared, so the tests can lock or disable the same state object that the
        // commands are using.
        state_ = std::shared_ptr<DbState>(std::move(state));
        harness_.states.manage(state_);
    }
    Json ok(const std::string& name, Json arguments)
    {
        // The outcome is checked without stopping the test, because a function that returns a
        // value cannot use the fatal assertions. The reply is returned either way.
        auto reply = harness_.call(name, std::move(arguments));
        EXPECT_TRUE(reply.ok) << name << ": " << reply.value.dump();
        return reply.value;
    }
    Json refused(const std::string& name, Json arguments)
    {
        auto reply = harness_.call(name, std::move(arguments));
        EXPECT_FALSE(reply.ok) << name << ": " << reply.value.dump();
        return reply.value;
    }
    std::string stored_text(const std::string& key, bool demo)
    {
        // The hold lasts until the function returns, so it is released before the test sends its
        // next command.
        auto held = lock_selected_database(*state_, demo);
        EXPECT_TRUE(held.has_value());
        auto stmt = held->connection().prepare("SELECT value FROM settings WHERE key = ?1");
        (void)stmt->bind(1, key);
        // Keeps a missing row apart from a value that is not text. A step that fails also reads as
        // "<no row>", since value_or turns the error into false.
        return stmt->step().value_or(false) ? stmt->column_text(0).value_or("<not text>") : "<no row>";
    }
    void store_raw(const std::string& key, const std::string& text, bool demo = false)
    {
        auto held = lock_selected_database(*state_, demo);
        ASSERT_TRUE(held.has_value());
        // Bound as parameters, so quotes, control characters and byte order marks reach the table
        // exactly as given.
        const SqlValue params[] = {key, text};
        ASSERT_TRUE(execute(held->connection(), "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", params));
    }

    // The order matters: the home folder and its environment variables must exist before the state
    // is opened, and members are destroyed in reverse, so the harness and state go before the keys
    // and the folder.
    testing::TempHome home_;
    platform::testing::MemoryKeychainStore keys_;
    std::shared_ptr<DbState> state_;
    testing::CommandHarness harness_;
};

TEST_F(SettingsCommands, ValuesRoundTripInBothDatabasesAndStayApart)
{
    // Covers each JSON kind, with 0.1 as a fraction that has no exact binary form, quotes and
    // non-ASCII text for escaping, and an object whose members are not given in sorted order.
    const Json values[] = {nullptr, true, 42, -7, 1.5, 0.1, "it's \"quoted\" — ünïcode", Json::array({1, "two", nullptr}),
                           Json::parse(R"({"b":{"y":1,"x":2},"a":[3]})")};
    for (bool demo : {false, true}) {
        for (std::size_t i = 0; i < std::size(values); ++i) {
            std::string key = "prefs:value-" + std::to_string(i);
            EXPECT_EQ(ok("set_setting", {{"key", key}, {"value", values[i]}, {"isDemo", demo}}), nullptr);
            EXPECT_EQ(ok("get_setting", {{"key", key}, {"isDemo", demo}}), values[i]) << key;
        }
    }
    // Each database keeps its own value under the same key.
    ok("set_setting", {{"key", "prefs:theme"}, {"value", "dark"}});
    // The call before this one has no isDemo, so it writes to the live database. Both rows then
    // share a key, and only the flag tells them apart.
    ok("set_setting", {{"key", "prefs:theme"}, {"value", "light"}, {"isDemo", true}});
    EXPECT_EQ(ok("get_setting", {{"key", "prefs:theme"}}), "dark");
    // An explicit null for isDemo means the same as leaving it out: the live database answers.
    EXPECT_EQ(ok("get_setting", {{"key", "prefs:theme"}, {"isDemo", nullptr}}), "dark");
    EXPECT_EQ(ok("get_setting", {{"key", "prefs:theme"}, {"isDemo", true}}), "light");
    ok("delete_setting", {{"key", "prefs:theme"}, {"isDemo", true}});
    // A missing key answers null, just as a stored null does, so this reply alone cannot tell the
    // two apart.
    EXPECT_EQ(ok("get_setting", {{"key", "prefs:theme"}, {"isDemo", true}}), nullptr);
    EXPECT_EQ(ok("get_setting", {{"key", "prefs:theme"}}), "dark");
}

TEST_F(SettingsCommands, StoredFormIsCompactWithSortedMembers)
{
    // Spaces go, b moves behind a, d moves behind c, and 2.50 becomes 2.5, so equal values end up
    // with equal text.
    ok("set_setting", {{"key", "k"}, {"value", Json::parse(R"({"b": 1, "a": {"d": 2.50, "c": null}})")}});
    EXPECT_EQ(stored_text("k", false), R"({"a":{"c":null,"d":2.5},"b":1})");
    ok("set_setting", {{"key", "n"}, {"value", nullptr}});
    // A JSON null is stored as the four letters null in a real row. That is why the list below
    // still shows the key, which it would not do for a deleted one.
    EXPECT_EQ(stored_text("n", false), "null");
    auto listed = ok("list_settings", {{"prefix", "n"}});
    EXPECT_EQ(listed, Json::parse(R"([{"key":"n","value":null}])"));
}

TEST_F(SettingsCommands, SecondSetReplacesAndDeleteOfMissingKeySucceeds)
{
    ok("set_setting", {{"key", "k"}, {"value", 1}});
    ok("set_setting", {{"key", "k"}, {"value", 2}});
    // The list has one entry, so the second set replaced the row and did not add another.
    EXPECT_EQ(ok("list_settings", Json::object()), Json::parse(R"([{"key":"k","value":2}])"));
    EXPECT_EQ(ok("delete_setting", {{"key", "never-written"}}), nullptr);
    EXPECT_EQ(ok("get_setting", {{"key", "never-written"}}), nullptr);
}

TEST_F(SettingsCommands, PrefixesAreLikePatterns)
{
    // The keys are picked to separate LIKE from a plain prefix test: PREFS:c differs in case only,
    // and prefsXd has another character where the colon stands.
    for (const char* key : {"prefs:a", "prefs:b", "PREFS:c", "prefsXd", "settings:e"}) ok("set_setting", {{"key", key}, {"value", 0}});
    auto keys_of = [](const Json& items) {
        std::vector<std::string> keys;
        for (const auto& item : items) keys.push_back(item["key"]);
        // The list statement has no ORDER BY, so the keys are sorted before comparing. Upper case
        // sorts first by byte value, which puts PREFS:c at the front.
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    const std::vector<std::string> all = {"PREFS:c", "prefs:a", "prefs:b", "prefsXd", "settings:e"};
    EXPECT_EQ(keys_of(ok("list_settings", Json::object())), all);
    EXPECT_EQ(keys_of(ok("list_settings", {{"prefix", nullptr}})), all);
    EXPECT_EQ(keys_of(ok("list_settings", {{"prefix", ""}})), all);
    // LIKE ignores the case of ASCII letters, so PREFS:c matches. prefsXd does not, because the
    // colon must match itself.
    EXPECT_EQ(keys_of(ok("list_settings", {{"prefix", "prefs:"}})), (std::vector<std::string>{"PREFS:c", "prefs:a", "prefs:b"}));
    // The underscore stands for any one character, so it covers both the colon and the X, and
    // prefsXd joins the three others.
    EXPECT_EQ(keys_of(ok("list_settings", {{"prefix", "prefs_"}})),
              (std::vector<std::string>{"PREFS:c", "prefs:a", "prefs:b", "prefsXd"}));
    EXPECT_EQ(ok("list_settings", {{"prefix", "nothing:"}}), Json::array());
}

// The rows of `prefix` as the tree of parsed values, read with the same
// statement the command runs, so the order is the command's order too.
Json parsed_rows(Connection& conn, const std::string& prefix)
{
    auto stmt = conn.prepare("SELECT key, value FROM settings WHERE key LIKE ?1");
    EXPECT_TRUE(stmt.has_value());
    (void)stmt->bind(1, prefix + "%");
    // Starts as an array, so that no matching rows gives [] and not null.
    Json items = Json::array();
    while (stmt->step().value_or(false))
        items.push_back({{"key", *stmt->column_text(0)}, {"value", Json::parse(*stmt->column_text(1))}});
    return items;
}

// list_settings writes its reply as text. Whatever a stored value's spelling
// (written by an older version or by hand), the page gets exactly the dump of
// the parsed values, and a caller that wants a tree gets the parsed values.
TEST_F(SettingsCommands, ListedTextIsTheDumpOfTheParsedValues)
{
    // The spellings differ from what set_setting would store: unsorted or repeated members, spare
    // spaces, optional escapes, and integers at and beyond the unsigned 64-bit limit of
    // 18446744073709551615. The last row puts a quote, a newline and a control byte in the key, so
    // keys need escaping too.
    const std::pair<std::string, std::string> rows[] = {
        {"t:compact", R"({"a":[1,2],"b":{"c":null}})"},
        {"t:unsorted", R"({"b":1,"a":2})"},
        {"t:duplicate", R"({"a":1,"a":2})"},
        {"t:spaced", " [ 1 , 2 ]\n"},
        {"t:escapes", R"("\u00e9\/\u0041\n\u001F")"},
        {"t:surrogates", R"("\ud83d\ude00")"},
        {"t:unicode", "\"ünï 学生 😀\""},
        {"t:control", R"("\u0000\u0001\b\t\u007f")"},
        {"t:big-integer", "123456789012345678901234"},
        {"t:unsigned", "18446744073709551615"},
        {"t:negative-zero", "-0"},
        {"t:floats", "[0.1,1.50,1E5,-0.0,5e-324,1.0]"},
        {"t:null", "null"},
        {"t:nested", R"({"z":{"y":[{"x":[[]]}]}})"},
        {"t:byte-order-mark", "\xEF\xBB\xBF{\"a\":1}"},
        {"t:key \"quoted\"\n\x01 é", "true"},
    };
    for (const auto& [key, text] : rows) store_raw(key, text);
    Json expected;
    {
        auto held = lock_selected_database(*state_, false);
        ASSERT_TRUE(held.has_value());
        // The expected tree comes from the parser itself, not from results written by hand, and
        // the hold on the database ends with this block, before the command needs it.
        expected = parsed_rows(held->connection(), "t:");
    }
    // Without this count, rows missing from both sides would let the comparisons below pass.
    ASSERT_EQ(expected.size(), std::size(rows));

    EXPECT_EQ(ok("list_settings", {{"prefix", "t:"}}), expected);
    auto page = harness_.call("list_settings", {{"prefix", "t:"}}, "main", commands::ReplyForm::Text);
    ASSERT_TRUE(page.ok);
    ASSERT_TRUE(page.text.has_value());
    // Compares the text itself and not a parsed form, so a difference in spacing, escaping or
    // number spelling fails even when the values are equal.
    EXPECT_EQ(page.text->text(), commands::dump_reply_json(expected));
}

// One unreadable row fails the whole list, in either reply form, with the
// parser's own description of the fault.
TEST_F(SettingsCommands, UnreadableRowFailsWithTheParsersDescription)
{
    const std::string bad_texts[] = {"{not json", "[1,]", "{\"a\":1,}", "\"\\ud800\"", "1 2", "\"raw\ttab\"", "",
                                     "\xEF\xBB\xBF\xEF\xBB\xBF{}", "01", "1e400"};
    // A readable row under the same prefix shows that the list is refused as a whole and not cut
    // down to the rows that parse.
    ok("set_setting", {{"key", "bad:0-good"}, {"value", Json{{"fine", true}}}});
    for (const auto& text : bad_texts) {
        store_raw("bad:1", text);
        std::string description;
        try {
            // Parsing the text here obtains the description that the command must report. A text
            // that unexpectedly parses is a failure of the test data.
            const Json parsed = Json::parse(text);
            ADD_FAILURE() << "parsed: " << parsed.dump();
        } catch (const Json::exception& e) {
            description = e.what();
        }
        ASSERT_FALSE(description.empty()) << text;
        const CommandError expected = db_error_from_json(description);
        for (auto form : {commands::ReplyForm::Tree, commands::ReplyForm::Text}) {
            auto reply = harness_.call("list_settings", {{"prefix", "bad:"}}, "main", form);
            EXPECT_FALSE(reply.ok) << text;
            EXPECT_EQ(reply.value, Json({{"code", "SerializationError"}, {"message", expected.message}})) << text;
        }
    }
}

TEST_F(SettingsCommands, UnreadableRowFailsOnlyWhatCoversIt)
{
    ok("set_setting", {{"key", "good:1"}, {"value", 1}});
    store_raw("bad:1", "{not json");
    auto get = refused("get_setting", {{"key", "bad:1"}});
    EXPECT_EQ(get["code"], "SerializationError");
    EXPECT_FALSE(get["message"].get<std::string>().empty());
    // Without a prefix the list covers the bad row, so it fails. The prefix good: leaves that row
    // out and succeeds.
    EXPECT_EQ(refused("list_settings", Json::object())["code"], "SerializationError");
    EXPECT_EQ(refused("list_settings", {{"prefix", "bad:"}})["code"], "SerializationError");
    EXPECT_EQ(ok("list_settings", {{"prefix", "good:"}}).size(), 1u);
    // Overwriting or deleting does not read the old text.
    ok("set_setting", {{"key", "bad:1"}, {"value", "fixed"}});
    EXPECT_EQ(ok("get_setting", {{"key", "bad:1"}}), "fixed");
}

TEST_F(SettingsCommands, UnavailableLiveDatabaseRefusedDemoAnswers)
{
    set_database_unavailable(*state_, "The restored database could not be opened. Restore again or quit.");
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"get_setting", {{"key", "k"}}},
             {"set_setting", {{"key", "k"}, {"value", 1}}},
             {"delete_setting", {{"key", "k"}}},
             {"list_settings", Json::object()}}) {
        auto reply = refused(name, args);
        // The settings commands refuse with an object holding a code and a message. The schema
        // version and statistics commands below give the same reason as a bare string.
        EXPECT_EQ(reply, Json::parse(R"({"code":"Unavailable","message":"The restored database could not be opened. Restore again or quit."})"))
            << name;
        // Works on a copy, so the same arguments are tried once without the flag and once aimed at
        // the demo database, which stays usable.
        auto demo = args;
        demo["isDemo"] = true;
        ok(name, demo);
    }
    EXPECT_EQ(refused("get_db_schema_version", Json::object()), "The restored database could not be opened. Restore again or quit.");
    EXPECT_EQ(refused("get_db_stats", Json::object()), "The restored database could not be opened. Restore again or quit.");
    EXPECT_EQ(ok("get_db_schema_version", {{"isDemo", true}}), 57);
}

TEST_F(SettingsCommands, ArgumentsAreCheckedBeforeTheDatabase)
{
    EXPECT_EQ(refused("get_setting", Json::object()),
              "invalid args `key` for command `get_setting`: command get_setting missing required key key");
    EXPECT_EQ(refused("set_setting", {{"key", "k"}}),
              "invalid args `value` for command `set_setting`: command set_setting missing required key value");
    auto wrong = refused("get_setting", {{"key", 5}});
    // Only the start is compared, because the rest is the description of the type mismatch.
    EXPECT_TRUE(wrong.get<std::string>().starts_with("invalid args `key` for command `get_setting`: ")) << wrong;
    wrong = refused("list_settings", {{"isDemo", "yes"}});
    EXPECT_TRUE(wrong.get<std::string>().starts_with("invalid args `isDemo` for command `list_settings`: ")) << wrong;
    // The refused set_setting above named this key, so the missing row shows that it wrote
    // nothing.
    EXPECT_EQ(stored_text("k", false), "<no row>");
}

TEST_F(SettingsCommands, SchemaVersionAndStatistics)
{
    EXPECT_EQ(ok("get_db_schema_version", Json::object()), 57);
    {
        auto held = lock_selected_database(*state_, false);
        ASSERT_TRUE(held);
        // The group goes in before the student that refers to it. The second student has no group,
        // so the student count must not depend on one.
        ASSERT_TRUE(held->connection().execute_batch(
            "INSERT INTO groups (id, name) VALUES ('g', 'Group');"
            "INSERT INTO students (id, name, group_id) VALUES ('s1', 'A', 'g'), ('s2', 'B', NULL);"));
    }
    auto stats = ok("get_db_stats", Json::object());
    EXPECT_EQ(stats["schemaVersion"], 57);
    EXPECT_EQ(stats["fileSizeBytes"], std::filesystem::file_size(home_.data() / "corvane.db"));
    EXPECT_EQ(stats["recordCounts"], Json::parse(R"({"students":2,"sessions":0,"portraits":0,"interventions":0,
        "plannedObservations":0,"indirectAbcSessions":0,"groups":1,"rooms":0})"));
}

TEST(SettingsCommandsWithoutData, RefusedWhenNoDatabaseIsOpen)
{
    // A harness of its own, with nothing registered, so the refusal comes from looking up the
    // state and not from a database.
    testing::CommandHarness harness;
    auto reply = harness.call("get_setting", {{"key", "k"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "state not managed for field `state` on command `get_setting`. You must call `.manage()` before "
                           "using this command");
}

} // namespace
} // namespace corvane::db
