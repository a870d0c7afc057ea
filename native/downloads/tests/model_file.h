#pragma once
// A stand-in for a built-in model's file: a few bytes, then a hole up to the
// size the catalogue pins for that file name, so that it passes the size
// check without taking room on disk.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "downloads/model_catalogue.h"

namespace corvane::testing {

inline std::uint64_t pinned_model_size(const std::filesystem::path& file)
{
    for (const auto& model : inference::builtin_models())
        if (model.gguf_file == file.filename().string() && model.size_bytes) return *model.size_bytes;
    return 0;
}

inline void write_model_stand_in(const std::filesystem::path& file, std::string_view text = "stand-in")
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    if (auto size = pinned_model_size(file)) std::filesystem::resize_file(file, size);
}

} // namespace corvane::testing
