#include "shell/local_files.h"

#include <utility>

#include "config/local_file_scope.h"
#include "platform/app_data_dir.h"

namespace corvane::shell {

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

    GFile* file = g_file_new_for_path(resolved->c_str());
    GError* error = nullptr;
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                        G_FILE_QUERY_INFO_NONE, nullptr, &error);
    GFileInputStream* stream = info ? g_file_read(file, nullptr, &error) : nullptr;
    g_object_unref(file);
    if (!stream) {
        if (info) g_object_unref(info);
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return std::unexpected(LocalFileError{404, "The file could not be read: " + message + "."});
    }
    LocalFile local;
    local.stream = G_INPUT_STREAM(stream);
    local.size = g_file_info_get_size(info);
    const char* type = g_file_info_get_content_type(info);
    gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    local.content_type = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_object_unref(info);
    return local;
}

} // namespace corvane::shell
