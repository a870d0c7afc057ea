/*
 * Turns a requested path into an open GIO stream with its size and content type, or into an error
 * with an HTTP-style status: 404 where nothing can be read, 403 where the path is refused. The
 * path is first resolved against the configured scope, and the descriptor is examined after the
 * open, before a LocalFile takes it. From then on the LocalFile holds the stream reference and
 * drops it in its destructor.
 */
#include "shell/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gio/gunixinputstream.h>

#include "config/local_file_scope.h"
#include "platform/app_data_dir.h"

namespace corvane::shell {

// Leaves the source with a null stream, so its destructor drops nothing and the reference is
// released once.
LocalFile::LocalFile(LocalFile&& other) noexcept
    : stream(std::exchange(other.stream, nullptr)), size(other.size), content_type(std::move(other.content_type))
{
}

LocalFile::~LocalFile()
{
    if (stream) g_object_unref(stream);
}

std::expected<LocalFile, LocalFileError> open_local_file(const app::AppContext& context, const std::string& path)
{
    auto data_dir = platform::app_data_dir(context.config.bundle_identifier);
    if (!data_dir) return std::unexpected(LocalFileError{404, data_dir.error()});
    auto resolved = config::resolve_local_file(context.config, *data_dir, path);
    if (!resolved) {
        bool missing = resolved.error().kind == config::LocalFileError::Kind::NotFound;
        return std::unexpected(LocalFileError{missing ? 404 : 403, resolved.error().message});
    }

    // Opened without following a final link and checked again on the open
    // file, so that what is served is the checked file even if the name was
    // swapped after the check.
    int fd = ::open(resolved->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(
            LocalFileError{404, "The file could not be read: " + std::string(g_strerror(errno)) + "."});
    }
    struct stat info {};
    // A link count of 0 (the name was removed after the open) or 2 (a second hard link exists) is
    // refused just like a directory.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        ::close(fd);
        return std::unexpected(LocalFileError{
            403, "The file " + path + " cannot be opened here because it changed while it was being opened. Only "
                 "files in the interviews folder can be opened."});
    }
    LocalFile local;
    // TRUE hands the descriptor to the stream, which closes it; nothing below may close fd.
    local.stream = g_unix_input_stream_new(fd, TRUE);
    local.size = static_cast<gint64>(info.st_size);
    GFile* file = g_file_new_for_path(resolved->c_str());
    GFileInfo* type_info =
        g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    g_object_unref(file);
    const char* type = type_info ? g_file_info_get_content_type(type_info) : nullptr;
    gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    // A failed type query does not fail the open: the file is then served as plain bytes.
    local.content_type = mime ? mime : "application/octet-stream";
    g_free(mime);
    if (type_info) g_object_unref(type_info);
    return local;
}

} // namespace corvane::shell
