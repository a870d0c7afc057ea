#pragma once
// A file that a download streams into, written and hashed on a thread of its
// own: the thread that receives the body only gathers its pieces into
// buffers of 1 MiB, and the writer writes each full buffer, starts its
// write-back to the disk without waiting for it, and feeds it to SHA-256, in
// order. The receiver waits only when 16 buffers are queued (a disk far
// slower than the network). The digest is of exactly the bytes written.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::downloads {

inline constexpr std::size_t kStagedWriteBytes = 1024 * 1024;
inline constexpr std::size_t kStagedQueuedBuffers = 16;

// What failed, and the system's error number.
struct StagedFailure {
    enum class Step { Create, Write, Sync } step = Step::Write;
    int error = 0;
    std::string text() const; // the system's words for `error`
};

class StagedFile {
public:
    // Creates `path` (or truncates it) readable by this user only.
    static std::expected<std::unique_ptr<StagedFile>, StagedFailure> create(const std::filesystem::path& path);
    ~StagedFile(); // stops the writer and closes the file; the file stays

    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Takes the next piece of the body; false once a write has failed.
    bool append(std::string_view piece);
    std::uint64_t appended() const { return appended_; }

    // Writes what is still gathered, waits for the writer, syncs and closes
    // the file: the SHA-256 of every byte (64 lower-case hexadecimal
    // characters), or the first failure.
    std::expected<std::string, StagedFailure> finish();

    // The first failure once `append` returned false.
    StagedFailure failure() const;

private:
    explicit StagedFile(int fd);
    void hand_over(); // the gathered buffer to the writer's queue
    void write_queued();

    int fd_;
    std::uint64_t appended_ = 0;
    std::vector<char> gathering_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> queued_;
    std::vector<std::vector<char>> spare_;
    bool closing_ = false;
    std::atomic<bool> failed_{false};
    StagedFailure failure_;
    std::uint64_t written_ = 0;
    std::string digest_; // set by the writer once it has written everything
    struct Digest;
    std::unique_ptr<Digest> sha_;
    std::thread writer_;
};

} // namespace corvane::downloads
