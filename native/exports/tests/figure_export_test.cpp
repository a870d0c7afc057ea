// Figure export: the page's SVG becomes a PNG on white or a one-page PDF, set
// only in the carried figure typeface; every refusal is the promised text,
// and no reference inside a figure reaches a file or the network.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cairo.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <signal.h>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "base/state_registry.h"
#include "app/tests/fresh_home.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"
#include "exports/figure_export.h"
#include "exports/figure_fonts.h"
#include "exports/figure_helper.h"

namespace corvane::exports {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// Checks figure export at three levels: `render_figure_export` with its child process, the helper
// run by `run_figure_helper`, and the `export_figure` command sent through the dispatcher. Test
// figures are built as SVG text, and results are judged by decoding the PNG's pixels or by
// matching patterns in the PDF's bytes. Most tests share one sample figure whose filled quarter
// gives away a wrong scale. The helper child is kept between exports in this process, so tests
// that look at its pid first make an export of their own.
std::string figure_svg(double width, double height, std::string_view body, std::string_view head = {})
{
    // Size and viewBox use the same numbers, so one user unit is one point and body coordinates
    // can be read as points. `head` goes before the root element, where a DOCTYPE has to stand.
    return fmt::format(R"({}<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                       R"(xmlns:xi="http://www.w3.org/2001/XInclude" width="{}pt" height="{}pt" viewBox="0 0 {} {}">{}</svg>)",
                       head, width, height, width, height, body);
}

// A figure like the page's: axes, a data path, points and labels, with the
// right half of the plot area filled so the scale can be checked.
std::string sample_figure()
{
    // The black rectangle starts at the centre (234, 150) and reaches the corner (468, 300), so
    // its edges show where the middle of the page landed in the raster.
    return figure_svg(468, 300, R"svg(
      <rect x="234" y="150" width="234" height="150" fill="#000"/>
      <path d="M40 20 V260 H450" stroke="#000" stroke-width="1" fill="none"/>
      <polyline points="60,200 120,150 180,170 240,90" stroke="#333" fill="none" stroke-width="1.5"/>
      <circle cx="120" cy="150" r="3"/>
      <text x="200" y="285" font-family="TeX Gyre Heros, Helvetica, Arial, sans-serif" font-size="11">Sessions</text>
      <text x="12" y="150" font-family="TeX Gyre Heros, Helvetica, Arial, sans-serif" font-size="11"
            font-weight="bold" transform="rotate(-90 12 150)">Percent of intervals</text>)svg");
}

// Lets a surface be freed on each way out of a test, including an early return by a failing
// ASSERT.
struct SurfaceRelease {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Image = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

// Decodes PNG bytes with a real PNG reader (cairo's, on libpng).
Image decode_png(const std::vector<std::uint8_t>& png)
{
    struct Cursor {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at = 0;
    } cursor{&png};
    // Cairo takes a plain function pointer, so the lambda captures nothing and gets its position
    // through `closure`.
    auto read = [](void* closure, unsigned char* data, unsigned int length) {
        auto* c = static_cast<Cursor*>(closure);
        // Cairo asks for exactly `length` bytes, so a short remainder is an error and not a
        // partial read. `at` never passes the size, so the subtraction cannot wrap.
        if (c->bytes->size() - c->at < length) return CAIRO_STATUS_READ_ERROR;
        std::copy_n(c->bytes->data() + c->at, length, data);
        c->at += length;
        return CAIRO_STATUS_SUCCESS;
    };
    Image image(cairo_image_surface_create_from_png_stream(read, &cursor));
    // On failure cairo returns a surface in an error state, not a null pointer, so the status is
    // what has to be checked.
    EXPECT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
    return image;
}

// The pixel as 0xAARRGGBB (premultiplied, so opaque white is 0xFFFFFFFF).
std::uint32_t pixel(cairo_surface_t* image, int x, int y)
{
    // Cairo requires a flush before its pixel memory is read directly.
    cairo_surface_flush(image);
    // The stride is in bytes and may be larger than four times the width, so the row is found in
    // bytes first and only then read as 32-bit pixels. `x` and `y` are not checked; callers stay
    // inside the image.
    const auto* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
    return reinterpret_cast<const std::uint32_t*>(row)[x];
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::size_t count_matches(const std::string& text, const std::regex& pattern)
{
    // The iterators keep a pointer to the pattern. A temporary regex in a caller's argument is
    // fine, as it lives until the whole expression is done.
    return std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator());
}

TEST(FigureExport, APngAt300DpiHasThePixelSizeOfThePageOnWhite)
{
    // The same expectations hold for both rounds, so a missing dpi has to mean 300.
    for (std::optional<std::uint32_t> dpi : {std::optional<std::uint32_t>(300), std::optional<std::uint32_t>()}) {
        SCOPED_TRACE(dpi ? "dpi 300" : "dpi absent");
        auto png = render_figure_export(sample_figure(), "png", 468, 300, dpi);
        ASSERT_TRUE(png.has_value()) << png.error();
        ASSERT_GT(png->size(), 8u);
        EXPECT_EQ(text_of({png->begin(), png->begin() + 8}), "\x89PNG\r\n\x1a\n");
        Image image = decode_png(*png);
        // A point is 1/72 inch: 468 × 300 / 72 = 1950 pixels wide and 300 × 300 / 72 = 1250 high.
        EXPECT_EQ(cairo_image_surface_get_width(image.get()), 1950);
        EXPECT_EQ(cairo_image_surface_get_height(image.get()), 1250);
        // White and opaque where nothing is drawn, black where the figure
        // filled its lower right quarter: the drawing spans the whole raster.
        EXPECT_EQ(pixel(image.get(), 0, 0), 0xFFFFFFFFu);
        EXPECT_EQ(pixel(image.get(), 1949, 0), 0xFFFFFFFFu);
        // The filled quarter starts at x = 975 and y = 625. Column 974 is the last white one and
        // (976, 626) lies just inside, so a scale that is off by a few pixels fails here.
        EXPECT_EQ(pixel(image.get(), 974, 1249), 0xFFFFFFFFu);
        EXPECT_EQ(pixel(image.get(), 976, 626), 0xFF000000u);
        EXPECT_EQ(pixel(image.get(), 1949, 1249), 0xFF000000u);
    }
}

TEST(FigureExport, APdfIsOnePageOfTheFiguresSizeAndIgnoresDpi)
{
    // 5000 is far above the limit of 1200 that a PNG is held to, yet a PDF accepts it because dpi
    // plays no part there.
    for (std::optional<std::uint32_t> dpi : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(5000)}) {
        auto pdf = render_figure_export(sample_figure(), "pdf", 468, 300, dpi);
        ASSERT_TRUE(pdf.has_value()) << pdf.error();
        const std::string text = text_of(*pdf);
        EXPECT_TRUE(text.starts_with("%PDF-1."));
        // The word boundary keeps "/Page" from also matching "/Pages", which the next line counts.
        // These patterns read the raw file, so they depend on the page objects being stored
        // outside compressed streams.
        EXPECT_EQ(count_matches(text, std::regex(R"(/Type\s*/Page\b)")), 1u);
        EXPECT_EQ(count_matches(text, std::regex(R"(/Type\s*/Pages\b[^>]*/Count\s+1\b)")), 1u);
        // The MediaBox is in points, so it repeats the requested size unscaled.
        EXPECT_EQ(count_matches(text, std::regex(R"(/MediaBox\s*\[\s*0\s+0\s+468\s+300\s*\])")), 1u);
        EXPECT_EQ(count_matches(text, std::regex(R"(/Producer\s*\(cairo )")), 1u);
        EXPECT_TRUE(text.ends_with("%%EOF\n"));
    }
}

// Exports on several threads at once (as overlapping calls run on the async
// runtime's workers) share only the font data and each give the same file.
TEST(FigureExport, ConcurrentExportsOnFreshThreadsGiveTheSameFile)
{
    auto alone = render_figure_export(sample_figure(), "png", 468, 300, 150);
    ASSERT_TRUE(alone.has_value()) << alone.error();
    // Sized before the threads start, so the references they hold stay valid, and each thread
    // writes only its own element.
    std::vector<std::expected<std::vector<std::uint8_t>, std::string>> results(4);
    {
        // The inner scope ends by destroying the `jthread` objects, which joins them. Only then
        // are the results read.
        std::vector<std::jthread> threads;
        for (auto& result : results)
            threads.emplace_back([&result] { result = render_figure_export(sample_figure(), "png", 468, 300, 150); });
    }
    for (const auto& result : results) {
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, *alone);
    }
}

