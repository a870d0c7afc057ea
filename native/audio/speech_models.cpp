/*
 * Holds the speech model catalogue and answers from it what a platform offers, what it can run,
 * what is complete on disk and how many bytes are still missing. Built-in rows carry each file's
 * path, size and hash; deployment settings then add addresses and may replace size and hash, and
 * the result is built once and shared. Readiness is read from disk on each call, by file size and,
 * for Parakeet, by an integrity marker too. The status report joins these answers for the page. A
 * folder named by the page is accepted only when it is the app's own.
 */
#include "audio/speech_models.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <set>
#include <sstream>

#include "config/deployment.h"
#include "platform/app_data_dir.h"

namespace corvane::audio {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

AudioArtifactSpec pinned(std::string relative_path, std::uint64_t size, std::string sha256)
{
    // The hash goes ahead of the size, unlike in the parameters, because braces fill the members
    // in their declared order. The addresses stay empty until speech_catalogue_for sets them.
    return {"", "", std::move(relative_path), std::move(sha256), size};
}

// The file test: metadata read through links, a regular file, the exact size.
bool file_passes(const fs::path& path, std::uint64_t size)
{
    struct stat info {};
    // Only metadata is read, so testing a file of over a gigabyte costs one stat call. A missing
    // file and a dangling link both fail here.
    if (::stat(path.c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == size;
}

// Marks a parse that met the same key twice in one object.
struct DuplicateKeyWatch {
    // One set of keys per object still open, innermost last. The same key may thus appear in two
    // artifacts, but not twice in one.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;

    bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed)
    {
        switch (event) {
        case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty()) open_objects.pop_back();
            break;
        case Json::parse_event_t::key:
            // insert reports false in `second` when the key is already in the set: a second
            // "sha256" in one record sets the flag, which is never cleared again.
            if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
            break;
        default: break;
        }
        // True keeps the value in the parsed document; the watch only observes and drops nothing.
        return true;
    }
};

// The value of a record's field: by key in an object, by place in an array.
std::expected<const Json*, std::string> marker_field(const Json& record, const char* key, std::size_t place, std::size_t count)
{
    if (record.is_object()) {
        auto found = record.find(key);
        if (found == record.end()) return std::unexpected(std::string("missing field `") + key + "`");
        // The pointer leads into the parsed document, so it is good only while that document
        // lives. Keys that nobody asks for are ignored.
        return &*found;
    }
    if (record.is_array()) {
        // The exact length is what makes the index below valid, since reading past the end of a
        // const array is undefined. With count 3, place 1 of ["a", 5, "b"] is 5, while a list of
        // two is refused.
        if (record.size() != count)
            return std::unexpected("invalid length " + std::to_string(record.size()) + ", expected " +
                                   std::to_string(count) + " elements");
        return &record[place];
    }
    return std::unexpected(std::string("expected an object or an array"));
}

std::expected<std::string, std::string> marker_string(const Json& record, const char* key, std::size_t place,
                                                   std::size_t count)
{
    auto value = marker_field(record, key, place, count);
    if (!value) return std::unexpected(value.error());
    // Tested first because get throws on a value of another type, and these readers report failure
    // by return value.
    if (!(*value)->is_string()) return std::unexpected(std::string("`") + key + "` is not a string");
    return (*value)->get<std::string>();
}

std::expected<IntegrityArtifact, std::string> marker_artifact(const Json& record)
{
    // A record may be an object or a list of three; as a list its order is filename, size, hash,
    // which the places 0, 1 and 2 follow.
    auto filename = marker_string(record, "filename", 0, 3);
    if (!filename) return std::unexpected(filename.error());
    auto size = marker_field(record, "size_bytes", 1, 3);
    if (!size) return std::unexpected(size.error());
    // The reader stores a plain non-negative integer as unsigned, so -1, 5.0 and "5" are all
    // refused rather than converted.
    if (!(*size)->is_number_unsigned()) return std::unexpected(std::string("`size_bytes` is not an unsigned number"));
    auto sha256 = marker_string(record, "sha256", 2, 3);
    if (!sha256) return std::unexpected(sha256.error());
    return IntegrityArtifact{*filename, (*size)->get<std::uint64_t>(), *sha256};
}

constexpr std::string_view kOutsideFolderText =
    "Corvane only keeps speech models in its own data folder, so nothing was checked or downloaded. Restart "
    "Corvane and try again.";

} // namespace

