/*
 * Streams a download body to disk through two threads that share a queue under one mutex and one
 * condition variable. The receiving thread fills a buffer in append and hands it over once it is
 * full; the writer takes buffers from the front, writes and hashes them, and gives emptied ones
 * back for reuse. The first error is kept, and from then on buffers are dropped instead of
 * written. finish has to come last, since it ends the writer, syncs the file and completes the
 * digest.
 */
#include "downloads/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <openssl/evp.h>

#include "downloads/verify_publish.h"
#include "base/private_files.h"

namespace corvane::downloads {
namespace {

constexpr std::size_t kGatherCapacity = kStagedWriteBytes + 512 * 1024; // a buffer and one more piece
constexpr std::size_t kSpareBuffers = 4;

int write_all(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        ssize_t wrote = ::write(fd, data, length);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return errno;
        // A zero return for a non-empty write would make this loop spin, so it is turned into an
        // I/O error.
        if (wrote == 0) return EIO;
        data += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
    return 0;
}

} // namespace

struct StagedFile::Digest {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

std::string StagedFailure::text() const { return std::strerror(error); }

std::expected<std::unique_ptr<StagedFile>, StagedFailure> StagedFile::create(const std::filesystem::path& path)
{
    // O_NOFOLLOW fails the open when the last part of the path is a symbolic link, so O_TRUNC
    // cannot empty the file behind it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, platform::kPrivateFileMode);
    if (fd < 0) return std::unexpected(StagedFailure{StagedFailure::Step::Create, errno});
    // A file left by an older attempt keeps its mode through O_TRUNC.
    if (::fchmod(fd, platform::kPrivateFileMode) != 0) {
        // close may overwrite errno, so the error of fchmod is saved first.
        int error = errno;
        ::close(fd);
        return std::unexpected(StagedFailure{StagedFailure::Step::Create, error});
    }
    return std::unique_ptr<StagedFile>(new StagedFile(fd));
}

StagedFile::StagedFile(int fd) : fd_(fd), sha_(std::make_unique<Digest>())
{
    // A constructor returns no error, so a digest that cannot start is recorded as a failed write:
    // the first append then returns false.
    if (!sha_->context || EVP_DigestInit_ex(sha_->context.get(), EVP_sha256(), nullptr) != 1) {
        failed_ = true;
        failure_ = {StagedFailure::Step::Write, ENOMEM};
    }
    gathering_.reserve(kGatherCapacity);
    // Started last, because the writer uses the members set up above as soon as it runs.
    writer_ = std::thread([this] { write_queued(); });
}

StagedFile::~StagedFile()
{
    {
        std::lock_guard guard(lock_);
        // Whatever is still queued is not wanted any more.
        queued_.clear();
        closing_ = true;
    }
    changed_.notify_all();
    // The join comes before the close, so the writer cannot write to a closed descriptor.
    if (writer_.joinable()) writer_.join();
    if (fd_ >= 0) ::close(fd_);
}

bool StagedFile::append(std::string_view piece)
{
    gathering_.insert(gathering_.end(), piece.begin(), piece.end());
    appended_ += piece.size();
    if (gathering_.size() >= kStagedWriteBytes) hand_over();
    return !failed_.load();
}

void StagedFile::hand_over()
{
    std::unique_lock guard(lock_);
    // A failure also ends this wait; the receiver would otherwise stay blocked on a full queue for
    // a file that is already lost.
    changed_.wait(guard, [&] { return failed_ || queued_.size() < kStagedQueuedBuffers; });
    if (failed_) {
        gathering_.clear();
        return;
    }
    queued_.push_back(std::move(gathering_));
    if (!spare_.empty()) {
        gathering_ = std::move(spare_.back());
        spare_.pop_back();
    } else {
        gathering_ = {};
        gathering_.reserve(kGatherCapacity);
    }
    gathering_.clear();
    guard.unlock();
    changed_.notify_all();
}

void StagedFile::write_queued()
{
    std::unique_lock guard(lock_);
    while (true) {
        changed_.wait(guard, [&] { return closing_ || !queued_.empty(); });
        if (queued_.empty()) return; // closing, and everything is written
        std::vector<char> buffer = std::move(queued_.front());
        queued_.pop_front();
        const bool skip = failed_;
        // Buffers go out in order from the start of an empty file, so the bytes written so far are
        // also this buffer's offset.
        const std::uint64_t offset = written_;
        guard.unlock();
        int error = 0;
        if (!skip) {
            error = write_all(fd_, buffer.data(), buffer.size());
            if (error == 0) {
                // Start the write-back now, without waiting for it: the disk
                // works while the network does, and the sync at the end has
                // little left to do.
                ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(buffer.size()), SYNC_FILE_RANGE_WRITE);
                EVP_DigestUpdate(sha_->context.get(), buffer.data(), buffer.size());
            }
        }
        guard.lock();
        if (error != 0 && !failed_) {
            failed_ = true;
            failure_ = {StagedFailure::Step::Write, error};
        }
        if (!skip && error == 0) written_ += buffer.size();
        buffer.clear();
        // Cleared buffers keep their capacity. Beyond four spares the memory is released, so a
        // long queue does not hold it afterwards.
        if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(buffer));
        changed_.notify_all();
    }
}

std::expected<std::string, StagedFailure> StagedFile::finish()
{
    if (!gathering_.empty()) hand_over();
    {
        std::lock_guard guard(lock_);
        closing_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (failed_) return std::unexpected(failure_);
    // When the sync fails, fd_ stays set and the destructor closes the file.
    if (::fsync(fd_) != 0) return std::unexpected(StagedFailure{StagedFailure::Step::Sync, errno});
    ::close(fd_);
    fd_ = -1;
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(sha_->context.get(), bytes, &length);
    return hex_digest(bytes, length);
}

StagedFailure StagedFile::failure() const
{
    std::lock_guard guard(lock_);
    return failure_;
}

} // namespace corvane::downloads
