/*
 * Stores bundle files encrypted on disk, reads them back without following links, and clears away
 * leftovers. One key derived from the database key seals the files, with token and file name bound
 * in as associated data, so read_sealed_inbox_file must be asked for the same token and kind that
 * write_sealed_file was given. Tokens become directory names under BundleInbox and BundleStaging,
 * so validate_bundle_token has to run before a path is built from outside input.
 * start_bundle_inbox installs the manifest reader and then sweeps, which must happen before
 * transfers are queued.
 */
#include "ble_bridge/bundle_inbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "base/app_identity.h"
#include "base/log.h"
#include "ble_bridge/landed_bundles.h"
#include "base/key_material.h"
#include "platform/app_data_dir.h"
#include "base/os_error.h"
#include "base/private_files.h"

namespace corvane::ble_bridge {
namespace {

namespace fs = std::filesystem;
using ble_protocol::ByteView;
using ble_protocol::SecretKey;

constexpr log::Target kInboxLog{"corvane_lib::ble_bridge::bundle"};

// Installation constants: changing either makes every landed bundle
// unreadable ("authentication failed").
constexpr std::string_view kInboxAadLabel = "corvane-bundle-inbox-aad1";
constexpr std::string_view kInboxKeyLabel = "corvane-bundle-inbox-key1";
static_assert(kInboxAadLabel.size() == 25);
static_assert(kInboxKeyLabel.size() == 25);

constexpr std::string_view kSealingSuffix = ".sealing";

// Call it straight after the failing system call, since any later call may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

bool inbox_token_byte_allowed(unsigned char c, bool first)
{
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    return first ? letter_or_digit : letter_or_digit || c == '_' || c == '-';
}

// lstat looks at the link itself, not its target. A path that does not exist counts as no link, so
// the refuse functions let missing directories through.
bool is_symlink_at(const fs::path& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// True for an entry of any type, including a link whose target is gone.
bool exists_at(const fs::path& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// ChaCha20-Poly1305 straight into `out` (which holds the ciphertext and the
// tag), so a file is never held in memory more than twice.
bool chacha_seal_into(const SecretKey& key, const std::uint8_t* nonce, ByteView aad, ByteView plaintext,
                      std::uint8_t* out)
{
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    int length = 0;
    // The nonce must point at 12 bytes, the cipher's default length; no length is passed here.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce) != 1) return false;
    // A null output pointer tells EVP that these bytes are associated data: covered by the tag but
    // not written out.
    if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1)
        return false;
    std::size_t done = 0;
    // EVP takes int lengths: feed large files in slices.
    constexpr std::size_t kSlice = 1u << 30;
    while (done < plaintext.size()) {
        const std::size_t slice = std::min(kSlice, plaintext.size() - done);
        if (EVP_EncryptUpdate(ctx.get(), out + done, &length, plaintext.data() + done, static_cast<int>(slice)) != 1)
            return false;
        // Advancing by the slice is right because this stream cipher writes exactly as many bytes
        // as it takes in. An empty plaintext skips the loop and yields just the tag.
        done += slice;
    }
    // Final adds no bytes for this cipher, so out + done is still the end of the ciphertext, where
    // the 16-byte tag goes next.
    if (EVP_EncryptFinal_ex(ctx.get(), out + done, &length) != 1) return false;
    return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, out + done) == 1;
}

// Opens ciphertext || tag; the tag is checked by the cipher in constant time.
std::expected<InboxBytes, std::string> chacha_open(const SecretKey& key, const std::uint8_t* nonce, ByteView aad,
                                                   ByteView sealed)
{
    // The input must hold at least the 16 tag bytes, or this subtraction wraps around to a huge
    // size. read_sealed_inbox_file rejects files that are too short before it calls.
    const std::size_t body = sealed.size() - 16;
    InboxBytes out(body);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce) != 1)
        return std::unexpected("the cipher is unavailable");
    if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1)
        return std::unexpected("the cipher is unavailable");
    constexpr std::size_t kSlice = 1u << 30;
    for (std::size_t done = 0; done < body;) {
        const std::size_t slice = std::min(kSlice, body - done);
        if (EVP_DecryptUpdate(ctx.get(), out.data() + done, &length, sealed.data() + done, static_cast<int>(slice)) != 1)
            return std::unexpected("the cipher is unavailable");
        done += slice;
    }
    // The cast is needed because the control call takes a non-const pointer; setting the tag only
    // reads from it. The tag has to be set before the final step, which compares it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, const_cast<std::uint8_t*>(sealed.data() + body)) != 1)
        return std::unexpected("the cipher is unavailable");
    std::uint8_t tail[16];
    if (EVP_DecryptFinal_ex(ctx.get(), tail, &length) != 1) {
        // The bytes were decrypted before the tag was checked, so on a mismatch they are
        // unverified and are wiped instead of being left in freed memory.
        OPENSSL_cleanse(out.data(), out.size());
        return std::unexpected("authentication failed");
    }
    return out;
}

