#pragma once
// Figure export: a figure the page drew as SVG (sized in points) becomes a
// one-page vector PDF or a PNG raster at a chosen resolution, returned as the
// file's bytes for the page to save.
//
// The SVG comes from the page, so it is read from memory with no base
// location: no reference in it (an image, a `use`, an include) can reach a
// local file or the network. Every size is checked before anything is
// allocated for it, and text is set only in the figure typeface carried by
// the executable (exports/figure_fonts.h), so a figure looks the same on
// every machine.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/json_writer.h"

typedef struct _RsvgHandle RsvgHandle;

namespace corvane::commands {
class CommandTable;
}

namespace corvane::exports {

inline constexpr std::uint32_t kFigureDefaultDpi = 300;
inline constexpr std::uint32_t kFigureMaxDpi = 1200;
// 100 million pixels: 400 MB of RGBA before encoding.
inline constexpr std::uint64_t kFigureRasterCeiling = 100'000'000;
// How far the requested size may be from the size the SVG declares.
inline constexpr double kFigureSizeTolerancePt = 0.01;
// The largest PDF page readers show (200 inches a side), and the largest text
// a figure may set: nothing larger than the page can be meant, and text sized
// far past it makes the renderer give up.
inline constexpr double kFigureMaxPagePt = 14400;
inline constexpr double kFigureMaxTextPt = 14400;

struct RsvgHandleRelease {
    void operator()(RsvgHandle* handle) const;
};

// A parsed figure and the size it declares, in points.
struct ParsedFigure {
    std::unique_ptr<RsvgHandle, RsvgHandleRelease> tree;
    double width_pt = 0;
    double height_pt = 0;
};

// Parses `svg` (at 72 dots per inch, so one user unit is one point) and
// checks that it declares the requested size.
std::expected<ParsedFigure, std::string> parse_figure_svg(std::string_view svg, double width_pt, double height_pt);

// The PNG size in pixels of a figure of this size at `dpi`.
struct FigurePixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
FigurePixelSize figure_pixel_size(double width_pt, double height_pt, std::uint32_t dpi);

// The refusals made before anything is drawn: the format, the resolution, the
// raster ceiling, the PDF page size and the sizes of the figure's text.
std::expected<void, std::string> check_figure_request(std::string_view svg, std::string_view format, double width_pt,
                                                      double height_pt, std::optional<std::uint32_t> dpi);
// The largest text size the SVG sets anywhere, in points; none when it sets none.
std::optional<double> largest_text_size(std::string_view svg);

// The body of `export_figure`: the PDF or PNG file's bytes, or the error text.
// `dpi` serves PNG only; absent means 300. The figure is drawn in a child
// process (exports/figure_helper.h), so nothing in it can end the application.
std::expected<std::vector<std::uint8_t>, std::string> render_figure_export(std::string_view svg, std::string_view format,
                                                                         double width_pt, double height_pt,
                                                                         std::optional<std::uint32_t> dpi);

// Draws the figure in this process: the child's side of render_figure_export.
std::expected<std::vector<std::uint8_t>, std::string> render_figure_here(std::string_view svg, std::string_view format,
                                                                       double width_pt, double height_pt,
                                                                       std::optional<std::uint32_t> dpi);

// The reply form of exported bytes: a JSON array of numbers 0 to 255.
commands::JsonText figure_bytes_reply(std::span<const std::uint8_t> bytes);

void register_figure_export_commands(commands::CommandTable& table);

} // namespace corvane::exports
