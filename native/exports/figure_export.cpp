/*
 * Turns an SVG figure of a stated size into the bytes of a PNG or PDF with librsvg and cairo, and
 * offers that as a command. In the application, render_figure_export runs the checks and hands the
 * work to the helper process; there render_figure_here repeats the checks and calls render_png or
 * render_pdf. Both parse the SVG, install the figure fonts on the calling thread, draw through
 * draw_figure and gather cairo's output through append_bytes. Failures travel back as text in
 * std::expected, which the command passes on as its error.
 */
#include "exports/figure_export.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>

#include "commands/command_table.h"
#include "commands/parameters.h"
#include "exports/figure_fonts.h"
#include "exports/figure_helper.h"
#include "exports/png_resolution.h"

namespace corvane::exports {
namespace {

// Effects that PDF cannot express are drawn as images at 1.5 times the page
// resolution of 72 dots per inch.
constexpr double kPdfFallbackDpi = 72.0 * 1.5;

// unique_ptr skips its deleter for null, so an OwnedError may wrap a GError that was never set.
struct GErrorRelease {
    void operator()(GError* error) const { g_error_free(error); }
};
using OwnedError = std::unique_ptr<GError, GErrorRelease>;

// Cairo contexts hold their own reference to the surface, so this drops ours and the surface goes
// with the last one.
struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using OwnedSurface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

struct ContextRelease {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using OwnedContext = std::unique_ptr<cairo_t, ContextRelease>;

// Takes a plain gpointer so that one deleter serves any GObject type, such as the input stream
// below.
struct ObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Uses the fallback for a null error, a null message and an empty message alike, so the text after
// a prefix is never blank.
std::string error_text(const GError* error, std::string_view fallback)
{
    return error && error->message && *error->message ? std::string(error->message) : std::string(fallback);
}

// A size as a reader expects it: 468, 100.02; never an exponent.
std::string points_text(double value)
{
    // The shortest form that reads back as the same double. An infinity or NaN has no "e" in its
    // text and is returned as it stands.
    std::string text = fmt::format("{}", value);
    if (text.find_first_of("eE") == std::string::npos) return text;
    // Very large or very small values: 0.00001234 first prints as 1.234e-05 and becomes 0.000012.
    // Trimming zeros stops at the decimal point, so 1e-7 goes from 0.000000 to "0." and then to
    // "0".
    text = fmt::format("{:.6f}", value);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

std::uint32_t pixels_of(double points, float scale)
{
    // 468 points at 300 dpi have a float scale of about 4.1666665, giving 1949.9999, which rounds
    // to 1950.
    double pixels = std::round(points * static_cast<double>(scale)); // half away from zero
    if (!(pixels > 0)) return 0;                                      // also NaN
    // Converting a double beyond the target's range is undefined, so huge sizes stop at the
    // maximum, which the raster ceiling then refuses.
    if (pixels >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(pixels);
}

// Cairo calls this repeatedly with pieces of the file. An exception must not pass through cairo's
// C frames, so running out of memory becomes a status, which cairo reports from the PNG call or
// keeps on the PDF surface.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

std::string fonts_unavailable()
{
    return "the figure fonts could not be loaded, so the figure cannot be drawn; restart Corvane and try again";
}

// Draws the whole figure into `cr`, whose user space is the SVG's, in points.
std::expected<void, std::string> draw_figure(const ParsedFigure& figure, cairo_t* cr)
{
    // The figure fills its declared size from the origin, so resolution is left to the scale the
    // caller has set on `cr`.
    RsvgRectangle viewport{0, 0, figure.width_pt, figure.height_pt};
    GError* raw = nullptr;
    if (!rsvg_handle_render_document(figure.tree.get(), cr, &viewport, &raw)) {
        // The renderer hands over the GError it set; the owner frees it once its message has been
        // copied.
        OwnedError error(raw);
        return std::unexpected("svg render: " + error_text(raw, "the figure could not be drawn"));
    }
    // Cairo's drawing calls return nothing and a context stays in its first error, so one look at
    // the end covers the whole drawing.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string(cairo_status_to_string(cairo_status(cr))));
    return {};
}

// The pixel size comes from the requested size, the same sum check_figure_request held against the
// ceiling; the declared size sets only the scale of the drawing.
std::expected<std::vector<std::uint8_t>, std::string> render_png(std::string_view svg, double width_pt, double height_pt,
                                                                 std::optional<std::uint32_t> dpi)
{
    const std::uint32_t resolution = dpi.value_or(kFigureDefaultDpi);
    const FigurePixelSize size = figure_pixel_size(width_pt, height_pt, resolution);
    auto figure = parse_figure_svg(svg, width_pt, height_pt);
    if (!figure) return std::unexpected(std::move(figure.error()));

    // Cairo's own raster limit (32767 pixels a side) lies inside the ceiling
    // for long, thin figures; such a request fails here instead of drawing.
    constexpr std::uint32_t kMaxSide = std::numeric_limits<std::int16_t>::max();
    // A 40000 by 2000 pixel request is 80 million pixels and passes the ceiling, yet is refused
    // here. So is a side that rounded to zero, such as 0.1 points at 72 dpi.
    if (size.width == 0 || size.height == 0 || size.width > kMaxSide || size.height > kMaxSide)
        return std::unexpected(std::string("pixmap alloc"));
    OwnedSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(size.width), int(size.height)));
    // Cairo returns a surface in an error state rather than null, so the status is what tells a
    // failed allocation.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string("pixmap alloc"));

    // The font map belongs to the thread, so it has to be installed on the one that draws, before
    // any text is laid out.
    if (!use_figure_fonts_on_this_thread()) return std::unexpected(fonts_unavailable());
    {
        OwnedContext cr(cairo_create(surface.get()));
        // A new ARGB surface is fully transparent; painting it white gives a figure without a
        // background of its own a white page.
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        // The sides are scaled apart because each was rounded apart. A figure of 100.1 by 50
        // points at 72 dpi gets 100 by 50 pixels, so x is scaled by about 0.999 and y by 1, and no
        // edge is left bare.
        cairo_scale(cr.get(), size.width / figure->width_pt, size.height / figure->height_pt);
        auto drawn = draw_figure(*figure, cr.get());
        if (!drawn) return std::unexpected(std::move(drawn.error()));
    }
    // Completes pending drawing before the pixels are read for encoding.
    cairo_surface_flush(surface.get());

    std::vector<std::uint8_t> png;
    cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), append_bytes, &png);
    if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string(cairo_status_to_string(status)));
    // Cairo writes no resolution; the file says the one it was drawn at.
    if (auto marked = set_png_resolution(png, resolution); !marked) return std::unexpected(std::move(marked.error()));
    return png;
}