TEST(FigureFonts, TheExecutableCarriesTheThreeHerosFaces)
{
    auto faces = figure_font_faces();
    ASSERT_EQ(faces.size(), 3u);
    // Order and exact byte sizes are fixed here, so replacing a font file means updating these
    // numbers.
    const std::pair<std::string_view, std::size_t> want[] = {{"regular", 133600}, {"bold", 135204}, {"italic", 139208}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(faces[i].name, want[i].first);
        EXPECT_EQ(faces[i].bytes.size(), want[i].second);
        // OpenType with CFF outlines.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(faces[i].bytes.data()), 4), "OTTO");
    }
}

// Whatever family a figure names, and whatever the machine has installed,
// text is set in the carried face of the asked weight and style.
TEST(FigureFonts, EveryFamilyResolvesToTheCarriedFaces)
{
    // The last three rows name families other than the carried one, including two generic ones,
    // and must still end in the carried faces.
    struct Row {
        const char* family;
        const char* weight;
        const char* style;
        const char* face;
    } rows[] = {
        {"TeX Gyre Heros, Helvetica, Arial, sans-serif", "normal", "normal", "TeXGyreHeros-Regular"},
        {"TeX Gyre Heros, Helvetica, Arial, sans-serif", "bold", "normal", "TeXGyreHeros-Bold"},
        {"TeX Gyre Heros, Helvetica, Arial, sans-serif", "normal", "italic", "TeXGyreHeros-Italic"},
        {"DejaVu Sans", "normal", "normal", "TeXGyreHeros-Regular"},
        {"serif", "bold", "normal", "TeXGyreHeros-Bold"},
        {"monospace", "normal", "normal", "TeXGyreHeros-Regular"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.family + std::string(" ") + row.weight + " " + row.style);
        auto svg = figure_svg(200, 40, fmt::format(R"(<text x="4" y="24" font-family="{}" font-weight="{}" )"
                                                   R"(font-style="{}" font-size="14">Baseline 12%</text>)",
                                                   row.family, row.weight, row.style));
        // A PDF is used because it names the fonts it embeds, which a raster cannot show.
        auto pdf = render_figure_export(svg, "pdf", 200, 40, std::nullopt);
        ASSERT_TRUE(pdf.has_value()) << pdf.error();
        const std::string text = text_of(*pdf);
        std::smatch found;
        // An embedded subset is named with six capitals and a plus sign before the font's name, as
        // in "ABCDEF+TeXGyreHeros-Bold"; the group captures what follows the plus.
        ASSERT_TRUE(std::regex_search(text, found, std::regex(R"(/BaseFont\s*/[A-Z]{6}\+([A-Za-z-]+))")));
        EXPECT_EQ(found[1].str(), row.face);
        // Comparing the count of all fonts with the count of Heros fonts rules out a second,
        // foreign font beside the expected one.
        EXPECT_EQ(count_matches(text, std::regex(R"(/BaseFont\s*/)")) , count_matches(text, std::regex(R"(/BaseFont\s*/[A-Z]{6}\+TeXGyreHeros-)")));
    }
}

