// The resident voice engine over real pipes: the stand-in engine and its
// faults, starters that fail, the response fence between callers, and the
// blank-transcript rule.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <signal.h>

#include "audio/tests/dictation_wav.h"
#include "audio/voice_engine.h"

namespace corvane::audio {
namespace {

using namespace std::chrono_literals;
using wav_fixtures::beside_test_binary;

// The stand-in's faults; the variables are read by each engine as it starts.
struct VoiceStandinFaults {
    // Engines inherit the environment of the test, so this object must exist before the engine is
    // started; one already running is not affected. Without a delay, that variable is left as it
    // was.
    explicit VoiceStandinFaults(const char* faults, const char* delay_ms = nullptr)
    {
        ::setenv("CORVANE_AUDIO_STANDIN_FAULT", faults, 1);
        if (delay_ms) ::setenv("CORVANE_AUDIO_STANDIN_DELAY_MS", delay_ms, 1);
    }
    // Removes both variables instead of restoring earlier values, so engines started after the
    // scope run without faults.
    ~VoiceStandinFaults()
    {
        ::unsetenv("CORVANE_AUDIO_STANDIN_FAULT");
        ::unsetenv("CORVANE_AUDIO_STANDIN_DELAY_MS");
    }
};

// Counts the engines started through it.
class CountingStarter final : public VoiceEngineStarter {
public:
    explicit CountingStarter(std::shared_ptr<VoiceEngineStarter> inner) : inner_(std::move(inner)) {}
    std::expected<sidecar::SpawnedSidecar, std::string> spawn_engine() override
    {
        // Counted before the inner starter is asked, so starts that fail are included.
        ++starts;
        return inner_->spawn_engine();
    }
    // Atomic because clips sent from two threads may reach the starter from either of them.
    std::atomic<int> starts{0};

private:
    std::shared_ptr<VoiceEngineStarter> inner_;
};

// Fails every start without creating a process, so the retries can be counted without a real
// engine.
class RefusingStarter final : public VoiceEngineStarter {
public:
    std::expected<sidecar::SpawnedSidecar, std::string> spawn_engine() override
    {
        ++calls;
        return std::unexpected(std::string("corvane-audio could not be started"));
    }
    std::atomic<int> calls{0};
};

const std::string kModels = "/nowhere/audio-models/whisper";
const std::filesystem::path kClip = "/nowhere/clip.wav";

class VoiceEngineTest : public ::testing::Test {
protected:
    // Shared with the state, so a test can read and reset the count while the state uses the
    // starter. It is declared first because the state is initialised from it.
    std::shared_ptr<CountingStarter> starter =
        std::make_shared<CountingStarter>(make_process_voice_engine_starter(beside_test_binary("corvane-audio-standin")));
    VoiceSidecarState state{starter};

    // Also runs after a failed assertion, so no engine outlives its test.
    void TearDown() override { shutdown_voice_engine(state, 2s); }

    // Reads the slot under its lock and gives -1 when no engine is in it.
    pid_t engine_pid()
    {
        std::lock_guard guard(state.child_lock);
        return state.child_slot ? state.child_slot->pid() : -1;
    }
    // The first limit is for the answer to one request, the second for the whole call with its
    // starts and retries. Both are in seconds and may have fractions.
    std::expected<ShortTranscriptResult, std::string> transcribe(VoiceDuration frame = VoiceDuration(10),
                                                                 VoiceDuration total = VoiceDuration(30))
    {
        return transcribe_short_with_respawn(state, kClip, kModels, frame, total);
    }
};

// Signal 0 delivers nothing and only asks whether the process exists. A child that was killed but
// not yet reaped still exists, so for a child this becomes true only after the reaping.
bool process_gone(pid_t pid) { return ::kill(pid, 0) == -1; }

TEST_F(VoiceEngineTest, TheFirstClipStartsAndPreloadsTheEngineAndTheNextReusesIt)
{
    VoiceStandinFaults none("");
    auto first = transcribe();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->text, "stand-in words");
    EXPECT_EQ(first->engine, "standin");
    EXPECT_EQ(first->duration_sec, 1.25);
    EXPECT_EQ(first->infer_ms, 3u);
    EXPECT_EQ(first->model_load_ms, 7u) << "the reply had none: the preload's load time";
    const pid_t pid = engine_pid();

