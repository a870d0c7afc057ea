#include "roster/student_list_order.h"

#include <algorithm>
#include <cstdint>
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

// SQLite's NOCASE comparison: only the 26 ASCII capitals fold (to small
// letters, so '_' comes before 'a' and after 'Z'), bytes compare unsigned, a
// zero byte in both texts at the same place ends the comparison of bytes as it
// does in SQLite, and then the shorter text comes first.
bool before_nocase(std::string_view a, std::string_view b)
{
    auto fold = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
    };
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char x = fold(a[i]);
        const unsigned char y = fold(b[i]);
        if (x != y) return x < y;
        if (x == 0) break;
    }
    return a.size() < b.size();
}

// One row as read: where its name sits among the names, and where its JSON
// sits in the text written in reading order (or which failure it met).
struct ReadRow {
    std::size_t name_at = 0;
    std::size_t name_bytes = 0;
    std::size_t element = 0;
    std::ptrdiff_t failure = -1;
};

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
        ReadRow placed;
        placed.name_at = list.names.size();
        placed.name_bytes = static_cast<std::size_t>(sqlite3_value_bytes(name));
        list.names.append(reinterpret_cast<const char*>(sqlite3_value_text(name)), placed.name_bytes);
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

    std::vector<std::uint32_t> order(list.rows.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::string_view names = list.names;
    auto name_of = [&](std::uint32_t i) { return names.substr(list.rows[i].name_at, list.rows[i].name_bytes); };
    std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) { return before_nocase(name_of(a), name_of(b)); });

    // The sorted SELECT stops at the first row in name order that does not fit.
    if (!list.failures.empty()) {
        for (std::uint32_t i : order)
            if (list.rows[i].failure >= 0)
                return std::unexpected(std::move(list.failures[static_cast<std::size_t>(list.rows[i].failure)]));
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
    for (std::uint32_t i : order) {
        out.value_written(element_of(list.rows[i].element));
        out.send_part_if_full(parts);
    }
    out.end_array();
    return std::move(out).finish();
}

} // namespace corvane::roster