// Each limit is tried on both sides where possible: dpi 0 and 1201 fail while 1 and 1200 pass, and
// 14400pt passes where 14401pt fails.
TEST(FigureExport, RefusesWithTheUsersTextBeforeDrawing)
{
    const std::string svg100 = figure_svg(100, 50, R"(<rect width="10" height="10"/>)");
    // Some numbers behind the rows: 3000pt at 300 dpi is 12500 pixels, and 12500 squared is
    // 156250000, above the ceiling. 40000x10pt at 72 dpi is only 400000 pixels, so it passes the
    // ceiling and fails on its width. 201in × 72 is 14472pt. The ceiling row passes text that is
    // no SVG, so an answer about parsing would mean the order had changed.
    struct Row {
        const char* what;
        std::string svg;
        std::string format;
        double width, height;
        std::optional<std::uint32_t> dpi;
        std::string error; // empty: the export succeeds
    } rows[] = {
        {"upper-case format", svg100, "PNG", 100, 50, 300, "unsupported export format: PNG"},
        {"other format", svg100, "svg", 100, 50, 300, "unsupported export format: svg"},
        {"dpi 0", svg100, "png", 100, 50, 0, "dpi must be between 1 and 1200, got 0"},
        {"dpi 1201", svg100, "png", 100, 50, 1201, "dpi must be between 1 and 1200, got 1201"},
        {"dpi 1", svg100, "png", 100, 50, 1, ""},
        {"dpi 1200", svg100, "png", 100, 50, 1200, ""},
        {"ceiling, checked before parsing", "not an svg", "png", 3000, 3000, 300,
         "requested PNG export is 12500x12500px (156250000 px total), which exceeds the 100000000px raster ceiling; "
         "reduce dpi or figure size"},
        {"width within 0.01", svg100, "png", 100.005, 50, 72, ""},
        {"width off by 0.02", svg100, "png", 100.02, 50, 72,
         "figure size mismatch: requested 100.02x50pt, SVG declares 100x50pt"},
        {"height off", svg100, "pdf", 100, 60.5, std::nullopt,
         "figure size mismatch: requested 100x60.5pt, SVG declares 100x50pt"},
        {"size in pt is one user unit", R"(<svg xmlns="http://www.w3.org/2000/svg" width="1in" height="0.5in"/>)", "pdf",
         72, 36, std::nullopt, ""},
        // Under the ceiling but wider than a raster can be: refused, not drawn.
        {"wider than a raster", figure_svg(40000, 10, ""), "png", 40000, 10, 72, "pixmap alloc"},
        {"no pixels", figure_svg(100, 0.1, ""), "png", 100, 0.1, 72, "pixmap alloc"},
        // Sizes past any page: refused in words before anything is drawn.
        {"text past any page, in a style", figure_svg(100, 50, R"(<text x="5" y="20" style="font-size:1e30px">A</text>)"),
         "png", 100, 50, 72,
         "the figure sets text 1e+30pt high, larger than the 14400pt a figure's text may be; check the figure's text sizes"},
        {"text past any page, as an attribute", figure_svg(100, 50, R"(<text x="5" y="20" font-size="201in">A</text>)"),
         "pdf", 100, 50, std::nullopt,
         "the figure sets text 14472pt high, larger than the 14400pt a figure's text may be; check the figure's text sizes"},
        {"text as large as the largest page", figure_svg(100, 50, R"(<text x="5" y="20" font-size="14400">A</text>)"),
         "pdf", 100, 50, std::nullopt, ""},
        {"a page larger than a PDF page may be", figure_svg(14401, 10, ""), "pdf", 14401, 10, std::nullopt,
         "requested PDF page is 14401x10pt, larger than the 14400pt a side a PDF page may be; reduce the figure size"},
        {"the largest PDF page", figure_svg(14400, 10, ""), "pdf", 14400, 10, std::nullopt, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto result = render_figure_export(row.svg, row.format, row.width, row.height, row.dpi);
        // On an unexpected refusal the message carries the reason; the error is only read when the
        // expectation has failed.
        if (row.error.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), row.error);
        }
    }
}

