// The supervisor with a real engine process (the stand-in): generation,
// streaming, cancel, counting, crashes and the breaker, stops and starts,
// and starts during a stop.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <csignal>
#include <unistd.h>
#include <sys/wait.h>

#include "inference/engine_commands.h"
#include "inference/generation_commands.h"
#include "inference/tests/engine_fixture.h"

namespace corvane::inference {
namespace {

using namespace std::chrono_literals;
using testing::EngineTest;
using testing::RecordingSink;

// Drives the supervisor's functions against a real child process, with the fixture giving each
// test its own state, manual clock and event sink. A test sets its fault before the engine starts,
// because a process gets its environment at its start and does not see later changes. Generations
// that are to be interrupted run on a second thread, and the test waits for an event that proves
// they are under way before it cancels, counts or stops. Results are then checked in the replies,
// in the announced states and in the shared process state.
GenerationArgs args_for(std::string id, std::int32_t tokens = 5)
{
    GenerationArgs args;
    args.prompt = "Describe the session";
    args.model = "qwen3.5:4b";
    args.max_tokens = tokens;
    args.request_id = std::move(id);
    return args;
}

// The text expected for n tokens: tokens_text(2) is "tok0 tok1 ". The blank after the last token
// belongs to it, since streamed pieces are joined without a separator.
std::string tokens_text(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i) text += "tok" + std::to_string(i) + " ";
    return text;
}

TEST_F(EngineTest, GenerateStartsTheEngineAndAnswersWithItsText)
{
    ServingRequests serving;
    // Nothing starts the engine beforehand; the generation does it. The last argument chooses
    // streaming, and with false the text comes only in the reply.
    auto reply = run_generation(*state, *sink, serving, args_for("g1"), false);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, (nlohmann::json{{"text", tokens_text(5)}})) << "no provenance without a serving request";
    EXPECT_EQ(current_run_state(*state), SidecarRunState::Running);
    EXPECT_TRUE(sink->named("llm-token").empty()) << "a blocking generation streams nothing";
    auto states = sink->named("sidecar-state-change");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].payload["state"], "starting");
    EXPECT_EQ(states[1].payload["state"], "running");
    EXPECT_EQ(states[1].payload["message"], "Ready");
    EXPECT_NE(state->pid.load(), 0u);
    EXPECT_EQ(read_sidecar_pid_file(*state), state->pid.load());
    auto diagnostics = read_sidecar_diagnostics(*state);
    EXPECT_EQ(diagnostics["state"], "running");
    EXPECT_EQ(diagnostics["selectedBackend"], "CPU");
    // The engine's untagged line quotes the prompt: it is never shown.
    for (const auto& line : diagnostics["stderrTail"]) EXPECT_EQ(line.get<std::string>().find("Describe"), std::string::npos);
}

TEST_F(EngineTest, StreamedTokensArriveAsEventsInOrderBeforeTheReply)
{
    ServingRequests serving;
    auto begun = begin_serving_request(serving, "summary_narrative", "qwen3.5:4b");
    ASSERT_TRUE(begun) << begun.error();
    auto args = args_for("s1", 40);
    // This id ties the generation to the begun serving request, and the provenance in the reply
    // comes from it. The blocking test above leaves it out and gets the text alone.
    args.serving_request = (*begun)["id"].get<std::string>();
    auto reply = run_generation(*state, *sink, serving, args, true);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["request_id"], "s1");
    EXPECT_EQ((*reply)["text"], tokens_text(40));
    EXPECT_EQ((*reply)["provenance"], (nlohmann::json{{"adapter_name", nullptr}, {"artifact_version", nullptr},
                                                      {"serving_contract", 9}}));
    auto tokens = sink->named("llm-token");
    ASSERT_EQ(tokens.size(), 40u) << "every token before the reply";
    std::string joined;
    for (const auto& t : tokens) {
        EXPECT_EQ(t.payload["request_id"], "s1");
        joined += t.payload["text"].get<std::string>();
    }
    EXPECT_EQ(joined, tokens_text(40));
    auto progress = sink->named("llm-progress");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].payload["phase"], "prefill");
    EXPECT_GT(state->tokens_per_sec.load(), 0.0f);
    EXPECT_FALSE(state->stream_request_id) << "the stream id is cleared after the wait";
}

