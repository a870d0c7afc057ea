/*
 * Computes SHA-256 digests of downloaded files and moves a file to its final name when its digest
 * matches the expected text. The digest comes either from one pass over the complete file or from
 * a worker thread that reads the file while it is still growing; both produce the same hexadecimal
 * form, which the publishing step compares as a string. The worker and its owner share two flags
 * under a mutex, and the result is read after the thread has been joined. Two small helpers turn
 * an HTTP status and a failure text into messages.
 */
#include "downloads/verify_publish.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "base/log_targets.h"

namespace corvane::downloads {
namespace {

constexpr std::size_t kReadBuffer = 1024 * 1024;

// Closes its descriptor on every way out of a scope; -1, which is also what a failed open returns,
// means there is nothing to close.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

// Reads errno, so call it straight after the failing call, before anything else can overwrite the
// value.
std::string system_error() { return std::strerror(errno); }


} // namespace

std::string hex_digest(const unsigned char* digest, std::size_t length)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // High half first: the byte 0xAF gives index 10, then 15, and so appends "af".
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0xF]);
    }
    return out;
}

// Each failure comes back as text rather than an exception, and the descriptor and digest context
// are released on every return by their owners.
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path)
{
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected("Failed to open file for integrity check: " + system_error());
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(std::string("Failed to read file during integrity check: no SHA-256"));
    std::vector<unsigned char> buffer(kReadBuffer);
    while (true) {
        ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal can interrupt the read before any byte arrives; nothing was consumed, so
            // the same read is simply repeated.
            if (errno == EINTR) continue;
            return std::unexpected("Failed to read file during integrity check: " + system_error());
        }
        // Zero means end of file. An empty file gets here on the first pass and yields the digest
        // of no bytes, not an error.
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Sets `length` to the 32 bytes SHA-256 produces, although the array has room for the largest
    // digest the library knows.
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hex_digest(digest, length);
}

// When the file can't be read, the part file stays where it is; removal happens on a mismatch
// alone.
std::expected<void, std::string> verify_and_publish(const std::filesystem::path& part_path,
                                                    const std::filesystem::path& final_path,
                                                    const std::string& expected_sha256)
{
    auto computed = sha256_file_hex(part_path);
    if (!computed) return std::unexpected(computed.error());
    return publish_if_digest_matches(part_path, final_path, expected_sha256, *computed);
}

