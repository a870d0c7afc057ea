#include "downloads/verify_publish.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "app/log_targets.h"

namespace corvane::downloads {
namespace {

constexpr std::size_t kReadBuffer = 1024 * 1024;

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

std::string system_error() { return std::strerror(errno); }

} // namespace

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
            if (errno == EINTR) continue;
            return std::unexpected("Failed to read file during integrity check: " + system_error());
        }
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0xF]);
    }
    return out;
}

std::expected<void, std::string> verify_and_publish(const std::filesystem::path& part_path,
                                                    const std::filesystem::path& final_path,
                                                    const std::string& expected_sha256)
{
    auto computed = sha256_file_hex(part_path);
    if (!computed) return std::unexpected(computed.error());
    if (*computed != expected_sha256) {
        log::kModelManagerLog.warn("[model download] integrity check failed for {}: expected {}, got {}", final_path.string(),
                  expected_sha256, *computed);
        std::error_code ignored;
        std::filesystem::remove(part_path, ignored);
        std::string file_name = final_path.filename().string();
        return std::unexpected("Integrity check failed for " + file_name + ": expected SHA-256 " + expected_sha256 +
                               ", got " + *computed);
    }
    if (::rename(part_path.c_str(), final_path.c_str()) != 0)
        return std::unexpected("Failed to finalize download: " + system_error());
    // The new name is part of the folder: sync it, or a crash can bring the
    // part file back in place of the published one.
    Fd folder{::open(final_path.parent_path().empty() ? "." : final_path.parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0 || ::fsync(folder.fd) != 0)
        return std::unexpected("Failed to finalize download: " + system_error());
    return {};
}

std::expected<void, std::string> check_download_status(long status)
{
    if (status >= 200 && status <= 299) return {};
    return std::unexpected("Download failed: HTTP " + std::to_string(status));
}

std::string model_download_failure_text(std::string_view failure)
{
    if (failure.find("No space left on device") != std::string_view::npos ||
        failure.find("not enough space on the disk") != std::string_view::npos)
        return kDiskFullText;
    return kGenericFailureText;
}

} // namespace corvane::downloads
