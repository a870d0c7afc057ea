/*
 * Records how far each chunk of a part file has come, as JSON that a later download can resume
 * from. A manifest is written to a temporary file and renamed over the old one, so a failed write
 * leaves the old one in place. Reading gives an empty result for a file that is missing, malformed
 * or of the wrong types, which the download takes as having no manifest.
 */
#include "downloads/part_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/private_files.h"

namespace corvane::downloads {
namespace {

// The temporary file lies in the same folder as the manifest, since rename cannot cross file
// systems.
std::filesystem::path temporary_manifest(const std::filesystem::path& path)
{
    auto temporary = path;
    temporary += ".tmp"; // "….json" -> "….json.tmp"
    return temporary;
}

// One bad item, such as -1 or 1.5, refuses the whole list; an empty array gives an empty list.
std::optional<std::vector<std::uint64_t>> counts_of(const nlohmann::json& value)
{
    if (!value.is_array()) return std::nullopt;
    std::vector<std::uint64_t> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_number_unsigned()) return std::nullopt;
        out.push_back(item.get<std::uint64_t>());
    }
    return out;
}

} // namespace

std::expected<void, std::string> write_part_manifest(const std::filesystem::path& path, const PartManifest& manifest)
{
    std::string text;
    try {
        nlohmann::ordered_json document;
        document["total_bytes"] = manifest.total_bytes;
        document["written"] = manifest.written;
        text = document.dump();
    } catch (const std::exception& error) {
        return std::unexpected(std::string("Failed to serialize manifest: ") + error.what());
    }
    auto temporary = temporary_manifest(path);
    {
        // O_NOFOLLOW makes the open fail on a symbolic link at this name instead of emptying the
        // link's target.
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, platform::kPrivateFileMode);
        if (fd < 0) return std::unexpected("Failed to write manifest: " + std::string(std::strerror(errno)));
        // A leftover temporary manifest keeps its mode through O_TRUNC.
        int failed = ::fchmod(fd, platform::kPrivateFileMode) == 0 ? 0 : errno;
        // A write may take fewer bytes than offered, so each round goes on from done. One
        // interrupted by a signal is repeated, and one that takes nothing becomes EIO, as the loop
        // might otherwise not end.
        for (std::size_t done = 0; failed == 0 && done < text.size();) {
            ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) failed = wrote < 0 ? errno : EIO;
            else done += static_cast<std::size_t>(wrote);
        }
        ::close(fd);
        if (failed != 0) return std::unexpected("Failed to write manifest: " + std::string(std::strerror(failed)));
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) return std::unexpected("Failed to write manifest: " + error.message());
    return {};
}

std::optional<PartManifest> parse_part_manifest(std::string_view text)
{
    // A key given twice makes the manifest unreadable; the tree keeps only
    // one of them, so the keys of the outer object are counted as they pass.
    bool repeated = false;
    std::set<std::string> seen;
    nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && !seen.insert(value.get<std::string>()).second)
            repeated = true;
        return true;
    };
    nlohmann::json document = nlohmann::json::parse(text, watch, /*allow_exceptions=*/false);
    if (document.is_discarded() || repeated) return std::nullopt;
    PartManifest manifest;
    // Two shapes are read: {"total_bytes":100,"written":[40,0]}, as write_part_manifest makes it,
    // and the bare pair [100,[40,0]]. Other keys in the object are passed over.
    if (document.is_object()) {
        auto total = document.find("total_bytes");
        auto written = document.find("written");
        if (total == document.end() || written == document.end() || !total->is_number_unsigned()) return std::nullopt;
        auto counts = counts_of(*written);
        if (!counts) return std::nullopt;
        manifest.total_bytes = total->get<std::uint64_t>();
        manifest.written = std::move(*counts);
        return manifest;
    }
    if (document.is_array() && document.size() == 2 && document[0].is_number_unsigned()) {
        auto counts = counts_of(document[1]);
        if (!counts) return std::nullopt;
        manifest.total_bytes = document[0].get<std::uint64_t>();
        manifest.written = std::move(*counts);
        return manifest;
    }
    return std::nullopt;
}

std::optional<PartManifest> read_part_manifest(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file gets past this test, as only the string stream is marked as failed; the parser
    // then refuses the empty text.
    if (in.bad()) return std::nullopt;
    return parse_part_manifest(text.str());
}

std::expected<void, std::string> write_checkpoint(int part_fd, const std::filesystem::path& manifest_path,
                                                  std::uint64_t file_size,
                                                  std::span<const std::atomic<std::uint64_t>> written)
{
    PartManifest manifest{file_size, {}};
    manifest.written.reserve(written.size());
    // The counts are read before the sync, not after. If a count is 40 here and grows to 45 during
    // the sync, the manifest says 40, since the sync may not have covered the later bytes. This
    // holds as long as a count is raised only after its bytes are written.
    for (const auto& count : written) manifest.written.push_back(count.load());
    if (::fsync(part_fd) != 0) return std::unexpected("Failed to sync part file: " + std::string(std::strerror(errno)));
    return write_part_manifest(manifest_path, manifest);
}

} // namespace corvane::downloads