TEST_F(EngineTest, ServingRequestsArePinnedAndLimited)
{
    ServingRequests serving;
    // The limit is 64 pending requests. Ids count up from 0, so this loop hands out "0" to "63"
    // and the next begin is refused.
    for (int i = 0; i < 64; ++i) {
        auto begun = begin_serving_request(serving, "digest", "qwen3.5:4b");
        ASSERT_TRUE(begun) << begun.error();
        EXPECT_EQ((*begun)["id"], std::to_string(i));
    }
    auto refused = begin_serving_request(serving, "digest", "qwen3.5:4b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Too many pending AI requests");
    {
        // Taking one entry out by hand frees a place. The next id is still "64" and not "3", so an
        // old id held by some caller cannot come to mean another request.
        std::lock_guard guard(serving.lock);
        serving.requests.erase("3");
    }
    auto again = begin_serving_request(serving, "digest", "qwen3.5:4b");
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["id"], "64") << "ids are never reused";
    EXPECT_EQ((*again)["think_suppression"], "empty_think_prefill");
    EXPECT_EQ((*again)["sampling"]["temperature"], 0.7);

    // Request "0" was begun for the 4b model, so resolving it for the 9b model is refused. This
    // check takes no engine state and starts nothing.
    auto mismatch = resolve_serving_request_for_generation(serving, std::string("0"), "qwen3.5:9b");
    EXPECT_EQ(mismatch.error(), "AI serving request model mismatch");
    clear_serving_requests(serving);
    auto args = args_for("after-clear");
    args.serving_request = "0";
    auto reply = run_generation(*state, *sink, serving, args, false);
    EXPECT_EQ(reply.error(), "AI serving request expired or was released");
    auto unknown = begin_serving_request(serving, "digest", "nope");
    EXPECT_EQ(unknown.error(), "Unknown model: nope");
    // This model is in the catalogue, unlike "nope", but the fixture only puts the 4b file in
    // place, so the refusal is about the download.
    auto missing = begin_serving_request(serving, "digest", "qwen3.5:9b");
    EXPECT_EQ(missing.error(), "Model not downloaded: qwen3.5:9b");
}

TEST_F(EngineTest, AClearDuringABeginWinsAndIdsAreNeverReused)
{
    ServingRequests serving;
    // The hook runs inside the begin, after the model is resolved and before the request is
    // stored. The clear thus falls exactly between the two steps, with no second thread and no
    // timing involved.
    serving.after_resolution = [&] { clear_serving_requests(serving); };
    auto begun = begin_serving_request(serving, "digest", "qwen3.5:4b");
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error(), "AI serving request was invalidated during resolution");
    EXPECT_TRUE(serving.requests.empty());
    serving.after_resolution = nullptr;
    auto next = begin_serving_request(serving, "digest", "qwen3.5:4b");
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ((*next)["id"], "0") << "the refused begin took no id";
    clear_serving_requests(serving);
    auto after = begin_serving_request(serving, "digest", "qwen3.5:4b");
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ((*after)["id"], "1") << "ids go on growing across clears";
}

TEST_F(EngineTest, CountTokensAnswersAndNeverDisturbsAGeneration)
{
    auto count = count_tokens(*state, *sink, "one two three", "qwen3.5:4b");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 3u);
    EXPECT_EQ(count_tokens(*state, *sink, "x", "qwen3.5:unknown").error(), "Unknown model: qwen3.5:unknown");

    // The count above has already started an engine without a fault. The new setting reaches only
    // a newly started process, hence the restart.
    fault("slow=20");
    restart_sidecar(*state, *sink);
    ServingRequests serving;
    auto running = std::async(std::launch::async, [&] { return run_generation(*state, *sink, serving, args_for("c1", 30), true); });
    // The first token proves that the generation is under way. Without this wait the count could
    // run first and succeed.
    ASSERT_TRUE(sink->wait_until([](const auto& events) { return RecordingSink::count(events, "llm-token") >= 1; }));
    EXPECT_EQ(count_tokens(*state, *sink, "a", "qwen3.5:4b").error(), "Cannot count tokens while generation is in progress");
    auto reply = running.get();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["text"], tokens_text(30));
}

TEST_F(EngineTest, ASecondGenerationIsRefusedAndItsCancelAnswersAtOnce)
{
    fault("slow=20");
    ServingRequests serving;
    auto first = std::async(std::launch::async, [&] { return run_generation(*state, *sink, serving, args_for("a", 20), true); });
    ASSERT_TRUE(sink->wait_until([](const auto& events) { return RecordingSink::count(events, "llm-token") >= 1; }));
    // The second generation is turned away at once and does not queue behind the first. Its id
    // then counts as finished, so the cancel below has nothing to wait for.
    auto second = run_generation(*state, *sink, serving, args_for("b"), false);
    EXPECT_EQ(second.error(), "Another generation is already in progress");
    EXPECT_TRUE(cancel_generation(*state, *sink, std::string("b"))) << "a refused id is cancelled at once";
    EXPECT_TRUE(first.get());
}

TEST_F(EngineTest, ACooperativeCancelEndsTheGenerationWithTheEnginesReply)
{
    fault("slow=30");
    ServingRequests serving;
    // With 1000 tokens to produce, the generation is still far from its end when the cancel
    // arrives after two or more tokens.
    auto running = std::async(std::launch::async, [&] { return run_generation(*state, *sink, serving, args_for("x", 1000), true); });
    ASSERT_TRUE(sink->wait_until([](const auto& events) { return RecordingSink::count(events, "llm-token") >= 2; }));
    ASSERT_TRUE(cancel_generation(*state, *sink, std::string("x")));
    auto reply = running.get();
    ASSERT_TRUE(reply) << reply.error();
    // A cooperative cancel still yields a successful reply, holding the tokens made so far. The
    // shorter text is what shows that the cancel took effect.
    EXPECT_LT((*reply)["text"].get<std::string>().size(), tokens_text(1000).size());
    EXPECT_TRUE(sink->named("sidecar-cancel-degraded").empty());
    EXPECT_EQ(current_run_state(*state), SidecarRunState::Running);
    EXPECT_TRUE(cancel_generation(*state, *sink, std::string("x"))) << "a late cancel answers at once";
}