    auto second = transcribe();
    ASSERT_TRUE(second) << second.error();
    // The engine was already loaded, so there is no preload whose time could be borrowed.
    EXPECT_EQ(second->model_load_ms, std::nullopt) << "no preload in this call";
    // A preload on a running engine asks again and restarts nothing.
    auto again = ensure_voice_engine_preloaded(state, kModels, VoiceClock::now() + 10s);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, 7u);
    // The same process and a single start show that neither the second clip nor the repeated
    // preload replaced the engine.
    EXPECT_EQ(engine_pid(), pid);
    EXPECT_EQ(starter->starts.load(), 1);
}

TEST_F(VoiceEngineTest, AnEngineThatDiedWhileIdleIsReplacedBeforeTheClipIsSentAgain)
{
    VoiceStandinFaults none("");
    ASSERT_TRUE(transcribe());
    const pid_t dead = engine_pid();
    ASSERT_EQ(::kill(dead, SIGKILL), 0);
    {
        std::lock_guard guard(state.child_lock);
        // Waits until the killed engine is really gone; otherwise the clip could be sent while it
        // is still dying and the outcome would depend on timing. The handle stays in the slot, so
        // the next clip has to find out for itself.
        ASSERT_TRUE(state.child_slot->wait_for(10s));
    }
    ::testing::internal::CaptureStderr();
    auto clip = transcribe();
    const std::string notices = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(clip->text, "stand-in words");
    EXPECT_NE(notices.find("[voice_clip] sidecar closed — respawning (attempt 1)\n"), std::string::npos) << notices;
    EXPECT_EQ(notices.find("attempt 2"), std::string::npos) << notices;
    // The first engine and its replacement: one respawn was enough.
    EXPECT_EQ(starter->starts.load(), 2);
    EXPECT_NE(engine_pid(), dead);
}

