/*
 * Runs an interview transcription in a separate audio engine process and turns the engine's
 * replies into window events. The command checks the requested paths, then launches the engine,
 * sends one request and waits for its transcript. The child slot in AudioSidecarState ties run and
 * cancel together: a filled slot refuses a second run, and cancel works by taking the process out
 * and killing it. The run learns of a cancel when its own process is no longer in the slot. The
 * slot's lock is held only to look and swap, not while waiting for a process.
 */
#include "audio/transcription.h"

#include <chrono>
#include <cstdio>
#include <variant>

#include "base/async_runtime.h"
#include "audio/interview_conversion.h"
#include "audio/speech_models.h"
#include "commands/command_table.h"
#include "interviews/interview_audio.h"
#include "platform/app_data_dir.h"

namespace corvane::audio {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Used when the engine call ends with neither a transcript nor a message of its own.
constexpr std::string_view kStoppedEarly = "Transcription stopped before a transcript was ready. Retry transcription.";
constexpr std::string_view kAlreadyRunning = "transcription already running";
constexpr std::string_view kCancelled = "cancelled";
// A long recording takes as long as the engine needs: no limit between lines.
constexpr std::chrono::milliseconds kNoLineLimit = std::chrono::hours(24 * 365 * 10);

// The outcome of one run, before it is answered.
struct Completed {};
// The engine was up but gave no transcript. The message goes to the windows and the caller, unless
// a cancel took the process first.
struct Failed {
    std::string message;
};
// The launch failed for a reason other than NotStarted or Refused. It is kept as an outcome
// instead of being returned at once, because the child may already sit in the state and must be
// taken out first.
struct HandshakeFailed {
    std::string text;
};
using RunOutcome = std::variant<Completed, Failed, HandshakeFailed>;

// Takes our process back out of the state. False when cancel took it first.
bool take_back(AudioSidecarState& state, const std::shared_ptr<sidecar::ChildProcess>& ours)
{
    std::lock_guard guard(state.lock);
    // The pointers are compared, not just tested for null: after a cancel another run may have
    // installed its own process, and that one must stay. A null `ours` means no child of this run
    // was ever accepted.
    if (!ours || state.child != ours) return false;
    state.child.reset();
    return true;
}

} // namespace

// Only joins the path; whether the file exists is not looked at here.
fs::path sortformer_model_file(const fs::path& model_folder)
{
    return model_folder / "sortformer" / "diar_streaming_sortformer_4spk-v2.1.onnx";
}

// The first check that fails gives the answer. Nothing is started or written here, so a refusal
// leaves the state as it was.
std::expected<void, std::string> check_transcription_paths(const TranscriptionRequest& request)
{
    if (!interviews::check_interview_audio_path(request.audio_path))
        return std::unexpected(std::string("The recording to transcribe is not in Corvane's interviews folder. Import "
                                           "the recording again, then transcribe it."));
    auto models = speech_model_folder();
    if (!models) return std::unexpected(models.error());
    constexpr std::string_view kNotOurModels = "The speech-model folder the window named is not Corvane's own. "
                                               "Restart Corvane and start the transcription again.";
    // Both sides go through resolved(), so the comparison is not made on the raw text the window
    // sent. An empty folder is refused before it is resolved.
    if (request.model_dir.empty() || resolved(request.model_dir) != resolved(*models))
        return std::unexpected(std::string(kNotOurModels));
    // An absent path is accepted and means that no speaker separation is asked for.
    if (request.sortformer_path && resolved(*request.sortformer_path) != resolved(sortformer_model_file(*models)))
        return std::unexpected(std::string(kNotOurModels));
    return {};
}

bool install_transcription_child(AudioSidecarState& state, std::shared_ptr<sidecar::ChildProcess> child)
{
    std::lock_guard guard(state.lock);
    // Test and store happen under one lock, so two runs starting together cannot both find the
    // slot empty.
    if (state.child) return false;
    state.child = std::move(child);
    return true;
}

