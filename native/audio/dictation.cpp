/*
 * Turns a base64 recording into text: run_dictation decodes it, check_dictation_recording parses
 * the header, measures loudness and writes a temporary file, and the voice engine transcribes that
 * file. Each stage hands on its result or a failure text, and a recording without enough speech
 * ends with an empty reply before a file is written. The checked recording owns the temporary
 * file, so the file lasts until run_dictation returns. The command binding wraps all this in a
 * blocking job and turns the reply into JSON.
 */
#include "audio/dictation.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <unistd.h>

#include <fmt/format.h>

#include "base/async_runtime.h"
#include "base/log.h"
#include "audio/dictation_files.h"
#include "audio/voice_model_folder.h"
#include "commands/command_table.h"

namespace corvane::audio {

namespace {

constexpr log::Target kDictationLog{"corvane_lib::dictation"};
constexpr std::string_view kNotDictationWav = "dictation audio must be a 16 kHz mono 16-bit WAV";

// Process-wide: each recording that passes the gate takes the next number.
std::atomic<std::uint64_t> g_recording_counter{0};

// Maps a byte to its 6-bit value, or to -1 when it is outside the alphabet, '=' included. With 256
// entries, an unsigned byte can index the table without a range check.
constexpr std::array<std::int8_t, 256> base64_values()
{
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}
constexpr auto kBase64Values = base64_values();

// Like le32 and tag_is, this does no bounds check: the caller must have made sure that the bytes
// from `at` onward exist.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
bool tag_is(std::span<const std::uint8_t> b, std::size_t at, std::string_view tag)
{
    return std::memcmp(b.data() + at, tag.data(), 4) == 0;
}

} // namespace

// Gathers 6 bits per symbol in group and emits 3 bytes after each fourth symbol; the padding count
// decides how the remainder is finished. Empty text gives an empty vector.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_strict(std::string_view text)
{
    if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid input length."));
    std::size_t padding = 0;
    // A non-empty text whose length is a multiple of 4 has at least 4 characters, so size - 2 is
    // in range. At most two '=' count as padding; a third stays in the body and is refused there,
    // as in "A===" at offset 1.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t body = text.size() - padding;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < body; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::int8_t value = kBase64Values[c];
        if (value < 0) {
            if (c == '=') return std::unexpected(fmt::format("Invalid padding at offset {}.", i));
            return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
        }
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
        }
    }
    // The last group: 2 symbols give 1 byte, 3 give 2; the bits past them
    // must be zero, so that each byte sequence has exactly one text.
    if (padding == 2) {
        // Two symbols hold 12 bits, 4 of them spare. "QQ==" gives 16 and 16, so group is 1040: the
        // low 4 bits are zero and 1040 >> 4 is 65, the byte 'A'.
        if (group & 0x0F) return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[body - 1]), body - 1));
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (padding == 1) {
        // Three symbols hold 18 bits, 2 of them spare. "QUI=" gives group 66824, whose shifts by
        // 10 and 2 leave the bytes 65 and 66, "AB".
        if (group & 0x03) return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[body - 1]), body - 1));
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return out;
}

