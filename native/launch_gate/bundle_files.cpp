// The real file operations of the copy step and the detached start of the
// other copy.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "launch_gate/bundle_files.h"
#include "launch_gate/relocation.h"
#include "base/os_error.h"

extern char** environ;

namespace corvane::launch_gate {

namespace fs = std::filesystem;

namespace {

// Turns the raw value from waitpid into words: a process that returned 1 gives "exit status: 1",
// one killed by signal 9 gives "signal: 9".
std::string status_text(int status)
{
    if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
    return fmt::format("status: {}", status);
}

// Works byte by byte and keeps the slashes: "/home/a/My App" becomes "/home/a/My%20App". The bytes
// are unsigned because isalnum is undefined for negative values.
std::string percent_encode_path(const std::string& path)
{
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::optional<fs::path> home_trash()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is passed over and the home folder is used instead.
    if (data && *data == '/') return fs::path(data) / "Trash";
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / ".local" / "share" / "Trash";
    return std::nullopt;
}

} // namespace

// Runs the command and waits for it to end. The first element must be the program's path, as
// posix_spawn does not search PATH, and the name serves only to label errors.
std::expected<void, std::string> run_tool(const std::vector<std::string>& command, const std::string& name)
{
    std::vector<char*> argv;
    // The pointers borrow from the command's strings, which stay alive until the call returns.
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (int err = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); err != 0)
        return std::unexpected(name + ": " + platform::os_error_text(err));
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so only other errors give up.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(name + ": " + platform::os_error_text(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return std::unexpected(fmt::format("{} exited with {}", name, status_text(status)));
}

// The target should not exist yet: given an existing folder, cp puts the copy inside it under the
// source's name.
std::expected<void, std::string> copy_bundle_tree(const fs::path& from, const fs::path& to)
{
    // cp keeps modes, times and links (no link is followed), like ditto.
    return run_tool({"/bin/cp", "-R", "-P", "--preserve=mode,timestamps,links", from.string(), to.string()}, "cp");
}

std::expected<std::string, std::string> sha256_of_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("cannot read {}", path.string()));
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    char buffer[65536];
    // Reads in blocks, so memory use does not grow with the file. A 70,000-byte file takes one
    // block of 65,536 and one of 4,464; the short one ends the stream, yet gcount still reports
    // its bytes.
    while (in) {
        in.read(buffer, sizeof buffer);
        if (in.gcount() > 0) EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets the eof and fail bits but not the bad bit, which marks a real read
    // error. The result is held until the context has been freed.
    const bool failed = in.bad();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    if (failed) return std::unexpected(fmt::format("cannot read {}", path.string()));
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Checks in both directions: every listed file must match its digest, and then every regular file
// found must be listed, so an added file fails as surely as a changed one.
std::expected<void, std::string> verify_files_manifest(const fs::path& bundle)
{
    std::ifstream in(bundle / kFilesManifestName);
    if (!in) return std::unexpected(fmt::format("{} has no {}", bundle.string(), kFilesManifestName));
    std::map<std::string, std::string> listed; // relative path -> digest
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // sha256sum's format: 64 hex digits, two characters, the path.
        if (line.size() < 67 || line.substr(64, 2) != "  ")
            return std::unexpected(fmt::format("{} has a line that is not a file digest", kFilesManifestName));
        listed[line.substr(66)] = line.substr(0, 64);
    }
    for (const auto& [relative, digest] : listed) {
        const fs::path file = bundle / relative;
        // Comes before the hashing, so a refused path is never opened. An absolute path would
        // replace the bundle's folder when joined. The search is for plain text, so a name such as
        // "a..b" is refused too.
        if (fs::path(relative).is_absolute() || relative.find("..") != std::string::npos)
            return std::unexpected(fmt::format("{} names a file outside the copy: {}", kFilesManifestName, relative));
        auto actual = sha256_of_file(file);
        if (!actual) return std::unexpected(fmt::format("{} is missing or unreadable", file.string()));
        // The digests are compared as text and ours is in lower case, so the listed ones must be
        // as well.
        if (*actual != digest) return std::unexpected(fmt::format("{} does not match its SHA-256 in {}", file.string(), kFilesManifestName));
    }
    std::error_code ec;
    for (fs::recursive_directory_iterator it(bundle, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::string relative = it->path().lexically_relative(bundle).string();
        // The list cannot hold its own digest, so it is exempt.
        if (relative == kFilesManifestName) continue;
        if (!listed.contains(relative)) return std::unexpected(fmt::format("{} is not listed in {}", it->path().string(), kFilesManifestName));
    }
    // An error in the walk ends the loop just as reaching the end does; this tells the two apart.
    if (ec) return std::unexpected(fmt::format("cannot list {}: {}", bundle.string(), ec.message()));
    return {};
}

std::expected<void, std::string> verify_staged_bundle(const fs::path& staged, const std::string& identifier,
                                                      const app::SemanticVersion& version)
{
    if (auto verified = verify_files_manifest(staged); !verified) return std::unexpected("files check: " + verified.error());
    // The digests cover contents and not modes, so the owner's execute bit is checked separately.
    for (const char* relative : kBundleExecutables) {
        struct stat info {};
        const fs::path executable = staged / relative;
        if (::stat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0)
            return std::unexpected(fmt::format("staged bundle has no executable {}", relative));
    }
    Occupant occupant = inspect_occupant(staged, identifier);
    const auto* ours = std::get_if<PersonalCopy>(&occupant);
    // inspect_occupant has already compared the identifier; the version must also be equal, so an
    // older or newer copy of the same application is refused.
    if (!ours || !(ours->version == version)) return std::unexpected("staged bundle is not this build: " + occupant_text(occupant));
    return {};
}

// Moves by rename alone and returns the item's new path. A rename cannot cross file systems, so an
// item on another volume stays where it is and the error is returned.
std::expected<fs::path, std::string> move_to_trash(const fs::path& path)
{
    auto trash = home_trash();
    if (!trash) return std::unexpected(std::string("the home folder is unknown, so there is no Trash"));
    const fs::path files = *trash / "files";
    const fs::path info = *trash / "info";
    std::error_code ec;
    fs::create_directories(files, ec);
    if (!ec) fs::create_directories(info, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", trash->string(), ec.message()));

    const std::string base = path.filename().string();
    const fs::path absolute = fs::absolute(path, ec);
    char date[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // The first try keeps the item's own name and later ones add a number: corvane, corvane.2,
    // corvane.3.
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? base : fmt::format("{}.{}", base, n);
        const fs::path info_file = info / (name + ".trashinfo");
        // The info file is made first, exclusively: it reserves the name.
        int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(platform::os_error_text(errno));
        }
        const std::string text =
            fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", percent_encode_path(absolute.string()), date);
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        const fs::path trashed = files / name;
        // If the text was not written whole or the rename fails, the info file is removed again,
        // so no record stays behind for an item that was not moved.
        if (!written || ::rename(path.c_str(), trashed.c_str()) != 0) {
            // Saved before the unlink below, which may overwrite errno.
            int err = written ? errno : EIO;
            ::unlink(info_file.c_str());
            return std::unexpected(platform::os_error_text(err));
        }
        return trashed;
    }
    return std::unexpected(std::string("the Trash has no free name for ") + base);
}

// An existing file or empty folder at the target is replaced, but a folder with contents makes the
// rename fail.
std::expected<void, std::string> rename_item(const fs::path& from, const fs::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(platform::os_error_text(errno));
    return {};
}

void remove_tree(const fs::path& path)
{
    // A copy keeps read-only folder modes; they must open up to be emptied.
    std::error_code ec;
    struct stat info {};
    // lstat does not follow links, so a link inside the tree is removed itself and its target is
    // left alone.
    if (::lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
        // Children go first because a folder can only be removed once it is empty. Errors are not
        // reported, and what cannot be removed stays.
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) remove_tree(it->path());
    }
    fs::remove(path, ec);
}

FileOps real_file_ops(const std::string& identifier, const app::SemanticVersion& version)
{
    FileOps ops;
    ops.copy_bundle = copy_bundle_tree;
    // Captured by value, so the check still works after the arguments given here are gone.
    ops.verify_staged_bundle = [identifier, version](const fs::path& staged) { return verify_staged_bundle(staged, identifier, version); };
    ops.move_to_trash = move_to_trash;
    ops.rename = rename_item;
    return ops;
}

std::expected<void, std::string> spawn_detached(const fs::path& executable)
{
    // Twice forked, in a session of its own: the child outlives this process
    // and is never waited for. A pipe closed on exec tells whether the exec
    // itself failed.
    int report[2];
    // Close on exec matters here: a successful exec closes the last write end, which the parent
    // sees as end of file.
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(platform::os_error_text(errno));
    pid_t middle = ::fork();
    if (middle < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(platform::os_error_text(err));
    }
    if (middle == 0) {
        ::close(report[0]);
        ::setsid();
        // The second child is not the session's leader, so it cannot gain a controlling terminal
        // by opening one.
        pid_t child = ::fork();
        if (child < 0) {
            int err = errno;
            (void)::write(report[1], &err, sizeof err);
            ::_exit(1);
        }
        // The middle process leaves at once, so the parent's wait is short and the child is handed
        // to another process to be reaped.
        if (child > 0) ::_exit(0);
        char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
        ::execve(executable.c_str(), argv, environ);
        // Reached only when execve failed, since on success it does not return. _exit then skips
        // the exit handlers and buffers inherited from the parent.
        int err = errno;
        (void)::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    // Waits until the child has started the program or reported an error. The parent's own write
    // end is closed by now; left open, it would keep this read from ever seeing the end.
    do n = ::read(report[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // A whole int is the errno of a failed fork or exec, such as ENOENT for a missing executable;
    // zero bytes mean the exec went through.
    if (n == static_cast<ssize_t>(sizeof err)) return std::unexpected(platform::os_error_text(err));
    return {};
}

} // namespace corvane::launch_gate
