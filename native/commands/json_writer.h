#pragma once
// Replies written straight to JSON text. Long lists (settings, students,
// sessions) would otherwise become a tree of one allocation per value that
// the shell turns into text anyway. The writer produces exactly the bytes
// the tree's compact dump would (same escapes, same number spelling), so a
// page cannot tell which way a reply was made.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::commands {

using Json = nlohmann::json;

// One complete JSON value as text. Only JsonWriter makes one, so the text is
// always well-formed.
class JsonText {
public:
    const std::string& text() const& { return text_; }
    std::string take() && { return std::move(text_); }
    // The tree form, for callers that work on values (tests, in-process callers).
    Json to_json() const;
    // When the text is an array: the offsets of the commas between its
    // elements, in order (empty for any other value). A long list is cut
    // there into parts without reading its text again.
    const std::vector<std::size_t>& element_commas() const { return element_commas_; }
    std::vector<std::size_t> take_element_commas() { return std::move(element_commas_); }

private:
    friend class JsonWriter;
    explicit JsonText(std::string text, std::vector<std::size_t> element_commas = {})
        : text_(std::move(text)), element_commas_(std::move(element_commas))
    {
    }
    std::string text_;
    std::vector<std::size_t> element_commas_;
};

// Where a long list can go to its reader while it is still being written:
// the reader gets the first elements while the command reads the rest. Each
// part is a JSON array of whole elements, and the call's reply then carries
// the elements after the last part; a call that fails after some parts have
// gone still answers with its failure, and the reader drops those parts.
// Only a reader that takes replies in parts (the page bridge) offers one.
class ReplyParts {
public:
    using Sink = std::function<void(std::string part)>;
    ReplyParts(Sink sink, std::size_t part_bytes) : sink_(std::move(sink)), part_bytes_(part_bytes) {}

    // About how much text a part holds.
    std::size_t part_bytes() const { return part_bytes_; }
    // A JSON array of whole elements, UTF-8.
    void send(std::string part)
    {
        sent_any_.store(true);
        sink_(std::move(part));
    }
    bool sent_any() const { return sent_any_.load(); }

private:
    Sink sink_;
    std::size_t part_bytes_;
    std::atomic<bool> sent_any_{false};
};

// Writes one JSON value in the compact form of Json::dump (no whitespace,
// strings with its escapes, invalid UTF-8 replaced as its replace handler
// does). Object members come out in the order they are written; callers that
// stand in for a tree write them in ascending byte order of their names,
// which is the order the tree keeps.
class JsonWriter {
public:
    JsonWriter() = default;

    void begin_array();
    void end_array();
    void begin_object();
    void end_object();
    // The next member's name; the member's value follows.
    void key(std::string_view name);
    // A name as key() writes it (quoted, escaped, with its colon), made once
    // for names written on every row; key_written() then copies it.
    static std::string written_key(std::string_view name);
    void key_written(std::string_view written)
    {
        before_value();
        put(written.data(), written.size());
        after_key_ = true;
    }

    // One whole value that a JsonWriter wrote before (an element of another
    // writer's list, say), copied as it is: it is known to be well-formed.
    void value_written(std::string_view written)
    {
        before_value();
        put(written.data(), written.size());
    }

    void null()
    {
        before_value();
        put("null", 4);
    }
    void boolean(bool value)
    {
        before_value();
        if (value) put("true", 4);
        else put("false", 5);
    }
    void integer(std::int64_t value);
    // A double as the tree dumps it: shortest round trip, null when not finite.
    void number(double value);
    void string(std::string_view value);
    // Writes the string when it is well-formed UTF-8; otherwise writes
    // nothing and returns false (the caller refuses the value).
    bool string_if_valid(std::string_view value);
    // A value held as a tree, written as its dump.
    void value(const Json& value);
    // A stored JSON text written as it is, when it is exactly what parsing
    // and dumping it would give; false (and nothing written) otherwise, and
    // the caller parses it. See is_dump_form.
    bool dump_form_text(std::string_view text);

    // A point to go back to when a value turns out to need writing another
    // way: everything written after it is taken back.
    struct Checkpoint {
        std::size_t size;
        std::size_t depth;
        char has_element;
        bool after_key;
    };
    Checkpoint checkpoint() const
    {
        return {size_, has_element_.size(), has_element_.empty() ? char(0) : has_element_.back(), after_key_};
    }
    void rewind(const Checkpoint& point)
    {
        size_ = point.size;
        while (!element_commas_.empty() && element_commas_.back() >= size_) element_commas_.pop_back();
        has_element_.resize(point.depth);
        if (!has_element_.empty()) has_element_.back() = point.has_element;
        after_key_ = point.after_key;
    }

    void reserve(std::size_t bytes)
    {
        if (bytes > out_.size()) grow(bytes - size_);
    }

    // Between two elements of a list (the outer value an array, nothing of
    // an element left open): once the text holds a part's worth, hands the
    // elements so far to `parts` as an array of their own and goes on as if
    // the list had just begun, so the text never holds more than about one
    // part. Nothing happens without `parts`, or anywhere else.
    void send_part_if_full(ReplyParts* parts);

    JsonText finish() &&;

private:
    void before_value()
    {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (has_element_.empty()) return;
        if (has_element_.back()) {
            if (has_element_.size() == 1 && out_[0] == '[') element_commas_.push_back(size_);
            put(',');
        } else {
            has_element_.back() = 1;
        }
    }
    // Appends the quoted, escaped string; false (and nothing appended) when
    // it is not well-formed UTF-8.
    bool append_quoted(std::string_view value);

    // The text so far is the first size_ bytes of out_; the rest of out_ is
    // room to write into, so that appending is a copy and a length.
    char* room(std::size_t bytes)
    {
        if (out_.size() - size_ < bytes) grow(bytes);
        return out_.data() + size_;
    }
    void grow(std::size_t bytes);
    void put(char c)
    {
        *room(1) = c;
        ++size_;
    }
    void put(const char* text, std::size_t bytes)
    {
        if (bytes == 0) return;
        std::memcpy(room(bytes), text, bytes);
        size_ += bytes;
    }

    std::string out_;
    std::size_t size_ = 0;
    // Per open container: whether it already holds an element.
    std::vector<char> has_element_;
    bool after_key_ = false;
    // The commas between the outer array's elements (see JsonText).
    std::vector<std::size_t> element_commas_;
};

// True when `text` is one JSON value written exactly as Json::parse(text)
// .dump() would write it: compact, object names strictly ascending and free
// of escapes, strings with only the escapes dump uses, numbers as dump spells
// them. False means "not known to be": the caller parses the text, which also
// finds the texts that are not JSON at all.
bool is_dump_form(std::string_view text);

// Well-formed UTF-8: no overlong forms, surrogates or code points past
// U+10FFFF (what the tree's own decoder takes).
bool is_valid_utf8(std::string_view text);

// The tree's compact dump, with invalid UTF-8 replaced (the form every reply
// takes on its way to a page).
std::string dump_reply_json(const Json& value);

} // namespace corvane::commands