// The page takes the size the SVG declares, which parse_figure_svg has held to within the
// tolerance of the requested one.
std::expected<std::vector<std::uint8_t>, std::string> render_pdf(std::string_view svg, double width_pt, double height_pt)
{
    auto figure = parse_figure_svg(svg, width_pt, height_pt);
    if (!figure) return std::unexpected(std::move(figure.error()));
    if (!use_figure_fonts_on_this_thread()) return std::unexpected(fonts_unavailable());

    // Declared before the surface, so destroyed after it: an unfinished surface still writes to
    // this vector when it is destroyed on an early return.
    std::vector<std::uint8_t> pdf;
    OwnedSurface surface(cairo_pdf_surface_create_for_stream(append_bytes, &pdf, figure->width_pt, figure->height_pt));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::unexpected(std::string(cairo_status_to_string(cairo_surface_status(surface.get()))));
    // Has to be set before drawing, since it governs pages made after it.
    cairo_surface_set_fallback_resolution(surface.get(), kPdfFallbackDpi, kPdfFallbackDpi);
    {
        OwnedContext cr(cairo_create(surface.get()));
        auto drawn = draw_figure(*figure, cr.get());
        if (!drawn) return std::unexpected(std::move(drawn.error()));
    }
    // Finishing writes the rest of the document. Without it the vector would be returned with an
    // incomplete PDF.
    cairo_surface_finish(surface.get());
    // Asked again after finishing, because a failed append_bytes shows up here and nowhere else.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::unexpected(std::string(cairo_status_to_string(cairo_surface_status(surface.get()))));
    return pdf;
}

} // namespace

// Defined here because the header only forward-declares RsvgHandle, which spares its users the
// librsvg headers.
void RsvgHandleRelease::operator()(RsvgHandle* handle) const { g_object_unref(handle); }