TEST_F(EngineTest, AnEngineThatIgnoresTheCancelIsKilledWithoutACrashReport)
{
    fault("slow=30,ignore_cancel");
    // The engine ignores the cancel, so this whole grace period passes before it is killed. The
    // short value keeps the test quick.
    state->settings.cancel_grace = 300ms;
    ServingRequests serving;
    auto running = std::async(std::launch::async, [&] { return run_generation(*state, *sink, serving, args_for("k", 100000), true); });
    ASSERT_TRUE(sink->wait_until([](const auto& events) { return RecordingSink::count(events, "llm-token") >= 1; }));
    ASSERT_TRUE(cancel_generation(*state, *sink, std::string("k")));
    EXPECT_EQ(running.get().error(), kExitedText);
    // The kill is wanted, so it has to end as an announced stop. Were it taken for a crash, there
    // would be a crash report and an automatic restart, and the last state would not be "stopped".
    auto states = sink->named("sidecar-state-change");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().payload["message"], "Cancelled (kill fallback)");
    EXPECT_EQ(states.back().payload["state"], "stopped");
    EXPECT_EQ(sink->named("sidecar-cancel-degraded").size(), 1u);
    EXPECT_TRUE(sink->named("sidecar-crash-report").empty());
    EXPECT_EQ(current_run_state(*state), SidecarRunState::Stopped);
    // The faulty engine is gone, so clearing the fault is enough here: the next generation starts
    // a new process with the new environment.
    fault("");
    EXPECT_TRUE(run_generation(*state, *sink, serving, args_for("after"), false)) << "the next generation starts it again";
}

TEST_F(EngineTest, EarlyCancelsAnswerAtOnceAndTheirGenerationsFailWhenTheyCome)
{
    ServingRequests serving;
    // Answered on the calling thread: nothing waits for a generation that
    // may never come.
    EXPECT_TRUE(cancel_generation(*state, *sink, std::string("e")));
    // The stored cancel is used up by the generation that carries its id, which fails before it
    // gets as far as starting an engine.
    auto refused = run_generation(*state, *sink, serving, args_for("e"), false);
    EXPECT_EQ(refused.error(), "Generation cancelled");
    EXPECT_EQ(state->pid.load(), 0u) << "no engine was started for a cancelled generation";
    EXPECT_TRUE(cancel_generation(*state, *sink, std::string("e"))) << "a late cancel answers at once";
    {
        // Once refused, "e" counts as finished, so the second cancel adds no entry. A kept one
        // would take up one of the 64 places for a generation that has already been and gone.
        std::lock_guard guard(state->generation_queue_lock);
        EXPECT_TRUE(state->generation_queue.pending_cancels.empty()) << "the late cancel is not kept";
    }

    // 65 early cancels: the oldest gives way. The kept ones fail their
    // generations without the gate, even while another generation holds it.
    for (int i = 0; i <= 64; ++i) EXPECT_TRUE(cancel_generation(*state, *sink, "w" + std::to_string(i)));
    // Holding the gate by hand stands for a running generation. "w0" has lost its stored cancel,
    // so it gets as far as the gate and is refused there, while "w1" to "w64" fail earlier on
    // theirs.
    ASSERT_TRUE(state->generation_gate.try_acquire());
    EXPECT_EQ(run_generation(*state, *sink, serving, args_for("w0"), false).error(),
              "Another generation is already in progress")
        << "the oldest cancel gave way to the 65th";
    for (int i = 1; i <= 64; ++i)
        EXPECT_EQ(run_generation(*state, *sink, serving, args_for("w" + std::to_string(i)), false).error(),
                  "Generation cancelled")
            << "w" << i;
    // The gate was taken by hand and has to be given back by hand. Each refused generation used up
    // its own cancel, so the list is empty afterwards.
    state->generation_gate.release();
    std::lock_guard guard(state->generation_queue_lock);
    EXPECT_TRUE(state->generation_queue.pending_cancels.empty());
}

TEST_F(EngineTest, RequestIdsAreCheckedAndRefusedIdsRemembered)
{
    EXPECT_TRUE(begin_generation(*state, std::string(128, 'a')));
    EXPECT_EQ(begin_generation(*state, std::string(129, 'a')).error(), "Invalid generation request ID");
    EXPECT_EQ(begin_generation(*state, std::string()).error(), "Invalid generation request ID");
    // 65 different ids go into a list that keeps 64, so "id0" drops out. Ending "id64" once more
    // must not add it twice: a duplicate would push out "id1" as well and leave "id2" at the
    // front.
    for (int i = 0; i < 65; ++i) end_generation(*state, "id" + std::to_string(i));
    end_generation(*state, "id64");
    std::lock_guard guard(state->generation_queue_lock);
    ASSERT_EQ(state->generation_queue.finished_ids.size(), 64u);
    EXPECT_EQ(state->generation_queue.finished_ids.front(), "id1");
}

