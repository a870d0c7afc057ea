#pragma once
// Raw interview recordings: what the window recorded from the microphone,
// kept as `rec_<uuid>_<milliseconds since 1970>.m4a` in the interviews folder
// until the interview made from it exists. They are working files: the page
// removes one once its interview row is there, and every start removes those
// a week old or more. Names are always made here; the page never names a
// place to write.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::interviews {

// A two-hour conversation in AAC takes roughly 100 MB; this leaves room for
// long days and generous encoders while keeping one write bounded.
inline constexpr std::size_t kMaxRawRecordingBytes = std::size_t{512} << 20;
inline constexpr std::chrono::hours kRawRecordingLifetime{24 * 7};

// The time stamp (milliseconds since 1970) of a name `rec_<uuid>_<ms>.m4a`
// with a lower-case UUID, or nothing for any other name.
std::optional<std::int64_t> raw_recording_time_stamp(std::string_view name);

// Writes `bytes` as a new raw recording in the interviews folder under
// `app_data` (creating the folders): under a staging name, synced, renamed
// into place, the folder synced. Answers the recording's path.
std::expected<std::filesystem::path, std::string> save_raw_recording(const std::filesystem::path& app_data,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     std::chrono::system_clock::time_point now);

// Removes the raw recording at `path`, which must name a raw recording
// directly inside the interviews folder under `app_data`. A file that is
// already gone is not an error.
std::expected<void, std::string> remove_raw_recording(const std::filesystem::path& app_data, const std::string& path);

// Removes, from the interviews folder under `app_data`, every raw recording
// whose time stamp is `kRawRecordingLifetime` or more before `now`, and the
// staging files of writes a crash interrupted. Never fails; answers how many
// files went.
int remove_expired_raw_recordings(const std::filesystem::path& app_data, std::chrono::system_clock::time_point now);

} // namespace corvane::interviews
