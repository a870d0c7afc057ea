/*
 * Writes a payload to a chosen destination and reads a records file back as text, both on behalf
 * of commands registered at the end. An export request is first decoded into a path and a view of
 * its payload, then written in one go or as one of several numbered parts. Parts share one open
 * staging file, kept under a lock between requests, and must arrive in order starting from 0.
 * Destinations and import files alike must pass a path check and a predicate that tells whether
 * the path was chosen.
 */
#include "exports/raw_data.h"

#include <cerrno>
#include <cstring>
#include <span>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/app_context.h"
#include "base/decimal_number.h"
#include "base/state_registry.h"
#include "commands/argument_errors.h"
#include "commands/command_table.h"
#include "commands/json_reader.h"
#include "commands/parameters.h"
#include "db/backup_commands.h"
#include "db/import_transaction.h"
#include "db/file_handle.h"
#include "base/os_error.h"

namespace corvane::exports {
namespace {

namespace fs = std::filesystem;

// The file is readable by its owner only: it holds identifiable records.
constexpr mode_t kRawDataFileMode = 0600;

// Reads a text argument of the JSON form in place, with the texts every
// command's argument reader gives.
std::expected<std::string_view, std::string> text_argument(const commands::Json& args, std::string_view key)
{
    // Stays null both when the arguments are no object and when the key is absent, so the two
    // cases give the same missing-key error.
    const commands::Json* value = nullptr;
    if (args.is_object())
        if (auto it = args.find(key); it != args.end()) value = &*it;
    if (value == nullptr)
        return std::unexpected(commands::invalid_args(key, kWriteRawDataExport, commands::missing_required_key(kWriteRawDataExport, key)));
    if (!value->is_string())
        return std::unexpected(
            commands::invalid_args(key, kWriteRawDataExport, commands::JsonReader<std::string>::read(*value).error()));
    // The view points into the JSON value, so the request that owns it must outlive the result.
    return std::string_view(value->get_ref<const std::string&>());
}

} // namespace

// Accepts two forms of request. With a raw body, the body is the payload and the path comes
// base64-encoded in a header; otherwise both are JSON text arguments. The path is copied into the
// result, but the payload remains a view into `request`, which must stay alive until the payload
// is written.
std::expected<RawDataExportCall, std::string> raw_data_export_call(const commands::Request& request)
{
    if (const auto* raw = request.bytes()) {
        auto header = request.header("x-export-path");
        if (!header) return std::unexpected(std::string("Missing export path."));
        // A header with characters outside tab and printable ASCII is answered as if it were
        // absent, before any decoding is tried.
        for (unsigned char c : *header)
            if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return std::unexpected(std::string("Missing export path."));
        auto path = decode_base64_strict(*header);
        if (!path) return std::unexpected(std::string("Invalid export path encoding."));
        if (!commands::is_valid_utf8(*path)) return std::unexpected(std::string("Export path is not UTF-8."));
        return RawDataExportCall{std::move(*path),
                                 std::string_view(reinterpret_cast<const char*>(raw->bytes.data()), raw->bytes.size())};
    }
    // Static, so that the reference below stays valid for a request without JSON; such a request
    // then fails with the missing-key text for `path`.
    static const commands::Json kNoArguments = commands::Json::object();
    const commands::Json& args = request.json() ? *request.json() : kNoArguments;
    auto path = text_argument(args, "path");
    if (!path) return std::unexpected(path.error());
    auto payload = text_argument(args, "payload");
    if (!payload) return std::unexpected(payload.error());
    return RawDataExportCall{std::string(*path), *payload};
}

// Adds the paths in an answer to the opened scope. The answer may be one string or an array; array
// entries that are not strings are skipped, and any other kind of answer, such as null, admits
// nothing.
void admit_opened_paths(OpenedFiles& opened, const nlohmann::json& answer)
{
    if (answer.is_string()) opened.scope.admit(answer.get<std::string>());
    if (!answer.is_array()) return;
    for (const auto& path : answer)
        if (path.is_string()) opened.scope.admit(path.get<std::string>());
}

namespace {

// Where a records file may go: the resolved destination, or the refusal.
std::expected<fs::path, std::string> checked_destination(const std::string& path, std::string_view bundle_identifier,
                                                         const PathChosen& chosen)
{
    if (auto refused = db::refuse_app_data_destination(path, bundle_identifier); !refused)
        return std::unexpected(refused.error());
    auto resolved = db::validate_user_file_path(path);
    if (!resolved) return std::unexpected(resolved.error());
    // A link in an ordinary folder may point into the data folder: the
    // resolved destination is checked as well as the given one.
    if (auto refused = db::refuse_app_data_destination(*resolved, bundle_identifier); !refused)
        return std::unexpected(refused.error());
    // An empty predicate refuses every destination. Otherwise it is enough that either spelling
    // was chosen, the path as given or as resolved, since the two differ when a link is involved.
    if (!chosen || !(chosen(path) || chosen(resolved->string())))
        return std::unexpected(std::string(db::kDestinationNotChosenText));
    // Callers write to this resolved path, the one the checks above were made on, and not to the
    // path as given.
    return *resolved;
}

// A view of the same bytes, without a copy; it is valid as long as the text behind it.
std::span<const std::uint8_t> byte_span(std::string_view bytes)
{
    return std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string write_failure(const ExportFailure& failure)
{
    return fmt::format("Failed to write raw data export: {}", failure.text);
}

constexpr const char* kPartMissingText =
    "Failed to write raw data export: a part of the file did not arrive in order. Export the records again.";

} // namespace

// Writes a whole export that came in a single request. Nothing is written until the destination
// has passed its checks.
std::expected<void, std::string> write_raw_data_export(const std::string& path, std::string_view payload,
                                                       std::string_view bundle_identifier, const PathChosen& chosen)
{
    auto resolved = checked_destination(path, bundle_identifier, chosen);
    if (!resolved) return std::unexpected(resolved.error());
    if (auto written = write_export_file(*resolved, byte_span(payload), export_staging_counter(), kRawDataFileMode); !written)
        return std::unexpected(write_failure(written.error()));
    return {};
}

// Reads the part headers. With none of the three present the result is an empty optional, meaning
// the request carries the whole file. An index of "3" with x-export-last "1" gives part 3, marked
// as last; an abort must stand alone.
std::expected<std::optional<RawDataExportPart>, std::string> raw_data_export_part(const commands::Request& request)
{
    auto index = request.header("x-export-part");
    auto last = request.header("x-export-last");
    auto abort = request.header("x-export-abort");
    if (!index && !last && !abort) return std::nullopt;
    RawDataExportPart part;
    if (abort) {
        if (*abort != "1" || index || last) return std::unexpected(std::string("Invalid export part."));
        part.abort = true;
        return part;
    }
    if (!index) return std::unexpected(std::string("Invalid export part."));
    auto number = parse_decimal_u64(*index);
    if (!number) return std::unexpected(std::string("Invalid export part."));
    // The last marker is either absent or exactly "1"; a value such as "0" is refused instead of
    // being read as false.
    if (last && *last != "1") return std::unexpected(std::string("Invalid export part."));
    part.index = *number;
    part.last = last.has_value();
    return part;
}

// Takes one part of an export. The shared state is moved into locals at the start and put back
// only after a part that is not the last was appended, so an abort, a failure or the final part
// leaves the object ready for a new part 0. After part 0 the expected index is 1; if part 2 comes
// instead, it is refused, and a late part 1 is then refused too, because the file is gone.
std::expected<void, std::string> RawDataExportParts::write(const std::string& path, const RawDataExportPart& part,
                                                           std::string_view bytes, std::string_view bundle_identifier,
                                                           const PathChosen& chosen)
{
    // Held for the whole call, disk writes included, so parts sent at the same time are handled
    // one after another. `file` is declared later and so is destroyed before the lock is released.
    std::lock_guard guard(lock_);
    // Whatever fails below leaves no staging file: the open file is dropped first.
    auto file = std::move(file_);
    auto expected_index = std::exchange(next_, 0);
    auto open_path = std::exchange(path_, std::string());
    // Returning here destroys the local `file`. An abort with no export under way succeeds as
    // well.
    if (part.abort) return {};

    if (part.index == 0) {
        // Part 0 starts afresh even while another export is unfinished; that one's staging file is
        // dropped before the new one is opened.
        file.reset();
        auto resolved = checked_destination(path, bundle_identifier, chosen);
        if (!resolved) return std::unexpected(resolved.error());
        auto begun = StagedExportFile::begin(*resolved, export_staging_counter(), kRawDataFileMode);
        if (!begun) return std::unexpected(write_failure(begun.error()));
        file = std::move(*begun);
    } else if (!file || open_path != path || part.index != expected_index) {
        // Reached when no export is open, when the path differs from the one given with part 0, or
        // when an index is skipped or repeated. The sender has to begin again with part 0.
        return std::unexpected(std::string(kPartMissingText));
    }

    if (auto appended = file->append(byte_span(bytes)); !appended) return std::unexpected(write_failure(appended.error()));
    if (part.last) {
        // The shared state is already cleared here, so whether publishing succeeds or fails, the
        // next export starts from part 0.
        if (auto published = file->publish(); !published) return std::unexpected(write_failure(published.error()));
        return {};
    }
    file_ = std::move(file);
    next_ = part.index + 1;
    // The path is kept as the caller spelled it, because the next part is compared with that
    // spelling and not with the resolved destination.
    path_ = path;
    return {};
}

// True between a stored part and the one that finishes, aborts or fails the export. It waits for a
// write that is running, as both take the same lock.
bool RawDataExportParts::in_progress() const
{
    std::lock_guard guard(lock_);
    return file_ != nullptr;
}

// Both bounds matter: zero is refused as empty, while a size exactly equal to `cap` passes.
std::expected<void, std::string> check_raw_data_import_size(std::uint64_t size, std::uint64_t cap)
{
    if (size == 0) return std::unexpected(std::string("Raw data import file is empty."));
    if (size > cap) return std::unexpected(std::string("Raw data import file is too large (> 2 GB)."));
    return {};
}

// Reads the whole file as UTF-8 text of 1 to `cap` bytes. The size is checked before memory is set
// aside for it, and the length actually read is checked again, since the file may change in
// between.
std::expected<std::string, std::string> read_raw_data_import(const std::string& path, const PathChosen& opened,
                                                             std::uint64_t cap)
{
    auto resolved = db::validate_user_file_path(path);
    if (!resolved) return std::unexpected(resolved.error());
    if (!opened || !(opened(path) || opened(resolved->string()))) return std::unexpected(std::string(kImportNotChosenText));

    // Opened without blocking, so that a pipe named like a file cannot hold
    // the command; only a regular file is read.
    db::UniqueFd file(::open(resolved->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(fmt::format("Cannot read file: {}", platform::os_error_text(errno)));
    struct stat status {};
    // Asks about the open descriptor and not the path, so the type and size belong to the very
    // file that is read below, even if the path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0) return std::unexpected(fmt::format("Cannot read file: {}", platform::os_error_text(errno)));
    if (!S_ISREG(status.st_mode)) return std::unexpected(std::string("Cannot read file: not a regular file"));
    if (auto size = check_raw_data_import_size(static_cast<std::uint64_t>(status.st_size), cap); !size)
        return std::unexpected(size.error());

    std::string text;
    text.resize(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    for (;;) {
        // Also reached when the file kept its size: a full buffer has to grow before the next read
        // can report the end, because a read of zero bytes would look like one.
        if (filled == text.size()) {
            // The file grew after its size was read: read on, up to one byte
            // past the cap, which already refuses it.
            if (filled > cap) return std::unexpected(std::string("Raw data import file is too large (> 2 GB)."));
            // Grows by 1 MiB at most, and to no more than cap + 1 bytes. With a cap of 10 and 10
            // bytes filled, the buffer becomes 11; if an eleventh byte arrives, the next round
            // refuses the file.
            text.resize(std::min<std::uint64_t>(cap + 1, filled + (1u << 20)));
        }
        ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (got < 0) {
            // A signal interrupted the read before any data came; nothing is lost by trying again.
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("Failed to read raw data import: {}", platform::os_error_text(errno)));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // Cuts the unused tail, which would otherwise remain as zero bytes after the text.
    text.resize(filled);
    // The file may have been emptied after its size was taken.
    if (filled == 0) return std::unexpected(std::string("Raw data import file is empty."));
    if (filled > cap) return std::unexpected(std::string("Raw data import file is too large (> 2 GB)."));
    if (!commands::is_valid_utf8(text))
        return std::unexpected(std::string("Failed to read raw data import: stream did not contain valid UTF-8"));
    return text;
}

void register_raw_data_commands(commands::CommandTable& table)
{
    using commands::AppHandle;
    // The file's bytes are written from the request itself, never copied.
    table.bind(kWriteRawDataExport, commands::Mode::Thread, commands::raw_request, commands::app_handle,
               [](commands::Request request, AppHandle app) -> std::expected<void, std::string> {
                   // `call->payload` views memory owned by `request`, which this handler holds by
                   // value until the write has returned.
                   auto call = raw_data_export_call(request);
                   if (!call) return std::unexpected(call.error());
                   auto part = raw_data_export_part(request);
                   if (!part) return std::unexpected(part.error());
                   auto saving = app.states.try_get<ExportSaveState>();
                   PathChosen chosen;
                   // Without the save state `chosen` stays empty, and the destination check then
                   // refuses every path.
                   if (saving) chosen = [saving](const std::string& candidate) { return saving->scope.allows(candidate); };
                   const auto& bundle = app.context.config.bundle_identifier;
                   // No part headers: the payload is the complete file, and the shared parts state
                   // is left alone.
                   if (!*part) return write_raw_data_export(call->path, call->payload, bundle, chosen);
                   auto parts = app.states.try_get<RawDataExportParts>();
                   if (!parts) return std::unexpected(std::string("Failed to write raw data export: this window cannot send a file in parts."));
                   return parts->write(call->path, **part, call->payload, bundle, chosen);
               });
    // The import's writes as one transaction (db/import_transaction.h).
    table.bind("begin_raw_data_import", commands::Mode::Thread, commands::state<db::DbState>("DbState"),
               [](db::DbState& db) { return db::begin_import_transaction(db); });
    table.bind("finish_raw_data_import", commands::Mode::Thread, commands::state<db::DbState>("DbState"),
               commands::arg<std::string>("token"),
               [](db::DbState& db, std::string token) { return db::commit_import_transaction(db, token); });
    table.bind("cancel_raw_data_import", commands::Mode::Thread, commands::state<db::DbState>("DbState"),
               commands::arg<std::string>("token"),
               [](db::DbState& db, std::string token) { return db::roll_back_import_transaction(db, token); });
    table.bind("read_raw_data_import", commands::Mode::Thread, commands::arg<std::string>("path"), commands::app_handle,
               [](std::string path, AppHandle app) {
                   // No cap is passed, so the default from the declaration applies.
                   return read_raw_data_import(path, opened_through_panel(app.states));
               });
}

} // namespace corvane::exports