// Walks the chunks from offset 12 up to "data"; "fmt " must come before it and only once. The data
// length is returned as declared, not compared with the bytes present: the caller has to do that
// before it touches the samples.
std::expected<WavLayout, std::string> read_wav_layout(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 12) return std::unexpected(std::string("too few bytes for a RIFF header"));
    if (!tag_is(bytes, 0, "RIFF")) return std::unexpected(std::string("no RIFF tag"));
    if (!tag_is(bytes, 8, "WAVE")) return std::unexpected(std::string("no WAVE tag"));
    std::optional<WavLayout> layout;
    std::size_t at = 12;
    while (true) {
        // `at` never exceeds bytes.size(), thanks to the check before it moves on, so this
        // unsigned subtraction cannot wrap.
        if (bytes.size() - at < 8) return std::unexpected(std::string(layout ? "no data chunk" : "no fmt chunk"));
        const std::uint32_t length = le32(bytes, at + 4);
        const std::size_t payload = at + 8;
        if (tag_is(bytes, at, "data")) {
            if (!layout) return std::unexpected(std::string("data chunk before the fmt chunk"));
            // The fmt checks refuse zero channels and zero bits, so frame is at least 1 and the
            // remainder below is defined.
            const std::uint32_t frame = layout->channels * ((layout->bits_per_sample + 7) / 8);
            if (length % frame != 0) return std::unexpected(std::string("data length is not a whole number of frames"));
            layout->data_offset = payload;
            layout->data_length = length;
            return *layout;
        }
        // Keeps the fmt fields below inside the buffer once their length is checked too.
        // Subtracting from the size avoids adding an untested length to an offset.
        if (bytes.size() - payload < length) return std::unexpected(fmt::format("chunk of {} bytes runs past the end", length));
        if (tag_is(bytes, at, "fmt ")) {
            if (layout) return std::unexpected(std::string("a second fmt chunk"));
            if (length < 16) return std::unexpected(fmt::format("fmt chunk of {} bytes is too short", length));
            WavLayout read;
            std::uint16_t tag = le16(bytes, payload);
            read.channels = le16(bytes, payload + 2);
            read.sample_rate = le32(bytes, payload + 4);
            const std::uint32_t byte_rate = le32(bytes, payload + 8);
            const std::uint16_t block_align = le16(bytes, payload + 12);
            read.bits_per_sample = le16(bytes, payload + 14);
            if (tag == 0xFFFE) {
                // WAVE_FORMAT_EXTENSIBLE: the format is the sub-format's first two bytes.
                if (length < 40) return std::unexpected(std::string("extensible fmt chunk is too short"));
                tag = le16(bytes, payload + 24);
            }
            if (tag == 1) read.format = WavLayout::SampleFormat::Int;
            else if (tag == 3) read.format = WavLayout::SampleFormat::Float;
            else return std::unexpected(fmt::format("unsupported format tag {}", tag));
            if (read.channels == 0) return std::unexpected(std::string("no channels"));
            if (read.sample_rate == 0) return std::unexpected(std::string("a sample rate of 0"));
            if (read.bits_per_sample == 0 || read.bits_per_sample > 64)
                return std::unexpected(fmt::format("{} bits per sample", read.bits_per_sample));
            // Bits round up to whole bytes: 2 channels of 12 bits give 2 × 2 = 4 bytes per frame.
            const std::uint32_t frame = read.channels * ((read.bits_per_sample + 7) / 8);
            if (block_align != frame) return std::unexpected(fmt::format("block align {} for {} bytes per frame", block_align, frame));
            // The product is taken in 64 bits, since a large sample rate times the frame size can
            // pass 32 bits and would wrap to a false match.
            if (byte_rate != static_cast<std::uint64_t>(read.sample_rate) * frame)
                return std::unexpected(fmt::format("byte rate {} does not match the format", byte_rate));
            layout = read;
        }
        // Chunks are padded to an even length.
        const std::size_t next = payload + length + (length & 1);
        // An odd chunk that ends exactly at the buffer's end passes the length check, but its
        // missing pad byte puts next one past the end.
        if (next > bytes.size()) return std::unexpected(std::string(layout ? "no data chunk" : "no fmt chunk"));
        at = next;
    }
}

// Sums the squared samples of each 480-sample frame and counts the loud frames, which need not be
// adjacent. A partial last frame is left out: 1000 samples give 2 frames and 40 unused samples.
// Six voiced frames make 180 ms and fail speech(); seven make 210 ms and pass.
SpeechGate gate_speech(std::span<const std::uint8_t> sample_bytes)
{
    SpeechGate gate;
    const std::size_t samples = sample_bytes.size() / 2;
    gate.frames = samples / kGateFrameSamples;
    const std::uint8_t* p = sample_bytes.data();
    for (std::size_t frame = 0; frame < gate.frames; ++frame) {
        float energy = 0;
        for (std::size_t i = 0; i < kGateFrameSamples; ++i, p += 2) {
            // The bytes 00 80 join to 0x8000, which is -32768 as a signed sample and gives x =
            // -1.0.
            const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
            const float x = static_cast<float>(s) / 32768.0f;
            energy += x * x;
        }
        if (energy >= kVoicedFrameEnergy) {
            if (gate.voiced_frames == 0) gate.first_voiced = frame;
            ++gate.voiced_frames;
        }
    }
    return gate;
}

DictationTempFile::~DictationTempFile()
{
    // A moved-from object has an empty path; without this return it would go on to delete under a
    // path it no longer owns.
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        kDictationLog.warn("[dictation] could not delete temp file {}: {}", path_.string(), ec.message());
}

std::expected<std::optional<CheckedRecording>, std::string> check_dictation_recording(
    std::span<const std::uint8_t> bytes, const std::filesystem::path& folder)
{
    if (bytes.size() > kMaxDictationWavBytes)
        return std::unexpected(fmt::format("dictation audio is too large ({} bytes)", bytes.size()));
    auto layout = read_wav_layout(bytes);
    if (!layout) {
        kDictationLog.warn("[dictation] WAV header rejected: {}", layout.error());
        return std::unexpected(std::string(kNotDictationWav));
    }
    if (layout->format != WavLayout::SampleFormat::Int || layout->sample_rate != 16000 || layout->channels != 1 ||
        layout->bits_per_sample != 16)
        return std::unexpected(fmt::format("{} (got {} channel(s), {} Hz, {}-bit {})", kNotDictationWav, layout->channels,
                                           layout->sample_rate, layout->bits_per_sample,
                                           layout->format == WavLayout::SampleFormat::Int ? "Int" : "Float"));
    if (bytes.size() - layout->data_offset < layout->data_length)
        return std::unexpected(fmt::format("failed to read dictation WAV: the data chunk declares {} bytes but {} follow",
                                           layout->data_length, bytes.size() - layout->data_offset));

    // subspan requires the declared range to lie within bytes, which the length check above has
    // established.
    const auto gate = gate_speech(bytes.subspan(layout->data_offset, layout->data_length));
    if (!gate.speech()) return std::optional<CheckedRecording>();

    // The process id and the number together keep the names of concurrent recordings apart. A
    // number is used up even when the write fails.
    const auto number = g_recording_counter.fetch_add(1);
    auto path = folder / fmt::format("{}{}_{}.wav", kDictationFilePrefix, ::getpid(), number);
    if (auto written = write_new_private_file(path, bytes); !written)
        return std::unexpected("failed to write temp recording: " + written.error());
    // The file gets its owner only after a complete write; on a failed write,
    // write_new_private_file removes the partial file itself. The onset is the frame index times
    // 30 ms, so first voiced frame 5 gives 150 ms.
    return std::optional<CheckedRecording>(
        CheckedRecording{DictationTempFile(std::move(path)), static_cast<std::uint64_t>(gate.first_voiced) * 30});
}

