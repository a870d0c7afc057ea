// Long-form transcription against engines over real pipes: the stand-in with
// its faults (each run ends in its event and leaves no engine process
// behind), a cancel racing the run, and the real engine on the tiny
// generated Whisper model behind the production dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "app/exit_protocol.h"
#include "app/startup.h"
#include "base/state_registry.h"
#include "app/tests/child_processes.h"
#include "app/tests/fresh_home.h"
#include "app/tests/log_capture.h"
#include "audio/engine_stderr.h"
#include "audio/interview_conversion.h"
#include "audio/transcription.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"
#include "downloads/tests/loopback_servers.h"

namespace corvane::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Goes through the link to the running executable, so helper programs are found whatever the
// working directory is. If the link can't be read, the error is swallowed and the result is the
// bare relative name.
fs::path next_to_test_binary(const char* name)
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path() / name;
}

// Engine processes that are children of this test process, reaped or not.
int engine_children() { return static_cast<int>(corvane::testing::children_named("corvane-audio")); }

// True once no engine child is left; polls, since an exit sends no event.
bool no_engine_left()
{
    // A child that has exited but has not been reaped still counts, so the wait succeeds only once
    // the run has both ended and collected its engine. With one still there after 20 s the answer
    // is false, and the calling test fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (engine_children() == 0) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

struct StandinFault {
    explicit StandinFault(const char* faults, const char* delay_ms = "50")
    {
        ::setenv("CORVANE_AUDIO_STANDIN_FAULT", faults, 1);
        ::setenv("CORVANE_AUDIO_STANDIN_DELAY_MS", delay_ms, 1);
    }
    ~StandinFault()
    {
        ::unsetenv("CORVANE_AUDIO_STANDIN_FAULT");
        ::unsetenv("CORVANE_AUDIO_STANDIN_DELAY_MS");
    }
};

// Nothing in the tests creates these paths. They go straight to transcribe_audio; the checks on
// where a recording and a model folder may lie are tested through the dispatcher further down.
const TranscriptionRequest kRequest{"/data/interviews/interview_a.wav", "/data/audio-models", std::nullopt};

TranscriptionSetup standin_setup()
{
    TranscriptionSetup setup;
    setup.executable = next_to_test_binary("corvane-audio-standin");
    // The "ignore_shutdown" case has to sit out this whole grace before its engine is killed, so
    // it is kept at half a second.
    setup.limits.shutdown_grace = 500ms;
    return setup;
}

std::vector<std::string> names_of(testing::RecordingEvents& events)
{
    std::vector<std::string> names;
    for (const auto& [name, payload] : events.all()) names.push_back(name);
    return names;
}

// Takes the state's own lock, because the async tests poll this while the run installs or drops
// its child on another thread.
bool holds_process(AudioSidecarState& state)
{
    std::lock_guard guard(state.lock);
    return state.child != nullptr;
}

TEST(Transcription, RelaysProgressThenTheTranscriptAndShutsTheEngineDown)
{
    StandinFault faults("garbage");
    AudioSidecarState state;
    testing::RecordingEvents events;
    auto done = transcribe_audio(state, events, kRequest, standin_setup());
    ASSERT_TRUE(done) << done.error();
    // The garbage lines between the replies are skipped; every progress comes
    // before the end.
    EXPECT_EQ(names_of(events), (std::vector<std::string>{"audio-sidecar://progress", "audio-sidecar://progress",
                                                          "audio-sidecar://progress", "audio-sidecar://complete"}));
    const auto all = events.all();
    // Events are kept in the order they were sent, so index 1 is the second of the three progress
    // reports: 2 chunks of 3.
    EXPECT_EQ(all[1].second, (Json{{"chunks_done", 2}, {"chunks_total", 3}}));
    // Compared as parsed JSON, so key order does not matter. Each speaker talks for 1.5 s of 3.0
    // s, hence 50 percent. The speaker without a name has an empty label in its segment but a null
    // one in talk_time, and the test pins both forms.
    EXPECT_EQ(all[3].second, Json::parse(
        R"({"segments":[{"speaker_id":0,"label":"Speaker 1","text":"first words","start_sec":0.0,"end_sec":1.5},)"
        R"({"speaker_id":1,"label":"","text":"second words","start_sec":1.5,"end_sec":3.0}],)"
        R"("talk_time":[{"speaker_id":0,"label":"Speaker 1","total_seconds":1.5,"percentage":50.0},)"
        R"({"speaker_id":1,"label":null,"total_seconds":1.5,"percentage":50.0}],)"
        R"("full_transcript":"first words second words","total_duration_sec":3.0})"));
    // The child must already be gone from the state when transcribe_audio returns, since nothing
    // else clears it before this check.
    EXPECT_FALSE(holds_process(state));
    EXPECT_TRUE(no_engine_left());
}

TEST(Transcription, EveryFaultOfTheEngineEndsInTheErrorEventAndLeavesNoProcess)
{
    struct Case {
        const char* faults;
        bool completes;
        const char* message;
    } cases[] = {
        {"crash", false, "Transcription stopped before a transcript was ready. Retry transcription."},
        {"bad_hello", false, "[sidecar:corvane-audio] protocol version mismatch — host expects 3, sidecar reports 2. "
                             "Reinstall required."},
        // Ignoring "shutdown" costs it its life once the grace is over; the
        // transcript it gave stands.
        {"ignore_shutdown", true, ""},
        {"slow,garbage", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        StandinFault faults(c.faults);
        AudioSidecarState state;
        testing::RecordingEvents events;
        auto done = transcribe_audio(state, events, kRequest, standin_setup());
        EXPECT_EQ(done.has_value(), c.completes);
        const auto names = names_of(events);
        // Guards the back() calls below, which need at least one event.
        ASSERT_FALSE(names.empty());
        if (c.completes) {
            EXPECT_EQ(names.back(), "audio-sidecar://complete");
        } else {
            EXPECT_EQ(done.error(), c.message);
            EXPECT_EQ(names.back(), "audio-sidecar://error");
            EXPECT_EQ(events.all().back().second, (Json{{"message", c.message}}));
        }
        EXPECT_FALSE(holds_process(state));
        EXPECT_TRUE(no_engine_left());
    }
}

TEST(Transcription, AHandshakeThatNeverComesEndsInItsText)
{
    // Engines that never greet: one that stays silent past the deadline, and
    // one that exits at once with a status of its own.
    testing::FreshHome home;
    // the engine's script and the text the run ends with
    const std::pair<const char*, const char*> engines[] = {
        {"exec sleep 600\n", "[sidecar:corvane-audio] no handshake within 1s — binary may be outdated. Reinstall required."},
        {"exit 3\n", "[sidecar:corvane-audio] exited during startup (exit code 3)"},
    };
    // Both rounds write their script to the same path, the second replacing the first. In the
    // silent script, "exec" makes the shell become the sleep, so killing the child ends the sleep
    // itself and leaves no orphan for ten minutes.
    for (const auto& [script, message] : engines) {
        SCOPED_TRACE(script);
        const fs::path silent = home.root() / "corvane-audio-silent";
        // The temporary stream is closed at the end of this statement. The script must be complete
        // and no longer open for writing before it is started, or the system may refuse to execute
        // it.
        std::ofstream(silent) << "#!/bin/sh\n" << script;
        fs::permissions(silent, fs::perms::owner_all);
        AudioSidecarState state;
        testing::RecordingEvents events;
        TranscriptionSetup setup;
        setup.executable = silent;
        // The expected text "within 1s" is formed from this limit, so the two have to change
        // together. The script that exits at once is reported by its exit code instead of by the
        // deadline.
        setup.limits.hello_deadline = 1s;
        auto done = transcribe_audio(state, events, kRequest, setup);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), message);
        // Exactly one event: without a handshake no progress may be reported before the error.
        EXPECT_EQ(names_of(events), std::vector<std::string>{"audio-sidecar://error"});
        EXPECT_EQ(events.all().back().second, (Json{{"message", message}}));
        EXPECT_FALSE(holds_process(state));
    }
}

