#include "text_output.h"

#include <algorithm>

namespace corvane::infer {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the UTF-8 sequence a lead byte opens, or 0 for a byte that cannot
// open one.
size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether the byte at position i (i >= 1) of a sequence is allowed, given its
// lead byte (the ranges of RFC 3629 that rule out overlong forms and surrogates).
bool continuation_ok(unsigned char lead, size_t i, unsigned char byte) {
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (i == 1) {
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    return byte >= low && byte <= high;
}

// Moves every whole character from the front of `bytes` to `out`, replacing
// bytes that can never be part of a character with U+FFFD. Leaves the start of
// an unfinished character in `bytes`, unless `final`.
void take_characters(std::string & bytes, std::string & out, bool final) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const size_t length = sequence_length(lead);
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t have = 1;
        while (have < length && i + have < bytes.size() &&
               continuation_ok(lead, have, static_cast<unsigned char>(bytes[i + have]))) {
            ++have;
        }
        if (have == length) {
            out.append(bytes, i, length);
            i += length;
        } else if (i + have == bytes.size() && !final) {
            break;  // the rest of the character may come with the next token
        } else {
            out += kReplacement;
            i += have;
        }
    }
    bytes.erase(0, i);
}

}  // namespace

TextOutput::TextOutput(std::vector<std::string> stop_texts) {
    for (auto & stop : stop_texts) {
        if (!stop.empty()) {
            longest_stop_ = std::max(longest_stop_, stop.size());
            stops_.push_back(std::move(stop));
        }
    }
}

std::string TextOutput::feed(std::string_view bytes) {
    if (stopped_) {
        return {};
    }
    pending_.append(bytes);
    take_characters(pending_, text_, false);
    return release();
}

std::string TextOutput::finish() {
    if (!stopped_) {
        take_characters(pending_, text_, true);
    }
    pending_.clear();
    std::string out = release();
    out += text_.substr(released_);
    released_ = text_.size();
    return out;
}

std::string TextOutput::release() {
    if (!stopped_ && !stops_.empty()) {
        // A stop text can only be met where the newest text could complete one.
        const size_t from = released_ > longest_stop_ ? released_ - longest_stop_ : 0;
        size_t cut = std::string::npos;
        for (const auto & stop : stops_) {
            cut = std::min(cut, text_.find(stop, from));
        }
        if (cut != std::string::npos) {
            text_.resize(cut);
            stopped_ = true;
        }
    }
    size_t keep = 0;
    if (!stopped_) {
        // Hold back the longest end of the text that begins some stop text.
        for (const auto & stop : stops_) {
            const size_t most = std::min(stop.size() - 1, text_.size() - released_);
            for (size_t n = most; n > keep; --n) {
                if (std::string_view(text_).substr(text_.size() - n) == std::string_view(stop).substr(0, n)) {
                    keep = n;
                    break;
                }
            }
        }
    }
    const size_t end = text_.size() - keep;
    if (end <= released_) {
        return {};
    }
    std::string out = text_.substr(released_, end - released_);
    released_ = end;
    return out;
}

}  // namespace corvane::infer
