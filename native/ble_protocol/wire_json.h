#pragma once
// A strict reader of the phone's JSON: one object whose members are handed
// over one by one, in order, as they are read, so a caller can judge the
// envelope keys at the point they occur and keep the rest for later. Nested
// values come back as nlohmann values. Failures are descriptions that end
// with the line and column where the reader stood.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::ble_protocol {

struct WirePosition {
    std::size_t line = 1;
    std::size_t column = 0;
};

class WireJsonReader {
public:
    explicit WireJsonReader(std::string_view text) : text_(text) {}

    // Skips white space; false at the end of the text.
    bool skip_space();
    bool at_end() const { return at_ >= text_.size(); }
    char peek() const { return text_[at_]; }
    void advance();
    WirePosition position() const { return {line_, column_}; }
    // Bytes read so far.
    std::size_t offset() const { return at_; }

    std::expected<nlohmann::json, std::string> read_value(int depth = 0);
    std::expected<std::string, std::string> read_string();

    // "{description} at line {} column {}" at the reader's place.
    std::string fault(std::string_view description) const;
    static std::string at(std::string_view description, WirePosition where);

private:
    std::expected<nlohmann::json, std::string> read_number();
    std::expected<nlohmann::json, std::string> read_literal(std::string_view word, nlohmann::json value);
    bool read_utf8_sequence(std::string& out);

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 0;
};

} // namespace corvane::ble_protocol