// Relies on the caller for `computed` and does not read the part file again, so a digest gathered
// during the download saves a second pass. The part file must not change between hashing and this
// call.
std::expected<void, std::string> publish_if_digest_matches(const std::filesystem::path& part_path,
                                                           const std::filesystem::path& final_path,
                                                           const std::string& expected_sha256, const std::string& computed)
{
    // The comparison is case-sensitive and `hex_digest` writes lower case, so an expected digest
    // in upper case counts as a mismatch.
    if (computed != expected_sha256) {
        log::kModelManagerLog.warn("[model download] integrity check failed for {}: expected {}, got {}", final_path.string(),
                  expected_sha256, computed);
        std::error_code ignored;
        // The removal's own error is dropped so that the caller still gets the mismatch message.
        std::filesystem::remove(part_path, ignored);
        std::string file_name = final_path.filename().string();
        return std::unexpected("Integrity check failed for " + file_name + ": expected SHA-256 " + expected_sha256 +
                               ", got " + computed);
    }
    // Replaces an existing final file in one step. Both paths must be on the same filesystem,
    // otherwise rename fails and the part file remains.
    if (::rename(part_path.c_str(), final_path.c_str()) != 0)
        return std::unexpected("Failed to finalize download: " + system_error());
    // The new name is part of the folder: sync it, or a crash can bring the
    // part file back in place of the published one.
    Fd folder{::open(final_path.parent_path().empty() ? "." : final_path.parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // The rename has already happened here, so an error from this step means the new name may not
    // be on disk yet, not that the final file is absent.
    if (folder.fd < 0 || ::fsync(folder.fd) != 0)
        return std::unexpected("Failed to finalize download: " + system_error());
    return {};
}

// The thread starts inside the initializer list. `thread_` is declared last in the class, so the
// mutex, flags and other members `run` uses are already built; keep it last. `ready` is called on
// that thread, not the caller's.
FollowingDigest::FollowingDigest(const std::filesystem::path& path, std::uint64_t size,
                                 std::function<std::uint64_t()> ready)
    : path_(path), size_(size), ready_(std::move(ready)), thread_([this] { run(); })
{
}

// The flag is set under the lock so that the worker can't miss it between its check and its wait.
// The join then keeps the members alive until `run` has returned.
FollowingDigest::~FollowingDigest()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    poked_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void FollowingDigest::poke() { poked_.notify_all(); }

// Blocks until the worker has hashed the rest. `result_` is read without the lock because the join
// orders the worker's write before this read.
std::expected<std::string, std::string> FollowingDigest::finish()
{
    {
        std::lock_guard guard(lock_);
        finishing_ = true;
    }
    poked_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (!result_) return std::unexpected(std::string("Failed to read file during integrity check: it stopped"));
    return *result_;
}

// Alternates between asking `ready_` how far the file is filled and hashing up to that point. With
// a size of zero the loop is skipped and the digest is that of no bytes.
void FollowingDigest::run()
{
    auto done = [this](std::expected<std::string, std::string> result) { result_ = std::move(result); };
    Fd file{::open(path_.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return done(std::unexpected("Failed to open file for integrity check: " + system_error()));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return done(std::unexpected(std::string("Failed to read file during integrity check: no SHA-256")));
    std::vector<unsigned char> buffer(kReadBuffer);
    std::uint64_t position = 0;
    while (position < size_) {
        // Capped at `size_`, so bytes beyond the announced size are not hashed.
        std::uint64_t ready = std::min(ready_(), size_);
        if (ready <= position) {
            std::unique_lock guard(lock_);
            if (stopping_) return;
            if (finishing_) {
                // The caller said every byte is in place: `ready` must say so too.
                guard.unlock();
                // Asked again because the last bytes may have landed after the first query but
                // before `finishing_` was seen; without this a complete download could be reported
                // as incomplete.
                if (std::min(ready_(), size_) > position) continue;
                return done(std::unexpected(std::string("Failed to read file during integrity check: the download is incomplete")));
            }
            // A poke can come before this wait begins; the timeout covers it.
            poked_.wait_for(guard, std::chrono::milliseconds(100));
            if (stopping_) return;
            continue;
        }
        // With 2.5 MiB ready and 1 MiB hashed, 1.5 MiB remain: this asks for 1 MiB now and the
        // last 0.5 MiB on the next pass.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(ready - position, buffer.size()));
        ssize_t got = ::pread(file.fd, buffer.data(), want, static_cast<off_t>(position));
        if (got < 0) {
            if (errno == EINTR) continue;
            return done(std::unexpected("Failed to read file during integrity check: " + system_error()));
        }
        // End of file below `ready` means the file is shorter than reported; waiting would not
        // help, so the hash fails.
        if (got == 0) return done(std::unexpected(std::string("Failed to read file during integrity check: the file ended early")));
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
        position += static_cast<std::uint64_t>(got);
        // Atomic, so `hashed` can report progress from another thread without the lock.
        hashed_.store(position);
        std::lock_guard guard(lock_);
        // Checked after every chunk, so that destruction during a long backlog need not wait for
        // the whole file.
        if (stopping_) return;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    done(hex_digest(digest, length));
}

// Every status outside the 2xx range fails, redirects included: 206 passes, 304 does not.
std::expected<void, std::string> check_download_status(long status)
{
    if (status >= 200 && status <= 299) return {};
    return std::unexpected("Download failed: HTTP " + std::to_string(status));
}

std::string model_download_failure_text(std::string_view failure)
{
    // Looks for the systems' own wording for a full disk, as `system_error` would pass it on. The
    // match is case-sensitive and may sit anywhere in the text.
    if (failure.find("No space left on device") != std::string_view::npos ||
        failure.find("not enough space on the disk") != std::string_view::npos)
        return kDiskFullText;
    return kGenericFailureText;
}

} // namespace corvane::downloads
