#pragma once
// Where this program fetches from and whom it trusts over TLS: the model
// server and the files it holds, the update server and its signing key, and
// the certificate authorities that stand in for the system's, and the
// adapter registry that names the adapters and prompt packs it serves.
//
// The definition of `deployment` is chosen when the program is linked. The
// shipped program takes it from the build settings (deployment/shipped.cpp,
// linked with the core library); the test program corvane-loopback links its
// own (deployment/loopback.cpp) in its place. The shipped program therefore
// reads none of this at run time: nothing in its environment or on disk can
// point it at another server or make it trust another authority.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::config {

// A model file as the model server holds it, pinned by its digest; a size
// given here stands in for the catalogue's own.
struct ServedModel {
    std::string name;   // catalogue name, "qwen3.5:4b"
    std::string sha256; // 64 lower-case hexadecimal characters
    std::optional<std::uint64_t> size_bytes;
};

// A speech-model file served in place of the pinned one (the loopback test
// program only: its servers hold small files the tests make).
struct ServedSpeechFile {
    std::string relative_path; // "whisper/ggml-small.en.bin"
    std::string sha256;
    std::uint64_t size_bytes = 0;
};

struct Deployment {
    // "https://host[:port][/path]" without a trailing "/"; a model's address
    // is this joined with its file name. Empty: this build names no model
    // server and downloads no model.
    std::string model_base_url;
    std::vector<ServedModel> served_models;
    // "https://host[:port][/path]" without a trailing "/": the public model
    // hub of the speech models at their pinned revision; a file's address is
    // this joined with its relative path. The second source of every speech
    // model is the model server's voice/ folder. Empty: no such source.
    std::string speech_model_hub_url;
    std::vector<ServedSpeechFile> served_speech_files;
    // A PEM file of authorities trusted in place of the system's; none: the
    // system's. Certificates are verified either way.
    std::optional<std::filesystem::path> certificate_authorities;
    std::string update_endpoint;   // "https://…/latest.json", or empty
    std::string update_public_key; // base64 of the minisign key file, or empty
    // The adapter registry document (adapters, composites, prompt packs and
    // where each is fetched from) in place of the one compiled in; none: the
    // compiled one, which the build setting CORVANE_ADAPTER_REGISTRY chooses.
    std::optional<std::string> adapter_registry;
};

// This program's deployment, the same on every call.
const Deployment& deployment();

// The served file of a catalogue model, or none.
const ServedModel* served_model(const Deployment& deployment, std::string_view name);

} // namespace corvane::config
