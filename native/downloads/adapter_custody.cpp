/*
 * Turns stored adapters into private working copies with a bounded lifetime, and deletes adapter
 * folders that the catalogue and the packs no longer name. Both ways of preparing go through the
 * plaintext root, create a uniquely named file or folder there and give it to an owner whose
 * destructor deletes it, so a later failure cleans up by returning. A GGUF file is copied from
 * descriptor to descriptor; an MLX archive is read whole, decompressed under a cap and unpacked
 * from memory. The sweep works on the adapter store instead and shares no state with the
 * preparations.
 */
#include "downloads/adapter_custody.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>

#include "base/log.h"
#include "commands/json_writer.h"
#include "downloads/adapter_store.h"

namespace corvane::downloads {
namespace {

namespace fs = std::filesystem;

constexpr log::Target kCustodyLog{"corvane_lib::adapter_custody"};

// Counts preparations in this process; next_serial turns it into names, and being atomic it gives
// two threads different values.
std::atomic<std::uint64_t> g_preparations{0};

std::string custody_error_text(int code) { return std::strerror(code); }

std::expected<std::string, std::string> read_stored_adapter(const fs::path& stored)
{
    std::error_code error;
    auto size = fs::file_size(stored, error);
    if (error) return std::unexpected("stat local blob: " + error.message());
    // Compared before the buffer is allocated, so an oversized blob costs no memory.
    if (size > kStoredAdapterCap)
        return std::unexpected("local blob " + std::to_string(size) + " bytes exceeds max " + std::to_string(kStoredAdapterCap));
    std::ifstream in(stored, std::ios::binary);
    std::string bytes(size, '\0');
    // A file that shrank after the size was taken fails here rather than coming back padded with
    // zeros. An empty file reads successfully and is refused later as an empty stream.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return std::unexpected(std::string("read local blob: read failed"));
    return bytes;
}

std::string too_large_text(std::uint64_t cap)
{
    return "adapter archive: more than " + std::to_string(cap) + " bytes once decompressed";
}

std::expected<void, std::string> write_private_file(const fs::path& path, std::string_view bytes)
{
    // O_EXCL refuses a name that already exists, a link included, so a tar that holds the same
    // name twice fails at the second entry.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("open temp file: " + custody_error_text(errno));
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            // The text is built before the close, which may change errno.
            std::string text = "write temp file: " + custody_error_text(errno);
            ::close(fd);
            return std::unexpected(text);
        }
        // One write may take fewer bytes than asked, so the loop goes on from the count reached so
        // far.
        done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
    return {};
}

const char* entry_type_name(const archive_entry* entry)
{
    // Asked first because a hard link is recorded apart from the file type, and by type alone it
    // could pass as a plain file.
    if (archive_entry_hardlink(const_cast<archive_entry*>(entry)) != nullptr) return "hardlink";
    switch (archive_entry_filetype(const_cast<archive_entry*>(entry))) {
    case AE_IFREG: return "file";
    case AE_IFDIR: return "directory";
    case AE_IFLNK: return "symlink";
    case AE_IFIFO: return "fifo";
    case AE_IFCHR: return "character device";
    case AE_IFBLK: return "block device";
    case AE_IFSOCK: return "socket";
    default: return "unknown";
    }
}

// A bare file name: no folder part, no root, not "." or "..".
bool plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Files written before a failure stay in the folder; the caller's TempArtifact is what removes
// them. Modes and owners stored in the tar are not applied.
std::expected<void, std::string> unpack_tar(const std::string& tar, const fs::path& folder)
{
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    // Tar is the one format turned on, with no decompression filter, since the Zstandard layer has
    // been taken off already.
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), tar.data(), tar.size()) != ARCHIVE_OK)
        return std::unexpected(std::string("adapter archive: ") + archive_error_string(reader.get()));
    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) return {};
        if (status != ARCHIVE_OK) return std::unexpected(std::string("adapter archive: ") + archive_error_string(reader.get()));
        std::string type = entry_type_name(entry);
        // Folder entries are refused too, so an archive that lists "./" before its files does not
        // unpack.
        if (type != "file") return std::unexpected("unexpected entry type " + type);
        const char* name = archive_entry_pathname(entry);
        // The name is joined to the folder below. A ".." would step out of it, and an absolute
        // name would replace it altogether in the path join.
        if (name == nullptr || !plain_name(name)) return std::unexpected("unexpected entry path " + std::string(name ? name : ""));
        std::string content;
        std::string block(64 * 1024, '\0');
        for (;;) {
            la_ssize_t got = archive_read_data(reader.get(), block.data(), block.size());
            if (got < 0) return std::unexpected(std::string("adapter archive: ") + archive_error_string(reader.get()));
            if (got == 0) break;
            content.append(block.data(), static_cast<std::size_t>(got));
        }
        if (auto written = write_private_file(folder / name, content); !written) return written;
    }
}

