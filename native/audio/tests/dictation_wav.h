/*
 * Builds in memory the recordings and the base64 text that tests feed to the dictation code.
 * Sample makers produce 16-bit values, sample_bytes turns these into little-endian bytes,
 * wav_bytes puts a header in front, and base64 encodes the finished file. The small writers append
 * to the vector they are given, so the order of calls in wav_bytes is the order of fields in the
 * file. The functions share no changing state and can be called in any order.
 */
#pragma once
// Recordings made by the tests: WAV files in the layout the page writes,
// tones and silence at chosen levels, and the page's base64.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corvane::audio::wav_fixtures {

// Callers fill this by position, as in {3, 1, 16000, 32} for 32-bit float, so the order of the
// fields matters. Nothing compares it with the data, which lets tests build headers of any kind.
struct WavFormat {
    std::uint16_t tag = 1; // 1 integer PCM, 3 floating point
    std::uint16_t channels = 1;
    std::uint32_t rate = 16000;
    std::uint16_t bits = 16;
};

// Low byte first, as WAV requires on any machine: 0x1234 is stored as 34 12.
inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    // The low half goes first, so 16000, or 0x3E80, becomes 80 3E 00 00.
    put16(out, static_cast<std::uint16_t>(v));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}
// Copies exactly four characters and no terminator, so the tag must have at least four.
inline void put_tag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// The 44-byte header and `data` as the samples.
inline std::vector<std::uint8_t> wav_bytes(const std::vector<std::uint8_t>& data, WavFormat f = {})
{
    std::vector<std::uint8_t> out;
    // Bytes for one sample of every channel: stereo at 16 bits gives 2 × 16 / 8 = 4.
    const std::uint16_t frame = static_cast<std::uint16_t>(f.channels * f.bits / 8);
    put_tag(out, "RIFF");
    // The RIFF size leaves out its own 8-byte start, hence 44 − 8 = 36 plus the data.
    put32(out, static_cast<std::uint32_t>(36 + data.size()));
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put32(out, 16);
    put16(out, f.tag);
    put16(out, f.channels);
    put32(out, f.rate);
    put32(out, f.rate * frame);
    put16(out, frame);
    put16(out, f.bits);
    put_tag(out, "data");
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline std::vector<std::uint8_t> sample_bytes(const std::vector<std::int16_t>& samples)
{
    std::vector<std::uint8_t> out;
    out.reserve(samples.size() * 2);
    // The cast keeps the bit pattern of negative samples, so −1 is written as FF FF.
    for (auto s : samples) put16(out, static_cast<std::uint16_t>(s));
    return out;
}

inline std::vector<std::uint8_t> mono16_wav(const std::vector<std::int16_t>& samples) { return wav_bytes(sample_bytes(samples)); }

// `frames` frames of 480 samples: the frames listed in `loud` hold a square
// wave of ±amplitude, the rest silence.
inline std::vector<std::int16_t> frames_with(std::size_t frames, const std::vector<std::size_t>& loud, std::int16_t amplitude)
{
    // Each index in `loud` must be below `frames`, as the loop writes without a bounds check.
    std::vector<std::int16_t> samples(frames * 480, 0);
    for (auto f : loud)
        for (std::size_t i = 0; i < 480; ++i) samples[f * 480 + i] = static_cast<std::int16_t>(i % 2 ? amplitude : -amplitude);
    return samples;
}

// `level` is the peak as a share of full scale, so 0.1 peaks near 3277, or −20 dBFS. It must not
// exceed 1, or the rounded value no longer fits 16 bits.
inline std::vector<std::int16_t> sine(std::size_t count, double hz, double level)
{
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(std::lround(level * 32767 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 16000)));
    return samples;
}

inline std::string base64(const std::vector<std::uint8_t>& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes form a 24-bit group, read out as four 6-bit indexes from the top down.
        const std::uint32_t g = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(g >> s) & 63]);
    }
    if (bytes.size() - i == 1) {
        // A single byte fills 8 of 12 bits and the rest stay zero: 'M' is 77 and gives the indexes
        // 19 and 16, "TQ==".
        const std::uint32_t g = bytes[i] << 16;
        out += {alphabet[g >> 18], alphabet[(g >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        const std::uint32_t g = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += {alphabet[g >> 18], alphabet[(g >> 12) & 63], alphabet[(g >> 6) & 63], '='};
    }
    return out;
}

inline std::filesystem::path beside_test_binary(const char* name)
{
    // If the link cannot be read, the path is empty and the bare name is returned.
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / name;
}

} // namespace corvane::audio::wav_fixtures