// The newest modification time of the directory and of what it holds, one
// level of subfolders deep (clips/), never following a link.
std::optional<fs::file_time_type> newest_change(const fs::path& dir)
{
    std::error_code error;
    // Only a real directory has an answer; a link, a plain file or a missing path gives null,
    // which purge_stale_staging treats as a reason to keep the entry.
    auto newest = fs::symlink_status(dir, error).type() == fs::file_type::directory
                      ? std::optional(fs::last_write_time(dir, error))
                      : std::nullopt;
    if (!newest || error) return std::nullopt;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        // Entries inside a first-level folder have depth 1 and still count, but a folder found
        // there is not entered.
        if (it.depth() >= 1) it.disable_recursion_pending();
        std::error_code entry_error;
        const auto when = fs::last_write_time(it->path(), entry_error);
        // last_write_time reports on a link's target, so links are left out here; otherwise a file
        // elsewhere could make an old directory look fresh.
        if (!entry_error && !it->is_symlink(entry_error)) newest = std::max(*newest, when);
    }
    return newest;
}

} // namespace

// ---- Errors ----

std::string quoted_form(std::string_view value)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        case '\n': out += "\\n"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(value[i + 1]) <= 0x9f) {
            // U+0080 to U+009F are control characters too.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(value[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

StagingError StagingError::offset_gap(std::uint64_t expected, std::uint64_t got) { return {Kind::OffsetGap, expected, got, {}}; }
StagingError StagingError::unsafe_member_id(std::string_view id) { return {Kind::UnsafeMemberId, 0, 0, std::string(id)}; }
StagingError StagingError::unsafe_token(std::string_view token) { return {Kind::UnsafeToken, 0, 0, std::string(token)}; }
StagingError StagingError::io(std::string text) { return {Kind::Io, 0, 0, std::move(text)}; }

std::string StagingError::text() const
{
    switch (kind) {
    case Kind::OffsetGap: return fmt::format("offset gap: expected {}, got {}", expected, got);
    case Kind::UnsafeMemberId: return fmt::format("unsafe member id {}", quoted_form(value));
    case Kind::UnsafeToken: return fmt::format("unsafe token {}", quoted_form(value));
    case Kind::Io: break;
    }
    return fmt::format("staging io: {}", value);
}

std::string InboxReadError::text() const
{
    if (kind == Kind::Missing) return "missing";
    return fmt::format("can't be read on this computer ({})", detail);
}

// ---- Tokens, kinds and paths ----

std::expected<std::string, StagingError> validate_bundle_token(std::string_view token)
{
    // Allowed are 8 to 64 bytes of a-z, 0-9, '_' and '-', starting with a letter or digit. With
    // '/' and '.' ruled out, a token such as "abcd1234" is a single path component and cannot lead
    // out of its folder. The loop ends at the first byte that fails.
    bool ok = token.size() >= 8 && token.size() <= 64;
    for (std::size_t i = 0; ok && i < token.size(); ++i)
        ok = inbox_token_byte_allowed(static_cast<unsigned char>(token[i]), i == 0);
    if (ok) return std::string(token);
    return std::unexpected(StagingError::unsafe_token(token));
}

std::string bundle_file_name(const BundleFileKind& kind)
{
    switch (kind.type) {
    case BundleFileKind::Type::Manifest: return "manifest.json";
    case BundleFileKind::Type::Envelope: return "envelope.json";
    case BundleFileKind::Type::Journal: return "journal.jsonl";
    case BundleFileKind::Type::Clip: break;
    }
    // The clip id goes into the path as it is, so it must be checked before it gets here. The
    // resulting name is also part of the associated data, so changing this scheme would make files
    // already sealed unreadable.
    return fmt::format("clips/{}.aac", kind.clip);
}

std::optional<fs::path> app_data_dir_opt()
{
    auto identifier = app_identity::get();
    auto dir = platform::app_data_dir(identifier ? *identifier : std::string_view("com.corvane.app"));
    if (!dir) return std::nullopt;
    return *dir;
}

fs::path inbox_entry_path(const fs::path& data_dir, std::string_view name) { return data_dir / "BundleInbox" / name; }
fs::path staging_entry_path(const fs::path& data_dir, std::string_view name) { return data_dir / "BundleStaging" / name; }

bool landed_bundle_exists(const fs::path& data_dir, std::string_view token)
{
    return exists_at(inbox_entry_path(data_dir, token));
}

// ---- Files without following links ----

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept
{
    // Without this check a self-assignment would close the descriptor and then keep its dead
    // number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

OwnedFd::~OwnedFd()
{
    if (fd_ >= 0) ::close(fd_);
}

std::expected<OwnedFd, std::error_code> open_nofollow(const fs::path& path, OpenNofollowMode mode)
{
    // O_NOFOLLOW guards just the last component of the path. Links further up are caught by
    // refuse_symlinked_dir and refuse_symlinked_parent, which callers have to run themselves.
    int flags = O_NOFOLLOW | O_CLOEXEC;
    switch (mode) {
    // Non-blocking so that a planted FIFO cannot hold the reader.
    case OpenNofollowMode::Read: flags |= O_RDONLY | O_NONBLOCK; break;
    // O_EXCL makes the open fail if anything already has this name, so an existing file is never
    // overwritten.
    case OpenNofollowMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL | O_APPEND; break;
    case OpenNofollowMode::Append: flags |= O_WRONLY | O_APPEND; break;
    }
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return std::unexpected(last_error());
    return OwnedFd(fd);
}

std::expected<InboxBytes, std::error_code> read_file_nofollow(const fs::path& path)
{
    auto file = open_nofollow(path, OpenNofollowMode::Read);
    if (!file) return std::unexpected(file.error());
    struct stat info{};
    // The type is checked on the open descriptor, not on the path, so the answer holds for the
    // very file that is read even if the name is replaced meanwhile.
    if (::fstat(file->get(), &info) != 0) return std::unexpected(last_error());
    if (S_ISDIR(info.st_mode)) return std::unexpected(std::error_code(EISDIR, std::generic_category()));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::error_code(EINVAL, std::generic_category()));
    InboxBytes bytes(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    for (;;) {
        // The size from fstat is just a first guess, as the file may grow. A 100-byte file fills
        // its buffer, which then grows to 65636 bytes so that the next read can return 0 for end
        // of file; the resize after the loop trims it back to 100.
        if (filled == bytes.size()) bytes.resize(bytes.size() + 64 * 1024);
        const ssize_t got = ::read(file->get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

std::expected<void, StagingError> refuse_symlinked_dir(const fs::path& path)
{
    if (is_symlink_at(path)) return std::unexpected(StagingError::io(fmt::format("refusing symlinked directory {}", path.string())));
    return {};
}

std::expected<void, StagingError> refuse_symlinked_parent(const fs::path& path)
{
    // Looks at the direct parent and no higher; a path without a parent has nothing to check.
    if (!path.has_parent_path()) return {};
    return refuse_symlinked_dir(path.parent_path());
}

std::expected<void, std::error_code> sync_dir(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    OwnedFd owned(fd);
    // Syncing a directory makes the creation, renaming or removal of its entries durable, which
    // syncing a file's contents does not do.
    if (::fsync(fd) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> create_private_dirs(const fs::path& data_dir, const fs::path& path)
{
    if (auto made = platform::create_private_folders(data_dir); !made) return std::unexpected(made.error());
    fs::path at = data_dir;
    // Goes down one component at a time, because each existing step must be a real directory. The
    // relative path is computed from the text alone, so a path outside data_dir shows up as ".."
    // and is refused.
    for (const auto& part : path.lexically_relative(data_dir)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::unexpected(std::error_code(EINVAL, std::generic_category()));
        at /= part;
        // Trying mkdir first leaves no gap between a check and the creation. If the name is taken,
        // lstat tells a usable directory from a link (ELOOP) or another kind of file (ENOTDIR); a
        // directory already there keeps its permissions.
        if (::mkdir(at.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return std::unexpected(last_error());
        struct stat info{};
        if (::lstat(at.c_str(), &info) != 0) return std::unexpected(last_error());
        if (S_ISLNK(info.st_mode)) return std::unexpected(std::error_code(ELOOP, std::generic_category()));
        if (!S_ISDIR(info.st_mode)) return std::unexpected(std::error_code(ENOTDIR, std::generic_category()));
    }
    return {};
}

std::expected<void, std::error_code> write_all(int fd, ByteView bytes)
{
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped, and a
    // call interrupted by a signal is repeated.
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

// ---- Sealed files ----

InboxBytes inbox_file_aad(std::string_view token, const BundleFileKind& kind)
{
    const std::string name = bundle_file_name(kind);
    // Sized once, the zero separators already in place.
    InboxBytes aad(kInboxAadLabel.size() + 1 + token.size() + 1 + name.size(), 0);
    // The + 1 steps over a zero separator. For the token "abcd1234" and manifest.json the size is
    // 25 + 1 + 8 + 1 + 13 = 48 bytes. As the token is part of it, a sealed file copied into
    // another bundle or given another name fails authentication.
    auto at = std::copy(kInboxAadLabel.begin(), kInboxAadLabel.end(), aad.begin()) + 1;
    at = std::copy(token.begin(), token.end(), at) + 1;
    std::copy(name.begin(), name.end(), at);
    return aad;
}

std::expected<SecretKey, std::string> derive_inbox_key()
{
    // The inbox key is never stored but worked out again from the cached database key, so nothing
    // can be sealed or opened until that key is installed.
    std::optional<db::DatabaseKey> database_key = db::cached_database_key();
    if (!database_key) return std::unexpected("no database key installed");
    // HKDF-SHA-256 without salt: PRK = HMAC(zeros(32), key); OKM = HMAC(PRK, label || 0x01).
    SecretKey prk;
    SecretKey okm;
    const std::uint8_t zero_salt[32] = {};
    unsigned int length = 0;
    // 26 bytes: the label and the block counter 0x01. One HMAC-SHA-256 block gives 32 bytes, the
    // whole key, so no second round is needed.
    std::uint8_t info[kInboxKeyLabel.size() + 1];
    std::copy(kInboxKeyLabel.begin(), kInboxKeyLabel.end(), info);
    info[kInboxKeyLabel.size()] = 0x01;
    const bool ok =
        HMAC(EVP_sha256(), zero_salt, sizeof zero_salt, database_key->bytes().data(), database_key->bytes().size(),
             prk.data(), &length) != nullptr &&
        HMAC(EVP_sha256(), prk.data(), SecretKey::size, info, sizeof info, okm.data(), &length) != nullptr;
    if (!ok) return std::unexpected("the key derivation is unavailable");
    return okm;
}

std::expected<InboxBytes, std::string> seal_inbox_bytes(const SecretKey& key, std::string_view token,
                                                        const BundleFileKind& kind, ByteView plaintext)
{
    InboxBytes sealed(SealedInboxFile::kOverhead + plaintext.size());
    std::copy(SealedInboxFile::kMagic.begin(), SealedInboxFile::kMagic.end(), sealed.begin());
    sealed[4] = SealedInboxFile::kVersion;
    // The derived key is the same for all tokens and files, so each seal needs a fresh nonce;
    // using one twice under the same key would expose the plaintexts and let tags be forged.
    if (RAND_bytes(sealed.data() + SealedInboxFile::kNonceOffset, 12) != 1)
        return std::unexpected("the secure random generator failed");
    const InboxBytes aad = inbox_file_aad(token, kind);
    // The cipher gets its own copy of the key, wiped when this call ends.
    const SecretKey cipher_key(key);
    if (!chacha_seal_into(cipher_key, sealed.data() + SealedInboxFile::kNonceOffset, aad, plaintext,
                          sealed.data() + SealedInboxFile::kCiphertextOffset))
        return std::unexpected("the cipher is unavailable");
    return sealed;
}

std::expected<void, std::string> write_sealed_file(const fs::path& path, const SecretKey& key, std::string_view token,
                                                   const BundleFileKind& kind, ByteView plaintext)
{
    // The file is created before anything is sealed, so a taken name fails early. A later error
    // leaves the new file in place, and the caller must remove it before trying the same path
    // again.
    auto file = open_nofollow(path, OpenNofollowMode::CreateNew);
    if (!file) return std::unexpected(platform::os_error_text(file.error().value()));
    auto sealed = seal_inbox_bytes(key, token, kind, plaintext);
    if (!sealed) return std::unexpected(sealed.error());
    if (auto wrote = write_all(file->get(), *sealed); !wrote) return std::unexpected(platform::os_error_text(wrote.error().value()));
    // Makes the contents durable. The file's entry in its directory needs sync_dir on top of that.
    if (::fsync(file->get()) != 0) return std::unexpected(platform::os_error_text(errno));
    // Closed by hand so that an error can be reported; release() comes first to keep the
    // destructor from closing the descriptor a second time.
    if (::close(file->release()) != 0) return std::unexpected(platform::os_error_text(errno));
    return {};
}

std::expected<InboxBytes, InboxReadError> read_sealed_inbox_file(const fs::path& data_dir, std::string_view token,
                                                                 const BundleFileKind& kind)
{
    const fs::path bundle_dir = inbox_entry_path(data_dir, token);
    if (auto refused = refuse_symlinked_dir(bundle_dir); !refused)
        return std::unexpected(InboxReadError::unreadable(refused.error().text()));
    const fs::path file_path = bundle_dir / bundle_file_name(kind);
    // For a clip the parent is the clips folder, which the check on the bundle directory does not
    // cover; for the other kinds it is that same directory again.
    if (auto refused = refuse_symlinked_parent(file_path); !refused)
        return std::unexpected(InboxReadError::unreadable(refused.error().text()));
    auto bytes = read_file_nofollow(file_path);
    if (!bytes) {
        // Only an absent file counts as missing. A refused link, a lack of permission or a failed
        // decryption is reported as unreadable, so callers can tell the two apart.
        if (bytes.error() == std::errc::no_such_file_or_directory) return std::unexpected(InboxReadError::missing());
        return std::unexpected(InboxReadError::unreadable(platform::os_error_text(bytes.error().value())));
    }
    auto key = derive_inbox_key();
    if (!key) return std::unexpected(InboxReadError::unreadable(key.error()));
    // Has to come before the header is looked at and before chacha_open, which both rely on this
    // minimum length.
    if (bytes->size() < SealedInboxFile::kOverhead)
        return std::unexpected(InboxReadError::unreadable("sealed file is too short"));
    if (!std::equal(SealedInboxFile::kMagic.begin(), SealedInboxFile::kMagic.end(), bytes->begin()) ||
        (*bytes)[4] != SealedInboxFile::kVersion)
        return std::unexpected(InboxReadError::unreadable("not a sealed inbox file"));
    // Rebuilt from what the caller asked for, not read from the file, which is how a file in the
    // wrong place is found out.
    const InboxBytes aad = inbox_file_aad(token, kind);
    auto plain = chacha_open(*key, bytes->data() + SealedInboxFile::kNonceOffset, aad,
                             ByteView(*bytes).subspan(SealedInboxFile::kCiphertextOffset));
    // Wiped before the result is checked, so that it happens on success and on failure alike.
    key->wipe();
    if (!plain) return std::unexpected(InboxReadError::unreadable(plain.error()));
    return std::move(*plain);
}

std::optional<std::string> landed_file_sha256(const fs::path& data_dir, std::string_view token, const BundleFileKind& kind)
{
    auto plain = read_sealed_inbox_file(data_dir, token, kind);
    if (!plain) return std::nullopt;
    // The digest covers the decrypted contents. Sealed bytes would be no use for comparing, since
    // the random nonce makes them differ each time the same file is sealed.
    return sha256_hex(*plain);
}

std::array<std::uint8_t, 32> sha256_digest(ByteView bytes)
{
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

std::string hex_lower(ByteView bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // The high half of the byte comes first: 0xa7 gives 10, then 7, and so "a7".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::string sha256_hex(ByteView bytes) { return hex_lower(sha256_digest(bytes)); }

// ---- Removal, listing, sweep ----

std::expected<void, std::string> remove_landed_bundle_dir(const fs::path& data_dir, std::string_view token)
{
    const fs::path landed = inbox_entry_path(data_dir, token);
    if (auto refused = refuse_symlinked_dir(landed); !refused) return std::unexpected(refused.error().text());
    std::error_code error;
    fs::remove_all(landed, error);
    // A directory that is already gone counts as removed, so a repeated discard succeeds.
    if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(error.message());
    // Reached only once the landed copy is gone. Leftover staging files do not fail the call, as
    // remove_staging_dir reports nothing.
    remove_staging_dir(data_dir, token);
    return {};
}

void remove_staging_dir(const fs::path& data_dir, std::string_view token)
{
    const fs::path staging = staging_entry_path(data_dir, token);
    // A link is left where it is, so nothing is deleted through it.
    if (!refuse_symlinked_dir(staging)) return;
    std::error_code ignored;
    fs::remove_all(staging, ignored);
}

std::vector<std::string> list_inbox_tokens(const fs::path& data_dir)
{
    std::vector<std::string> tokens;
    std::error_code error;
    fs::directory_iterator it(data_dir / "BundleInbox", error);
    if (error) return tokens;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        std::error_code entry_error;
        // is_directory follows links, so a linked folder with a valid name is still listed;
        // reading or removing it is refused later.
        if (!fs::is_directory(it->path(), entry_error)) continue;
        const std::string name = it->path().filename().string();
        if (!validate_bundle_token(name)) continue; // also drops "<token>.sealing" and hidden names
        tokens.push_back(name);
    }
    // Directory order is unspecified; sorting gives callers the same order each time.
    std::sort(tokens.begin(), tokens.end());
    return tokens;
}

std::size_t purge_stale_staging(const fs::path& data_dir, std::chrono::seconds max_age,
                                const std::function<bool(std::string_view token)>& still_queued)
{
    std::size_t removed = 0;
    std::error_code error;
    fs::directory_iterator it(data_dir / "BundleStaging", error);
    if (error) return 0;
    const auto now = fs::file_time_type::clock::now();
    std::vector<std::string> stale;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        // Names that are not valid tokens are left alone, and so are bundles the callback says are
        // still queued. An empty callback protects none.
        if (!validate_bundle_token(name) || (still_queued && still_queued(name))) continue;
        const auto changed = newest_change(it->path());
        // The age must exceed the limit: at exactly max_age the directory stays, as it does when
        // its time is unknown. Names are collected first because deleting entries during the walk
        // could disturb the iterator.
        if (changed && now - *changed > max_age) stale.push_back(name);
    }
    for (const std::string& token : stale) {
        remove_staging_dir(data_dir, token);
        // remove_staging_dir gives no result, so a removal is counted by looking whether the entry
        // is gone.
        if (!exists_at(staging_entry_path(data_dir, token))) ++removed;
    }
    return removed;
}

void sweep_bundle_inbox(const fs::path& data_dir)
{
    std::error_code error;
    fs::directory_iterator it(data_dir / "BundleInbox", error);
    if (!error) {
        std::vector<fs::path> interrupted;
        for (fs::directory_iterator end; it != end; it.increment(error)) {
            if (error) break;
            const std::string name = it->path().filename().string();
            if (!name.ends_with(kSealingSuffix)) continue;
            // The suffix has 8 characters, so "abcd1234.sealing" leaves "abcd1234", which must be
            // a valid token. Folders with other names are not touched.
            if (!validate_bundle_token(std::string_view(name).substr(0, name.size() - kSealingSuffix.size()))) continue;
            interrupted.push_back(it->path());
        }
        for (const fs::path& path : interrupted) {
            std::error_code remove_error;
            fs::remove_all(path, remove_error);
            if (remove_error)
                kInboxLog.warn("[bundle] could not delete interrupted landing {}: {}", path.filename().string(),
                               remove_error.message());
        }
    }
    // A bundle that has landed no longer needs its staging copy. Interrupted landings are not
    // listed here, so their staging files survive this step and remain available for another
    // landing.
    for (const std::string& token : list_inbox_tokens(data_dir))
        if (exists_at(staging_entry_path(data_dir, token))) remove_staging_dir(data_dir, token);
    // Before the bridge starts nothing is queued: a staging directory
    // nobody has touched for two weeks belongs to a bundle given up long ago.
    purge_stale_staging(data_dir, kStagingMaxAge, {});
}

void start_bundle_inbox()
{
    // Installed even when no data directory is found and the sweep is left out. It yields the
    // digest of the decrypted manifest, or null when that cannot be read.
    set_landed_manifest_reader([](const fs::path& data_dir, std::string_view token) {
        return landed_file_sha256(data_dir, token, BundleFileKind::manifest());
    });
    if (auto data_dir = app_data_dir_opt()) sweep_bundle_inbox(*data_dir);
}

} // namespace corvane::ble_bridge
