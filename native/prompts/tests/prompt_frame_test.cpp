// The common frame of the prompt-builder commands: the serving request is
// checked against the command's task, then the texts come from the served
// pack or the pack store, with one refusal per way it can fail.
#include <gtest/gtest.h>

#include "prompts/tests/prompt_command_fixture.h"

namespace corvane::prompts {
namespace {

using nlohmann::json;

// Pins where a prompt-builder command takes its texts from and in what order it refuses. Each row
// of the table resets the pack store, the registry and the serving requests, makes one call and
// compares the refusal or the system text. The later tests fix that arguments are decoded before
// the request is looked up, and that the web texts follow the same choice between served pack and
// store. A text from the store reads as its key in square brackets, while the table marks served
// texts with the word served, so an answer shows its own source.
struct PromptFrame : testing::PromptCommandTest {};

// None leaves the argument out, while Empty sends an empty string, which counts as an id that is
// not found. The three Ok values begin a request for the command's own task and differ only in the
// pack it carries: complete, short of one key, or none.
enum class Request { None, Unknown, Empty, WrongTask, OkFullPack, OkLackingPack, OkNoPack };
enum class Store { Filled, Empty };
enum class Registry { Empty, NarrativeAdapter, UnifiedAdapter, FbaAdapter, PackOnly };

// Gives the smallest input the command accepts, so that a refusal in the table can only come from
// the request or the packs. A command without a branch here gets JSON null, which fails argument
// decoding.
json minimal_input(const std::string& command)
{
    if (command == "build_session_digest_prompt")
        return {{"studentName", "Leo"}, {"date", "d"}, {"method", "ANECDOTAL"}, {"duration", 0}};
    return nullptr;
}

TEST_F(PromptFrame, ServingAndPackMatrix)
{
    struct Case {
        const char* command;
        const char* task;       // the command's serving task
        const char* other_task; // a task of another command
        const char* lacking;    // a key of the command's bundle, left out of the lacking pack
        Request request;
        Store store;
        Registry registry;
        const char* error; // nullptr: answers its messages
        const char* system; // the system text expected on success
    };
    const char* digest = "build_session_digest_prompt";
    const char* not_downloaded = "The AI prompt pack has not been downloaded yet. Retry once the download completes.";
    const char* pack_needs_request = "A serving request is required to resolve a released prompt pack";
    // Rows come in contrasting pairs. With no request and an empty store, the refusal depends on
    // the registry: nothing listed means the pack is not downloaded yet, while a listed adapter or
    // pack means a request is needed to reach it. A request without a pack falls back to the store
    // and is then refused like a call without a request.
    const std::vector<Case> cases = {
        {digest, "digest", "summary_narrative", "digest.sparse_data_instruction", Request::None, Store::Filled, Registry::Empty, nullptr, "[digest.system]"},
        {digest, "digest", "summary_narrative", "digest.sparse_data_instruction", Request::None, Store::Empty, Registry::Empty, not_downloaded, nullptr},
        {digest, "digest", "summary_narrative", "digest.sparse_data_instruction", Request::None, Store::Empty, Registry::NarrativeAdapter, pack_needs_request, nullptr},
        {digest, "digest", "summary_narrative", "digest.sparse_data_instruction", Request::None, Store::Empty, Registry::PackOnly, pack_needs_request, nullptr},
        // "digest" has no adapter scope: no request is needed whatever is listed.
        {digest, "digest", "summary_narrative", "digest.sparse_data_instruction", Request::None, Store::Filled, Registry::UnifiedAdapter, nullptr, "[digest.system]"},
        {digest, "digest", "summary_narrative", "digest.sparse_data_instruction", Request::Unknown, Store::Filled, Registry::Empty, "AI serving request expired or was released", nullptr},
        {digest, "digest", "summary_narrative", "digest.sparse_data_instruction", Request::Empty, Store::Filled, Registry::Empty, "AI serving request expired or was released", nullptr},
        {digest, "digest", "summary_narrative", "digest.sparse_data_instruction", Request::WrongTask, Store::Filled, Registry::Empty, "AI serving request task mismatch: expected digest", nullptr},
        {digest, "digest", "summary_narrative", "digest.sparse_data_instruction", Request::OkFullPack, Store::Empty, Registry::PackOnly, nullptr, "[served digest.system]"},
        // The served pack wins over a complete store, and must itself be complete.
        {digest, "digest", "summary_narrative", "digest.sparse_data_instruction", Request::OkFullPack, Store::Filled, Registry::Empty, nullptr, "[served digest.system]"},
        {digest, "digest", "summary_narrative", "digest.sparse_data_instruction", Request::OkLackingPack, Store::Filled, Registry::Empty, "policy pack is missing required entry: digest.sparse_data_instruction", nullptr},
        {digest, "digest", "summary_narrative", "digest.sparse_data_instruction", Request::OkNoPack, Store::Filled, Registry::Empty, nullptr, "[digest.system]"},
        {digest, "digest", "summary_narrative", "digest.sparse_data_instruction", Request::OkNoPack, Store::Empty, Registry::Empty, not_downloaded, nullptr},
    };
    for (const auto& c : cases) {
        // The enums print as their positions, so "request 5 store 0 registry 0" is the row with
        // OkLackingPack, a filled store and an empty registry.
        SCOPED_TRACE(::testing::Message() << c.command << " request " << static_cast<int>(c.request) << " store "
                                          << static_cast<int>(c.store) << " registry " << static_cast<int>(c.registry));
        // The fixture is set up once for the whole test, not once per row, so the pack, requests
        // and adapters of the row before must be cleared here before this row's state is built.
        drop_prompt_pack(*packs);
        inference::clear_serving_requests(*serving);
        list_in_registry({});
        if (c.registry == Registry::NarrativeAdapter) list_in_registry({"narrative"});
        if (c.registry == Registry::UnifiedAdapter) list_in_registry({"unified"});
        if (c.registry == Registry::FbaAdapter) list_in_registry({"fba"});
        if (c.registry == Registry::PackOnly) list_in_registry({}, true);
        if (c.store == Store::Filled) load_full_pack();

        // Rewriting the texts of the served copy makes it distinguishable from the store, which is
        // loaded from the same full pack. Without the marker, a command that ignored the served
        // pack would still pass.
        auto served = std::make_shared<PolicyPack>(testing::full_pack());
        for (auto& [key, text] : served->entries) text = "[served " + key + "]";
        // Copied after the rewrite and then stripped of one key, so the stored pack still has the
        // text that this one lacks. The refusal therefore proves that a gap in the served pack is
        // not filled from the store.
        auto lacking = std::make_shared<PolicyPack>(*served);
        lacking->entries.erase(c.lacking);

        json args = {{"input", minimal_input(c.command)}};
        switch (c.request) {
        case Request::None: break;
        case Request::Unknown: args["servingRequest"] = "no-such-request"; break;
        case Request::Empty: args["servingRequest"] = ""; break;
        case Request::WrongTask: args["servingRequest"] = begin(c.other_task, served); break;
        case Request::OkFullPack: args["servingRequest"] = begin(c.task, served); break;
        case Request::OkLackingPack: args["servingRequest"] = begin(c.task, lacking); break;
        case Request::OkNoPack: args["servingRequest"] = begin(c.task, nullptr); break;
        }
        // Counted after the switch, because begin() itself adds a request. The count is 1 for the
        // rows that begin one and 0 for the others, and the call must leave it so: a request is
        // not used up by building a prompt.
        const std::size_t begun = serving->requests.size();
        auto outcome = call(c.command, args);
        if (c.error) {
            EXPECT_FALSE(outcome.ok);
            // The body is JSON text, so the expected message is dumped too and both sides carry
            // the surrounding quotes.
            EXPECT_EQ(outcome.body, json(c.error).dump());
        } else {
            ASSERT_TRUE(outcome.ok) << outcome.body;
            EXPECT_EQ(json::parse(outcome.body)[0]["content"], c.system);
        }
        // No outcome changes the shared state.
        EXPECT_EQ(serving->requests.size(), begun);
        // The row with a served pack and an empty store must still find no digest bundle here,
        // which shows that serving a pack does not install it.
        EXPECT_EQ(packs->digest.take() != nullptr, c.store == Store::Filled);
    }
}

TEST_F(PromptFrame, ArgumentsAreReadBeforeTheServingCheck)
{
    load_full_pack();
    // Both arguments are bad, and the refusal names the input. Only the prefix is compared, which
    // leaves the decoder's own reason free to change.
    EXPECT_TRUE(error("build_session_digest_prompt", {{"input", nullptr}, {"servingRequest", "unknown"}})
                    .starts_with("invalid args `input` for command `build_session_digest_prompt`: "));
    EXPECT_TRUE(error("build_session_digest_prompt",
                      {{"input", minimal_input("build_session_digest_prompt")}, {"servingRequest", 7}})
                    .starts_with("invalid args `servingRequest` for command `build_session_digest_prompt`: "));
    // A bad request and bad data: the request is refused first.
    json bad = minimal_input("build_session_digest_prompt");
    // The method name is still a string, so the input gets past argument decoding and the request
    // check is reached before the value is judged.
    bad["method"] = "abc";
    EXPECT_EQ(error("build_session_digest_prompt", {{"input", bad}, {"servingRequest", "unknown"}}),
              "AI serving request expired or was released");
    // Null stands for none.
    EXPECT_EQ(messages("build_session_digest_prompt",
                       {{"input", minimal_input("build_session_digest_prompt")}, {"servingRequest", nullptr}})
                  .first,
              "[digest.system]");
}

TEST_F(PromptFrame, WebTextsComeFromTheStoreOrTheServedPack)
{
    EXPECT_EQ(error("get_web_prompt_text", json::object()),
              "The AI prompt pack has not been downloaded yet. Retry once the download completes.");
    load_full_pack();
    auto outcome = call("get_web_prompt_text", json::object());
    ASSERT_TRUE(outcome.ok) << outcome.body;
    auto texts = json::parse(outcome.body);
    // An exact count, so adding or removing a web text in the pack means changing this number as
    // well.
    EXPECT_EQ(texts.size(), 54u);
    EXPECT_EQ(texts["web.editor.rewrite_system"], "[web.editor.rewrite_system]");

    auto served = std::make_shared<PolicyPack>(testing::full_pack());
    // One text differs from the store's copy, which is enough to tell that the answer came from
    // the request while the store is loaded.
    served->entries["web.hyp.s4_tie"] = "served tie";
    auto id = begin("editor_improve", served);
    auto from_request = call("get_web_prompt_text", {{"servingRequest", id}});
    ASSERT_TRUE(from_request.ok) << from_request.body;
    EXPECT_EQ(json::parse(from_request.body)["web.hyp.s4_tie"], "served tie");
    EXPECT_EQ(error("get_web_prompt_text", {{"servingRequest", "gone"}}), "AI serving request expired or was released");
}

} // namespace
} // namespace corvane::prompts