TEST_F(EngineTest, TokenCountsParseStrictly)
{
    // A leading plus sign is accepted, but a trailing blank is an error and is not trimmed. The
    // last text has 20 digits and is above 18446744073709551615, the largest 64-bit value, so it
    // has to fail and not wrap around.
    struct Case {
        const char* text;
        std::expected<std::uint64_t, std::string> result;
    } cases[] = {
        {"+42", 42u},
        {"7", 7u},
        {"", std::unexpected(std::string("Failed to parse token count: cannot parse integer from empty string"))},
        {"42 ", std::unexpected(std::string("Failed to parse token count: invalid digit found in string"))},
        {"12a", std::unexpected(std::string("Failed to parse token count: invalid digit found in string"))},
        {"99999999999999999999", std::unexpected(std::string("Failed to parse token count: number too large to fit in target type"))},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_token_count(c.text), c.result) << c.text;
}

TEST_F(EngineTest, ACrashMidGenerationIsReportedAndTheEngineComesBack)
{
    fault("crash_after=3");
    ServingRequests serving;
    auto failed = run_generation(*state, *sink, serving, args_for("boom", 10), true);
    EXPECT_EQ(failed.error(), kExitedText);
    // The first "running" comes from the generation's own start, so only the second one shows that
    // the restart has finished.
    ASSERT_TRUE(wait_for_state("running", 2)) << "the automatic restart brings it back";
    auto reports = sink->named("sidecar-crash-report");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].payload["exit_info"], "killed by signal 6 (SIGABRT)");
    const std::string tail = reports[0].payload["stderr_tail"];
    EXPECT_EQ(tail.find("Describe"), std::string::npos) << "the prompt never reaches the report";
    auto states = sink->named("sidecar-state-change");
    // The restart announces further states after the crash, so "crashed" is looked for anywhere in
    // the list and not at its end.
    bool crashed = false;
    for (const auto& s : states) crashed |= s.payload["state"] == "crashed";
    EXPECT_TRUE(crashed);

    // The engine that came back was started while the crash fault was still set and would crash
    // again. It takes another restart to get one without the fault.
    fault("");
    restart_sidecar(*state, *sink);
    auto reply = run_generation(*state, *sink, serving, args_for("fine", 4), true);
    ASSERT_TRUE(reply) << reply.error();
}

TEST_F(EngineTest, ThreeCrashesWithinAMinuteTripTheBreaker)
{
    fault("crash_after=0");
    ServingRequests serving;
    auto crash_once = [&](std::size_t restarts_before) {
        EXPECT_EQ(run_generation(*state, *sink, serving, args_for("c"), false).error(), kExitedText);
        // Only the manual clock moves, by 10 s after each of the first two crashes. The three
        // crashes therefore lie within 20 s, well inside the minute.
        clock.advance(10s);
        return restarts_before;
    };
    crash_once(0);
    // Waiting for the next "running" makes sure the following generation reaches the restarted
    // engine and not one that is still coming back.
    ASSERT_TRUE(wait_for_state("running", 2));
    crash_once(1);
    ASSERT_TRUE(wait_for_state("running", 3));
    EXPECT_EQ(run_generation(*state, *sink, serving, args_for("c"), false).error(), kExitedText);
    ASSERT_TRUE(wait_for_state("cooldown"));
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix and leaves the rest of the message open.
    EXPECT_EQ(sink->named("sidecar-state-change").back().payload["message"].get<std::string>().rfind("Circuit breaker tripped: ", 0), 0u);
    {
        std::lock_guard guard(state->crash_breaker_lock);
        EXPECT_EQ(state->crash_breaker.cooldown_secs, 30u);
    }
    EXPECT_EQ(run_generation(*state, *sink, serving, args_for("during"), false).error(), kRecoveringText);
    EXPECT_EQ(count_tokens(*state, *sink, "a", "qwen3.5:4b").error(), kRecoveringText);

    // After the cooldown, the next trip within 300 s lasts twice as long.
    clock.advance(31s);
    // The 31 s take the clock past the 30 s cooldown, so an engine may start again. The earlier
    // crashes are then at most about 51 s old, still within the minute, so this single crash trips
    // the breaker again and the cooldown doubles to 60 s.
    EXPECT_EQ(run_generation(*state, *sink, serving, args_for("c"), false).error(), kExitedText);
    ASSERT_TRUE(wait_for_state("cooldown", 2));
    std::lock_guard guard(state->crash_breaker_lock);
    EXPECT_EQ(state->crash_breaker.cooldown_secs, 60u);
}

