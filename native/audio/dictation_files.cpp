#include "audio/dictation_files.h"

#include "app/log.h"

namespace corvane::audio {

int remove_leftover_dictation_files(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("corvane_dictation_")) continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        std::error_code remove_ec;
        if (fs::remove(it->path(), remove_ec)) ++removed;
        else log::warn("corvane_lib::audio", "[dictation] could not delete leftover temp file {}", it->path().string());
    }
    if (removed > 0) log::info("corvane_lib::audio", "[dictation] removed {} leftover temp file(s)", removed);
    return removed;
}

} // namespace corvane::audio