// Plays a cancel from the test's thread against a run blocked on another one. The cancelled run
// reports only to its caller, through the returned error "cancelled", and sends no event.
TEST(Transcription, CancelDuringTheReadingLoopKillsTheEngineWithoutAnErrorEvent)
{
    StandinFault faults("hang");
    AudioSidecarState state;
    testing::RecordingEvents events;
    auto run = std::async(std::launch::async, [&] { return transcribe_audio(state, events, kRequest, standin_setup()); });
    // Cancel once the engine is installed: the stand-in then hangs on the
    // request (or is still greeting), and nothing else would end the run.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!holds_process(state) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // The polling loop also stops at its deadline, so this tells an installed engine from a wait
    // that ran out.
    ASSERT_TRUE(holds_process(state));
    cancel_transcription(state);
    auto done = run.get();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "cancelled");
    EXPECT_EQ(names_of(events), std::vector<std::string>{});
    EXPECT_FALSE(holds_process(state));
    EXPECT_TRUE(no_engine_left());

    // With nothing running, cancel changes nothing.
    cancel_transcription(state);
    // Covers a cancel that arrives after the run is over: the state stays empty and remains
    // usable.
    EXPECT_FALSE(holds_process(state));
}

// Same race as the cancel test, but the stop comes from the application's exit clean-up, which is
// handed only the registry and must reach the running engine through the state stored there. The
// run has to end just as a cancel ends it: "cancelled", no event, no process.
TEST(Transcription, TheExitCleanUpStopsARunningTranscription)
{
    testing::FreshHome home;
    // The clean-up also sweeps dictation files from the temporary folder:
    // this test's own.
    const char* saved = std::getenv("TMPDIR");
    // Copied at once, because the setenv below may invalidate the text getenv pointed to.
    // Afterwards the pointer serves only to tell a variable that was unset from one that was
    // empty.
    const std::string saved_tmp = saved ? saved : "";
    ::setenv("TMPDIR", home.root().c_str(), 1);
    StandinFault faults("hang");
    app::StateRegistry states;
    // The registry owns the state and the run uses it by reference, so the registry is declared
    // before the future and outlives the run.
    auto& state = states.emplace<AudioSidecarState>();
    testing::RecordingEvents events;
    auto run = std::async(std::launch::async, [&] { return transcribe_audio(state, events, kRequest, standin_setup()); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!holds_process(state) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(holds_process(state));
    app::ExitProtocol protocol;
    app::exit_cleanup(states, protocol);
    auto done = run.get();
    // Put back only after the clean-up and the run have finished, and ahead of the ASSERT below,
    // which would return from the test at once.
    if (saved) ::setenv("TMPDIR", saved_tmp.c_str(), 1);
    else ::unsetenv("TMPDIR");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "cancelled");
    EXPECT_EQ(names_of(events), std::vector<std::string>{});
    EXPECT_TRUE(no_engine_left());
}

// Two runs share one state but have separate recorders, so the test can show that the refusal
// sends nothing and that the first run still completes.
TEST(Transcription, ASecondRunIsRefusedWhileTheFirstGoesOnToItsEnd)
{
    // The longer delay keeps the first run busy while the second is tried.
    StandinFault faults("slow", "100");
    AudioSidecarState state;
    testing::RecordingEvents first_events;
    auto first = std::async(std::launch::async, [&] { return transcribe_audio(state, first_events, kRequest, standin_setup()); });
    // The first progress event proves that the first run is under way; without this wait the
    // second call could get in first and be the one accepted.
    ASSERT_TRUE(first_events.wait_for_count("audio-sidecar://progress", 1));
    testing::RecordingEvents second_events;
    auto second = transcribe_audio(state, second_events, kRequest, standin_setup());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "transcription already running");
    EXPECT_EQ(names_of(second_events), std::vector<std::string>{});
    auto done = first.get();
    EXPECT_TRUE(done) << done.error();
    EXPECT_EQ(names_of(first_events).back(), "audio-sidecar://complete");
    EXPECT_TRUE(no_engine_left());
}