TEST_F(EngineTest, CrashesMoreThanAMinuteApartDoNotTrip)
{
    fault("crash_after=0");
    ServingRequests serving;
    // The clock moves 31 s after each crash, so the crashes fall at 0, 31 and 62 s. The third is
    // more than a minute after the first, and no minute holds all three.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run_generation(*state, *sink, serving, args_for("c"), false).error(), kExitedText);
        // The first start announces "running" once and each restart adds one more, so round 0
        // waits for the second and round 2 for the fourth.
        ASSERT_TRUE(wait_for_state("running", static_cast<std::size_t>(i + 2)));
        clock.advance(31s);
    }
    EXPECT_TRUE(sink->named("sidecar-state-change").size() > 0);
    for (const auto& e : sink->named("sidecar-state-change")) EXPECT_NE(e.payload["state"], "cooldown");
}

TEST_F(EngineTest, StartupFailuresAreNamed)
{
    // The cases fail at different stages: a greeting with the wrong version, a process that exits
    // before it greets, and an engine that greets but leaves the ping unanswered.
    struct Case {
        const char* fault;
        const char* text;
    } cases[] = {
        {"bad_hello", "[sidecar:corvane-infer] protocol version mismatch — host expects 1, sidecar reports 2. Reinstall required."},
        {"no_hello", "The AI engine couldn't start: exited during startup (exit code 3)."},
        {"no_pong", "The AI engine timed out while starting. Try starting it again."},
    };
    // Only the last case waits for this deadline; the other two fail before the ping.
    state->settings.ping_deadline = 300ms;
    for (const auto& c : cases) {
        fault(c.fault);
        auto started = start_sidecar(*state, *sink);
        ASSERT_FALSE(started) << c.fault;
        EXPECT_EQ(started.error(), c.text);
        // The text returned to the caller and the one announced with the state have to be the
        // same.
        EXPECT_EQ(sink->named("sidecar-state-change").back().payload["message"], c.text);
        EXPECT_EQ(current_run_state(*state), SidecarRunState::Stopped);
        EXPECT_EQ(state->pid.load(), 0u);
    }
    // This removes the link the fixture made, so there is no program to start and the caller gets
    // the generic text.
    std::filesystem::remove(engine_folder / "corvane-infer");
    EXPECT_EQ(start_sidecar(*state, *sink).error(), kGenericStartText);
}

TEST_F(EngineTest, AStopDuringTheStartLeavesTheEngineStopped)
{
    fault("no_pong");
    // The start blocks while it waits for the pong, so it runs on its own thread and leaves this
    // one free to stop it.
    auto starting = std::async(std::launch::async, [&] { return start_sidecar(*state, *sink); });
    // The engine is installed and its start waits for a pong that never comes.
    ASSERT_TRUE(sink->wait_until([&](const auto&) {
        // This lock is taken while the sink's own lock is held, as wait_until runs its condition
        // under it. Code that emits an event while holding process_lock would take the two in the
        // opposite order and could deadlock here.
        std::lock_guard guard(state->process_lock);
        return state->process.child != nullptr;
    }));
    stop_sidecar(*state, *sink);
    // The stop closes the reply channel: the start ends at once, not at the
    // ping's deadline.
    EXPECT_EQ(starting.get().error(), kGenericStartText);
    EXPECT_EQ(current_run_state(*state), SidecarRunState::Stopped);
    EXPECT_EQ(state->pid.load(), 0u);
    EXPECT_FALSE(state->process.child);
}

TEST_F(EngineTest, AStartWhoseReplyChannelIsTakenEndsTheEngineAndSaysStopped)
{
    std::optional<sidecar::Receiver<InferResponse>> taken;
    std::uint32_t installed = 0;
    // The hook runs once the engine is installed and before the ping is sent. With the reply
    // channel taken at that moment, the start has no way to receive its pong.
    state->settings.before_ping = [&] {
        installed = state->pid.load();
        auto receiver = take_response_receiver(*state);
        if (receiver) taken.emplace(std::move(*receiver));
    };
    auto started = start_sidecar(*state, *sink);
    ASSERT_TRUE(taken) << "the hook took the reply channel";
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Sidecar not running");
    auto states = sink->named("sidecar-state-change");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().payload["state"], "stopped") << "not left Starting";
    EXPECT_EQ(current_run_state(*state), SidecarRunState::Stopped);
    // A pid seen by the hook proves that a process was already installed, so the failure is not
    // one of launching it.
    ASSERT_NE(installed, 0u);
    // The engine was killed: its reader closes the taken channel.
    auto received = taken->recv();
    while (received.status == sidecar::RecvStatus::Item) received = taken->recv();
    EXPECT_EQ(received.status, sidecar::RecvStatus::Closed);
    EXPECT_FALSE(state->process.child);

    // Without the hook the next start keeps its reply channel and can finish.
    state->settings.before_ping = nullptr;
    EXPECT_TRUE(start_sidecar(*state, *sink)) << "the next start is whole";
}

