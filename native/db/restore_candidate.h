#pragma once
// The file that will replace the live database: a copy of the staged backup
// beside the live database, re-encrypted with this computer's key when the
// backup had a passphrase, migrated to the current schema, proven to have
// kept every protected record, checked against the reference schema, for
// integrity and for foreign keys, closed cleanly, and identified by device
// and inode so the swap can prove it installs this very file. Nothing here
// writes outside the candidate and its side files.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/key_material.h"
#include "db/restore_preview.h"

namespace corvane::db {

struct PreparedCandidate {
    int fd = -1; // read-write handle on the candidate, closed by the swap
    dev_t device = 0;
    ino_t inode = 0;
    PreparedCandidate() = default;
    PreparedCandidate(int f, dev_t d, ino_t i) : fd(f), device(d), inode(i) {}
    PreparedCandidate(PreparedCandidate&& other) noexcept
        : fd(std::exchange(other.fd, -1)), device(other.device), inode(other.inode)
    {
    }
    PreparedCandidate& operator=(PreparedCandidate&&) = delete;
    ~PreparedCandidate();
    void close();
};

// The first of the paths that still exists names the leftover file.
std::expected<void, std::string> require_files_removed(const std::vector<std::filesystem::path>& paths);

// The caller owns the candidate path through a staging-file guard made
// before this call; a failure returns only the text.
std::expected<PreparedCandidate, std::string> prepare_restore_candidate(const StagedRestoreFile& staged,
                                                                        const std::filesystem::path& candidate,
                                                                        const std::optional<SecretText>& passphrase);

} // namespace corvane::db