// Checks the two decisions separately: the level of a line, and whether it yields a log record at
// all. A line that is not logged still has a level, Info. An unclosed tag such as "[gpu" does not
// count, and a proper tag is not enough either: the tagged line that carries a file path is held
// back, as is untagged speech.
TEST(Transcription, TheEngineStderrReachesTheLogOnlyAsTaggedLinesWithTheirLevel)
{
    struct Case {
        const char* line;
        log::Level level;
        bool logged;
    } cases[] = {
        {"[gpu] no device found", log::Level::Warn, true},
        {"[gpu]", log::Level::Warn, true},
        {"[gpu] whisper on Vulkan device 0", log::Level::Info, true},
        {"[gpu", log::Level::Info, false},
        {"[corvane-audio] recording: 2 windows, 3 segments", log::Level::Info, true},
        {"[corvane-audio] could not open /home/ann/interviews/interview_a.wav", log::Level::Info, false},
        {"what the student said", log::Level::Info, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(audio_engine_stderr_level(c.line), c.level) << c.line;
        EXPECT_EQ(audio_engine_stderr_record(c.line).has_value(), c.logged) << c.line;
    }
}

// The real engine behind the production dispatcher: a tone converted by
// ffmpeg into the interviews folder, transcribed with the tiny model in the
// place of the long-form model.
class RealAudioEngineTranscription : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing model shows up
        // here and not as a puzzling engine error. TearDown still runs.
        ASSERT_TRUE(fs::is_regular_file(CORVANE_AUDIO_TINY_MODEL)) << CORVANE_AUDIO_TINY_MODEL;
        auto setup = current_conversion_setup();
        ASSERT_TRUE(setup);
        data_ = setup->data_folder;
        models_ = data_ / "audio-models";
        fs::create_directories(models_ / "whisper");
        // The tiny model takes the file name of the long-form model, so the engine loads it
        // without being told of the swap. copy_file refuses to overwrite, which relies on the
        // folder being new for each test.
        fs::copy_file(CORVANE_AUDIO_TINY_MODEL, models_ / "whisper" / "ggml-medium.en.bin");
        const fs::path tone = home_.root() / "tone.m4a";
        // Makes 2.5 s of a 300 Hz tone, the length the transcript is later checked against.
        // -nostdin keeps the converter from reading the test's input, and the quotes let the path
        // hold spaces.
        const std::string make = setup->converter.string() +
                                 " -nostdin -loglevel error -f lavfi -i sine=frequency=300:duration=2.5 -c:a aac -y '" +
                                 tone.string() + "'";
        ASSERT_EQ(std::system(make.c_str()), 0);
        // The recording goes through the real conversion command because transcription accepts
        // only files in the interviews folder. The command answers with the path of the converted
        // file, which the tests then send back.
        auto converted = call("convert_interview_audio",
                              {{"srcPath", tone.string()}, {"interviewId", "real-1"}, {"appDataDir", data_.string()}});
        ASSERT_TRUE(converted.ok) << converted.value;
        wav_ = converted.value.get<std::string>();
        ::setenv("CORVANE_AUDIO_THREADS", "2", 1);
        app::register_state_objects(states_);
    }
    void TearDown() override { ::unsetenv("CORVANE_AUDIO_THREADS"); }

    // Sends one command and waits for its reply. The recorder is new for each call, so only() is
    // this call's answer, while events_ is shared and keeps growing across calls. EXPECT is used
    // because ASSERT cannot return from a function that has a result.
    commands::CallOutcome call(const char* name, Json arguments)
    {
        testing::CallRecorder recorder;
        EXPECT_TRUE(commands::dispatch_command({states_, events_, context_}, recorder.call(name, std::move(arguments))));
        EXPECT_TRUE(recorder.wait_for(1));
        return recorder.only();
    }

    // Declared first, so it is in place before the other members are built and is destroyed after
    // them.
    testing::FreshHome home_;
    app::StateRegistry states_;
    testing::RecordingEvents events_;
    app::AppContext context_;
    fs::path data_, models_, wav_;
};