TEST_F(EngineTest, TheOutputOfAReplacedEngineIsIgnored)
{
    // A child of the first engine holds its output open past the restart.
    fault("linger_ms=1500");
    ASSERT_TRUE(start_sidecar(*state, *sink));
    const auto first = state->pid.load();
    // Holding the first engine's receiver lets the test see when that engine's reader ends, since
    // the channel closes then.
    auto first_replies = take_response_receiver(*state);
    ASSERT_TRUE(first_replies);
    // Only the first engine is meant to hold its output open, so the fault is cleared before its
    // replacement starts.
    fault("");
    ASSERT_TRUE(restart_sidecar(*state, *sink));
    EXPECT_NE(state->pid.load(), first);
    // The first engine's reader ends (its reply channel closes) only after
    // the new engine runs: it is stale and changes nothing. Before that it
    // hands on the first engine's farewell to the shutdown request.
    auto received = first_replies->recv();
    while (received.status == sidecar::RecvStatus::Item) {
        EXPECT_EQ(received.item->kind, InferResponse::Kind::Goodbye);
        received = first_replies->recv();
    }
    EXPECT_EQ(received.status, sidecar::RecvStatus::Closed);
    // The end of the old reader must not be taken for a crash of the engine that is now installed.
    EXPECT_TRUE(sink->named("sidecar-crash-report").empty());
    EXPECT_EQ(current_run_state(*state), SidecarRunState::Running);
    EXPECT_TRUE(sidecar_status(*state)["running"].get<bool>());
}

TEST_F(EngineTest, AReplacedEnginesFailedWriteLeavesTheNewEngineItsRequests)
{
    // The reader generation tells one installed engine from the next. It is read under
    // process_lock because a restart can change it from another thread.
    const auto installed = [&] {
        std::lock_guard guard(state->process_lock);
        return state->process.reader_generation;
    };
    ASSERT_TRUE(start_sidecar(*state, *sink));
    const auto replaced = installed();
    ASSERT_TRUE(restart_sidecar(*state, *sink));
    ASSERT_NE(installed(), replaced);

    // The first engine's writer reports its broken pipe only now, after the
    // restart installed the second engine: the second still takes requests.
    drop_request_channel(*state, replaced);
    // The late report names the replaced generation, so it must not touch the current request
    // channel. If it dropped that channel, this count could not be sent to the second engine.
    auto count = count_tokens(*state, *sink, "one two three", "qwen3.5:4b");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 3u);

    // The installed engine's own failed write ends its requests. (With its
    // input closed the engine then exits and is restarted as after a crash,
    // which installs a new channel under a new generation.)
    const auto own = installed();
    drop_request_channel(*state, own);
    std::lock_guard guard(state->process_lock);
    // The automatic restart runs alongside this check. Either the channel is still gone, or a new
    // engine with another generation has already brought its own; both are right.
    EXPECT_TRUE(!state->process.request_tx || state->process.reader_generation != own);
}

TEST_F(EngineTest, ASilentEngineIsKilledAfterTheReplyWait)
{
    fault("hang");
    // The engine starts normally and then stays silent without exiting, so this limit is the only
    // thing that ends the wait.
    state->settings.reply_silence_limit = 300ms;
    ServingRequests serving;
    EXPECT_EQ(run_generation(*state, *sink, serving, args_for("h"), false).error(), kTimeoutText);
    EXPECT_EQ(current_run_state(*state), SidecarRunState::Stopped);
    EXPECT_EQ(sink->named("sidecar-state-change").back().payload["state"], "running") << "the timeout announces nothing";
}

TEST_F(EngineTest, MalformedAndHugeLinesReachTheWaiterAsErrors)
{
    // Each round needs a restart, because the engine left from the round before still runs with
    // the earlier fault.
    for (const char* modes : {"garbage", "huge_line=9000000"}) {
        fault(modes);
        restart_sidecar(*state, *sink);
        ServingRequests serving;
        auto reply = run_generation(*state, *sink, serving, args_for("m"), false);
        ASSERT_FALSE(reply) << modes;
        EXPECT_EQ(reply.error().rfind("Malformed sidecar output: ", 0), 0u) << reply.error().substr(0, 100);
        // The error has to stay short however long the broken line was, so it cannot carry the
        // whole line.
        EXPECT_LT(reply.error().size(), 400u);
    }
}

