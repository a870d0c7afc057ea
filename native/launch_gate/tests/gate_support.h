/*
 * Builds a small application folder on disk that the gate's own checks accept as an installed
 * bundle, with plain read and write helpers beside it. The program files and the bundle manifest
 * are written first, because the files manifest holds their hashes and has to come last. Tests
 * tell two builds apart by the payload text, and make a bundle foreign or older through the
 * identifier and version.
 */
#pragma once
// Small installed-folder fixtures for the launch gate's tests.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "launch_gate/bundle.h"
#include "launch_gate/bundle_files.h"

namespace corvane::launch_gate::testing {

inline constexpr const char* kIdentifier = "com.corvane.app";

inline std::string slurp(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& path, const std::string& text)
{
    // Missing parent folders are made first; an existing file is overwritten.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An installed folder as `cmake --install` leaves it: bin/corvane and
// bin/corvane-figure, the bundle manifest and the files manifest over
// everything else.
inline void make_bundle(const std::filesystem::path& bundle, const std::string& version,
                        const std::string& identifier = kIdentifier, const std::string& payload = "executable")
{
    write_text(bundle / "bin" / "corvane", payload);
    ::chmod((bundle / "bin" / "corvane").c_str(), 0755);
    write_text(bundle / "bin" / "corvane-figure", "figures of " + payload);
    ::chmod((bundle / "bin" / "corvane-figure").c_str(), 0755);
    write_text(bundle / "share" / "corvane" / "notes.txt", "notes of " + version);
    write_text(bundle / kBundleManifestName, fmt::format(R"({{"identifier":"{}","version":"{}"}})", identifier, version));
    // The files manifest does not list itself. A hash is dereferenced unchecked, so each listed
    // file must exist by now.
    std::string manifest;
    for (const char* relative : {"bin/corvane", "bin/corvane-figure", kBundleManifestName, "share/corvane/notes.txt"})
        manifest += fmt::format("{}  {}\n", *sha256_of_file(bundle / relative), relative);
    write_text(bundle / kFilesManifestName, manifest);
}

} // namespace corvane::launch_gate::testing