TEST_F(RealAudioEngineTranscription, TranscribesTheConvertedRecording)
{
    // Must exist before the call, since the engine's summary line is logged while the run is going
    // on.
    testing::LogCapture log;
    auto done = call("transcribe_audio", {{"audioPath", wav_.string()}, {"modelDir", models_.string()}, {"sortformerPath", nullptr}});
    ASSERT_TRUE(done.ok) << done.value;
    EXPECT_EQ(done.value, nullptr);
    const auto all = events_.all();
    // The short recording is a single chunk, so the whole run is one progress event, 1 of 1,
    // followed by the transcript.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (std::pair<std::string, Json>{"audio-sidecar://progress", {{"chunks_done", 1}, {"chunks_total", 1}}}));
    ASSERT_EQ(all[1].first, "audio-sidecar://complete");
    const Json& transcript = all[1].second;
    // The tone went through AAC, which works in whole frames and may change the length slightly,
    // hence the tolerance.
    EXPECT_NEAR(transcript["total_duration_sec"].get<double>(), 2.5, 0.1);
    // A pure tone holds no speech, so neither the number nor the text of the segments is fixed.
    // Whatever segments there are must be speaker 0 and satisfy 0 <= start <= end <= total; an
    // empty list passes.
    for (const auto& segment : transcript["segments"]) {
        EXPECT_EQ(segment["speaker_id"], 0);
        EXPECT_LE(0.0, segment["start_sec"].get<double>());
        EXPECT_LE(segment["start_sec"].get<double>(), segment["end_sec"].get<double>());
        EXPECT_LE(segment["end_sec"].get<double>(), transcript["total_duration_sec"].get<double>());
    }
    EXPECT_TRUE(no_engine_left());
    // The engine's tagged summary line reached the log; no words of it did.
    EXPECT_NE(log.text().find("[corvane-audio] recording: 1 windows"), std::string::npos) << log.text();
}

