#pragma once
// The speech models the audio engine runs on: the built-in catalogue (ids,
// labels, roles, files with their pinned sizes and SHA-256 digests), the
// readiness test that the check and the download share, the integrity marker
// of the multi-file Parakeet export, and the speech-model folder itself.
//
// The folder is always the one this process derives from its data folder
// (<app data>/corvane-data/audio-models). The page names it too; its text is
// only compared with ours, and a folder anywhere else is refused, so no
// command ever reads or writes where the page points.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::config {
struct Deployment;
}

namespace corvane::audio {

struct AudioArtifactSpec {
    std::string primary_url;   // the public model hub at the pinned revision
    std::string mirror_url;    // our own model server, under voice/<relative_path>
    std::string relative_path; // "/"-separated, inside the speech-model folder
    std::string sha256;        // 64 lower-case hexadecimal characters
    std::uint64_t size_bytes = 0;
};

struct AudioModelSpec {
    std::optional<std::string> integrity_dir; // only the Parakeet export has one
    std::string id;
    std::string label;
    std::string description;
    std::string role; // "long_form", "voice_notes" or "diarization"
    std::vector<AudioArtifactSpec> artifacts;
    bool windows = false;
    bool macos = false;
    // An ONNX model (Sortformer, Parakeet): it needs an ONNX runtime, which
    // the engine of a Linux build does not have.
    bool onnx = false;

    std::uint64_t size_bytes() const; // the sum of its artifacts' sizes
};

using SpeechCatalogue = std::vector<AudioModelSpec>;

// The last component of a "/"-separated relative path ("" when it ends in "/").
std::string artifact_file_name(std::string_view relative_path);

inline constexpr std::string_view kParakeetRevision = "0bbb45a3365852604aef28b538a8f066f4ccaa85";
inline constexpr std::string_view kIntegrityMarkerName = ".corvane-integrity.json";
inline constexpr std::string_view kDownloadStagingName = ".download-staging";
inline constexpr std::string_view kSpeechModelFolderName = "audio-models";
inline constexpr std::string_view kParakeetModelId = "parakeet-tdt-v2-int8";
inline constexpr std::string_view kWhisperSmallModelId = "whisper-small-en";

// The four models with their pins and no addresses.
SpeechCatalogue builtin_speech_models();

// The catalogue with the addresses of a deployment: the hub address joined
// with each file's relative path, and the model server's voice/ folder. A
// deployment that serves stand-in files (the loopback test program) gives
// their digests and sizes in place of the pinned ones.
SpeechCatalogue speech_catalogue_for(const config::Deployment& deployment);

// This program's catalogue (its deployment's), the same on every call.
const SpeechCatalogue& speech_model_catalogue();

const AudioModelSpec* find_speech_model(const SpeechCatalogue& catalogue, std::string_view id);

// "macos" and "windows" select their flags. Linux runs what the macOS build
// runs: "linux" selects the macOS rows, so its list is never empty. Any other
// name selects nothing.
std::vector<AudioModelSpec> speech_models_for_platform(const SpeechCatalogue& catalogue, std::string_view platform);

// The operating-system name of this build ("linux").
std::string_view build_platform_name();

// Whether the engine of a build for `platform` runs the model: a Linux
// engine is whisper.cpp alone and runs no ONNX model. A model it cannot run
// is still listed, but never offered for download and never counted ready.
bool speech_model_runs_on(const AudioModelSpec& model, std::string_view platform);

// Why the engine of `platform` cannot run the model, in a sentence for the
// practitioner; empty when it can.
std::string speech_model_unavailable_reason(const AudioModelSpec& model, std::string_view platform);

// Whether the file has a download address in this build.
bool artifact_has_source(const AudioArtifactSpec& artifact);

// Whether every file of every model the platform's engine runs has a
// download address in this build.
bool speech_download_source_configured(const SpeechCatalogue& catalogue, std::string_view platform);

// The voice model of a platform's engine: Whisper Small.en where ONNX models
// cannot run, the Parakeet export elsewhere.
std::string_view voice_model_id_for(std::string_view platform);

// The integrity marker of the Parakeet export.
struct IntegrityArtifact {
    std::string filename;
    std::uint64_t size_bytes = 0;
    std::string sha256;
    bool operator==(const IntegrityArtifact&) const = default;
};
struct ParakeetIntegrity {
    std::string revision;
    std::vector<IntegrityArtifact> artifacts;
    bool operator==(const ParakeetIntegrity&) const = default;
};

// The marker the catalogue's Parakeet row calls for.
ParakeetIntegrity expected_parakeet_integrity(const AudioModelSpec& parakeet);
// Two-space indent, keys in table order, no trailing line feed.
std::string marker_text(const ParakeetIntegrity& marker);
// Objects with keys in any order (unknown keys ignored, a duplicated or a
// missing key refused) or arrays of the values in table order; nothing but
// white space after the value.
std::expected<ParakeetIntegrity, std::string> parse_marker(std::string_view text);

// The folder holds the verified export of `parakeet` (marker and sizes; the
// files are not hashed again).
bool parakeet_export_verified(const std::filesystem::path& folder, const AudioModelSpec& parakeet);

// The readiness test: a regular file (links followed) of exactly the pinned
// size for every artifact, or the verified export for a model with an
// integrity folder.
bool speech_model_ready(const std::filesystem::path& folder, const AudioModelSpec& model);

// The reply of check_audio_models.
nlohmann::ordered_json audio_models_status(const std::filesystem::path& folder, const SpeechCatalogue& catalogue,
                                           std::string_view platform);

// <app data>/corvane-data/audio-models of this process (not created here).
std::expected<std::filesystem::path, std::string> speech_model_folder();

// The folder the page named, accepted only when it is ours; the reply is our
// own path, never the page's text.
std::expected<std::filesystem::path, std::string> accept_speech_model_folder(std::string_view page_folder,
                                                                             const std::filesystem::path& ours);
std::expected<std::filesystem::path, std::string> accept_speech_model_folder(std::string_view page_folder);

} // namespace corvane::audio