TEST(FigureExport, AnSvgThatDoesNotParseIsRefusedWithTheParsersReason)
{
    // Four ways to be no SVG: nothing at all, a tag that never closes, a document with another
    // root element, and binary data.
    for (std::string svg : {std::string(""), std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10pt\""),
                            std::string("<html><body/></html>"), std::string("\x89PNG\r\n")}) {
        for (const char* format : {"png", "pdf"}) {
            SCOPED_TRACE(svg + " as " + format);
            auto result = render_figure_export(svg, format, 10, 10, std::nullopt);
            ASSERT_FALSE(result.has_value());
            EXPECT_TRUE(result.error().starts_with("svg parse: ")) << result.error();
            // The prefix alone would not help the user, so some reason from the parser has to
            // follow it.
            EXPECT_GT(result.error().size(), std::string("svg parse: ").size());
        }
    }
}

TEST(FigureExport, FindsTheLargestTextSizeAFigureSets)
{
    // Most rows are fragments and not whole documents, so the search has to work on the text
    // itself. Lengths become points at 72 to the inch (25.4mm is 72, 2pc is 24) with px counted as
    // points. Relative sizes are taken from 12: 2em is 24 and 150% is 18. The sign is dropped,
    // letter case is ignored, and a number too large for a double becomes infinity.
    struct Row {
        const char* svg;
        std::optional<double> points;
    } rows[] = {
        {R"(<svg><rect width="4"/></svg>)", std::nullopt},
        {R"(<text font-size="11">a</text><text font-size='9'>b</text>)", 11},
        {R"(<text style="fill:red; font-size: 12.5px">a</text>)", 12.5},
        {R"(<style>text { font-size:2pc }</style>)", 24},
        {R"(<text font-size="1in">a</text>)", 72},
        {R"(<text font-size="25.4mm">a</text>)", 72},
        {R"(<text font-size="2em">a</text>)", 24},
        {R"(<text font-size="150%">a</text>)", 18},
        {R"(<text FONT-SIZE="1E3PX">a</text>)", 1000},
        {R"(<text style="font-size:-3e2px">a</text>)", 300},
        {R"(<text style="font-size:1e400px">a</text>)", std::numeric_limits<double>::infinity()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.svg);
        auto found = largest_text_size(row.svg);
        ASSERT_EQ(found.has_value(), row.points.has_value());
        // Infinity needs its own check: the difference of two infinities is not a number, which
        // `EXPECT_NEAR` would reject.
        if (row.points && std::isinf(*row.points)) EXPECT_TRUE(std::isinf(*found));
        else if (row.points) EXPECT_NEAR(*found, *row.points, 1e-9);
    }
}

