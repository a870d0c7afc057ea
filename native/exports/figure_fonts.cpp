#include "exports/figure_fonts.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "base/log_targets.h"

// The font files are assembled into the executable at build time; the build
// checks their sizes against the faces the page measures with.
#define CORVANE_CARRY_FONT(symbol, path)                                                                          \
    __asm__(".section .rodata.corvane_figure_fonts,\"a\",@progbits\n"                                           \
            ".balign 16\n"                                                                                      \
            ".hidden " #symbol "\n"                                                                             \
            ".globl " #symbol "\n" #symbol ":\n"                                                                \
            ".incbin \"" path "\"\n"                                                                            \
            ".hidden " #symbol "_end\n"                                                                         \
            ".globl " #symbol "_end\n" #symbol "_end:\n"                                                        \
            ".previous\n");                                                                                     \
    extern "C" const std::uint8_t symbol[];                                                                     \
    extern "C" const std::uint8_t symbol##_end[];

CORVANE_CARRY_FONT(corvane_figure_font_regular, CORVANE_FIGURE_FONT_REGULAR)
CORVANE_CARRY_FONT(corvane_figure_font_bold, CORVANE_FIGURE_FONT_BOLD)
CORVANE_CARRY_FONT(corvane_figure_font_italic, CORVANE_FIGURE_FONT_ITALIC)

namespace corvane::exports {
namespace {

std::span<const std::uint8_t> carried(const std::uint8_t* begin, const std::uint8_t* end)
{
    return {begin, static_cast<std::size_t>(end - begin)};
}

// A sealed in-memory file holding `bytes`, reachable by a path for as long as
// the process lives. The font stack opens fonts by path; this way nothing is
// written to disk and nothing is left behind, and the seals keep the data
// exactly what the executable carries.
std::string sealed_memory_file(const FigureFontFace& face)
{
    std::string label = std::string("corvane-figure-") + face.name + ".otf";
    int fd = memfd_create(label.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        log::kFigureExportLog.error("[figure-export] cannot hold the {} figure font in memory: {}", face.name, std::strerror(errno));
        return {};
    }
    std::size_t done = 0;
    while (done < face.bytes.size()) {
        ssize_t n = write(fd, face.bytes.data() + done, face.bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            log::kFigureExportLog.error("[figure-export] cannot hold the {} figure font in memory: {}", face.name, std::strerror(errno));
            close(fd);
            return {};
        }
        done += static_cast<std::size_t>(n);
    }
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return "/proc/self/fd/" + std::to_string(fd);
}

FcConfig* build_config()
{
    FcConfig* config = FcConfigCreate();
    if (!config) return nullptr;
    for (const auto& face : figure_font_faces()) {
        std::string path = sealed_memory_file(face);
        if (path.empty() || !FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
            log::kFigureExportLog.error("[figure-export] the {} figure font could not be loaded", face.name);
            FcConfigDestroy(config);
            return nullptr;
        }
    }
    return config;
}

} // namespace

std::span<const FigureFontFace> figure_font_faces()
{
    static const std::array<FigureFontFace, 3> faces = {{
        {"regular", carried(corvane_figure_font_regular, corvane_figure_font_regular_end)},
        {"bold", carried(corvane_figure_font_bold, corvane_figure_font_bold_end)},
        {"italic", carried(corvane_figure_font_italic, corvane_figure_font_italic_end)},
    }};
    return faces;
}

FcConfig* figure_font_config()
{
    static FcConfig* config = build_config();
    return config;
}

bool use_figure_fonts_in_this_process()
{
    FcConfig* config = figure_font_config();
    // Made current before anything asks for a configuration, the system's
    // own is never read: the figure helper sets text in nothing else.
    if (!config || !FcConfigSetCurrent(config)) return false;
    return use_figure_fonts_on_this_thread();
}

bool use_figure_fonts_on_this_thread()
{
    thread_local bool installed = false;
    if (installed) return true;
    FcConfig* config = figure_font_config();
    if (!config) return false;
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!map) return false;
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
    // The thread's default font map keeps its own reference.
    pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map));
    g_object_unref(map);
    installed = true;
    return true;
}

} // namespace corvane::exports