// The memory stream borrows the bytes of `svg` and frees nothing, so the view must stay valid
// through the call. The result carries the declared size, not the requested one.
std::expected<ParsedFigure, std::string> parse_figure_svg(std::string_view svg, double width_pt, double height_pt)
{
    // From memory and with no base file: the renderer then refuses every
    // reference that is not inside the document (data: URLs aside).
    std::unique_ptr<GInputStream, ObjectRelease> stream(
        g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr));
    GError* raw = nullptr;
    ParsedFigure figure;
    figure.tree.reset(rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &raw));
    if (!figure.tree) {
        OwnedError error(raw);
        return std::unexpected("svg parse: " + error_text(raw, "the SVG could not be read"));
    }
    // Set before the size is asked for, since physical units depend on it: a width of 6.5in comes
    // out as 468.
    rsvg_handle_set_dpi(figure.tree.get(), 72.0);

    double width = 0, height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(figure.tree.get(), &width, &height)) {
        // No absolute width and height: the viewBox gives the size.
        gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
        RsvgLength w{}, h{};
        RsvgRectangle viewbox{};
        rsvg_handle_get_intrinsic_dimensions(figure.tree.get(), &has_width, &w, &has_height, &h, &has_viewbox, &viewbox);
        // An empty or negative viewBox gives no size either. Its origin plays no part in the size.
        if (!has_viewbox || viewbox.width <= 0 || viewbox.height <= 0)
            return std::unexpected(std::string("svg parse: the SVG declares no size; give the svg element a width "
                                               "and height in points, or a viewBox"));
        width = viewbox.width;
        height = viewbox.height;
    }
    figure.width_pt = width;
    figure.height_pt = height;

    // Written as negated comparisons so that a NaN on either side is refused. Against a declared
    // 468, a request for 468.005 passes and one for 468.02 does not.
    if (!(std::fabs(width - width_pt) <= kFigureSizeTolerancePt) || !(std::fabs(height - height_pt) <= kFigureSizeTolerancePt))
        return std::unexpected(fmt::format("figure size mismatch: requested {}x{}pt, SVG declares {}x{}pt",
                                           points_text(width_pt), points_text(height_pt), points_text(width),
                                           points_text(height)));
    return figure;
}

// Used by both the ceiling check and render_png, so the size that was checked is the size that
// gets allocated.
FigurePixelSize figure_pixel_size(double width_pt, double height_pt, std::uint32_t dpi)
{
    const float scale = static_cast<float>(dpi) / 72.0f;
    return {pixels_of(width_pt, scale), pixels_of(height_pt, scale)};
}

// Scans the raw text without parsing it, so it can run before the renderer sees the figure. A size
// given as a word, such as "medium", has no number and is passed over.
std::optional<double> largest_text_size(std::string_view svg)
{
    // Every `font-size` the SVG sets, as an attribute or in a style: the
    // number and its unit, in points (a user unit is a point here; sizes
    // relative to the surrounding text count from a 12-point text).
    static const std::regex declaration(
        R"re(font-size\s*(?:=\s*["']?|:)\s*([-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?)\s*(px|pt|pc|mm|cm|in|em|rem|ex|ch|%)?)re",
        std::regex::icase | std::regex::optimize);
    std::optional<double> largest;
    for (std::cregex_iterator it(svg.data(), svg.data() + svg.size(), declaration), end; it != end; ++it) {
        // The match is copied to a string because strtod needs a terminating null, which the view
        // does not promise.
        double value = std::strtod((*it)[1].str().c_str(), nullptr);
        std::string unit = (*it)[2].str();
        // The pattern ignores case, so "PT" can match and must be lowered before the comparisons.
        // Taking unsigned char keeps tolower within its defined range.
        std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return std::tolower(c); });
        // Holds for px, pt and a bare number.
        double scale = 1;
        if (unit == "pc") scale = 12;
        else if (unit == "mm") scale = 72 / 25.4;
        else if (unit == "cm") scale = 72 / 2.54;
        else if (unit == "in") scale = 72;
        else if (unit == "em" || unit == "rem" || unit == "ex" || unit == "ch") scale = 12;
        else if (unit == "%") scale = 0.12;
        // The sign is dropped, so -20px counts as 20 points.
        const double points = std::fabs(value) * scale;
        // A number too large for a double, such as 1e999, reads as infinity. Nothing can exceed
        // that, so the scan stops.
        if (!std::isfinite(points)) return std::numeric_limits<double>::infinity();
        if (!largest || points > *largest) largest = points;
    }
    return largest;
}

