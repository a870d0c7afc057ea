// Turns the byte pieces of generated tokens into the text the helper hands
// out: whole UTF-8 characters only (a token may end inside a character), cut at
// the first stop text, and released only once it can no longer turn out to be
// the start of a stop text. What has been released, joined, is always a prefix
// of the final text, and after finish() it is the final text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::infer {

class TextOutput {
public:
    explicit TextOutput(std::vector<std::string> stop_texts);

    // Adds the bytes of one token. Returns the text that may be released now
    // (possibly empty).
    std::string feed(std::string_view bytes);

    // Ends the text: bytes of an unfinished character become U+FFFD. Returns the
    // text not released yet.
    std::string finish();

    // A stop text has been met: the generation ends here.
    bool stopped() const { return stopped_; }

    // The text so far (after finish(): the final text).
    const std::string & text() const { return text_; }

private:
    std::string release();

    std::vector<std::string> stops_;
    size_t longest_stop_ = 0;
    std::string pending_;   // bytes of a character not complete yet
    std::string text_;      // whole characters, cut at a stop text once met
    size_t released_ = 0;   // bytes of text_ handed out
    bool stopped_ = false;
};

}  // namespace corvane::infer
