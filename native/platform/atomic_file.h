#pragma once
// Small files that are replaced whole: the version marker and the launch
// gate's files. A reader in another process sees either the old or the new
// content, never a mix, and a crash leaves at most a stray temporary file.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::platform {

// 32 lower-case hexadecimal digits of a fresh random 128-bit number.
std::string random_hex_128();

// The temporary name beside `path`: its last extension replaced by
// "tmp-" and 32 hexadecimal digits (state.json -> state.tmp-<digits>).
std::filesystem::path atomic_temporary_path(const std::filesystem::path& path);

// Writes the bytes to a temporary file beside the target (readable by this
// user only), syncs it, renames it over the target and syncs the folder. On
// any failure the temporary file is removed and the error text returned.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

} // namespace corvane::platform