// A 10 s clip gets 32.5 s. Durations of 305000 ms and above all get 106.25 s, so an overstated
// duration cannot stretch the wait further.
VoiceDuration dictation_timeout(std::uint64_t duration_ms)
{
    const double seconds = static_cast<double>(std::min<std::uint64_t>(duration_ms, 305'000)) / 1000.0;
    return VoiceDuration(seconds * 0.25 + 30.0);
}

std::expected<DictationReply, std::string> run_dictation(VoiceSidecarState& state, const DictationRequest& request,
                                                         const std::filesystem::path& temp_folder)
{
    // Tested before decoding, so that no memory is spent on decoding an oversized text.
    if (request.data.size() > kMaxDictationBase64Chars)
        return std::unexpected(fmt::format("dictation audio is too large ({} base64 bytes)", request.data.size()));
    auto bytes = decode_base64_strict(request.data);
    if (!bytes) return std::unexpected("base64 decode failed: " + bytes.error());
    auto checked = check_dictation_recording(*bytes, temp_folder);
    if (!checked) {
        kDictationLog.warn("[dictation] recording rejected: {}", checked.error());
        return std::unexpected(std::move(checked.error()));
    }
    // checked is an expected around an optional: the first * reaches the optional, and an empty
    // one means no speech.
    const std::string speech =
        *checked ? fmt::format("speech starts at {} ms", (*checked)->speech_onset_ms) : std::string("no speech");
    kDictationLog.info("[dictation] recording began {} ms after the key press (mic {} ms); {} in a {} ms clip",
              request.start_delay_ms, request.mic_open_ms, speech, request.duration_ms);
    if (!*checked) return DictationReply{};

    const auto limit = dictation_timeout(request.duration_ms);
    // checked must stay alive across this call, because its destructor deletes the file being
    // transcribed.
    auto result = transcribe_short_with_respawn(state, (*checked)->file.path(), request.model_dir, limit, limit);
    if (result) return DictationReply{std::move(result->text)};
    // A blank clip comes back as an error with this text; it becomes the same empty reply that the
    // gate gives for silence.
    if (result.error() == kBlankAudioText) return DictationReply{};
    kDictationLog.warn("[dictation] transcribe failed: {}", result.error());
    return std::unexpected(std::move(result.error()));
}

void register_dictation_commands(commands::CommandTable& table)
{
    using namespace commands;
    table.bind("transcribe_dictation", Mode::Task, arg<std::string>("data"), arg<std::string>("modelDir"),
               arg<std::uint64_t>("durationMs"), arg<std::uint64_t>("startDelayMs"), arg<std::uint64_t>("micOpenMs"),
               state<VoiceSidecarState>("state"),
               [](std::string data, std::string model_dir, std::uint64_t duration_ms, std::uint64_t start_delay_ms,
                  std::uint64_t mic_open_ms, VoiceSidecarState& voice) {
                   // The fields are filled by position, and the last three share one type, so a
                   // swapped pair would still compile.
                   DictationRequest request{std::move(data), std::move(model_dir), duration_ms, start_delay_ms, mic_open_ms};
                   // The state is held as a plain pointer and must outlive the job. The lambda is
                   // mutable because the checked folder replaces request.model_dir.
                   auto job = [request = std::move(request), voice = &voice]() mutable -> std::expected<Json, std::string> {
                       auto folder = checked_voice_model_folder(request.model_dir);
                       if (!folder) return std::unexpected(folder.error());
                       request.model_dir = std::move(*folder);
                       auto temp = private_audio_temp_folder();
                       if (!temp) return std::unexpected("failed to write temp recording: " + temp.error());
                       auto reply = run_dictation(*voice, request, *temp);
                       if (!reply) return std::unexpected(std::move(reply.error()));
                       if (!reply->text) return Json{{"kind", "no_speech"}};
                       return Json{{"kind", "text"}, {"text", std::move(*reply->text)}};
                   };
                   // run_dictation blocks through file writes and transcription, so the job is
                   // handed to run_blocking rather than run here.
                   return runtime::run_blocking(std::move(job));
               });
}

} // namespace corvane::audio