std::string artifact_file_name(std::string_view relative_path)
{
    // "whisper/ggml-small.en.bin" gives "ggml-small.en.bin"; a path without a slash is returned
    // whole.
    auto slash = relative_path.rfind('/');
    return std::string(slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1));
}

std::uint64_t AudioModelSpec::size_bytes() const
{
    // The typed zero sets the type of the running total; a plain 0 would hold it in an int.
    // Parakeet's three files add up to 652184014 + 8998286 + 9384 = 661191684.
    return std::accumulate(artifacts.begin(), artifacts.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const AudioArtifactSpec& a) { return sum + a.size_bytes; });
}

SpeechCatalogue builtin_speech_models()
{
    SpeechCatalogue catalogue(4);
    catalogue[0] = {std::nullopt, "whisper-medium-en", "Whisper Medium.en",
                    "Full session transcription with word-level timestamps (~1.5 GB)", "long_form",
                    {pinned("whisper/ggml-medium.en.bin", 1533774781,
                            "cc37e93478338ec7700281a7ac30a10128929eb8f427dda2e865faa8f6da4356")},
                    true, true};
    catalogue[1] = {std::nullopt, "whisper-small-en", "Whisper Small.en", "Voice-note transcription (~488 MB)",
                    "voice_notes",
                    {pinned("whisper/ggml-small.en.bin", 487614201,
                            "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d")},
                    false, true};
    catalogue[2] = {std::nullopt, "sortformer", "Sortformer", "Speaker diarization (~469 MB)", "diarization",
                    {pinned("sortformer/diar_streaming_sortformer_4spk-v2.1.onnx", 492243003,
                            "f010a62654fd6d2adb70166265df2e53f5a766e354d2cce152b4c7966a04d02d")},
                    false, true, true};
    // Only this row names an integrity folder, so only it is judged by a marker. That folder must
    // be the one its relative paths begin with, because the check looks there for the bare file
    // names.
    catalogue[3] = {std::string(kParakeetModelId), std::string(kParakeetModelId), "Parakeet TDT v2",
                    "Voice-note transcription (~661 MB)", "voice_notes",
                    {pinned("parakeet-tdt-v2-int8/encoder-model.int8.onnx", 652184014,
                            "3e0581fda6ab843888b51e56d7ee78b6d5bc3237ec113af1f732d1d5286aa155"),
                     pinned("parakeet-tdt-v2-int8/decoder_joint-model.int8.onnx", 8998286,
                            "a449f49acd68979d418651dd2dcb737cc0f1bf0225e009e29ee326354edbf7d3"),
                     pinned("parakeet-tdt-v2-int8/vocab.txt", 9384,
                            "ec182b70dd42113aff6c5372c75cac58c952443eb22322f57bbd7f53977d497d")},
                    true, true, true};
    return catalogue;
}

