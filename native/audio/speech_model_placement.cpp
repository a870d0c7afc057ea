/*
 * Guides a user who must put speech model files in place by hand because the build has no address
 * for them. One part compares the files on disk with the catalogue and words the differences as
 * instructions, changing nothing. The other makes the folder a model belongs in and hands it to
 * the desktop; the page reaches it through a bound command that first checks the folder and the
 * model id. Both derive places from the same root and relative paths, so the text and the opened
 * folder agree.
 */
#include "audio/speech_model_placement.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

#include "base/digit_grouping.h"
#include "commands/command_table.h"
#include "exports/export_save.h"
#include "platform/desktop_opener.h"

namespace corvane::audio {
namespace {

namespace fs = std::filesystem;

// Three items read "a, b and c", two read "a and b", one stands alone, and an empty list gives an
// empty string.
std::string listed_in_words(const std::vector<std::string>& items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

// Creates every missing folder of `path`, each readable by this user only.
std::expected<void, std::string> make_model_folders(const fs::path& path)
{
    // The path grows by one part per turn, so a parent exists before its child is tried. For an
    // absolute path the first part is the root, which answers EEXIST and passes.
    fs::path built;
    for (const auto& part : path) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
        // EEXIST also comes back when a plain file has the name, so only a directory may pass.
        // stat follows links, so a link to a directory counts as one.
        struct stat info {};
        if (::stat(built.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return std::unexpected(std::string(std::strerror(ENOTDIR)));
    }
    return {};
}

} // namespace

std::optional<std::string> hand_placement_text(const fs::path& folder, const std::vector<AudioModelSpec>& models)
{
    // What to do, clause by clause: the files missing from each folder (in
    // the order first met), then each file that is there but wrong.
    std::vector<fs::path> folders;
    std::map<fs::path, std::vector<std::string>> missing;
    std::vector<std::string> replace;
    std::vector<std::string> labels;
    for (const auto& model : models) {
        bool named = false;
        for (const auto& artifact : model.artifacts) {
            if (artifact_has_source(artifact)) continue;
            // A label is added once per model, at its first file without an address, however many
            // such files follow.
            if (!named) labels.push_back(model.label);
            named = true;
            const fs::path place = folder / artifact.relative_path;
            const fs::path parent = place.parent_path();
            const std::string name = artifact_file_name(artifact.relative_path);
            const std::string wanted = digit_grouped(artifact.size_bytes) + " bytes";
            struct stat info {};
            if (::stat(place.c_str(), &info) != 0) {
                // This test must come before the next line, because missing[parent] creates the
                // entry and the folder would then never be listed.
                if (!missing.contains(parent)) folders.push_back(parent);
                missing[parent].push_back(name + " (" + wanted + ")");
            } else if (!S_ISREG(info.st_mode)) {
                replace.push_back("replace " + name + " in the folder " + parent.string() +
                                  ", which is a folder, with the file of " + wanted);
            } else if (static_cast<std::uint64_t>(info.st_size) != artifact.size_bytes) {
                replace.push_back("replace the file " + name + " in the folder " + parent.string() + ", which is " +
                                  digit_grouped(static_cast<std::uint64_t>(info.st_size)) + " bytes, with the one of " +
                                  wanted);
            }
        }
    }
    if (labels.empty()) return std::nullopt;
    std::vector<std::string> clauses;
    for (const auto& parent : folders)
        clauses.push_back((missing[parent].size() == 1 ? "put the file " : "put the files ") +
                          listed_in_words(missing[parent]) + " in the folder " + parent.string());
    clauses.insert(clauses.end(), replace.begin(), replace.end());
    std::string todo = listed_in_words(clauses);
    if (!todo.empty()) todo[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(todo[0])));
    return "This build of Corvane has no download source for speech models, so " + listed_in_words(labels) +
           " can't be downloaded here. " + todo + ", then press Check again.";
}

std::expected<void, std::string> open_speech_model_folder(const fs::path& folder, const AudioModelSpec& model,
                                                          platform::DesktopOpener& opener)
{
    if (model.artifacts.empty()) return std::unexpected("model " + model.id + " has no artifacts");
    // For "whisper/ggml-small.en.bin" this gives the "whisper" folder under the root. Only the
    // first file is looked at, which is enough when a model's files share one folder, as
    // Parakeet's three do.
    const fs::path target = (folder / model.artifacts.front().relative_path).parent_path();
    // Made before it is shown, so the file manager is not handed a path that does not exist.
    if (auto made = make_model_folders(target); !made)
        return std::unexpected("The folder " + target.string() + " could not be made (" + made.error() +
                               "). Make it yourself and put the model there.");
    if (auto opened = opener.open_file(target.string()); !opened)
        return std::unexpected("The folder " + target.string() + " could not be opened (" + opened.error() +
                               "). Open it in your file manager and put the model there.");
    return {};
}

void register_speech_model_placement_commands(commands::CommandTable& table)
{
    using namespace commands;
    // Handing a folder to the desktop goes through GTK, on the main thread.
    table.bind("open_speech_model_folder", Mode::Thread, arg<std::string>("audioModelsDir"), arg<std::string>("modelId"),
               app_handle, [](std::string page_folder, std::string model_id, AppHandle app) -> std::expected<void, std::string> {
                   // The page's path is only compared; the folder used below is the app's own.
                   auto folder = accept_speech_model_folder(page_folder);
                   if (!folder) return std::unexpected(folder.error());
                   const AudioModelSpec* model = find_speech_model(speech_model_catalogue(), model_id);
                   if (model == nullptr || !speech_model_runs_on(*model, build_platform_name()))
                       return std::unexpected("unknown or unsupported audio model id: " + model_id);
                   // The desktop opener is borrowed from the export-saving state. Either may be
                   // absent, and then the message names the folder for the user to open.
                   auto saving = app.states.try_get<exports::ExportSaveState>();
                   if (!saving || !saving->opener)
                       return std::unexpected("No file manager is available here. Open the folder " +
                                              ((*folder) / model->artifacts.front().relative_path).parent_path().string() +
                                              " yourself and put the model there.");
                   return open_speech_model_folder(*folder, *model, *saving->opener);
               });
}

} // namespace corvane::audio