// The process id in the high half keeps names of two processes apart.
std::uint64_t next_serial()
{
    // Process 5 on its third preparation gets 5 * 2^32 + 2 = 21474836482.
    return (static_cast<std::uint64_t>(::getpid()) << 32) + g_preparations.fetch_add(1);
}

} // namespace

// The sink may have received part of the output by the time an error comes back, so the caller has
// to discard what it collected. The cap counts the output of the whole stream, not of one chunk.
std::expected<void, std::string> decompress_zstd_capped(const std::function<std::string_view()>& next,
                                                       const std::function<void(std::string_view)>& sink,
                                                       std::uint64_t cap)
{
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    std::string block(ZSTD_DStreamOutSize(), '\0');
    std::uint64_t produced = 0;
    bool first = true;
    std::size_t pending = 0;
    for (;;) {
        std::string_view chunk = next();
        if (chunk.empty()) break;
        // A frame that says how large it is, and says too large, is refused
        // before anything is decompressed.
        if (first) {
            first = false;
            // An early way out, not the real limit: a header cut short by the first chunk reads as
            // an error and a missing size as unknown. Both go on, and the running total below
            // holds the cap.
            unsigned long long declared = ZSTD_getFrameContentSize(chunk.data(), chunk.size());
            if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR && declared > cap)
                return std::unexpected(too_large_text(cap));
        }
        ZSTD_inBuffer input{chunk.data(), chunk.size(), 0};
        while (input.pos < input.size) {
            ZSTD_outBuffer output{block.data(), block.size(), 0};
            // Zero means that a frame is complete and flushed; another value that is no error
            // means that the decoder expects more input or still holds output. The last result
            // decides whether the loop after the input runs.
            pending = ZSTD_decompressStream(context.get(), &output, &input);
            if (ZSTD_isError(pending)) return std::unexpected(std::string("adapter archive: ") + ZSTD_getErrorName(pending));
            // Checked before the sink is called: with a cap of 100 and 90 produced, a block of 11
            // is refused and the sink keeps its 90, while a block of 10 passes.
            if (produced + output.pos > cap) return std::unexpected(too_large_text(cap));
            produced += output.pos;
            sink(std::string_view(block.data(), output.pos));
        }
    }
    // What the decoder still holds once every input byte is in.
    while (pending != 0) {
        ZSTD_inBuffer input{nullptr, 0, 0};
        ZSTD_outBuffer output{block.data(), block.size(), 0};
        pending = ZSTD_decompressStream(context.get(), &output, &input);
        if (ZSTD_isError(pending)) return std::unexpected(std::string("adapter archive: ") + ZSTD_getErrorName(pending));
        // With no input left, a turn that gives no output and does not finish the frame means that
        // the stream was cut off.
        if (output.pos == 0 && pending != 0) return std::unexpected(std::string("adapter archive: the stream ends early"));
        if (produced + output.pos > cap) return std::unexpected(too_large_text(cap));
        produced += output.pos;
        sink(std::string_view(block.data(), output.pos));
    }
    if (first) return std::unexpected(std::string("adapter archive: the stream is empty"));
    return {};
}

std::expected<fs::path, std::string> adapter_plaintext_root()
{
    // An empty value would put the folder beside wherever the process runs.
    if (const char* override_root = std::getenv("CORVANE_ADAPTER_TEMP_OVERRIDE"); override_root && *override_root)
        return fs::path(override_root) / ".adapter-plain";
    auto models = inference::models_dir();
    if (!models) return std::unexpected(models.error());
    return *models / ".adapter-plain";
}

// Best effort: neither an unknown root nor a failed removal is reported to the caller.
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
    // create_directories accepts a link to a folder that is already there, so the path is looked
    // at again with lstat, which describes the link itself and not its target.
    if (::lstat(root->c_str(), &info) != 0) return std::unexpected("create temp dir: " + custody_error_text(errno));
    if (S_ISLNK(info.st_mode)) return std::unexpected(std::string("create temp dir: the folder is a symbolic link"));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(std::string("create temp dir: not a folder"));
    if (info.st_uid != ::geteuid()) return std::unexpected(std::string("create temp dir: the folder belongs to another user"));
    // Follows the ownership check and also narrows a folder that existed before with wider
    // permissions.
    if (::chmod(root->c_str(), 0700) != 0) return std::unexpected("chmod temp dir: " + custody_error_text(errno));
    return root;
}

