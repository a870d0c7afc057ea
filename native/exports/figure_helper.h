#pragma once
// Figures are drawn in a child process, `corvane-figure`, which lies beside
// the main executable (bin/ of an installed copy, native/ of a build tree).
//
// The SVG renderer is written in Rust: a panic inside it (text sized past
// what its layout can hold, for one) aborts the process it runs in, which no
// C++ handler can catch. In the child, such a failure ends the child only;
// the application lives on and tells the user what happened.
//
// The child draws one figure after another, as the application asks, and
// keeps what it has set up (fonts, text layout, the renderer's caches), so a
// figure costs about what it cost when drawn in the application's own
// process. It is started with the first figure and ends when the
// application does, or when it fails or misses a deadline (it is then
// killed, and the next figure starts a new one).
//
// Each request on the child's standard input: the length of a JSON header
// (4 bytes, in the machine's byte order), the header {"format", "widthPt", "heightPt",
// "dpi"}, the length of the SVG (8 bytes) and the SVG. Each reply on its
// standard output: "O" and the file, or "E" and the renderer's refusal text,
// each with its length (8 bytes) first.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::exports {

inline constexpr const char* kFigureHelperName = "corvane-figure";

struct FigureRequest {
    std::string_view svg;
    std::string_view format;
    double width_pt = 0;
    double height_pt = 0;
    std::optional<std::uint32_t> dpi;
};

struct FigureHelperRun {
    std::filesystem::path helper;
    // How long one figure may take, from the moment the request is sent.
    std::chrono::milliseconds deadline{60'000};
    // The largest file the child may hand back (a PNG at the raster ceiling
    // stays far below it).
    std::size_t max_output = std::size_t{512} << 20;
    // Keep the child for the next figure instead of ending it after this one.
    bool keep_child = true;
};

// The helper beside this process's executable.
std::filesystem::path figure_helper_path();

// Draws the figure in the child process: the file's bytes, the renderer's own
// refusal text, or a text that says why the child gave no file and what to do.
// Figures for the same helper are drawn one at a time.
std::expected<std::vector<std::uint8_t>, std::string> run_figure_helper(const FigureRequest& request,
                                                                       const FigureHelperRun& run);

// The process id of the kept child of `helper`, if one is running (tests).
std::optional<int> kept_figure_helper(const std::filesystem::path& helper);

// The child's side: answers requests from `in` on `out` until `in` ends.
// The process's exit status.
int figure_helper_main(int in, int out);

} // namespace corvane::exports
