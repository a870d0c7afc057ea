/*
 * Turns the bytes of a WAV recording into mono float samples. read_wav_file loads the whole file
 * into memory and hands it to parse_wav, which walks the RIFF chunks in file order, remembers the
 * format from "fmt " and converts the "data" chunk as soon as it meets it. Nothing is resampled:
 * audio at another rate is refused. Failures come back as sentences in the error value, and no
 * state is kept between calls.
 */
#include "wav.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace corvane::audio_engine {
namespace {

// Checked before the file is read into memory. Stereo 32-bit float takes four times the bytes, so
// it reaches the limit after about 4.6 hours.
constexpr size_t kMaxWavBytes = size_t{2} << 30;  // about 18 hours of 16 kHz mono

// Builds the value from the highest byte down, so the host's byte order does not matter: 80 3E 00
// 00 gives 0x3E80, which is 16000. The caller makes sure that four bytes exist from `at` on.
uint32_t le32(std::string_view bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    }
    return v;
}

uint16_t le16(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

const char * kNotWav = "The recording is not a WAV file that can be transcribed. Import it again.";

}  // namespace

std::expected<std::vector<float>, std::string> parse_wav(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
        return std::unexpected(kNotWav);
    }
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    bool have_format = false;
    size_t at = 12;
    // Needs a whole 8-byte chunk header, which also keeps the subtraction for `available` from
    // wrapping. Fewer trailing bytes end the walk.
    while (at + 8 <= bytes.size()) {
        const std::string_view id = bytes.substr(at, 4);
        const uint32_t size = le32(bytes, at + 4);
        const size_t body = at + 8;
        // A chunk that claims more than the file holds is cut to what is there
        // only for the data chunk (streams written live leave its size at 0 or
        // too large); any other is damage.
        const size_t available = bytes.size() - body;
        if (id == "fmt ") {
            // The fields read below reach up to offset 15 of the body.
            if (size < 16 || size > available) {
                return std::unexpected(kNotWav);
            }
            format = le16(bytes, body);
            channels = le16(bytes, body + 2);
            rate = le32(bytes, body + 4);
            bits = le16(bytes, body + 14);
            if (format == 0xFFFE && size >= 26) {
                format = le16(bytes, body + 24);  // the sub-format's first two bytes
            }
            have_format = true;
        } else if (id == "data") {
            if (!have_format) {
                return std::unexpected(kNotWav);
            }
            if (rate != kSampleRate || channels < 1 || channels > 2) {
                return std::unexpected("The recording is not 16 kHz mono or stereo audio. Import it again so that it is converted.");
            }
            const bool pcm16 = format == 1 && bits == 16;
            const bool float32 = format == 3 && bits == 32;
            if (!pcm16 && !float32) {
                return std::unexpected("The recording's sample format cannot be transcribed. Import it again so that it is converted.");
            }
            const size_t length = size == 0 || size > available ? available : size;
            // Never zero, as channels and bits were checked above. The division drops an
            // incomplete last frame: 10 bytes of 16-bit stereo give 2 frames.
            const size_t frame = static_cast<size_t>(channels) * (bits / 8);
            const size_t frames = length / frame;
            std::vector<float> samples(frames);
            const char * p = bytes.data() + body;
            for (size_t i = 0; i < frames; ++i) {
                float sum = 0;
                for (size_t c = 0; c < channels; ++c) {
                    const char * s = p + i * frame + c * (bits / 8);
                    if (pcm16) {
                        int16_t v;
                        // Copied rather than cast, since a sample may lie at an unaligned address.
                        std::memcpy(&v, s, sizeof v);
                        sum += static_cast<float>(v) / 32768.0f;
                    } else {
                        float v;
                        std::memcpy(&v, s, sizeof v);
                        sum += v;
                    }
                }
                // The mean, not the sum, keeps stereo within -1 to 1: 16384 and 0 become 0.5 and
                // 0, then 0.25.
                samples[i] = sum / static_cast<float>(channels);
            }
            return samples;
        }
        if (size > available) {
            return std::unexpected(kNotWav);
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte: a 5-byte body at
        // 20 puts the next header at 26.
        at = body + size + (size & 1u);
    }
    return std::unexpected(kNotWav);
}

std::expected<std::vector<float>, std::string> read_wav_file(const std::string & path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("The recording could not be opened. Record or import it again.");
    }
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size < 0 || static_cast<size_t>(size) > kMaxWavBytes) {
        return std::unexpected("The recording is too long to transcribe at once. Split it into shorter parts.");
    }
    in.seekg(0);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), size)) {
        return std::unexpected("The recording could not be read. Record or import it again.");
    }
    return parse_wav(bytes);
}

}  // namespace corvane::audio_engine
