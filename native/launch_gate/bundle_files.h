#pragma once
// The real file operations behind FileOps, and the pieces tests use alone.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "db/version_marker.h"

namespace corvane::launch_gate {

// Runs the command to completion: "{name}: {error}" when it cannot start,
// "{name} exited with exit status: {code}" (or "signal: {n}") when it fails.
std::expected<void, std::string> run_tool(const std::vector<std::string>& command, const std::string& name);

std::expected<void, std::string> copy_bundle_tree(const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<std::string, std::string> sha256_of_file(const std::filesystem::path& path);
// Every file listed in corvane-files.sha256 matches, and every regular file
// of the copy is listed.
std::expected<void, std::string> verify_files_manifest(const std::filesystem::path& bundle);
// The files check, then every executable of kBundleExecutables, then the
// manifest must name this identifier and version.
std::expected<void, std::string> verify_staged_bundle(const std::filesystem::path& staged, const std::string& identifier,
                                                      const app::SemanticVersion& version);
// Moves the item into the home Trash (the freedesktop Trash layout) and
// returns where it now lies, so that a failed swap can put it back.
std::expected<std::filesystem::path, std::string> move_to_trash(const std::filesystem::path& path);
std::expected<void, std::string> rename_item(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a tree, opening read-only folders of our own first.
void remove_tree(const std::filesystem::path& path);

} // namespace corvane::launch_gate