// Runs in the application and again in the helper. The checks on format and size come first; the
// scan of the whole SVG for text sizes comes last.
std::expected<void, std::string> check_figure_request(std::string_view svg, std::string_view format, double width_pt,
                                                      double height_pt, std::optional<std::uint32_t> dpi)
{
    if (format != "png" && format != "pdf") return std::unexpected(fmt::format("unsupported export format: {}", format));
    if (format == "png") {
        const std::uint32_t resolution = dpi.value_or(kFigureDefaultDpi);
        // An explicit 0 is refused; only an absent value takes the default.
        if (resolution < 1 || resolution > kFigureMaxDpi)
            return std::unexpected(fmt::format("dpi must be between 1 and {}, got {}", kFigureMaxDpi, resolution));
        // The ceiling holds on the requested size, before the SVG is even read.
        const FigurePixelSize size = figure_pixel_size(width_pt, height_pt, resolution);
        // Multiplied in 64 bits, where even two sides at the 32-bit maximum fit; in 32 bits, 65536
        // by 65536 would wrap to 0.
        const std::uint64_t total = std::uint64_t(size.width) * std::uint64_t(size.height);
        // The ceiling itself is allowed: 2400 by 2400 points at 300 dpi is exactly 100,000,000
        // pixels. A NaN size counts as 0 pixels and passes here; parse_figure_svg refuses it.
        if (total > kFigureRasterCeiling)
            return std::unexpected(fmt::format("requested PNG export is {}x{}px ({} px total), which exceeds the {}px raster "
                                               "ceiling; reduce dpi or figure size",
                                               size.width, size.height, total, kFigureRasterCeiling));
    } else if (!(width_pt <= kFigureMaxPagePt) || !(height_pt <= kFigureMaxPagePt)) {
        // Keeps the message short for absurd sizes: 1500000000 is shown as 1.5e+09. NaN fails the
        // comparison and prints as nan.
        auto side = [](double v) { return std::fabs(v) < 1e6 ? points_text(v) : fmt::format("{:.3g}", v); };
        return std::unexpected(fmt::format("requested PDF page is {}x{}pt, larger than the {}pt a side a PDF page may be; "
                                           "reduce the figure size",
                                           side(width_pt), side(height_pt), points_text(kFigureMaxPagePt)));
    }
    // No text size at all passes, as does exactly 14400; infinity is refused.
    if (auto text = largest_text_size(svg); text && !(*text <= kFigureMaxTextPt))
        return std::unexpected(fmt::format("the figure sets text {}pt high, larger than the {}pt a figure's text may be; "
                                           "check the figure's text sizes",
                                           *text < 1e6 ? points_text(*text) : fmt::format("{:.3g}", *text),
                                           points_text(kFigureMaxTextPt)));
    return {};
}

std::expected<std::vector<std::uint8_t>, std::string> render_figure_here(std::string_view svg, std::string_view format,
                                                                       double width_pt, double height_pt,
                                                                       std::optional<std::uint32_t> dpi)
{
    if (auto checked = check_figure_request(svg, format, width_pt, height_pt, dpi); !checked)
        return std::unexpected(std::move(checked.error()));
    // The check lets just two formats through, so whatever is not "png" here is "pdf".
    if (format == "png") return render_png(svg, width_pt, height_pt, dpi);
    return render_pdf(svg, width_pt, height_pt);
}

std::expected<std::vector<std::uint8_t>, std::string> render_figure_export(std::string_view svg, std::string_view format,
                                                                         double width_pt, double height_pt,
                                                                         std::optional<std::uint32_t> dpi)
{
    // Refusals that need no drawing are made here, without a child.
    if (auto checked = check_figure_request(svg, format, width_pt, height_pt, dpi); !checked)
        return std::unexpected(std::move(checked.error()));
    // Only the helper's path is given; the deadline, the output limit and the choice to keep the
    // child stay at their defaults.
    return run_figure_helper(FigureRequest{svg, format, width_pt, height_pt, dpi}, FigureHelperRun{figure_helper_path()});
}

commands::JsonText figure_bytes_reply(std::span<const std::uint8_t> bytes)
{
    commands::JsonWriter out;
    // A byte takes at most three digits and a comma, and the brackets take two more: three bytes
    // of 255 need 13 characters of the 14 reserved.
    out.reserve(bytes.size() * 4 + 2);
    out.begin_array();
    for (std::uint8_t b : bytes) out.integer(b);
    out.end_array();
    // finish is called on an rvalue, so the writer is spent afterwards.
    return std::move(out).finish();
}

void register_figure_export_commands(commands::CommandTable& table)
{
    // The arguments are bound by position, so the order of these names must match the order of the
    // lambda's parameters.
    table.bind("export_figure", commands::Mode::Task, commands::arg<std::string>("svg"),
               commands::arg<std::string>("format"), commands::arg<double>("widthPt"),
               commands::arg<double>("heightPt"), commands::opt_arg<std::uint32_t>("dpi"),
               [](std::string svg, std::string format, double width_pt, double height_pt,
                  std::optional<std::uint32_t> dpi) -> std::expected<commands::JsonText, std::string> {
                   auto bytes = render_figure_export(svg, format, width_pt, height_pt, dpi);
                   if (!bytes) return std::unexpected(std::move(bytes.error()));
                   return figure_bytes_reply(*bytes);
               });
}

} // namespace corvane::exports
