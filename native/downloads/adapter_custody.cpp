#include "downloads/adapter_custody.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "app/log.h"
#include "downloads/adapter_store.h"

namespace corvane::downloads {
namespace {

namespace fs = std::filesystem;

constexpr log::Target kLog{"corvane_lib::adapter_custody"};

std::atomic<std::uint64_t> g_preparations{0};

std::string system_error(int code) { return std::strerror(code); }

// The process id in the high half keeps names of two processes apart.
std::uint64_t next_serial()
{
    return (static_cast<std::uint64_t>(::getpid()) << 32) + g_preparations.fetch_add(1);
}

} // namespace

std::expected<fs::path, std::string> adapter_plaintext_root()
{
    if (const char* override_root = std::getenv("CORVANE_ADAPTER_TEMP_OVERRIDE"))
        return fs::path(override_root) / ".adapter-plain";
    auto models = inference::models_dir();
    if (!models) return std::unexpected(models.error());
    return *models / ".adapter-plain";
}

void remove_adapter_plaintext_root()
{
    auto root = adapter_plaintext_root();
    if (!root) return;
    std::error_code ignored;
    fs::remove_all(*root, ignored);
}

std::expected<fs::path, std::string> create_plaintext_root()
{
    auto root = adapter_plaintext_root();
    if (!root) return root;
    std::error_code error;
    fs::create_directories(*root, error);
    if (error) return std::unexpected("create temp dir: " + error.message());
    struct stat info {};
    if (::lstat(root->c_str(), &info) != 0) return std::unexpected("create temp dir: " + system_error(errno));
    if (S_ISLNK(info.st_mode)) return std::unexpected(std::string("create temp dir: the folder is a symbolic link"));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(std::string("create temp dir: not a folder"));
    if (info.st_uid != ::geteuid()) return std::unexpected(std::string("create temp dir: the folder belongs to another user"));
    if (::chmod(root->c_str(), 0700) != 0) return std::unexpected("chmod temp dir: " + system_error(errno));
    return root;
}

void sweep_unregistered_adapter_folders(const ModelShelf& shelf, const std::vector<PolicyPackDef>& packs)
{
    if (shelf.adapters.empty()) return;
    std::set<std::string> kept;
    for (const auto& entry : shelf.catalogue)
        if (entry.adapter) kept.insert(entry_folder_name(entry.name));
    for (const auto& pack : packs) kept.insert(entry_folder_name(pack.name));
    const fs::path store = shelf.adapter_store();
    std::error_code error;
    fs::directory_iterator listing(store, error);
    if (error) {
        if (error != std::errc::no_such_file_or_directory)
            kLog.warn("[custody] sweep: failed to read {}: {}", store.string(), error.message());
        return;
    }
    for (const auto& item : listing) {
        std::error_code item_error;
        if (!item.is_directory(item_error) || item_error) continue;
        if (kept.contains(item.path().filename().string())) continue;
        // remove_all removes a link itself, never what it points at.
        fs::remove_all(item.path(), item_error);
        if (item_error)
            kLog.warn("[custody] sweep: failed to remove unregistered generation {}: {}", item.path().string(),
                      item_error.message());
    }
}

TempArtifact::~TempArtifact()
{
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
}

std::expected<TempArtifact, std::string> prepare_gguf_adapter(const fs::path& stored)
{
    int source = ::open(stored.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (source < 0 || ::fstat(source, &info) != 0) {
        std::string text = "stat local blob: " + system_error(errno);
        if (source >= 0) ::close(source);
        return std::unexpected(text);
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    auto fail = [&](std::string text) -> std::expected<TempArtifact, std::string> {
        ::close(source);
        return std::unexpected(std::move(text));
    };
    if (size > kStoredAdapterCap)
        return fail("local blob " + std::to_string(size) + " bytes exceeds max " + std::to_string(kStoredAdapterCap));
    auto root = create_plaintext_root();
    if (!root) return fail(root.error());
    std::string stem = stored.stem().string();
    if (stem.empty()) stem = "adapter";
    const fs::path path = *root / (stem + "-" + std::to_string(next_serial()) + ".gguf");
    int target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (target < 0) return fail("open temp file: " + system_error(errno));
    TempArtifact artifact(path); // removes the file on every failure below
    for (std::uint64_t copied = 0; copied < size;) {
        ssize_t moved = ::copy_file_range(source, nullptr, target, nullptr, size - copied, 0);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) {
            std::string text = moved < 0 ? system_error(errno) : "the stored file ended early";
            ::close(target);
            return fail("write temp file: " + text);
        }
        copied += static_cast<std::uint64_t>(moved);
    }
    ::close(target);
    ::close(source);
    return artifact;
}

} // namespace corvane::downloads