Json transcription_complete_payload(const AudioResponse& transcript)
{
    Json segments = Json::array();
    for (const auto& s : transcript.segments)
        segments.push_back(Json{{"speaker_id", s.speaker_id}, {"label", s.label}, {"text", s.text},
                                {"start_sec", s.start_sec}, {"end_sec", s.end_sec}});
    Json talk_time = Json::array();
    // A missing label is written as null, so the key is present in each talk_time entry.
    for (const auto& t : transcript.talk_time)
        talk_time.push_back(Json{{"speaker_id", t.speaker_id}, {"label", t.label ? Json(*t.label) : Json(nullptr)},
                                 {"total_seconds", t.total_seconds}, {"percentage", t.percentage}});
    return Json{{"segments", std::move(segments)}, {"talk_time", std::move(talk_time)},
                {"full_transcript", transcript.full_transcript}, {"total_duration_sec", transcript.total_duration_sec}};
}

void emit_transcription_complete(app::EventSink& events, const AudioResponse& transcript)
{
    events.emit(kCompleteEvent, transcription_complete_payload(transcript));
}

void emit_transcription_error(app::EventSink& events, const std::string& message)
{
    events.emit(kErrorEvent, Json{{"message", message}});
}

// Failures reach the caller in two ways. NotStarted, Refused and a cancel are told by the return
// value alone; the other failures are also sent to the windows as an error event.
std::expected<void, std::string> transcribe_audio(AudioSidecarState& state, app::EventSink& events,
                                                  const TranscriptionRequest& request, const TranscriptionSetup& setup)
{
    std::shared_ptr<sidecar::ChildProcess> ours;
    AudioEngineLaunch launch;
    launch.executable = setup.executable;
    launch.limits = setup.limits;
    launch.log_stderr = true;
    // The child is put into the state from inside the launch, so a cancel can reach the process
    // before launch() has returned. Returning false tells the launch that another run holds the
    // slot.
    launch.on_spawned = [&](const std::shared_ptr<sidecar::ChildProcess>& child) {
        if (!install_transcription_child(state, child)) return false;
        ours = child;
        return true;
    };
    auto engine = AudioEngine::launch(launch);
    // These two return before take_back and without an error event. A refused run must leave the
    // slot alone, since the process in it belongs to the other run.
    if (!engine && engine.error().kind == LaunchFailure::Kind::NotStarted) return std::unexpected(engine.error().message);
    if (!engine && engine.error().kind == LaunchFailure::Kind::Refused) return std::unexpected(std::string(kAlreadyRunning));

    // Starts as success; only the failure branches below overwrite it.
    RunOutcome outcome = Completed{};
    if (!engine) {
        outcome = HandshakeFailed{engine.error().message};
    } else {
        ReplyObserver observer;
        observer.on_progress = [&](const AudioResponse& reply) {
            events.emit(kProgressEvent, Json{{"chunks_done", reply.chunks_done}, {"chunks_total", reply.chunks_total}});
        };
        // A reply line may hold transcript text: only the reader's reason goes
        // to our standard error, never the line itself, and never the log.
        observer.on_bad_line = [](const std::string& reason) {
            std::fprintf(stderr, "[audio_sidecar] parse error: %s (line withheld)\n", reason.c_str());
        };
        // Blocks for the whole transcription. The slot's lock is not held here, so
        // cancel_transcription can take the process and kill it from another thread.
        auto transcript = engine->call(
            AudioRequest::transcribe(request.audio_path, request.model_dir, request.sortformer_path), kNoLineLimit, observer);
        if (transcript) {
            emit_transcription_complete(events, *transcript);
        } else if (transcript.error().kind == ReplyFailure::Kind::EngineError) {
            // The engine's own words are passed on unchanged.
            outcome = Failed{transcript.error().message};
        } else if (!transcript.error().message.empty()) {
            outcome = Failed{transcript.error().message}; // the request could not be written
        } else {
            // A run ended by a cancel may land here too; its text is then replaced by "cancelled"
            // below.
            outcome = Failed{std::string(kStoppedEarly)};
        }
    }

    // Whoever takes the process out decides how the run ends: cancel took it
    // when it is no longer ours.
    const bool cancelled = !take_back(state, ours);
    // A polite shutdown makes sense only while the process is still ours, as a cancel kills it.
    // The slot is already empty here, so a new run may start while this engine is still ending.
    if (engine && !cancelled) (void)engine->shutdown(); // bounded: killed once the grace is over
    if (engine) engine->kill();

    // Tested before `cancelled` on purpose: once the complete event is out, a cancel that comes
    // late no longer turns the run into a failure.
    if (std::holds_alternative<Completed>(outcome)) return {};
    std::string text = std::holds_alternative<Failed>(outcome) ? std::get<Failed>(outcome).message
                                                                : std::get<HandshakeFailed>(outcome).text;
    // No error event for a cancel: the windows would otherwise show a failure the user asked for.
    if (cancelled) return std::unexpected(std::string(kCancelled));
    emit_transcription_error(events, text);
    return std::unexpected(std::move(text));
}