// A figure is drawn in a child process, which hands back exactly the file
// the renderer makes (a PDF differs only in the time it was made).
TEST(FigureExport, AnExportIsTheFileTheRendererMakes)
{
    auto in_child = render_figure_export(sample_figure(), "png", 468, 300, 300);
    // Draws in the test's own process, so only figures known to be harmless to the renderer belong
    // here.
    auto here = render_figure_here(sample_figure(), "png", 468, 300, 300);
    ASSERT_TRUE(in_child.has_value()) << in_child.error();
    ASSERT_TRUE(here.has_value()) << here.error();
    // PNG output carries nothing that changes between runs, so the bytes are compared whole.
    EXPECT_EQ(*in_child, *here);

    // Two PDFs made in different seconds differ in this entry only, so it is cut from both before
    // they are compared.
    const std::regex made_at(R"(/CreationDate \(D:[0-9]+Z\))");
    auto pdf_in_child = render_figure_export(sample_figure(), "pdf", 468, 300, std::nullopt);
    auto pdf_here = render_figure_here(sample_figure(), "pdf", 468, 300, std::nullopt);
    ASSERT_TRUE(pdf_in_child.has_value()) << pdf_in_child.error();
    ASSERT_TRUE(pdf_here.has_value()) << pdf_here.error();
    EXPECT_EQ(std::regex_replace(text_of(*pdf_in_child), made_at, ""), std::regex_replace(text_of(*pdf_here), made_at, ""));
    // Makes sure the pattern did match; otherwise the comparison above would not have removed any
    // date.
    EXPECT_EQ(count_matches(text_of(*pdf_in_child), made_at), 1u);
}

// Figures the renderer gives up on: sizes the checks before drawing cannot
// see (text relative to enormous text, the font shorthand).
const char* const kFiguresTheRendererGivesUpOn[] = {
    R"(<g font-size="10000"><text x="5" y="20" font-size="1000em">A</text></g>)",
    R"(<text x="5" y="20" style="font: 1e30px sans-serif">A</text>)",
};
// Tests compare this text in full, so a change of wording in the exporter has to be made here too.
constexpr const char* kRendererStoppedText =
    "The figure could not be exported: the renderer stopped on something in the figure that it cannot draw, such as "
    "text or a shape far larger than the page. Check the figure's labels and sizes, then export it again.";

