/*
 * Converts an AAC voice clip to a WAV file by running ffmpeg under a deadline, and words the
 * failures. clip_container() inspects the first bytes, and its answer picks the input format that
 * convert_clip_to_wav() forces on ffmpeg. The converter's error output is kept up to a byte limit
 * and goes through diagnostics_text() into the message. Success needs a normal exit with status 0
 * and an output file that exists.
 */
#include "audio/clip_conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/wait.h>

#include <fmt/format.h>

#include "audio/converter_process.h"

namespace corvane::audio {

namespace fs = std::filesystem;

std::expected<ClipContainer, std::string> clip_container(std::span<const std::uint8_t> bytes)
{
    // An ADTS header starts with twelve set bits and has two zero layer bits; the mask skips the
    // version and checksum bits. FF F1 matches, since F1 & F6 is F0, while FF FB, a common MP3
    // start, gives F2 and does not.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xF6) == 0xF0) return ClipContainer::Adts;
    if (bytes.size() >= 8 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0) return ClipContainer::Mp4;
    return std::unexpected(std::string("voice clip is not AAC audio (neither ADTS nor an MP4 container)"));
}

std::vector<std::string> clip_conversion_arguments(const fs::path& ffmpeg, ClipContainer container, const fs::path& aac,
                                                   const fs::path& wav)
{
    // The input format is named outright, so ffmpeg does not guess it from the content. Absolute
    // paths behind "file:" keep a leading dash or a colon in a name from being read as an option
    // or a protocol. The output is mono, 16 kHz, 32-bit float.
    return {ffmpeg.string(),
            "-nostdin",
            "-hide_banner",
            "-loglevel",
            "error",
            "-protocol_whitelist",
            "file",
            "-f",
            container == ClipContainer::Adts ? "aac" : "mov",
            "-i",
            "file:" + fs::absolute(aac).string(),
            "-vn",
            "-ac",
            "1",
            "-ar",
            "16000",
            "-c:a",
            "pcm_f32le",
            "-f",
            "wav",
            // Never write over a file that is already there.
            "-n",
            "file:" + fs::absolute(wav).string()};
}

// 90000 ms gives "90s", 1500 ms gives "1500ms" and zero gives "0s".
std::string shortest_duration_text(std::chrono::milliseconds limit)
{
    const auto ms = limit.count();
    if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
    return fmt::format("{}ms", ms);
}

namespace {

// `text` as UTF-8, each byte that starts no whole sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length, and 0 marks a byte that cannot lead.
        // On a failure only one byte is skipped, so E2 82 41 gives two replacement characters and
        // then "A".
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            i += 1;
        }
    }
    return out;
}

std::string_view trim_ascii_space(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

} // namespace

std::string diagnostics_text(std::string_view kept, bool cut)
{
    std::string text = lossy_utf8(kept);
    // Each replaced byte grows from one to three, so text that was within the limit can now exceed
    // it. The cut moves back while the first dropped byte is a continuation byte, so no character
    // is split.
    if (text.size() > kKeptDiagnosticBytes) {
        std::size_t end = kKeptDiagnosticBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
        cut = true;
    }
    const std::string trimmed(trim_ascii_space(text));
    if (!cut) return trimmed.empty() ? "no diagnostics" : trimmed;
    return trimmed.empty() ? "diagnostics truncated" : trimmed + " [truncated]";
}

std::expected<void, std::string> convert_clip_to_wav(ClipContainer container, const fs::path& aac, const fs::path& wav,
                                                     const ConversionLimits& limits)
{
    const auto arguments = clip_conversion_arguments(limits.ffmpeg, container, aac, wav);
    auto run = run_converter(arguments.front(), {arguments.begin() + 1, arguments.end()}, limits.deadline, kKeptDiagnosticBytes);
    if (!run) return std::unexpected("failed to run ffmpeg: " + run.error());
    if (run->end == ConverterRun::End::TimedOut)
        return std::unexpected("ffmpeg timed out after " + shortest_duration_text(limits.deadline));
    // A child ended by a signal has no exit code, so the normal exit is tested first.
    if (!WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0)
        return std::unexpected("ffmpeg failed: " + diagnostics_text(run->error, run->cut));
    std::error_code ec;
    // With the error code passed in, a path that cannot be examined counts as absent and does not
    // throw.
    if (!fs::exists(wav, ec)) return std::unexpected(std::string("ffmpeg succeeded without producing a WAV"));
    return {};
}

} // namespace corvane::audio
