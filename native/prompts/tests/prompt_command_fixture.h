#pragma once
// Calls prompt-builder commands through the window's dispatcher with the
// serving requests and the pack store the application registers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "base/state_registry.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"
#include "inference/serving_requests.h"
#include "prompt_packs/pack_store.h"
#include "prompts/tests/test_pack.h"

namespace corvane::prompts::testing {

// The length of a UTF-8 text in code points, as the prompts' stated lengths count.
inline std::size_t code_points(std::string_view text)
{
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

struct NoEvents final : app::EventSink {
    void emit(std::string_view, const nlohmann::json&) override {}
};

struct CommandOutcome {
    bool ok = false;
    std::string body; // the reply as the page receives it: compact JSON text
};

struct PromptCommandTest : ::testing::Test {
    app::StateRegistry states;
    NoEvents events;
    app::AppContext context;
    std::shared_ptr<inference::ServingRequests> serving = std::make_shared<inference::ServingRequests>();
    std::shared_ptr<PackStore> packs = std::make_shared<PackStore>();

    void SetUp() override
    {
        states.manage(serving);
        states.manage(packs);
    }

    // The registry lists one adapter of each scope, and a pack when asked.
    void list_in_registry(const std::vector<std::string>& scopes, bool pack = false)
    {
        auto& registry = serving->catalogue.registry;
        registry = {};
        for (const auto& scope : scopes) {
            downloads::AdapterDef adapter;
            adapter.name = "corvane-adapter:" + scope;
            adapter.scope = scope;
            registry.adapters.push_back(adapter);
        }
        if (pack) registry.policy_packs.push_back({.name = "corvane-policy-pack:listed"});
    }

    // `Text` answers as the shell does, with the reply's own member order.
    CommandOutcome call(const std::string& command, nlohmann::json args,
                        commands::ReplyForm form = commands::ReplyForm::Tree)
    {
        corvane::testing::CallRecorder recorder;
        EXPECT_TRUE(commands::dispatch_command({states, events, context},
                                               recorder.call(command, std::move(args), {}, "main", form)));
        auto outcome = recorder.only();
        return {outcome.ok, commands::reply_body_text(outcome)};
    }

    // The message list the command answered, or the test fails.
    std::pair<std::string, std::string> messages(const std::string& command, nlohmann::json args)
    {
        auto outcome = call(command, std::move(args));
        EXPECT_TRUE(outcome.ok) << outcome.body;
        if (!outcome.ok) return {};
        auto list = nlohmann::json::parse(outcome.body);
        EXPECT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0]["role"], "system");
        EXPECT_EQ(list[1]["role"], "user");
        // Compact, role before content, exactly as the page reads it.
        EXPECT_EQ(outcome.body, list.dump());
        return {list[0]["content"].get<std::string>(), list[1]["content"].get<std::string>()};
    }

    std::string error(const std::string& command, nlohmann::json args)
    {
        auto outcome = call(command, std::move(args));
        EXPECT_FALSE(outcome.ok) << outcome.body;
        auto value = nlohmann::json::parse(outcome.body);
        return value.is_string() ? value.get<std::string>() : outcome.body;
    }

    void load_full_pack() { ASSERT_TRUE(install_prompt_pack(*packs, full_pack()).has_value()); }

    // A begun request for `task`, carrying `pack` (or none).
    std::string begin(const std::string& task, std::shared_ptr<const PolicyPack> pack)
    {
        auto request = std::make_shared<inference::BegunServingRequest>();
        request->task = task;
        request->model = "test-model";
        request->pack = std::move(pack);
        std::lock_guard guard(serving->lock);
        std::string id = "req-" + std::to_string(serving->next_id.fetch_add(1));
        serving->requests.emplace(id, std::move(request));
        return id;
    }
};

} // namespace corvane::prompts::testing