TEST_F(VoiceEngineTest, FaultsOfTheEngineEndTheClipAsTheyShould)
{
    // A hang is ended by the smaller limit, whether for the frame or the total, and the message
    // drops the fraction: 2.5 is told as 2s. A timeout is not retried, hence one start. A crash or
    // a bad greeting is tried again twice, hence three.
    struct Case {
        const char* faults;
        double frame, total;
        const char* error; // empty: the clip comes back
        int starts;        // engines started for the clip
    } cases[] = {
        {"garbage", 10, 30, "", 1},
        {"slow", 10, 30, "", 1},
        {"hang", 1, 30, "Voice transcription timed out (1s) — sidecar may be hung", 1},
        {"hang", 30, 2.5, "Voice transcription timed out (2s) — sidecar may be hung", 1},
        {"crash", 10, 30, "Voice sidecar closed unexpectedly after retries", 3},
        {"bad_hello", 10, 30, "protocol", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        // Each case on an engine of its own, started with its faults.
        shutdown_voice_engine(state, 2s);
        // The shutdown leaves this flag set, and no engine is started while it is; the test clears
        // it to use the same state again.
        state.closing = false;
        // Set after the old engine is stopped and before the clip starts a new one, so that the
        // new one reads this case's faults.
        VoiceStandinFaults faults(c.faults, "20");
        starter->starts = 0;
        ::testing::internal::CaptureStderr();
        auto clip = transcribe(VoiceDuration(c.frame), VoiceDuration(c.total));
        // Taken before any assertion, since one that ends the test early would leave stderr
        // captured.
        const std::string notices = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(starter->starts.load(), c.starts);
        if (std::string_view(c.error).empty()) {
            ASSERT_TRUE(clip) << clip.error();
            EXPECT_EQ(clip->text, "stand-in words");
            // A working engine stays resident, so the check for an empty slot below is only for
            // failures.
            continue;
        }
        ASSERT_FALSE(clip);
        // Searched for as a part of the text, because for the bad greeting the table gives just
        // one word of it.
        EXPECT_NE(clip.error().find(c.error), std::string::npos) << clip.error();
        if (std::string_view(c.faults) == "crash") {
            EXPECT_NE(notices.find("[voice_clip] sidecar closed — respawning (attempt 1)"), std::string::npos);
            EXPECT_NE(notices.find("[voice_clip] sidecar closed — respawning (attempt 2)"), std::string::npos);
        }
        // A timed-out or closed engine is stopped before the failure is told.
        const pid_t pid = engine_pid();
        EXPECT_EQ(pid, -1) << "the engine was left in its slot";
    }
}

TEST_F(VoiceEngineTest, AHungEngineIsKilledAndTheNextClipGetsAFreshOne)
{
    pid_t hung = -1;
    {
        VoiceStandinFaults faults("hang");
        // Preloading succeeds even with this fault, as only the transcription hangs. It also makes
        // the pid known before the clip's timeout removes the engine from its slot.
        ASSERT_TRUE(ensure_voice_engine_preloaded(state, kModels, VoiceClock::now() + 10s));
        hung = engine_pid();
        auto clip = transcribe(VoiceDuration(1), VoiceDuration(30));
        ASSERT_FALSE(clip);
    }
    // Proves more than an empty slot would: the process was killed and reaped before the failure
    // came back.
    EXPECT_TRUE(process_gone(hung)) << "the hung engine still runs";
    // The hang ended with the block above, so the engine started for this clip answers normally.
    VoiceStandinFaults none("");
    auto clip = transcribe();
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(starter->starts.load(), 2);
}

TEST(VoiceEngineStarter, AStarterThatFailsIsTriedThreeTimesWithTwoNotices)
{
    auto refusing = std::make_shared<RefusingStarter>();
    VoiceSidecarState state{refusing};
    ::testing::internal::CaptureStderr();
    auto clip = transcribe_short_with_respawn(state, kClip, kModels, VoiceDuration(5), VoiceDuration(30));
    const std::string notices = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error(), "corvane-audio could not be started");
    // One try and two retries. The third failure is not announced as a notice but returned as the
    // error of the clip.
    EXPECT_EQ(refusing->calls.load(), 3);
    EXPECT_NE(notices.find("[voice_clip] preload failed (corvane-audio could not be started) — retrying (attempt 1)\n"),
              std::string::npos)
        << notices;
    EXPECT_NE(notices.find("— retrying (attempt 2)\n"), std::string::npos) << notices;
    EXPECT_EQ(notices.find("attempt 3"), std::string::npos) << notices;

    // With the deadline already passed the first failure is final.
    // The start is abandoned at the deadline, or its failure came first.
    ::testing::internal::CaptureStderr();
    // A total of zero puts the deadline at the moment of the call. Which of the two errors wins
    // depends on timing, so both are accepted, but a retry is not.
    auto late = transcribe_short_with_respawn(state, kClip, kModels, VoiceDuration(5), VoiceDuration(0));
    const std::string late_notices = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error() == "corvane-audio could not be started" ||
                late.error() == "Voice sidecar invocation timed out while starting the sidecar")
        << late.error();
    EXPECT_EQ(late_notices.find("retrying"), std::string::npos) << late_notices;
}

TEST_F(VoiceEngineTest, TwoClipsAreServedOneAfterTheOtherByOneEngine)
{
    // Faults can be combined with a comma. The slow answers make the two clips overlap, and the
    // object outlives both futures, so the variables do not change while an engine may start.
    VoiceStandinFaults slow("slow,garbage", "30");
    auto first = std::async(std::launch::async, [&] { return transcribe(); });
    auto second = std::async(std::launch::async, [&] { return transcribe(); });
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(a->text, "stand-in words");
    EXPECT_EQ(b->text, "stand-in words");
    // Whichever came second found the engine started (or waited for the
    // first one's start behind the fence): one engine served both.
    EXPECT_EQ(starter->starts.load(), 1);
}