SpeechCatalogue speech_catalogue_for(const config::Deployment& deployment)
{
    SpeechCatalogue catalogue = builtin_speech_models();
    for (auto& model : catalogue) {
        for (auto& artifact : model.artifacts) {
            // The path is joined with a slash added here, so the setting is expected without one
            // at its end. An empty setting leaves the address empty, which artifact_has_source
            // reads as no source.
            if (!deployment.speech_model_hub_url.empty())
                artifact.primary_url = deployment.speech_model_hub_url + "/" + artifact.relative_path;
            if (!deployment.model_base_url.empty())
                artifact.mirror_url = deployment.model_base_url + "/voice/" + artifact.relative_path;
            auto served = std::ranges::find(deployment.served_speech_files, artifact.relative_path,
                                            &config::ServedSpeechFile::relative_path);
            if (served != deployment.served_speech_files.end()) {
                // Hash and size are replaced as a pair, as both describe the same served file.
                // Totals, readiness checks and the expected marker follow these values, so a
                // marker holding the earlier ones no longer matches.
                artifact.sha256 = served->sha256;
                artifact.size_bytes = served->size_bytes;
            }
        }
    }
    return catalogue;
}

const SpeechCatalogue& speech_model_catalogue()
{
    // Built on the first call, which the language makes safe across threads, and kept until the
    // program ends. Pointers into it stay valid meanwhile, but later changes to the deployment
    // settings are not picked up.
    static const SpeechCatalogue catalogue = speech_catalogue_for(config::deployment());
    return catalogue;
}

// The result points into the catalogue passed in, which must outlive it; an unknown id gives null.
const AudioModelSpec* find_speech_model(const SpeechCatalogue& catalogue, std::string_view id)
{
    auto found = std::ranges::find(catalogue, id, &AudioModelSpec::id);
    return found == catalogue.end() ? nullptr : &*found;
}

std::vector<AudioModelSpec> speech_models_for_platform(const SpeechCatalogue& catalogue, std::string_view platform)
{
    std::vector<AudioModelSpec> rows;
    for (const auto& model : catalogue) {
        // The condition of the choice is the whole "macos or linux" test, so Linux shares the
        // macOS flag. Any name other than these two and "windows" is offered nothing.
        bool offered = platform == "macos" || platform == "linux" ? model.macos : platform == "windows" && model.windows;
        if (offered) rows.push_back(model);
    }
    return rows;
}

std::string_view build_platform_name() { return "linux"; }

bool speech_model_runs_on(const AudioModelSpec& model, std::string_view platform)
{
    return !(model.onnx && platform == "linux");
}

std::string speech_model_unavailable_reason(const AudioModelSpec& model, std::string_view platform)
{
    // An empty text means the model runs here, so callers can tell the two cases apart without a
    // second result.
    if (speech_model_runs_on(model, platform)) return {};
    const std::string why = "Corvane's speech engine on this computer runs Whisper models only, and " + model.label +
                            " is an ONNX model.";
    if (model.role == "diarization") return why + " Interviews are transcribed as one speaker.";
    return why + " Dictation and voice notes use Whisper Small.en instead.";
}

bool artifact_has_source(const AudioArtifactSpec& artifact)
{
    return !artifact.primary_url.empty() || !artifact.mirror_url.empty();
}

bool speech_download_source_configured(const SpeechCatalogue& catalogue, std::string_view platform)
{
    for (const auto& model : speech_models_for_platform(catalogue, platform)) {
        // A model this platform cannot run does not count against the build. For the others, one
        // file without any address is enough to answer false.
        if (!speech_model_runs_on(model, platform)) continue;
        if (!std::ranges::all_of(model.artifacts, artifact_has_source)) return false;
    }
    return true;
}

std::string_view voice_model_id_for(std::string_view platform)
{
    // Linux gets the Whisper model because speech_model_runs_on rules out ONNX models there, and
    // Parakeet is one.
    return platform == "linux" ? kWhisperSmallModelId : kParakeetModelId;
}

ParakeetIntegrity expected_parakeet_integrity(const AudioModelSpec& parakeet)
{
    ParakeetIntegrity marker{std::string(kParakeetRevision), {}};
    for (const auto& artifact : parakeet.artifacts)
        marker.artifacts.push_back({artifact_file_name(artifact.relative_path), artifact.size_bytes, artifact.sha256});
    return marker;
}