std::size_t sweep_unregistered_adapter_folders(const ModelShelf& shelf, const std::vector<PolicyPackDef>& packs,
                                               const std::function<void()>& before_removal)
{
    // With `adapters` empty the sweep ends before the store is listed.
    if (shelf.adapters.empty()) return 0;
    std::set<std::string> kept;
    // Names go in as entry_folder_name spells them, because they are compared with folder names on
    // disk, not with catalogue names.
    for (const auto& entry : shelf.catalogue)
        if (entry.adapter) kept.insert(entry_folder_name(entry.name));
    for (const auto& pack : packs) kept.insert(entry_folder_name(pack.name));
    const fs::path store = shelf.adapter_store();
    std::error_code error;
    fs::directory_iterator listing(store, error);
    if (error) {
        // A store that does not exist yet is normal and passes silently; other failures are
        // logged. Both count as nothing removed.
        if (error != std::errc::no_such_file_or_directory)
            kCustodyLog.warn("[custody] sweep: failed to read {}: {}", store.string(), error.message());
        return 0;
    }
    // Collected first and removed afterwards, so that the callback can run once ahead of the first
    // removal and the listing is not changed while it is being walked.
    std::vector<fs::path> unregistered;
    for (const auto& item : listing) {
        std::error_code item_error;
        // This test follows links, so a link to a folder is a candidate too. An item whose state
        // cannot be read is left alone.
        if (!item.is_directory(item_error) || item_error) continue;
        const std::string name = item.path().filename().string();
        // A folder whose name is not valid UTF-8 stays, even though no entry names it.
        if (!commands::is_valid_utf8(name) || kept.contains(name)) continue;
        unregistered.push_back(item.path());
    }
    if (!unregistered.empty() && before_removal) before_removal();
    std::size_t removed = 0;
    for (const auto& folder : unregistered) {
        std::error_code item_error;
        // remove_all removes a link itself, never what it points at.
        fs::remove_all(folder, item_error);
        if (item_error)
            kCustodyLog.warn("[custody] sweep: failed to remove unregistered generation {}: {}", folder.string(),
                             item_error.message());
        else ++removed;
    }
    return removed;
}

TempArtifact::~TempArtifact()
{
    // A moved-from artifact has an empty path and must not delete what its successor now owns.
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::expected<TempArtifact, std::string> prepare_gguf_adapter(const fs::path& stored)
{
    int source = ::open(stored.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (source < 0 || ::fstat(source, &info) != 0) {
        // The error text is taken before the close can change errno.
        std::string text = "stat local blob: " + custody_error_text(errno);
        if (source >= 0) ::close(source);
        return std::unexpected(text);
    }
    // The size is fixed here: bytes appended later are not copied, and a file that shrinks ends
    // the copy loop with an error.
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
    // A stored "tune.gguf" becomes "tune-<serial>.gguf", so two preparations of one adapter do not
    // share a file.
    const fs::path path = *root / (stem + "-" + std::to_string(next_serial()) + ".gguf");
    int target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (target < 0) return fail("open temp file: " + custody_error_text(errno));
    // Made after the exclusive open has succeeded; made earlier, it would delete a file that was
    // already there under this name.
    TempArtifact artifact(path); // removes the file on every failure below
    for (std::uint64_t copied = 0; copied < size;) {
        // Null offsets make the call use and advance both file positions, so a short copy or an
        // interrupted call simply goes on from where it stopped.
        ssize_t moved = ::copy_file_range(source, nullptr, target, nullptr, size - copied, 0);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) {
            std::string text = moved < 0 ? custody_error_text(errno) : "the stored file ended early";
            ::close(target);
            return fail("write temp file: " + text);
        }
        copied += static_cast<std::uint64_t>(moved);
    }
    ::close(target);
    ::close(source);
    return artifact;
}

std::expected<TempArtifact, std::string> unpack_mlx_adapter(const fs::path& stored)
{
    auto compressed = read_stored_adapter(stored);
    if (!compressed) return std::unexpected(compressed.error());
    std::string tar;
    bool given = false;
    auto decompressed = decompress_zstd_capped(
        [&]() -> std::string_view {
            // The blob is handed over as one chunk, and the second call's empty view marks the
            // end.
            if (given) return {};
            given = true;
            return *compressed;
        },
        [&](std::string_view bytes) { tar.append(bytes); });
    if (!decompressed) return std::unexpected(decompressed.error());
    // The root is created after decompression has succeeded, so a damaged or oversized archive
    // leaves the disk untouched.
    auto root = create_plaintext_root();
    if (!root) return std::unexpected(root.error());
    std::string stem = stored.stem().string();
    if (stem.empty()) stem = "adapter";
    const fs::path folder = *root / (stem + "-" + std::to_string(next_serial()));
    // mkdir fails on an existing name, so the artifact below takes charge of a folder made by this
    // call.
    if (::mkdir(folder.c_str(), 0777) != 0) return std::unexpected("create temp adapter dir: " + custody_error_text(errno));
    TempArtifact artifact(folder); // removes the folder on every failure below
    // Sets the mode whatever the umask left of it, while the folder is still empty.
    if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected("chmod temp dir: " + custody_error_text(errno));
    if (auto unpacked = unpack_tar(tar, folder); !unpacked) return std::unexpected(unpacked.error());
    for (const char* required : {"adapter_config.json", "adapters.safetensors"}) {
        std::error_code error;
        // Further files are allowed; the absence of either of these two refuses the adapter, and
        // the artifact then removes the folder.
        if (!fs::exists(fs::symlink_status(folder / required, error))) return std::unexpected(std::string("missing ") + required);
    }
    return artifact;
}

} // namespace corvane::downloads
