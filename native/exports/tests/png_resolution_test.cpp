// The resolution of an exported PNG, read back with libpng (a reader of its
// own, which checks every chunk's CRC): 300 dots per inch is 11811 pixels per
// metre, the chunk stands before the image data, and there is only one.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include <cairo.h>
#include <png.h>

#include "exports/figure_export.h"
#include "exports/png_resolution.h"

namespace corvane::exports {
namespace {

// Checks the resolution and pixel size written into PNG files, both for a rendered figure and for
// a tiny image whose bytes are edited directly. Each result goes through two independent readers:
// libpng decodes the header into this struct, whose defaults mean nothing was read, while a plain
// walk over the chunks counts repeats. The tests look at the decoded values only after `read` is
// known to be true.
struct ReadBack {
    bool read = false;
    bool has_resolution = false;
    png_uint_32 x = 0, y = 0;
    int unit = -1;
    png_uint_32 width = 0, height = 0;
};

// Reads the header and every chunk before the image data; a CRC that does not
// match, or anything else libpng refuses, leaves `read` false.
ReadBack read_with_libpng(const std::vector<std::uint8_t>& bytes)
{
    struct Cursor {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at;
    } cursor{&bytes, 0};
    ReadBack out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error jumps back here. A fresh result is returned because `out`, changed after
    // setjmp, would have indeterminate contents after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return ReadBack{};
    }
    // By default libpng only warns about a bad CRC in an ancillary chunk such as pHYs and drops
    // it; this makes it an error.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_read_fn(png, &cursor, [](png_structp p, png_bytep data, std::size_t length) {
        auto* c = static_cast<Cursor*>(png_get_io_ptr(p));
        // `at` never passes the size, so the subtraction cannot wrap. png_error does not return,
        // so the copy below stays in bounds.
        if (c->bytes->size() - c->at < length) png_error(p, "the file ends early");
        std::memcpy(data, c->bytes->data() + c->at, length);
        c->at += length;
    });
    // Stops at the first image data chunk, so a pHYs placed after it would not be reported.
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.has_resolution = png_get_pHYs(png, info, &out.x, &out.y, &out.unit) != 0;
    out.read = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

std::size_t count_chunks(const std::vector<std::uint8_t>& png, const char* type)
{
    std::size_t found = 0;
    // Skips the 8-byte signature. A chunk is 12 bytes (length, type, CRC) plus its data: a 13-byte
    // IHDR at 8 puts the next chunk at 33.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = (std::size_t(png[at]) << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        if (std::memcmp(png.data() + at + 4, type, 4) == 0) ++found;
        at += 12 + length;
    }
    return found;
}

const std::string kFigure = R"(<svg xmlns="http://www.w3.org/2000/svg" width="468pt" height="300pt" viewBox="0 0 468 300">)"
                            R"(<rect x="10" y="10" width="100" height="50" fill="#333"/></svg>)";

TEST(FigureExport, APngCarriesTheResolutionItWasDrawnAt)
{
    struct Case {
        std::optional<std::uint32_t> dpi;
        png_uint_32 per_metre;
        png_uint_32 width, height;
    };
    // Pixels are points * dpi / 72, so 468 at 300 gives 1950. Per metre is dpi / 0.0254, rounded:
    // 72 gives 2834.6, hence 2835. An absent dpi must match 300.
    for (const Case& c : {Case{300, 11811, 1950, 1250}, Case{std::nullopt, 11811, 1950, 1250}, Case{72, 2835, 468, 300},
                          Case{96, 3780, 624, 400}}) {
        SCOPED_TRACE(c.dpi ? std::to_string(*c.dpi) : "dpi absent");
        auto png = render_figure_export(kFigure, "png", 468, 300, c.dpi);
        ASSERT_TRUE(png.has_value()) << png.error();
        ReadBack back = read_with_libpng(*png);
        ASSERT_TRUE(back.read);
        EXPECT_EQ(back.width, c.width);
        EXPECT_EQ(back.height, c.height);
        ASSERT_TRUE(back.has_resolution);
        EXPECT_EQ(back.x, c.per_metre);
        EXPECT_EQ(back.y, c.per_metre);
        EXPECT_EQ(back.unit, PNG_RESOLUTION_METER);
        EXPECT_EQ(count_chunks(*png, "pHYs"), 1u);
    }
}

std::vector<std::uint8_t> small_png()
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 3);
    std::vector<std::uint8_t> bytes;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            // Cairo may deliver the file in several pieces, so each is appended.
            auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
            out->insert(out->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

TEST(PngResolution, ASecondResolutionReplacesTheFirstAndAFileThatIsNoPngIsRefused)
{
    auto png = small_png();
    ASSERT_TRUE(set_png_resolution(png, 300).has_value());
    ASSERT_TRUE(set_png_resolution(png, 150).has_value());
    EXPECT_EQ(count_chunks(png, "pHYs"), 1u);
    ReadBack back = read_with_libpng(png);
    ASSERT_TRUE(back.read && back.has_resolution);
    // 150 / 0.0254 is 5905.5, rounded up; 11811 would mean the first value survived.
    EXPECT_EQ(back.x, 5906u);
    EXPECT_EQ(std::make_pair(back.width, back.height), std::make_pair(png_uint_32(4), png_uint_32(3)));

    std::vector<std::uint8_t> text{'G', 'I', 'F', '8', '9', 'a'};
    EXPECT_EQ(set_png_resolution(text, 300).error(), "not a PNG file");
    auto cut = small_png();
    cut.resize(40);
    // The low byte of the IHDR length turns 13 into 255, so the chunk would need 275 bytes of the
    // 40 left. The signature stays intact.
    cut[8 + 3] = 0xff; // a header chunk whose length runs past the end
    EXPECT_FALSE(set_png_resolution(cut, 300).has_value());
}

} // namespace
} // namespace corvane::exports