std::string marker_text(const ParakeetIntegrity& marker)
{
    // The ordered kind writes keys in the order they are set; the plain one would sort them and
    // put "artifacts" before "revision".
    nlohmann::ordered_json document;
    document["revision"] = marker.revision;
    document["artifacts"] = nlohmann::ordered_json::array();
    for (const auto& artifact : marker.artifacts) {
        nlohmann::ordered_json entry;
        entry["filename"] = artifact.filename;
        entry["size_bytes"] = artifact.size_bytes;
        entry["sha256"] = artifact.sha256;
        document["artifacts"].push_back(std::move(entry));
    }
    return document.dump(2);
}

std::expected<ParakeetIntegrity, std::string> parse_marker(std::string_view text)
{
    DuplicateKeyWatch watch;
    // The watch goes in by reference because the parser keeps its callback by value; a copy would
    // take the duplicate flag with it. With exceptions off, bad text yields a discarded value
    // instead of a throw.
    Json document = Json::parse(text, std::ref(watch), /*allow_exceptions=*/false);
    if (document.is_discarded()) return std::unexpected(std::string("the marker is not valid JSON"));
    // The parser itself accepts a repeated key without complaint, so this flag is the only sign of
    // one.
    if (watch.duplicate) return std::unexpected(std::string("the marker repeats a key"));
    auto revision = marker_string(document, "revision", 0, 2);
    if (!revision) return std::unexpected(revision.error());
    auto list = marker_field(document, "artifacts", 1, 2);
    if (!list) return std::unexpected(list.error());
    if (!(*list)->is_array()) return std::unexpected(std::string("`artifacts` is not a list"));
    ParakeetIntegrity marker{*revision, {}};
    for (const auto& record : **list) {
        auto artifact = marker_artifact(record);
        if (!artifact) return std::unexpected(artifact.error());
        marker.artifacts.push_back(std::move(*artifact));
    }
    return marker;
}

bool parakeet_export_verified(const fs::path& folder, const AudioModelSpec& parakeet)
{
    std::ifstream in(folder / kIntegrityMarkerName, std::ios::binary);
    if (!in) return false;
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return false;
    // The JSON reader refuses text that is not UTF-8.
    auto marker = parse_marker(bytes.str());
    // The marker must match what the current catalogue row expects, so one left by another
    // revision or other hashes makes the export not ready, even with every file in place.
    if (!marker || *marker != expected_parakeet_integrity(parakeet)) return false;
    return std::ranges::all_of(parakeet.artifacts, [&](const AudioArtifactSpec& artifact) {
        return file_passes(folder / artifact_file_name(artifact.relative_path), artifact.size_bytes);
    });
}

bool speech_model_ready(const fs::path& folder, const AudioModelSpec& model)
{
    // With an integrity folder the marker decides along with the sizes; without one, sizes at the
    // full relative paths are enough.
    if (model.integrity_dir) return parakeet_export_verified(folder / *model.integrity_dir, model);
    return std::ranges::all_of(model.artifacts, [&](const AudioArtifactSpec& artifact) {
        return file_passes(folder / artifact.relative_path, artifact.size_bytes);
    });
}

