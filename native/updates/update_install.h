#pragma once
// Installing a downloaded update in place of the application folder
// (<prefix>/lib/corvane, which <prefix>/bin/corvane links into).
//
// The artifact is a gzip-compressed tar of the application folder's
// contents, named relative to that folder ("bin/corvane", a leading "./"
// allowed). Only plain folders and regular files are unpacked, never a link,
// a device, an absolute name or a name with "..". Everything is unpacked into
// a staging folder beside the application folder and synced; the staged
// folder must be this application at the update's version with every file
// matching its digest; only then is it swapped with the application folder
// in one atomic exchange and the old folder removed. An install cut short
// at any moment leaves either the old folder or the new one in place, whole;
// leftovers of such an install are removed by the next one.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace corvane::updates {

enum class InstallStep {
    Unpacked, // one more entry is on disk (the count says how many)
    Staged,   // everything is unpacked, synced and verified
    Swapped,  // the new folder is in place; the old one is still to be removed
};

struct InstallTarget {
    std::filesystem::path bundle; // the application folder
    std::string identifier;       // the application's bundle identifier
    // Told of each step; the installer waits for it to return.
    std::function<void(InstallStep step, std::size_t entries)> observer;
};

// The staging names of an install beside `bundle`, kept or left behind.
std::string update_staging_prefix(const std::filesystem::path& bundle);

std::expected<void, std::string> install_update(std::span<const std::uint8_t> artifact, const std::string& version,
                                                const InstallTarget& target);

} // namespace corvane::updates
