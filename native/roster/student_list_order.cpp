#include "roster/student_list_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "commands/json_writer.h"

namespace corvane::roster {

namespace {

// The name's column in the student SELECT.
int name_column()
{
    static const int index = [] {
        const auto& keys = records::json_keys<Student>();
        return static_cast<int>(std::ranges::find(keys, std::string_view("name")) - keys.begin());
    }();
    return index;
}

// A name as NOCASE compares it: only the 26 ASCII capitals fold, to small
// letters (so '_' comes after "Z" and before "a"); every other byte, É and ß
// included, stays as it is.
void append_folded(std::string& out, std::string_view name)
{
    const std::size_t at = out.size();
    out.append(name);
    for (std::size_t i = at; i < out.size(); ++i)
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + ('a' - 'A'));
}

// One row as read: its folded name among the names, and where its JSON sits
// in the text written in reading order (or which failure it met).
struct ReadRow {
    std::size_t name_at = 0;
    std::uint32_t name_bytes = 0;
    // Where the name's first zero byte is (the name's length when it has none).
    std::uint32_t zero_at = 0;
    std::size_t element = 0;
    std::ptrdiff_t failure = -1;
};

// A row's place in the sort: its folded name, and the row.
struct SortKey {
    const unsigned char* name;
    std::uint32_t bytes;
    std::uint32_t zero_at;
    std::uint32_t row;
};

// SQLite's NOCASE order of two folded names: bytes compare unsigned up to the
// shorter length, except that a zero byte in both at the same place ends the
// comparison of bytes (SQLite's loop stops there); then the shorter comes first.
bool before_nocase(const SortKey& a, const SortKey& b)
{
    const std::uint32_t common = std::min(a.bytes, b.bytes);
    if (a.zero_at >= common) {
        if (const int by_bytes = std::memcmp(a.name, b.name, common); by_bytes != 0) return by_bytes < 0;
        return a.bytes < b.bytes;
    }
    for (std::uint32_t i = 0; i < common; ++i) {
        if (a.name[i] != b.name[i]) return a.name[i] < b.name[i];
        if (a.name[i] == 0) break;
    }
    return a.bytes < b.bytes;
}

// Every row written once, in reading order, as one array (its element commas
// give each row's bytes without reading the text again), with the names.
struct ReadList {
    std::string text;
    std::vector<std::size_t> commas;
    std::size_t elements = 0;
    std::string names;
    std::vector<ReadRow> rows;
    std::vector<records::Failure> failures;
};

// Nothing when a name is not stored as text.
records::Result<std::optional<ReadList>> read_in_table_order(records::Connection& db, std::string_view sql)
{
    auto stmt = records::prepare(db, sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    commands::JsonWriter read;
    read.reserve(1024 * 1024);
    read.begin_array();
    ReadList list;
    for (std::size_t row = 0;; ++row) {
        auto stepped = records::step(*stmt);
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        if (!*stepped) break;
        sqlite3_value* name = sqlite3_column_value(stmt->handle(), name_column());
        if (sqlite3_value_type(name) != SQLITE_TEXT) return std::nullopt;
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(name));
        const std::string_view bytes(text, static_cast<std::size_t>(sqlite3_value_bytes(name)));
        ReadRow placed;
        placed.name_at = list.names.size();
        placed.name_bytes = static_cast<std::uint32_t>(bytes.size());
        placed.zero_at = static_cast<std::uint32_t>(std::min(bytes.find('\0'), bytes.size()));
        append_folded(list.names, bytes);
        // A row that does not fit writes nothing and is kept with its failure.
        if (auto written = records::write_row_json<Student>(*stmt, row, read); written) {
            placed.element = list.elements++;
        } else {
            placed.failure = static_cast<std::ptrdiff_t>(list.failures.size());
            list.failures.push_back(std::move(written.error()));
        }
        list.rows.push_back(placed);
    }
    read.end_array();
    commands::JsonText text = std::move(read).finish();
    list.commas = text.take_element_commas();
    list.text = std::move(text).take();
    return std::optional{std::move(list)};
}

} // namespace

records::Result<commands::JsonText> write_students_in_name_order(records::Connection& db, std::string_view sql,
                                                                 std::string_view sorted_sql,
                                                                 commands::ReplyParts* parts)
{
    auto read = read_in_table_order(db, sql);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return records::write_rows_json<Student>(db, sorted_sql, {}, parts);
    ReadList& list = **read;

    // Stable: equal names stay in reading order, as SQLite's sorter keeps them.
    std::vector<SortKey> order;
    order.reserve(list.rows.size());
    const auto* names = reinterpret_cast<const unsigned char*>(list.names.data());
    for (std::uint32_t i = 0; i < list.rows.size(); ++i) {
        const ReadRow& row = list.rows[i];
        order.push_back({names + row.name_at, row.name_bytes, row.zero_at, i});
    }
    std::ranges::stable_sort(order, before_nocase);

    // The sorted SELECT stops at the first row in name order that does not fit.
    if (!list.failures.empty()) {
        for (const SortKey& key : order)
            if (const ReadRow& row = list.rows[key.row]; row.failure >= 0)
                return std::unexpected(std::move(list.failures[static_cast<std::size_t>(row.failure)]));
    }

    const std::string_view written = list.text;
    const auto& commas = list.commas;
    auto element_of = [&](std::size_t k) {
        const std::size_t begin = k == 0 ? 1 : commas[k - 1] + 1;
        const std::size_t end = k + 1 < list.elements ? commas[k] : written.size() - 1;
        return written.substr(begin, end - begin);
    };
    commands::JsonWriter out;
    // A list sent in parts never holds much more than one.
    out.reserve(parts ? parts->part_bytes() + parts->part_bytes() / 8 : written.size());
    out.begin_array();
    for (const SortKey& key : order) {
        out.value_written(element_of(list.rows[key.row].element));
        out.send_part_if_full(parts);
    }
    out.end_array();
    return std::move(out).finish();
}

} // namespace corvane::roster