nlohmann::ordered_json audio_models_status(const fs::path& folder, const SpeechCatalogue& catalogue,
                                           std::string_view platform)
{
    // A model the platform's engine cannot run is never ready, whatever lies
    // on disk: a request naming it would only fail.
    auto ready = [&](std::string_view id) {
        const AudioModelSpec* model = find_speech_model(catalogue, id);
        return model != nullptr && speech_model_runs_on(*model, platform) && speech_model_ready(folder, *model);
    };
    const bool whisper = ready("whisper-medium-en");
    const bool whisper_small = ready(kWhisperSmallModelId);
    const bool sortformer = ready("sortformer");
    const bool parakeet = ready(kParakeetModelId);
    const std::string_view voice_model = voice_model_id_for(platform);
    const AudioModelSpec* diarization = find_speech_model(catalogue, "sortformer");
    const bool diarization_runs = diarization != nullptr && speech_model_runs_on(*diarization, platform);

    nlohmann::ordered_json models = nlohmann::ordered_json::array();
    std::uint64_t missing_bytes = 0;
    bool all_ready = true;
    for (const auto& model : speech_models_for_platform(catalogue, platform)) {
        const bool runs = speech_model_runs_on(model, platform);
        const bool model_ready = runs && speech_model_ready(folder, model);
        // A model that is not ready counts with its full size, even when some of its files are
        // already there.
        if (runs && !model_ready) missing_bytes += model.size_bytes();
        // A model that cannot run here is passed over, otherwise a platform with one such row
        // could never report everything ready.
        all_ready = all_ready && (model_ready || !runs);
        nlohmann::ordered_json entry;
        entry["id"] = model.id;
        entry["label"] = model.label;
        entry["description"] = model.description;
        entry["size_bytes"] = model.size_bytes();
        entry["ready"] = model_ready;
        entry["role"] = model.role;
        entry["available"] = runs;
        // Both branches are wrapped as Json because the two sides of a choice need a common type.
        entry["unavailable_reason"] = runs ? Json(nullptr) : Json(speech_model_unavailable_reason(model, platform));
        models.push_back(std::move(entry));
    }

    nlohmann::ordered_json status;
    status["whisper"] = whisper;
    status["whisper_small_en"] = whisper_small;
    status["sortformer"] = sortformer;
    status["parakeet"] = parakeet;
    status["voice_ready"] = voice_model == kParakeetModelId ? parakeet : whisper_small;
    // Parakeet comes first when both are ready. On Linux `parakeet` is false whatever is on disk,
    // so the answer there is "whisper" or null.
    status["voice_engine"] = parakeet ? Json("parakeet") : whisper_small ? Json("whisper") : Json(nullptr);
    status["voice_model_id"] = voice_model;
    // Sortformer is required only where it can run. On Linux it cannot, so Whisper Medium.en alone
    // makes long recordings ready.
    status["long_form_ready"] = whisper && (sortformer || !diarization_runs);
    status["all_required_ready"] = all_ready;
    status["models"] = std::move(models);
    status["download_total_bytes"] = missing_bytes;
    status["platform_supported"] = true;
    status["diarization_supported"] = diarization_runs;
    status["download_source"] = speech_download_source_configured(catalogue, platform);
    return status;
}

std::expected<fs::path, std::string> speech_model_folder()
{
    auto data = platform::app_data_dir();
    if (!data) return std::unexpected(data.error());
    return *data / "corvane-data" / kSpeechModelFolderName;
}

std::expected<fs::path, std::string> accept_speech_model_folder(std::string_view page_folder, const fs::path& ours)
{
    fs::path given{std::string(page_folder)};
    if (!given.is_absolute()) return std::unexpected(std::string(kOutsideFolderText));
    // A trailing separator names the same folder; "." or ".." never do.
    for (const auto& part : given)
        if (part == "." || part == "..") return std::unexpected(std::string(kOutsideFolderText));
    // The comparison is on text only, so the folder need not exist and links are not resolved. The
    // dot check has to come before this step, which would fold "/a/b/../c" into "/a/c" and hide
    // the dots.
    given = given.lexically_normal();
    // Normalising keeps a trailing separator: "/a//b/" becomes "/a/b/", which has no file name,
    // and its parent is "/a/b".
    if (!given.has_filename()) given = given.parent_path();
    if (given != ours.lexically_normal()) return std::unexpected(std::string(kOutsideFolderText));
    // The app's own path is returned, not the page's spelling of it.
    return ours;
}

std::expected<fs::path, std::string> accept_speech_model_folder(std::string_view page_folder)
{
    auto ours = speech_model_folder();
    if (!ours) return std::unexpected(ours.error());
    return accept_speech_model_folder(page_folder, *ours);
}

} // namespace corvane::audio