// Run in a child process of the test, so that a renderer that ends the
// process it runs in fails this test instead of ending the whole suite.
TEST(FigureExport, AFigureTheRendererCannotDrawLeavesTheApplicationRunning)
{
    // This style starts the test program again for the checked block instead of forking it as it
    // is, which matters once earlier tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failed expectations inside the child would not reach the parent, so the block counts them
    // and returns the count as its exit code. At most 4 + 1 + 1 = 6 can be counted, which fits an
    // exit code, and only 0 passes.
    EXPECT_EXIT(
        {
            int failures = 0;
            for (const char* body : kFiguresTheRendererGivesUpOn) {
                for (const char* format : {"png", "pdf"}) {
                    auto result = render_figure_export(figure_svg(100, 50, body), format, 100, 50, 72);
                    // Both must hold: no file was returned, and the text is the one about the
                    // stopped renderer and not, say, a refusal before drawing.
                    if (result || result.error() != kRendererStoppedText) ++failures;
                }
            }
            auto sized = render_figure_export(figure_svg(100, 50, R"(<text x="5" y="20" style="font-size:1e30px">A</text>)"),
                                              "png", 100, 50, 72);
            if (sized || !sized.error().starts_with("the figure sets text 1e+30pt high")) ++failures;
            // The next figure is drawn as ever.
            if (!render_figure_export(sample_figure(), "png", 468, 300, 72)) ++failures;
            _exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FigureExport, OneChildDrawsFigureAfterFigureUntilItFails)
{
    const fs::path helper = figure_helper_path();
    // Makes sure a child is running before its pid is taken; without this the result would depend
    // on the tests that ran earlier.
    ASSERT_TRUE(render_figure_export(sample_figure(), "pdf", 468, 300, std::nullopt).has_value());
    auto first = kept_figure_helper(helper);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(render_figure_export(sample_figure(), "png", 468, 300, 72).has_value());
    // The same pid after a PNG as after a PDF: the format does not call for a new child.
    EXPECT_EQ(kept_figure_helper(helper), first);
    // A refusal by the renderer keeps it too.
    EXPECT_FALSE(render_figure_export("not an svg", "pdf", 10, 10, std::nullopt).has_value());
    EXPECT_EQ(kept_figure_helper(helper), first);

    auto failed = render_figure_export(figure_svg(100, 50, kFiguresTheRendererGivesUpOn[0]), "pdf", 100, 50, std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), kRendererStoppedText);
    // After a crash nothing may be kept, or the next export would be handed to a dead process.
    EXPECT_FALSE(kept_figure_helper(helper).has_value());
    // Signal 0 sends nothing and only asks whether the pid exists. A zombie would still answer, so
    // this also shows that the child was reaped.
    EXPECT_NE(::kill(*first, 0), 0) << "the child that failed is gone";

    ASSERT_TRUE(render_figure_export(sample_figure(), "pdf", 468, 300, std::nullopt).has_value());
    auto second = kept_figure_helper(helper);
    ASSERT_TRUE(second.has_value());
    // A new pid shows that the export above was drawn by a newly started child.
    EXPECT_NE(*second, *first);
}

// Stand-ins for the helper that fail each in its own way.
TEST(FigureExport, EveryFailureOfTheChildIsToldWithWhatToDo)
{
    testing::FreshHome home;
    const fs::path dir = fs::canonical(home.root());
    // Writes a shell script that can stand in for the helper program and returns its path.
    auto script = [&](const std::string& name, const std::string& body) {
        const fs::path path = dir / name;
        // The temporary stream closes at the end of this statement. Linux refuses to run a file
        // that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    // The scripts that read four bytes first fail after taking part of the request, so they count
    // as failing on the figure; "cannot-run" exits without reading and counts as not started.
    // "hangs" notes its pid and then uses `exec`, so `sleep` keeps that pid. Its deadline of 300
    // ms is told to the user as 1 second.
    struct Row {
        const char* what;
        fs::path helper;
        std::chrono::milliseconds deadline;
        std::string error;
    } rows[] = {
        {"no helper", dir / "missing", std::chrono::seconds(30),
         "The figure could not be exported: Corvane's figure renderer could not be started (" + (dir / "missing").string() +
             ": No such file or directory). Reinstall Corvane, then export the figure again."},
        {"a helper that cannot run", script("cannot-run", "echo 'cannot load a library' >&2; exit 127"), std::chrono::seconds(30),
         "The figure could not be exported: Corvane's figure renderer could not be started ("},
        {"a helper that hangs", script("hangs", "echo $$ > \"$0.pid\"; exec sleep 600"), std::chrono::milliseconds(300),
         "The figure could not be exported: drawing it took longer than 1 second, so it was stopped. Export it at a lower "
         "resolution or with fewer sessions, then try again."},
        {"a helper that crashes on the figure", script("crashes", "head -c 4 >/dev/null; kill -SEGV $$"), std::chrono::seconds(30),
         kRendererStoppedText},
        {"a helper that answers nonsense", script("nonsense", "head -c 4 >/dev/null; printf 'Z12345678'; exec cat >/dev/null"),
         std::chrono::seconds(30), "The figure could not be exported: the renderer gave no usable answer. Export the figure again."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FigureHelperRun run{row.helper};
        run.deadline = row.deadline;
        auto result = run_figure_helper(FigureRequest{sample_figure(), "pdf", 468, 300, std::nullopt}, run);
        ASSERT_FALSE(result.has_value());
        // Compared by prefix, because some rows give only the fixed start of a longer message.
        EXPECT_TRUE(result.error().starts_with(row.error)) << result.error();
        EXPECT_FALSE(kept_figure_helper(row.helper).has_value()) << "a child that failed is not kept";
    }
    // The hanging one was killed, not left behind.
    std::ifstream pid_file(dir / "hangs.pid");
    pid_t hung = 0;
    // Reading a number proves that the script did start, so the check below is about a process
    // that really ran.
    ASSERT_TRUE(pid_file >> hung);
    // Fails only once the process is gone and reaped, so stopping at the deadline has to include
    // both.
    EXPECT_NE(::kill(hung, 0), 0);

    // A file larger than the child may hand back.
    FigureHelperRun small{figure_helper_path()};
    // The sample figure as a PNG at 72 dpi takes more than 1024 bytes, so the real helper runs
    // into this limit with a figure that is otherwise fine.
    small.max_output = 1024;
    small.keep_child = false;
    auto large = run_figure_helper(FigureRequest{sample_figure(), "png", 468, 300, 72}, small);
    ASSERT_FALSE(large.has_value());
    EXPECT_TRUE(large.error().starts_with("The figure could not be exported: the file came out larger than")) << large.error();
}

// Watches files for any open or read while a figure is exported.
class FileWatch {
public:
    // Non-blocking, so that `events` comes back when nothing has happened instead of waiting for
    // the first event.
    FileWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~FileWatch() { close(fd_); }
    // The kernel watches the file itself, so opens by another process count too. That is needed
    // here because the figure is drawn in a child.
    void add(const fs::path& path) { ASSERT_GE(inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS), 0); }
    // Empties the queue while counting, so each call reports only what happened since the one
    // before.
    int events() const
    {
        alignas(inotify_event) char buffer[4096];
        int count = 0;
        // One read can return several events. Each is a fixed header followed by `len` bytes of
        // name, so the step to the next depends on the current one. The loop ends when the empty
        // queue makes `read` fail.
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                ++count;
        return count;
    }

private:
    int fd_;
};

// A listening socket on the loopback that counts who connected.
class Listener {
public:
    Listener()
    {
        // Non-blocking for the same reason as the file watch: counting must end when nobody is
        // waiting.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // The port stays 0, which lets the system choose a free one; `getsockname` reads the
        // choice back after binding.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // From here on the system completes connections by itself, so a visitor is counted later
        // even though nothing is accepting at that moment.
        listen(fd_, 8);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(fd_); }
    int port() const { return port_; }
    int connections() const
    {
        int count = 0;
        // Accepts and closes whoever is waiting until `accept` fails on the empty queue, so a
        // second call starts again from zero.
        for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; ++count) close(c);
        return count;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(FigureExport, NoReferenceInAFigureReachesAFileOrTheNetwork)
{
    testing::FreshHome home;
    const fs::path dir = fs::canonical(home.root());
    // A real red image, a red shape in another SVG, a red style sheet and a text.
    {
        // The image has to be valid: a broken file would leave no red behind even if the renderer
        // had loaded it.
        Image red(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 20, 20));
        cairo_t* cr = cairo_create(red.get());
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        ASSERT_EQ(cairo_surface_write_to_png(red.get(), (dir / "red.png").c_str()), CAIRO_STATUS_SUCCESS);
    }
    std::ofstream(dir / "shape.svg") << R"(<svg xmlns="http://www.w3.org/2000/svg"><rect id="r" width="100" height="100" fill="red"/></svg>)";
    std::ofstream(dir / "style.css") << "rect { fill: red; }";
    std::ofstream(dir / "secret.txt") << "a student's name";
    // Created only after the files are written, as writing them opens them and would already
    // count.
    FileWatch watch;
    for (auto name : {"red.png", "shape.svg", "style.css", "secret.txt"}) watch.add(dir / name);
    Listener network;

    const std::string file = "file://" + dir.string() + "/";
    const std::string http = fmt::format("http://127.0.0.1:{}/", network.port());
    // Each row brings in outside content by another route. In the style sheet rows the rectangle
    // is white by attribute, which a loaded sheet would override with red. The XInclude and entity
    // rows would place the text file's content in a label.
    struct Row {
        const char* what;
        std::string svg;
    } rows[] = {
        {"image from a file URL", figure_svg(100, 100, R"(<image href=")" + file + R"(red.png" width="100" height="100"/>)")},
        {"image by xlink:href", figure_svg(100, 100, R"(<image xlink:href=")" + file + R"(red.png" width="100" height="100"/>)")},
        {"image by plain path", figure_svg(100, 100, R"(<image href=")" + dir.string() + R"(/red.png" width="100" height="100"/>)")},
        {"image by relative path", figure_svg(100, 100, R"(<image href="red.png" width="100" height="100"/>)")},
        {"image over the network", figure_svg(100, 100, R"(<image href=")" + http + R"(red.png" width="100" height="100"/>)")},
        {"use of another file", figure_svg(100, 100, R"(<use href=")" + file + R"(shape.svg#r"/>)")},
        {"style sheet import", figure_svg(100, 100, R"(<style>@import url(")" + file + R"(style.css");</style><rect width="100" height="100" fill="white"/>)")},
        {"style sheet over the network", figure_svg(100, 100, R"(<style>@import url(")" + http + R"(style.css");</style><rect width="100" height="100" fill="white"/>)")},
        {"XInclude of a text", figure_svg(100, 100, R"(<text x="5" y="50" font-size="10"><xi:include href=")" + file + R"(secret.txt" parse="text"/></text>)")},
        {"external entity", figure_svg(100, 100, R"(<text x="5" y="50" font-size="10">&secret;</text>)",
                                       R"(<!DOCTYPE svg [<!ENTITY secret SYSTEM ")" + file + R"(secret.txt">]>)")},
        {"filter image from a file", figure_svg(100, 100, R"(<filter id="f"><feImage href=")" + file + R"svg(red.png"/></filter><rect width="100" height="100" filter="url(#f)"/>)svg")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const char* format : {"png", "pdf"}) {
            auto result = render_figure_export(row.svg, format, 100, 100, 72);
            // Checked before the result is looked at: a figure may be refused or drawn without its
            // reference, but in neither case may a file have been touched.
            EXPECT_EQ(watch.events(), 0) << format;
            EXPECT_EQ(network.connections(), 0) << format;
            if (result && std::string_view(format) == "png") {
                Image image = decode_png(*result);
                // Nothing red anywhere: the referenced content was not drawn.
                for (int y = 0; y < 100; y += 7)
                    for (int x = 0; x < 100; x += 7) {
                        std::uint32_t p = pixel(image.get(), x, y);
                        // Red means a strong red channel and little green: 0xFFFF0000 matches,
                        // while white has green 0xFF and does not. Steps of 7 from 0 to 98 give
                        // 225 sample points, plenty for content meant to cover the whole 100x100
                        // page.
                        EXPECT_FALSE(((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) < 0x40) << x << "," << y;
                    }
            }
            if (result && std::string_view(format) == "pdf") {
                EXPECT_EQ(text_of(*result).find("a student"), std::string::npos);
            }
        }
    }
    // The watch itself works: reading a file is seen.
    std::ifstream(dir / "secret.txt").get();
    EXPECT_GT(watch.events(), 0);
}

// The command as the page calls it, through the application's command table.
TEST(FigureExportCommand, AnswersThePageThroughTheDispatcher)
{
    testing::FreshHome home;
    app::StateRegistry states;
    app::NullEventSink events;
    app::AppContext context;
    // The good rows send sizes as integers and as 468.0, and leave dpi out or null for the PDF;
    // all of these have to be accepted.
    struct Row {
        const char* what;
        Json arguments;
        bool ok;
        std::string error;
    } rows[] = {
        {"png", Json{{"svg", sample_figure()}, {"format", "png"}, {"widthPt", 468}, {"heightPt", 300}, {"dpi", 300}}, true, ""},
        {"pdf without dpi", Json{{"svg", sample_figure()}, {"format", "pdf"}, {"widthPt", 468.0}, {"heightPt", 300}}, true, ""},
        {"pdf with null dpi", Json{{"svg", sample_figure()}, {"format", "pdf"}, {"widthPt", 468}, {"heightPt", 300}, {"dpi", nullptr}}, true, ""},
        {"refusal", Json{{"svg", sample_figure()}, {"format", "png"}, {"widthPt", 468}, {"heightPt", 300}, {"dpi", 1201}},
         false, "dpi must be between 1 and 1200, got 1201"},
        {"negative dpi", Json{{"svg", sample_figure()}, {"format", "png"}, {"widthPt", 468}, {"heightPt", 300}, {"dpi", -1}},
         false, ""},
        {"missing size", Json{{"svg", sample_figure()}, {"format", "png"}}, false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        testing::CallRecorder recorder;
        ASSERT_TRUE(commands::dispatch_command({states, events, context}, recorder.call("export_figure", row.arguments)));
        // The answer comes through the recorder and not as the return value, so it has to be
        // awaited before `only` reads it.
        ASSERT_TRUE(recorder.wait_for(1));
        auto outcome = recorder.only();
        EXPECT_EQ(outcome.ok, row.ok);
        if (row.ok) {
            ASSERT_TRUE(outcome.value.is_array());
            std::vector<std::uint8_t> bytes;
            for (const auto& b : outcome.value) {
                // The bytes arrive as a JSON array of numbers; a negative or fractional element
                // would mean the reply was built wrongly.
                ASSERT_TRUE(b.is_number_unsigned());
                ASSERT_LE(b.get<unsigned>(), 255u);
                bytes.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
            }
            if (row.arguments["format"] == "png") {
                // The same file as the renderer makes (PNG output is reproducible).
                auto direct = render_figure_export(sample_figure(), "png", 468, 300, std::nullopt);
                ASSERT_TRUE(direct.has_value());
                // The page asked for 300 dpi and the direct call gives none, so equality again
                // rests on 300 being the default.
                EXPECT_EQ(bytes, *direct);
                Image image = decode_png(bytes);
                EXPECT_EQ(cairo_image_surface_get_width(image.get()), 1950);
            } else {
                EXPECT_TRUE(text_of(bytes).starts_with("%PDF-"));
            }
        } else {
            ASSERT_TRUE(outcome.value.is_string());
            // An empty text marks calls whose arguments cannot be read, where only the start is
            // fixed. A dpi of -1 belongs there: it does not fit an unsigned number, so it fails
            // before the range check that answers 1201.
            if (!row.error.empty()) EXPECT_EQ(outcome.value.get<std::string>(), row.error);
            else EXPECT_TRUE(outcome.value.get<std::string>().starts_with("invalid args `")) << outcome.value;
        }
    }
}

TEST(FigureExportCommand, RepliesWithTheBytesAsNumbers)
{
    // 127 and 128 sit on either side of the signed limit, so bytes printed as signed values would
    // show up as negative numbers. An empty file still has to be an array, not null.
    const std::vector<std::uint8_t> bytes = {0, 1, 127, 128, 255};
    EXPECT_EQ(figure_bytes_reply(bytes).text(), "[0,1,127,128,255]");
    EXPECT_EQ(figure_bytes_reply({}).text(), "[]");
}

} // namespace
} // namespace corvane::exports
