#pragma once
// The practitioner's own example write-ups for interview drafts: the file
// `exemplars/interview-writeup.md` in <app data>/corvane-data, read only by
// this fixed name (the page names no path). Optional: a missing, unreadable,
// oversized or empty file is no exemplar.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::interviews {

inline constexpr std::string_view kExemplarsFolder = "exemplars";
inline constexpr std::string_view kInterviewExemplarFile = "interview-writeup.md";
// A few write-ups at most: the writer's whole context is 8192 tokens.
inline constexpr std::size_t kInterviewExemplarMaxBytes = 64 * 1024;

// The trimmed text of the exemplar file, or nothing. No symbolic link is
// followed on the way from the application data folder to the file, and only
// a regular file of valid UTF-8 within the size cap is read.
std::optional<std::string> load_interview_exemplars();

} // namespace corvane::interviews
