// end_serving_request through the production dispatcher.
#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "app/startup.h"
#include "app/tests/fresh_home.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"
#include "inference/serving_requests.h"

namespace corvane::inference {
namespace {

using commands::Json;

// Sends the end_serving_request command through the dispatcher with a state registry, a null event
// sink and a fresh home folder, and compares the outcome that comes back. Each call gets its own
// recorder, so an outcome cannot be mixed up with that of an earlier call. The registry starts out
// empty: a test has to register the state objects itself before the command can reach its
// ServingRequests, and one test uses that gap to see the refusal.
class EndServingRequestTest : public ::testing::Test {
protected:
    commands::CallOutcome end(Json args)
    {
        testing::CallRecorder recorder;
        EXPECT_TRUE(commands::dispatch_command({states_, events_, context_}, recorder.call("end_serving_request", args)));
        return recorder.only();
    }

    testing::FreshHome home_;
    app::StateRegistry states_;
    app::NullEventSink events_;
    app::AppContext context_;
};

TEST_F(EndServingRequestTest, ForgetsTheRequestAndRepliesNull)
{
    app::register_state_objects(states_);
    auto requests = states_.try_get<ServingRequests>();
    // The entries go straight into the map, without begin_serving_request, so no model has to be
    // resolved. The second one shows that ending req-1 removes just that id.
    requests->requests.emplace("req-1", std::make_shared<const BegunServingRequest>());
    requests->requests.emplace("req-2", std::make_shared<const BegunServingRequest>());

    commands::CallOutcome outcome = end(Json{{"id", "req-1"}});
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.value, nullptr);
    EXPECT_FALSE(requests->requests.contains("req-1"));
    EXPECT_TRUE(requests->requests.contains("req-2"));

    // An id that is not registered is no error either.
    outcome = end(Json{{"id", "never-begun"}});
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.value, nullptr);
    EXPECT_EQ(requests->requests.size(), 1u);
}

TEST_F(EndServingRequestTest, RefusesWithoutAnIdOrWithoutItsState)
{
    EXPECT_EQ(end(Json{{"id", "x"}}).value,
              "state not managed for field `state` on command `end_serving_request`. You must call `.manage()` "
              "before using this command");
    app::register_state_objects(states_);
    // Here the state is in place and only the id is missing, while the call above had an id and no
    // state. Each call breaks one condition, so neither text depends on which check runs first.
    EXPECT_EQ(end(Json::object()).value,
              "invalid args `id` for command `end_serving_request`: command end_serving_request missing required key id");
}

} // namespace
} // namespace corvane::inference
