/*
 * Takes a phone's voice clip from base64 text to a transcript and announces it to the windows.
 * process_voice_clip walks through the stages in order, stops at the first failure and logs one
 * timing line on each way out. The folder, the transcriber and the event sink are handed in
 * through VoiceClipWorld; the command supplies the private temporary folder and the resident voice
 * engine, after checking the model folder. Calls share no state here but the counter that keeps
 * their file names apart.
 */
#include "audio/voice_clip.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/async_runtime.h"
#include "base/log.h"
#include "audio/dictation.h"
#include "audio/dictation_files.h"
#include "audio/voice_model_folder.h"
#include "commands/command_table.h"

namespace corvane::audio {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr log::Target kVoiceClipLog{"corvane_lib::voice_clip"};

// Runs on for the life of the process, so two clips that carry the same id still get different
// files.
std::atomic<std::uint64_t> g_clip_counter{0};

// Uses the steady clock, so a change of the system time cannot distort the timings.
std::uint64_t ms_since(Clock::time_point start)
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Owns the two temporary files of one clip; both are removed when the call
// ends, whatever way it ends.
class ClipFiles {
public:
    // Only chooses the names; no file is created yet. One counter value serves both: if clip 7 is
    // the first of the process, the names end in 7_0.aac and 7_0.wav, and a second clip 7 might
    // get 7_1.
    ClipFiles(const fs::path& folder, std::uint32_t clip_id)
    {
        const auto n = g_clip_counter.fetch_add(1);
        aac_ = folder / fmt::format("{}{}_{}.aac", kVoiceClipPrefix, clip_id, n);
        wav_ = folder / fmt::format("{}{}_{}.wav", kVoiceClipPrefix, clip_id, n);
    }
    // A copy would delete the files while the other object still uses them.
    ClipFiles(const ClipFiles&) = delete;
    ClipFiles& operator=(const ClipFiles&) = delete;
    ~ClipFiles()
    {
        remove_aac();
        // The error_code form does not throw for a file system error, which matters in a
        // destructor. A file that is already gone or was never made is no error.
        std::error_code ec;
        fs::remove(wav_, ec);
    }
    // Called as soon as the WAV exists and once more by the destructor; the second call finds
    // nothing and does no harm.
    void remove_aac()
    {
        std::error_code ec;
        fs::remove(aac_, ec);
    }
    const fs::path& aac() const { return aac_; }
    const fs::path& wav() const { return wav_; }

private:
    fs::path aac_;
    fs::path wav_;
};

// A dash marks a time nobody reported, which is not the same as 0 ms.
std::string optional_ms(const std::optional<std::uint64_t>& value) { return value ? std::to_string(*value) : "-"; }

// The decoded clip, refused when it is larger than we take or than the phone said.
std::expected<std::vector<std::uint8_t>, std::string> decoded_clip(const VoiceClipRequest& request)
{
    // The two checks before decoding are cheap and keep an oversized clip from being decoded at
    // all.
    if (request.byte_count && *request.byte_count > kMaxVoiceClipBytes)
        return std::unexpected(fmt::format("voice clip is too large ({} bytes declared)", *request.byte_count));
    // The limit is 4 * ((4194304 + 2) / 3) = 5592408 characters, the padded base64 length of the
    // largest clip.
    if (request.data.size() > kMaxVoiceClipBase64Chars)
        return std::unexpected(fmt::format("voice clip is too large ({} base64 bytes)", request.data.size()));
    auto bytes = decode_base64_strict(request.data);
    if (!bytes) return std::unexpected("base64 decode failed: " + bytes.error());
    // Still needed after the length check: 5592408 characters without padding decode to 4194306
    // bytes, two more than allowed.
    if (bytes->size() > kMaxVoiceClipBytes) return std::unexpected(fmt::format("voice clip is too large ({} bytes)", bytes->size()));
    if (request.byte_count && bytes->size() != *request.byte_count)
        return std::unexpected(
            fmt::format("voice clip has {} bytes but the phone announced {}", bytes->size(), *request.byte_count));
    return bytes;
}

std::expected<void, std::string> convert(const ClipFiles& files, std::span<const std::uint8_t> bytes,
                                         const ConversionLimits& limits)
{
    // The container is recognised from the bytes before anything is written, so a clip of an
    // unknown kind leaves no file behind.
    auto container = clip_container(bytes);
    if (!container) return std::unexpected(container.error());
    if (auto written = write_new_private_file(files.aac(), bytes); !written)
        return std::unexpected("failed to write temp AAC: " + written.error());
    return convert_clip_to_wav(*container, files.aac(), files.wav(), limits);
}

} // namespace

std::string voice_timing_line(std::uint32_t clip_id, const VoiceClipTiming& t)
{
    // What is left of the engine call after its reported parts, with missing parts counted as 0.
    // With sidecar=900, no load, wav=20 and infer=700 it is 180. The sum is signed because the
    // parts are measured elsewhere and may exceed the whole: 100 against 120 gives -20, not a huge
    // number.
    const auto overhead = static_cast<std::int64_t>(t.sidecar_ms) - static_cast<std::int64_t>(t.load_ms.value_or(0)) -
                          static_cast<std::int64_t>(t.wav_ms.value_or(0)) - static_cast<std::int64_t>(t.infer_ms.value_or(0));
    return fmt::format("[voice_timing] clip={} engine={} gatt={} b64={} decode={} sidecar={} (load={} wav={} infer={} "
                       "overhead={}) total={} ms",
                       clip_id, t.engine.empty() ? "?" : t.engine, optional_ms(t.gatt_ms), t.b64_ms, t.decode_ms,
                       t.sidecar_ms, optional_ms(t.load_ms), optional_ms(t.wav_ms), optional_ms(t.infer_ms), overhead,
                       t.total_ms);
}