TEST_F(RealAudioEngineTranscription, NeverNamesTheSpeakerSeparationModelAndRefusesPathsNotItsOwn)
{
    // A Sortformer file on disk and its path sent by the page: this build's
    // engine cannot run it, so the request goes without it and the interview
    // is transcribed as one speaker.
    const fs::path sortformer = models_ / "sortformer" / "diar_streaming_sortformer_4spk-v2.1.onnx";
    // The file really exists, so the single speaker in the result cannot be put down to a missing
    // model.
    fs::create_directories(sortformer.parent_path());
    std::ofstream(sortformer) << "onnx";
    auto one_speaker = call("transcribe_audio", {{"audioPath", wav_.string()}, {"modelDir", models_.string()}, {"sortformerPath", sortformer.string()}});
    ASSERT_TRUE(one_speaker.ok) << one_speaker.value;
    ASSERT_EQ(events_.all().size(), 2u);
    EXPECT_EQ(events_.all()[1].first, "audio-sidecar://complete");
    for (const auto& segment : events_.all()[1].second["segments"]) EXPECT_EQ(segment["speaker_id"], 0);

    // Each case breaks one rule while its other path is acceptable. The second audio path begins
    // with the full path of the accepted recording and then climbs out through "..", so comparing
    // prefixes alone would let it through.
    struct Case {
        std::string audio, models;
        const char* starts;
    } cases[] = {
        {(home_.root() / "tone.m4a").string(), models_.string(), "The recording to transcribe is not in Corvane's interviews folder."},
        {wav_.string() + "/../../../tone.m4a", models_.string(), "The recording to transcribe is not in Corvane's interviews folder."},
        {wav_.string(), (home_.root() / "models").string(), "The speech-model folder the window named is not Corvane's own."},
    };
    for (const auto& c : cases) {
        // This request leaves out sortformerPath altogether, where the first test sends null; the
        // refusal must come from the folder checks, as the expected text shows.
        auto outside = call("transcribe_audio", {{"audioPath", c.audio}, {"modelDir", c.models}});
        ASSERT_FALSE(outside.ok);
        EXPECT_TRUE(outside.value.get<std::string>().starts_with(c.starts)) << outside.value;
    }
    // Refused before any engine started: no further event.
    EXPECT_EQ(events_.all().size(), 2u);
    // With no run active the command still answers normally, with null.
    EXPECT_EQ(call("cancel_transcription", Json::object()).value, nullptr);
    EXPECT_TRUE(no_engine_left());
}

