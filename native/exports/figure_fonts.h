#pragma once
// The figure typeface, TeX Gyre Heros (regular, bold, italic), carried inside
// the executable, and the one font configuration that figure rendering sees.
//
// A figure must come out the same on every machine, whatever fonts the
// machine has installed: the page measures its labels with this typeface, so
// a substitute would make labels overflow or collide. The configuration
// therefore holds exactly the three faces and no system font; every family
// name a figure asks for resolves to one of them.
#include <cstdint>
#include <span>
#include <string>

typedef struct _FcConfig FcConfig;

namespace corvane::exports {

struct FigureFontFace {
    const char* name; // "regular", "bold", "italic"
    std::span<const std::uint8_t> bytes;
};

// The three faces as carried in the executable, in that order.
std::span<const FigureFontFace> figure_font_faces();

// The font configuration holding only the three faces, built once per
// process and never changed afterwards (safe to share between threads).
// Null when it could not be built (logged once).
FcConfig* figure_font_config();

// Makes the text layout of the calling thread use figure_font_config(), so
// that the SVG renderer, which lays text out with the thread's default font
// map, sees only the figure faces. Rendering threads are the async runtime's
// workers, which draw nothing else. False when the fonts are unavailable.
bool use_figure_fonts_on_this_thread();

// In a process that draws figures only (the figure helper): the figure font
// configuration becomes the process's own, so the system's is never loaded,
// and the calling thread uses it as above.
bool use_figure_fonts_in_this_process();

} // namespace corvane::exports