std::expected<std::string, std::string> process_voice_clip(const VoiceClipRequest& request, const VoiceClipWorld& world)
{
    fmt::print(stderr, "[voice_clip] process_voice_clip entered: clip_id={} data_len={} model_dir={}\n", request.clip_id,
               request.data.size(), request.model_dir);
    const auto start = Clock::now();
    VoiceClipTiming timing;
    timing.gatt_ms = request.gatt_ms;
    // Fixes the total at the moment of the call, so it is called last on each path. Stages that
    // were not reached keep 0 or a dash.
    const auto log_timing = [&] {
        timing.total_ms = ms_since(start);
        kVoiceClipLog.info("{}", voice_timing_line(request.clip_id, timing));
    };

    auto bytes = decoded_clip(request);
    // Taken before the failure check, so the line of a refused clip shows its decoding time too.
    timing.b64_ms = ms_since(start);
    if (!bytes) {
        log_timing();
        return std::unexpected(std::move(bytes.error()));
    }

    const auto decoded_at = Clock::now();
    // Lives until the function returns, so each return below removes both files.
    ClipFiles files(world.temp_folder, request.clip_id);
    if (auto converted = convert(files, *bytes, world.conversion); !converted) {
        // ffmpeg's own words stay in the reply: they may name our files.
        const std::string& error = converted.error();
        // Logs only the part before the first ": ". For "failed to write temp AAC: permission
        // denied" that is "failed to write temp AAC"; a text without ": " is logged whole.
        kVoiceClipLog.warn("[voice_clip] AAC decode failed (clip {}): {}", request.clip_id, error.substr(0, error.find(": ")));
        log_timing();
        return std::unexpected(error);
    }
    files.remove_aac();
    timing.decode_ms = ms_since(decoded_at);

    const auto asked_at = Clock::now();
    // With the resident engine, 30 s is the longest wait for one line of output and 55 s bounds
    // the whole call, including any engine start and retries.
    auto result = world.transcribe(files.wav(), request.model_dir, VoiceDuration(30), VoiceDuration(55));
    timing.sidecar_ms = ms_since(asked_at);
    if (result) {
        timing.engine = result->engine;
        timing.load_ms = result->model_load_ms;
        timing.wav_ms = result->wav_load_ms;
        timing.infer_ms = result->infer_ms;
    }
    {
        std::error_code ec;
        // Removed now rather than at the end, so the recording is gone before the transcript is
        // announced.
        fs::remove(files.wav(), ec);
    }
    // Placed before the failure check, so one call serves both results.
    log_timing();
    if (!result) {
        kVoiceClipLog.warn("[voice_clip] transcribe failed (clip {}): {}", request.clip_id, result.error());
        return std::unexpected(std::move(result.error()));
    }
    // The event copies the text, and only then is it moved out to the caller.
    world.events.emit("companion:voice_transcript", {{"clip_id", request.clip_id}, {"transcript", result->text}});
    return std::move(result->text);
}

void register_voice_clip_commands(commands::CommandTable& table)
{
    using namespace commands;
    table.bind("process_voice_clip", Mode::Task, arg<std::uint32_t>("clipId"), arg<std::string>("data"),
               arg<std::string>("modelDir"), opt_arg<std::uint64_t>("gattMs"), opt_arg<std::uint64_t>("byteCount"),
               state<VoiceSidecarState>("state"), app_handle,
               [](std::uint32_t clip_id, std::string data, std::string model_dir, std::optional<std::uint64_t> gatt_ms,
                  std::optional<std::uint64_t> byte_count, VoiceSidecarState& voice, AppHandle app) {
                   VoiceClipRequest request{clip_id, std::move(data), std::move(model_dir), gatt_ms, byte_count};
                   // The job owns the request but only points to the voice state and the event
                   // sink, which must outlive it.
                   auto job = [request = std::move(request), voice = &voice,
                               events = &app.events]() mutable -> std::expected<std::string, std::string> {
                       auto folder = checked_voice_model_folder(request.model_dir);
                       if (!folder) return std::unexpected(folder.error());
                       // From here on the checked folder replaces the one that was sent, so the
                       // engine is never given the raw argument.
                       request.model_dir = std::move(*folder);
                       auto temp = private_audio_temp_folder();
                       if (!temp) return std::unexpected("failed to write temp AAC: " + temp.error());
                       ClipTranscriber transcribe = [voice](const fs::path& wav, const std::string& model_dir,
                                                            VoiceDuration frame, VoiceDuration total) {
                           return transcribe_short_with_respawn(*voice, wav, model_dir, frame, total);
                       };
                       return process_voice_clip(request, {*temp, std::move(transcribe), *events});
                   };
                   return runtime::run_blocking(std::move(job));
               });
}

} // namespace corvane::audio