// What the drain hands to the log, line by line, from a real pipe.
std::vector<std::pair<log::Level, std::string>> drained(const std::string& written)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Written as the engine writes, while the drain reads.
    std::thread writer([&] {
        // A write to a pipe may take only part of the data, so the loop goes on from the count
        // already written. It runs on its own thread because the overlong case, about 70 KiB,
        // exceeds the usual 64 KiB pipe buffer and would block with nobody reading.
        for (std::size_t done = 0; done < written.size();) {
            const ssize_t wrote = ::write(fds[1], written.data() + done, written.size() - done);
            if (wrote <= 0) break;
            done += static_cast<std::size_t>(wrote);
        }
        ::close(fds[1]);
    });
    std::vector<std::pair<log::Level, std::string>> records;
    // Returns at the end of the stream, which comes only once the writer has closed its end, or
    // earlier when the drain gives up.
    drain_audio_engine_stderr_lines(fds[0], [&](log::Level level, std::string line) { records.emplace_back(level, std::move(line)); });
    ::close(fds[0]);
    // The thread uses fds and the caller's string by reference, so it must be finished before this
    // function returns.
    writer.join();
    return records;
}

// Covers the drain's ways of ending and its handling of single lines. A carriage return before the
// newline is dropped, a last line without a newline still counts, and untagged lines vanish. An
// overlong line is cut to 200 characters, the 16 of the tag with its space plus 184 of text, and
// reading resumes at the next line.
TEST(AudioEngineStderr, DrainsLinesToTheEndAndSaysWhenItEndsEarly)
{
    using L = log::Level;
    // Bytes that are not UTF-8 stop the drain for good: lines before them are kept, this warning
    // takes the place of the bad line, and the valid tagged line after it is not logged.
    const std::string early = "stderr drain ended early: stream did not contain valid UTF-8 — later sidecar output will not be logged";
    struct Case {
        const char* name;
        std::string written;
        std::vector<std::pair<L, std::string>> records;
    } cases[] = {
        {"tagged_lines_with_their_levels", "[gpu] no device\r\nthe student said\n[corvane-audio] short clip: 3 segments",
         {{L::Warn, "[gpu] no device"}, {L::Info, "[corvane-audio] short clip: 3 segments"}}},
        {"a_line_not_utf8_ends_it", "[corvane-audio] one\n[corvane-audio] \xff\xfe\n[corvane-audio] after\n",
         {{L::Info, "[corvane-audio] one"}, {L::Warn, early}}},
        {"an_overlong_line_is_cut_and_the_drain_goes_on",
         "[corvane-audio] " + std::string(70 * 1024, 'a') + "\n[corvane-audio] next\n",
         {{L::Info, "[corvane-audio] " + std::string(184, 'a')}, {L::Info, "[corvane-audio] next"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(drained(c.written), c.records) << c.name;

    // A stream that cannot be read at all.
    const auto scratch = testing::scratch_folder("stderr-drain");
    // A directory can be opened for reading, but read() on it fails with EISDIR, which gives a
    // real read error on the very first call.
    const int folder = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY);
    std::vector<std::pair<L, std::string>> records;
    drain_audio_engine_stderr_lines(folder, [&](L level, std::string line) { records.emplace_back(level, std::move(line)); });
    ::close(folder);
    fs::remove_all(scratch);
    // The system's own error text goes into the same warning, so a failed read is told apart from
    // bad UTF-8 and from a normal end, which logs nothing extra.
    EXPECT_EQ(records, (std::vector<std::pair<L, std::string>>{
                           {L::Warn, "stderr drain ended early: Is a directory — later sidecar output will not be logged"}}));
}

} // namespace
} // namespace corvane::audio
