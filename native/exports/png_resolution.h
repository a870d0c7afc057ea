#pragma once
// The resolution a PNG is meant to be printed at, written into the file: the
// pHYs chunk, in pixels per metre. A figure exported at 300 dots per inch then
// opens in a word processor or image editor at its size in points instead of
// at the reader's default of 72 or 96 dots per inch.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace corvane::exports {

// Dots per inch as PNG counts them: pixels per metre, rounded (300 gives 11811).
std::uint32_t pixels_per_metre(std::uint32_t dpi);

// Gives `png` the resolution `dpi` in both directions: a pHYs chunk right
// after the header chunk, replacing one that stands before the image data.
// The error names what is wrong with the file when it is not a PNG.
std::expected<void, std::string> set_png_resolution(std::vector<std::uint8_t>& png, std::uint32_t dpi);

} // namespace corvane::exports
