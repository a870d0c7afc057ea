#pragma once
// Interview audio files: `interview_<id>.wav` in <app data>/corvane-data/
// interviews, shared by the live and the demo database. The folder is always
// the one this process resolves; what is unused is decided by the interview
// id in the file name, and no symbolic link is ever followed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_state.h"
#include "records/sql.h"
#include "platform/unique_fd.h"

namespace corvane::interviews {

using records::Connection;
using records::Result;

inline constexpr std::string_view kManagedDataFolder = "corvane-data";
inline constexpr std::string_view kInterviewsFolder = "interviews";

// Ids made only of ASCII letters, digits and "-" (what the front end's UUIDs are).
bool is_valid_interview_id(std::string_view id);
// The id of "interview_<id>.wav", or nothing for any other name.
std::optional<std::string> interview_id_of_file_name(std::string_view name);

// <app data>/corvane-data/interviews opened one component at a time from the
// application data folder, refusing a symbolic link at each of the three, so
// that nothing below the descriptor can be swapped for a link afterwards.
// With `create`, a missing folder is made (0700). The failure is the
// system's text.
std::expected<platform::UniqueFd, std::string> open_interview_audio_folder(const std::filesystem::path& app_data,
                                                                          bool create = false);

// <app data>/corvane-data/interviews of this process.
std::expected<std::filesystem::path, std::string> interview_audio_folder();

// Accepts an interview's stored audio path only when it resolves inside the
// interview audio folder; otherwise the plain-text refusal.
std::expected<void, std::string> check_interview_audio_path(const std::string& path);

Result<std::vector<std::string>> interview_ids_with_audio(Connection& db, std::string_view student_id);
Result<void> delete_interview_rows_for_student(Connection& db, std::string_view student_id);
Result<std::vector<std::string>> all_interview_ids_with_audio(Connection& db);

// Removes the files of the given interviews that no row of either database
// still names. Runs with no connection lock held; never fails (it logs).
void remove_orphaned_interview_audio(db::DbState& state, const std::vector<std::string>& ids);

// Removes every interview audio file whose interview no row of either
// database holds with audio; the number removed. `page_folder` is the folder
// the page believes in; it is only compared, never used.
std::expected<std::int64_t, std::string> sweep_interview_wavs(db::DbState& state, std::string_view page_folder);

} // namespace corvane::interviews