TEST_F(VoiceEngineTest, AWaiterForTheFenceGivesUpAtItsOwnDeadline)
{
    VoiceStandinFaults faults("hang");
    // The engine is started beforehand, so the holder spends its four seconds waiting for the
    // answer and not partly on a start.
    ASSERT_TRUE(ensure_voice_engine_preloaded(state, kModels, VoiceClock::now() + 10s));
    auto holder = std::async(std::launch::async, [&] { return transcribe(VoiceDuration(4), VoiceDuration(4)); });
    // Waits until the first clip holds the fence.
    while (true) {
        // A failed try means that the holder has the fence. A successful one came too early and is
        // given back at once, or the holder could never take it.
        if (!state.fence.try_lock()) break;
        state.fence.unlock();
        std::this_thread::yield();
    }
    // 1.5 seconds run out well before the holder's 4, and are told as 1s. The waiter's error names
    // the fence, not a hung engine, because its request was never sent.
    auto waiter = transcribe(VoiceDuration(1.5), VoiceDuration(1.5));
    ASSERT_FALSE(waiter);
    EXPECT_EQ(waiter.error(), "Voice transcription timed out (1s) waiting for the response fence");
    // The preload waits for the same fence, up to a deadline instead of a duration. The waits of
    // 1.5 s and 200 ms together still end while the holder has it.
    auto preload = ensure_voice_engine_preloaded(state, kModels, VoiceClock::now() + 200ms);
    ASSERT_FALSE(preload);
    EXPECT_EQ(preload.error(), "Voice sidecar invocation timed out waiting for the response fence");
    auto held = holder.get();
    ASSERT_FALSE(held);
    // The clip that held the fence fails by its own limit, undisturbed by the two that gave up.
    EXPECT_EQ(held.error(), "Voice transcription timed out (4s) — sidecar may be hung");
}