// Emptying the slot is also the signal to the running transcribe_audio, whose take_back then
// returns false.
void cancel_transcription(AudioSidecarState& state)
{
    std::shared_ptr<sidecar::ChildProcess> child;
    {
        std::lock_guard guard(state.lock);
        // The process is moved out under the lock but killed and awaited outside it, so the run's
        // take_back is not held up by the wait.
        child = std::move(state.child);
        state.child.reset();
    }
    if (!child) return;
    child->kill();
    child->wait();
}

void register_transcription_commands(commands::CommandTable& table)
{
    using namespace commands;
    using Reply = std::expected<std::string, std::string>;
    using Done = std::expected<void, std::string>;

    table.bind("convert_interview_audio", Mode::Task, arg<std::string>("srcPath"), arg<std::string>("interviewId"),
               arg<std::string>("appDataDir"), [](std::string source, std::string id, std::string data_folder) {
                   // The job owns its strings, because it runs apart from the handler that
                   // received them.
                   auto job = [source = std::move(source), id = std::move(id),
                               data_folder = std::move(data_folder)]() -> Reply {
                       auto setup = current_conversion_setup();
                       if (!setup) return std::unexpected(setup.error());
                       return convert_interview_audio(source, id, data_folder, *setup);
                   };
                   return runtime::run_blocking(std::move(job));
               });
    table.bind("transcribe_audio", Mode::Task, arg<std::string>("audioPath"), arg<std::string>("modelDir"),
               opt_arg<std::string>("sortformerPath"), state<AudioSidecarState>("state"), app_handle,
               [](std::string audio, std::string models, std::optional<std::string> sortformer, AudioSidecarState& state,
                  AppHandle app) {
                   // The engine of this build cannot run the speaker-separation
                   // model: no request names it, whatever the page sent.
                   if (const auto* separation = find_speech_model(speech_model_catalogue(), "sortformer");
                       separation == nullptr || !speech_model_runs_on(*separation, build_platform_name()))
                       sortformer.reset();
                   // The request is owned by the job, while state and events are bare pointers, so
                   // both objects must outlive it.
                   auto job = [request = TranscriptionRequest{std::move(audio), std::move(models), std::move(sortformer)},
                               state = &state, events = &app.events]() -> Done {
                       // transcribe_audio does not check paths itself, so this has to come first.
                       if (auto checked = check_transcription_paths(request); !checked) return checked;
                       return transcribe_audio(*state, *events, request);
                   };
                   return runtime::run_blocking(std::move(job));
               });
    // Waits for the killed process to end, hence a blocking job. With nothing running it still
    // succeeds.
    table.bind("cancel_transcription", Mode::Task, state<AudioSidecarState>("state"), [](AudioSidecarState& state) {
        auto job = [state = &state]() -> Done {
            cancel_transcription(*state);
            return {};
        };
        return runtime::run_blocking(std::move(job));
    });
}

} // namespace corvane::audio