TEST_F(EngineTest, ThePidFileOnlyEverEndsOurOwnEngine)
{
    // Another process of ours that is not the engine: never killed.
    pid_t other = ::fork();
    if (other == 0) {
        ::execl("/bin/sleep", "sleep", "30", nullptr);
        ::_exit(127);
    }
    // The unnamed stream is closed at the end of this statement, so the pid is in the file before
    // the next call reads it.
    std::ofstream(home.root() / "corvane-infer.pid") << other;
    kill_orphaned_engine(*state, engine_folder / "corvane-infer");
    EXPECT_EQ(::kill(other, 0), 0) << "a process that is not our engine was signalled";
    // The pid file goes away even though the process it names is not the engine. The link made
    // below relies on this, as it needs the same name to be free.
    EXPECT_FALSE(std::filesystem::exists(home.root() / "corvane-infer.pid"));
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);

    // A link in place of the pid file is not followed.
    std::ofstream(home.root() / "elsewhere") << 1;
    std::filesystem::create_symlink(home.root() / "elsewhere", home.root() / "corvane-infer.pid");
    EXPECT_FALSE(read_sidecar_pid_file(*state));

    // An engine left behind by an earlier run is ended.
    auto orphan = sidecar::spawn_sidecar_process(engine_folder / "corvane-infer", "corvane-infer");
    ASSERT_TRUE(orphan);
    // The link has to go first, so that the pid is written to a fresh file of its own and not
    // through a link to elsewhere.
    std::filesystem::remove(home.root() / "corvane-infer.pid");
    write_sidecar_pid_file(*state, static_cast<std::uint32_t>(orphan->child->pid()));
    // Masking with "all" leaves just the nine access bits, which have to be exactly read and write
    // for the owner.
    EXPECT_EQ(std::filesystem::status(home.root() / "corvane-infer.pid").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    kill_orphaned_engine(*state, engine_folder / "corvane-infer");
    const int status = orphan->child->wait();
    // The orphan has to end by SIGTERM itself: a normal exit or a SIGKILL would fail this check.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST_F(EngineTest, PidTextsParseAsTheyAreWritten)
{
    // Blanks around the number are ignored here, unlike in token counts. 99999999999 is above
    // 4294967295, the largest 32-bit value, and gives no pid; a wrapped number could name some
    // other process.
    struct Case {
        const char* text;
        std::optional<std::uint32_t> pid;
    } cases[] = {{"+123", 123u}, {"  77\n", 77u}, {"abc", std::nullopt}, {"", std::nullopt}, {"99999999999", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(parse_pid_text(c.text), c.pid) << c.text;
}

TEST_F(EngineTest, TheExitCleanUpStopsTheEngineWithoutACrash)
{
    ASSERT_TRUE(start_sidecar(*state, *sink));
    const auto pid = state->pid.load();
    auto replies = take_response_receiver(*state);
    ASSERT_TRUE(replies);
    engine_exit_cleanup(*state);
    // Signal 0 only asks whether the process exists, and an ended child still counts until it has
    // been waited for. The failure therefore shows that the clean-up also reaped the engine.
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);
    EXPECT_EQ(current_run_state(*state), SidecarRunState::Stopped);
    {
        std::lock_guard guard(state->process_lock);
        // The state holds a sender of its own, which would keep the channel open. With it gone,
        // the recv below ends when the reader lets go of its side.
        state->process.response_tx.reset();
    }
    // Closed once the engine's reader has ended: it saw a stop, not a crash.
    EXPECT_EQ(replies->recv().status, sidecar::RecvStatus::Closed);
    EXPECT_TRUE(sink->named("sidecar-crash-report").empty());
    EXPECT_EQ(current_run_state(*state), SidecarRunState::Stopped) << "no automatic restart";
}

TEST_F(EngineTest, StopForModelRemovalAnnouncesAndRemovesThePidFile)
{
    ASSERT_TRUE(start_sidecar(*state, *sink));
    stop_sidecar_for_model_removal(*state, *sink);
    EXPECT_EQ(sink->named("sidecar-state-change").back().payload["message"], "Stopped to remove model files");
    EXPECT_FALSE(std::filesystem::exists(home.root() / "corvane-infer.pid"));
    EXPECT_EQ(state->pid.load(), 0u);
}

TEST_F(EngineTest, MetricsAreReusedForTwoSeconds)
{
    auto first = sidecar_system_metrics(*state);
    EXPECT_GT(first["ram_total_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(first["process_rss_bytes"].is_null());
    clock.advance(1s);
    // One second later the stored reading is still valid, so the result is equal in every field,
    // including values that change constantly on a live machine.
    EXPECT_EQ(sidecar_system_metrics(*state), first);
    ASSERT_TRUE(start_sidecar(*state, *sink));
    // Starting the engine does not renew the stored reading by itself. This step makes it 3 s old
    // in all, past the two seconds, so the next call measures again and finds the engine's memory.
    clock.advance(2s);
    EXPECT_FALSE(sidecar_system_metrics(*state)["process_rss_bytes"].is_null()) << "a fresh reading names the engine";
}

// A stop or a restart that gives a stuck engine its grace period while a
// start brings up a new engine: the stop ends the engine it was asked to
// end, and the new one keeps running and answers.

bool engine_process_gone(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH; }

// A missing file gives an empty text, so a comparison with a pid fails plainly and nothing is
// thrown.
std::string pid_file_text(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t count_states(const std::vector<testing::RecordedEvent>& events, const char* state)
{
    std::size_t n = 0;
    for (const auto& e : events)
        if (e.name == "sidecar-state-change" && e.payload["state"] == state) ++n;
    return n;
}

// One way of ending an engine. The message has to be the text announced when that way begins,
// since the test waits for it before it starts the second engine.
struct GraceCase {
    const char* name;
    const char* message;
    std::function<void(SidecarProcessState&, RecordingSink&)> stop;
};

const GraceCase kGraceCases[] = {
    {"Stop", "Stopping sidecar", [](SidecarProcessState& s, RecordingSink& sink) { stop_sidecar(s, sink); }},
    {"Restart", "Restarting sidecar",
     [](SidecarProcessState& s, RecordingSink& sink) {
         auto restarted = restart_sidecar(s, sink);
         // In a lambda this assertion leaves only the lambda; the test body goes on and makes its
         // own checks.
         ASSERT_TRUE(restarted) << restarted.error();
         EXPECT_EQ(*restarted, nlohmann::json({{"running", true}}));
     }},
};

// GoogleTest finds this overload by the argument's type and prints the case by name; without it
// the struct would show up as raw bytes.
void PrintTo(const GraceCase& c, std::ostream* out) { *out << c.name; }

class StopGraceTest : public EngineTest, public ::testing::WithParamInterface<GraceCase> {};

TEST_P(StopGraceTest, AStartDuringTheGracePeriodKeepsItsOwnEngine)
{
    const GraceCase& c = GetParam();
    // Long enough that the second start ends well inside it.
    state->settings.stop_grace = 5s;
    // The fault stays set for the whole test, so the second engine ignores shutdown requests as
    // well.
    fault("ignore_shutdown");
    ASSERT_TRUE(start_sidecar(*state, *sink));
    const auto first = state->pid.load();
    ASSERT_NE(first, 0u);

    auto stopping = std::async(std::launch::async, [&] { c.stop(*state, *sink); });
    // Without this wait the second start could run before the stop has begun and simply find the
    // first engine still running.
    ASSERT_TRUE(sink->wait_until([&](const auto& events) {
        for (const auto& e : events)
            if (e.name == "sidecar-state-change" && e.payload["message"] == c.message) return true;
        return false;
    }));
    // The first engine ignores the shutdown request: the stop is in its
    // grace period while this start runs.
    auto started = start_sidecar(*state, *sink);
    ASSERT_TRUE(started) << started.error();
    // A wait of zero only asks whether the stop has finished. It must not have, or the start would
    // have run after the grace period and the overlap would go untested.
    ASSERT_NE(stopping.wait_for(0s), std::future_status::ready) << "the start ended inside the grace period";
    const auto second = state->pid.load();
    ASSERT_NE(second, 0u);
    ASSERT_NE(second, first);

    stopping.get();
    // Events play no part in this condition; wait_until also checks again every few milliseconds,
    // which suits a process that may vanish slightly after the stop returns.
    EXPECT_TRUE(sink->wait_until([&](const auto&) { return engine_process_gone(first); })) << "the first engine is reaped";
    EXPECT_EQ(current_run_state(*state), SidecarRunState::Running);
    EXPECT_TRUE(sidecar_status(*state)["running"].get<bool>());
    // When the stop finishes it must leave alone what now belongs to the second engine. Clearing
    // the pid or removing the pid file at this point would leave a running engine without a
    // record.
    EXPECT_EQ(state->pid.load(), second);
    EXPECT_EQ(pid_file_text(home.root() / "corvane-infer.pid"), std::to_string(second));
    EXPECT_EQ(read_sidecar_diagnostics(*state)["pid"], second);

    // The second engine answers, and nothing was started in its place.
    auto count = count_tokens(*state, *sink, "one two three four", "qwen3.5:4b");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 4u);
    EXPECT_EQ(state->pid.load(), second);
    EXPECT_FALSE(engine_process_gone(second));
    const auto events = sink->named("sidecar-state-change");
    // One "starting" belongs to each of the two start_sidecar calls. A third would mean that the
    // restart had brought up yet another engine instead of keeping the one already running.
    EXPECT_EQ(count_states(events, "starting"), 2u);
    EXPECT_EQ(count_states(events, "crashed"), 0u);
    EXPECT_EQ(events.back().payload["state"], "running");
    EXPECT_TRUE(sink->named("sidecar-crash-report").empty());
}

// The case names become part of the test names, so they have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(EngineTest, StopGraceTest, ::testing::ValuesIn(kGraceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, AStopEndsAStuckEngineOnceItsGracePeriodRunsOut)
{
    fault("ignore_shutdown");
    ASSERT_TRUE(start_sidecar(*state, *sink));
    const auto pid = state->pid.load();
    // No second start comes in between here, so the same stop has to clear everything: the run
    // state, the pid and the pid file.
    stop_sidecar(*state, *sink);
    EXPECT_TRUE(sink->wait_until([&](const auto&) { return engine_process_gone(pid); }));
    EXPECT_EQ(current_run_state(*state), SidecarRunState::Stopped);
    EXPECT_EQ(state->pid.load(), 0u);
    EXPECT_FALSE(std::filesystem::exists(home.root() / "corvane-infer.pid"));
    EXPECT_FALSE(sidecar_status(*state)["running"].get<bool>());
    // An engine ended by force after its grace period still counts as stopped on request and
    // leaves no crash report.
    EXPECT_TRUE(sink->named("sidecar-crash-report").empty());
}

} // namespace
} // namespace corvane::inference