TEST_F(VoiceEngineTest, ShutdownWaitsABoundedTimeThenKillsAndNoEngineStartsAfterIt)
{
    // The grace is an upper bound, not a fixed wait: ten seconds leave ample time for an engine
    // that obeys, while 300 ms soon lead to the kill for one that does not.
    struct Case {
        const char* faults;
        std::chrono::milliseconds grace;
        bool killed;
    } cases[] = {{"", 10s, false}, {"ignore_shutdown", 300ms, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        state.closing = false;
        starter->starts = 0;
        VoiceStandinFaults faults(c.faults);
        ASSERT_TRUE(transcribe());
        std::shared_ptr<sidecar::ChildProcess> child;
        {
            std::lock_guard guard(state.child_lock);
            // A second reference to the child, so that its exit status can still be asked for
            // after the shutdown, whatever became of the slot.
            child = state.child_slot;
        }
        shutdown_voice_engine(state, c.grace);
        // Does not wait: a status is there only if the engine had already ended when the shutdown
        // returned.
        const auto status = child->try_wait();
        ASSERT_TRUE(status) << "the engine still runs";
        // Both directions are checked: the stubborn engine must have died by SIGKILL, and the
        // obedient one must not.
        EXPECT_EQ(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL, c.killed);
        // No flag is cleared here, so the clip is refused, and the count below stays at one
        // because the starter is not even asked.
        EXPECT_FALSE(transcribe(VoiceDuration(5), VoiceDuration(5)));
        EXPECT_EQ(starter->starts.load(), 1);
    }
}

TEST(VoiceTranscript, BlankAndTrimmedTranscripts)
{
    // Trimming covers Unicode spaces such as U+00A0, U+3000 and U+2029, and leaves other
    // multi-byte letters whole. A transcript is blank when it is nothing but one bracketed tag,
    // even an empty one; two tags, words beside a tag or a lone bracket are kept as text.
    struct Case {
        const char* reply;
        const char* trimmed;
        bool blank;
    } cases[] = {
        {"", "", true},
        {" \t\n ", "", true},
        {"\u00a0\u3000 hello world \u2029", "hello world", false},
        {"[BLANK_AUDIO]", "[BLANK_AUDIO]", true},
        {"  [Music]  ", "[Music]", true},
        {"[]", "[]", true},
        {"[Music] then words", "[Music] then words", false},
        {"[Music] [Applause]", "[Music] [Applause]", false},
        {"words [inaudible]", "words [inaudible]", false},
        {"[", "[", false},
        {"é", "é", false},
    };
    for (const auto& c : cases) {
        const auto trimmed = trim_unicode_space(c.reply);
        EXPECT_EQ(trimmed, c.trimmed) << c.reply;
        // Blankness is asked of the trimmed text, so the spaces around "[Music]" do not hide the
        // tag.
        EXPECT_EQ(transcript_is_blank(trimmed), c.blank) << c.reply;
    }
}

// Each step of the stop answers as a case says.
class ScriptedChildOps final : public EngineChildOps {
public:
    bool is_reaped = false;
    int kill_error = 0;
    // The value says whether the process has exited; the error is an errno for when the question
    // itself failed.
    std::expected<bool, int> has_exited = false;
    int reap_error = 0;
    std::vector<std::string> steps;
    // The comma operator notes the step first and then gives the scripted answer, as in the three
    // methods below, so steps holds the exact order of the calls.
    bool reaped(sidecar::ChildProcess&) override { return steps.push_back("reaped?"), is_reaped; }
    int kill(sidecar::ChildProcess&) override { return steps.push_back("kill"), kill_error; }
    std::expected<bool, int> exited(sidecar::ChildProcess&) override { return steps.push_back("exited?"), has_exited; }
    int reap(sidecar::ChildProcess&) override { return steps.push_back("reap"), reap_error; }
};

TEST(VoiceEngineStop, FailuresAreToldAndTheProcessKeptForTheNextStop)
{
    struct Case {
        const char* name;
        // Changes only what a case needs. Left alone, the child is not yet reaped, the signal
        // works and so does the reaping.
        std::function<void(ScriptedChildOps&)> arrange;
        std::string failure; // empty: stopped
        std::vector<std::string> steps;
    } cases[] = {
        {"killed_and_reaped", [](ScriptedChildOps&) {}, "", {"reaped?", "kill", "reap"}},
        {"reaped_before", [](ScriptedChildOps& o) { o.is_reaped = true; }, "", {"reaped?"}},
        {"the_signal_failed_but_it_had_exited", [](ScriptedChildOps& o) { o.kill_error = EPERM; o.has_exited = true; }, "",
         {"reaped?", "kill", "exited?"}},
        {"the_signal_failed_and_it_runs",
         [](ScriptedChildOps& o) { o.kill_error = EPERM; o.has_exited = false; },
         "failed to terminate voice sidecar: Operation not permitted", {"reaped?", "kill", "exited?"}},
        {"neither_signal_nor_question",
         [](ScriptedChildOps& o) { o.kill_error = EPERM; o.has_exited = std::unexpected(ECHILD); },
         "failed to terminate voice sidecar: Operation not permitted; failed to inspect child: No child processes",
         {"reaped?", "kill", "exited?"}},
        {"the_reaping_failed", [](ScriptedChildOps& o) { o.reap_error = ECHILD; },
         "failed to reap voice sidecar: No child processes", {"reaped?", "kill", "reap"}},
    };
    // Reaping follows only a signal that was delivered. When the signal fails, the child is asked
    // whether it has exited: a yes counts as stopped, a no gives the signal's error, and a failed
    // question adds its own error after a semicolon.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedChildOps ops;
        c.arrange(ops);
        // An arbitrary pid; the scripted steps ignore the child, so they signal no real process.
        auto child = std::make_shared<sidecar::ChildProcess>(999999);
        auto stopped = stop_engine_child(child, ops);
        EXPECT_EQ(ops.steps, c.steps);
        if (c.failure.empty()) {
            EXPECT_TRUE(stopped) << stopped.error();
            // The caller's pointer is cleared only after a successful stop. After a failure it
            // must stay, or nothing would be left to try the next stop on.
            EXPECT_EQ(child, nullptr);
        } else {
            ASSERT_FALSE(stopped);
            EXPECT_EQ(stopped.error(), c.failure);
            EXPECT_NE(child, nullptr) << "the process is kept for the next stop";
        }
    }
}

} // namespace
} // namespace corvane::audio
