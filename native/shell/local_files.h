#pragma once
// Local files for the asset:// scheme: only files inside the configured
// local-file scope are opened.
#include <expected>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "config/app_context.h"

namespace corvane::shell {

struct LocalFile {
    GInputStream* stream = nullptr;
    gint64 size = -1;
    std::string content_type;

    LocalFile() = default;
    LocalFile(LocalFile&& other) noexcept;
    LocalFile& operator=(LocalFile&&) = delete;
    ~LocalFile();
};

struct LocalFileError {
    int status;
    std::string message;
};

std::expected<LocalFile, LocalFileError> open_local_file(const app::AppContext& context, const std::string& path);

} // namespace corvane::shell
