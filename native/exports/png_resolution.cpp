/*
 * Stamps a print resolution into a PNG held in memory. The file's start is checked first, then a
 * complete pHYs chunk is built on the stack, older ones are erased during a walk over the chunks,
 * and the new one goes in behind the header chunk. The image data is not decoded or changed.
 */
#include "exports/png_resolution.h"

#include <array>
#include <cmath>
#include <cstring>
#include <span>

namespace corvane::exports {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Length, type and checksum around a chunk's data.
constexpr std::size_t kChunkFrame = 12;

// Builds the byte-wise lookup table at compile time: each entry is the remainder of one byte value
// after eight shifts of the reflected polynomial 0xedb88320.
constexpr std::array<std::uint32_t, 256> crc_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// The CRC-32 that PNG puts after each chunk, over its type and data.
std::uint32_t chunk_crc(std::span<const std::uint8_t> bytes)
{
    static constexpr auto table = crc_table();
    std::uint32_t c = 0xffffffffu;
    for (std::uint8_t b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

std::uint32_t read_u32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    // PNG stores integers with the high byte first, whatever the machine's order. The caller makes
    // sure four bytes exist at `at`.
    return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) | (std::uint32_t(bytes[at + 2]) << 8) |
           std::uint32_t(bytes[at + 3]);
}

void put_u32(std::uint8_t* out, std::uint32_t value)
{
    out[0] = std::uint8_t(value >> 24);
    out[1] = std::uint8_t(value >> 16);
    out[2] = std::uint8_t(value >> 8);
    out[3] = std::uint8_t(value);
}

bool type_is(const std::vector<std::uint8_t>& bytes, std::size_t chunk, const char* type)
{
    return std::memcmp(bytes.data() + chunk + 4, type, 4) == 0;
}

} // namespace

// An inch is 0.0254 m, so 72 dpi gives 2834.6, rounded to 2835.
std::uint32_t pixels_per_metre(std::uint32_t dpi) { return static_cast<std::uint32_t>(std::lround(dpi / 0.0254)); }

std::expected<void, std::string> set_png_resolution(std::vector<std::uint8_t>& png, std::uint32_t dpi)
{
    // 8 + 12 + 13 = 33 bytes hold the signature and a whole IHDR chunk, so the reads below stay in
    // range.
    if (png.size() < kSignature.size() + kChunkFrame + 13 || !std::equal(kSignature.begin(), kSignature.end(), png.begin()))
        return std::unexpected(std::string("not a PNG file"));
    const std::size_t header = kSignature.size();
    if (read_u32(png, header) != 13 || !type_is(png, header, "IHDR"))
        return std::unexpected(std::string("the PNG file does not begin with its header chunk"));

    // pHYs: pixels per unit across, pixels per unit down, unit 1 (the metre).
    std::array<std::uint8_t, kChunkFrame + 9> chunk{};
    put_u32(chunk.data(), 9);
    std::memcpy(chunk.data() + 4, "pHYs", 4);
    put_u32(chunk.data() + 8, pixels_per_metre(dpi));
    put_u32(chunk.data() + 12, pixels_per_metre(dpi));
    chunk[16] = 1;
    // The checksum covers type and data, 13 bytes from offset 4, but not the length field.
    put_u32(chunk.data() + 17, chunk_crc(std::span(chunk).subspan(4, 4 + 9)));

    // A resolution the encoder wrote already goes; the chunks before the image data are walked to find it.
    for (std::size_t at = header; at + kChunkFrame <= png.size();) {
        const std::size_t length = read_u32(png, at);
        // The loop condition keeps this subtraction from wrapping below zero.
        if (length > png.size() - at - kChunkFrame) return std::unexpected(std::string("a PNG chunk runs past the end of the file"));
        if (type_is(png, at, "IDAT") || type_is(png, at, "IEND")) break;
        if (type_is(png, at, "pHYs")) {
            // The next chunk slides down to `at`, so the position stays as it is.
            png.erase(png.begin() + std::ptrdiff_t(at), png.begin() + std::ptrdiff_t(at + kChunkFrame + length));
            continue;
        }
        at += kChunkFrame + length;
    }
    const std::size_t after_header = header + kChunkFrame + 13;
    png.insert(png.begin() + std::ptrdiff_t(after_header), chunk.begin(), chunk.end());
    return {};
}

} // namespace corvane::exports
