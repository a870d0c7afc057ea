// The real engine over pipes, on the tiny random-weight model.
#include "helper_process.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>

#include <algorithm>

#include <string>
#include <vector>

namespace corvane::infer::testing {
namespace {

using nlohmann::json;

// A greedy generation request: the tiny model then always writes the same text.
json generation(const std::string & type, const std::string & prompt, int max_tokens) {
    // Holds every field decode_request requires of a generation; the optional model revision,
    // adapter and schema are left out, and the tests that need them add them. Tests change single
    // keys of the returned object.
    return json{{"type", type},
                {"prompt", prompt},
                {"model_path", tiny_model()},
                {"max_tokens", max_tokens},
                {"context_size", 512},
                {"temperature", 0.0},
                {"min_p", 0.0},
                {"top_p", 0.95},
                {"repeat_penalty", 1.1},
                {"repeat_last_n", 64},
                {"stop_tokens", json::array()}};
}

// The replies to one generation, sorted by type. `final` is the one line that closes it, whether
// "response", "done" or "error".
struct Stream {
    std::vector<std::string> tokens;
    std::vector<json> progress;
    json final;
    std::string joined() const {
        std::string all;
        for (const auto & t : tokens) all += t;
        return all;
    }
};

// Reads the lines of one generation up to its final reply.
Stream read_generation(HelperProcess & helper) {
    Stream s;
    while (true) {
        // Whatever is neither a token nor a progress line ends the loop, so the same reader serves
        // blocking and streamed generations, failed or not. It must be called with no other reply
        // pending, or it would take that reply for the final one.
        json r = helper.reply();
        const std::string type = r.value("type", "");
        if (type == "token") {
            s.tokens.push_back(r.at("text"));
        } else if (type == "progress") {
            s.progress.push_back(r);
        } else {
            s.final = r;
            return s;
        }
    }
}

// Most tests end with this. The goodbye has to be the very next reply, so a surplus line left over
// from the test's own requests fails here as well.
void expect_ends_cleanly(HelperProcess & helper) {
    helper.send(json{{"type", "shutdown"}});
    // The expected object is written json(...) with parentheses because the macro would split its
    // arguments at commas that stand only inside braces.
    EXPECT_EQ(helper.reply(), json({{"type", "goodbye"}}));
    const int status = helper.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(InferEngine, GreetsAnswersPingAndShutsDown) {
    HelperProcess helper(HelperProcess::Env{{"CORVANE_INFER_THREADS", "2"}});
    const json hello = helper.reply();
    EXPECT_EQ(hello.at("type"), "hello");
    EXPECT_EQ(hello.at("protocol_version"), 1);
    EXPECT_EQ(hello.at("selected_backend"), "CPU");
    EXPECT_EQ(hello.at("gpu"), false);
    helper.send(json{{"type", "ping"}});
    EXPECT_EQ(helper.reply(), json({{"type", "pong"}}));
    expect_ends_cleanly(helper);
    // Looked at after the helper has ended: it writes the ready line after its greeting, so a look
    // straight after reading the greeting could come too early.
    EXPECT_NE(helper.stderr_text().find("[corvane-infer] ready: protocol v1, 2 threads\n"), std::string::npos)
        << helper.stderr_text();
}

TEST(InferEngine, ThreadCountComesFromTheEnvironmentOrTheProcessors) {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // The same rule as the helper's thread_count(): with 16 processors allowed the default is 4,
    // with 2 it is 2. The affinity mask is inherited by child processes, so both sides count the
    // same set.
    const int fallback = std::min(CPU_COUNT(&set), 4);
    const std::string refused = "CORVANE_INFER_THREADS is not a thread count from 1 to 1024; using the default";
    // An empty value counts as unset and gives the default without a note. "0" is a number but
    // below the range, and "2x" leaves an "x" unparsed; both give the default with a note.
    const struct {
        std::string value;
        int threads;
        bool noted;
    } cases[] = {{"3", 3, false}, {"", fallback, false}, {"0", fallback, true}, {"2x", fallback, true}};
    for (const auto & c : cases) {
        HelperProcess helper(HelperProcess::Env{{"CORVANE_INFER_THREADS", c.value}});
        EXPECT_EQ(helper.reply().at("type"), "hello");
        expect_ends_cleanly(helper);
        const std::string err = helper.stderr_text();
        EXPECT_NE(err.find("ready: protocol v1, " + std::to_string(c.threads) + " threads\n"), std::string::npos)
            << c.value << ": " << err;
        EXPECT_EQ(err.find(refused) != std::string::npos, c.noted) << c.value << ": " << err;
    }
}

// Closing the input stops the worker through an EndOfInput item and not a shutdown request, so the
// helper exits with status 0 but sends no goodbye.
TEST(InferEngine, EndOfInputEndsTheHelper) {
    HelperProcess helper;
    helper.reply();
    helper.close_input();
    EXPECT_FALSE(helper.line());
    const int status = helper.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(InferEngine, BlockingGenerationRepeatsAndReportsProgress) {
    HelperProcess helper;
    helper.reply();
    helper.send(generation("generate", "Once upon a time", 24));
    const Stream first = read_generation(helper);
    EXPECT_TRUE(first.tokens.empty()) << "a blocking generation sends no token lines";
    ASSERT_EQ(first.final.at("type"), "response") << first.final;
    EXPECT_FALSE(first.final.contains("error")) << first.final;
    const std::string text = first.final.at("text");
    EXPECT_FALSE(text.empty());
    // load (the model was not loaded yet), prefill, then generate.
    ASSERT_GE(first.progress.size(), 3u);
    EXPECT_EQ(first.progress[0].at("phase"), "load");
    EXPECT_EQ(first.progress[1].at("phase"), "prefill");
    EXPECT_GT(first.progress[1].at("tokens").get<int>(), 0);
    EXPECT_EQ(first.progress.back().at("phase"), "generate");
    EXPECT_LE(first.progress.back().at("tokens").get<int>(), 24);

    // The same path and revision as before, so no load phase may be reported this time.
    helper.send(generation("generate", "Once upon a time", 24));
    const Stream second = read_generation(helper);
    EXPECT_EQ(second.final.at("text"), text) << "greedy generation on the same model repeats";
    EXPECT_NE(second.progress.front().at("phase"), "load") << "the model stays loaded";

    json other_revision = generation("generate", "Once upon a time", 24);
    // Only the revision differs, the path is the same: the model must be loaded again although the
    // file has not changed, and for that reason the text must come out the same.
    other_revision["model_revision"] = "second";
    helper.send(other_revision);
    const Stream third = read_generation(helper);
    EXPECT_EQ(third.progress.front().at("phase"), "load") << "another revision is loaded anew";
    EXPECT_EQ(third.final.at("text"), text);
    expect_ends_cleanly(helper);
}

TEST(InferEngine, StreamTokensComeInOrderAndMakeTheText) {
    HelperProcess helper;
    helper.reply();
    helper.send(generation("generate", "Once upon a time", 24));
    // The blocking reply to the same greedy request is the reference for the streamed one.
    const std::string blocking = read_generation(helper).final.at("text");

    helper.send(generation("generate_stream", "Once upon a time", 24));
    const Stream s = read_generation(helper);
    ASSERT_EQ(s.final.at("type"), "done") << s.final;
    EXPECT_EQ(s.final.at("text"), blocking);
    // More than one token line shows that the text is sent in pieces while it is written, not in
    // one lump at the end.
    EXPECT_GT(s.tokens.size(), 1u);
    EXPECT_EQ(s.joined(), blocking);
    // The elapsed time may stand still between two progress lines but may not fall, also where one
    // phase gives way to the next.
    uint64_t last = 0;
    for (const auto & p : s.progress) {
        EXPECT_GE(p.at("elapsed_ms").get<uint64_t>(), last);
        last = p.at("elapsed_ms");
    }
    expect_ends_cleanly(helper);
}

// Whole UTF-8 characters from `from` on, at least `bytes` long.
std::string characters(const std::string & text, size_t from, size_t bytes) {
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    // The end moves forward past continuation bytes (binary 10xxxxxx), so the last character is
    // complete. In "aéb", whose bytes are 61 C3 A9 62, from 1 and bytes 1 give an end of 2; the
    // byte there is A9, so the end moves to 3 and the result is "é". A stop text cut inside a
    // character would not be valid UTF-8, which JSON requires.
    size_t end = std::min(text.size(), from + bytes);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return text.substr(from, end - from);
}

TEST(InferEngine, StopTextEndsTheGenerationBeforeIt) {
    HelperProcess helper;
    helper.reply();
    helper.send(generation("generate_stream", "The school day", 40));
    const std::string full = read_generation(helper).final.at("text");
    // With 12 bytes or more the cut starts at byte 6 or later and has at least 3 bytes to take.
    ASSERT_GE(full.size(), 12u) << "the tiny model writes enough to cut";
    const std::string stop = characters(full, full.size() / 2, 3);
    // Cuts at the first occurrence, which may lie before the place the stop was taken from: in
    // "abcabcabcabc" the stop is the "abc" at 6, but the generation would already end at 0.
    const std::string before = full.substr(0, full.find(stop));

    json request = generation("generate_stream", "The school day", 40);
    // The matching stop comes second, so a search that tried only the first entry would fail the
    // test.
    request["stop_tokens"] = json::array({"never-written-stop", stop});
    helper.send(request);
    const Stream s = read_generation(helper);
    ASSERT_EQ(s.final.at("type"), "done") << s.final;
    EXPECT_EQ(s.final.at("text"), before);
    // A stop may be spread over several tokens, so this holds only if text that could be the start
    // of a stop is kept back until that is settled.
    EXPECT_EQ(s.joined(), before) << "no token line carries text of the stop or after it";
    expect_ends_cleanly(helper);
}

TEST(InferEngine, CancelEndsAGenerationInProgress) {
    HelperProcess helper;
    helper.reply();
    // Unbounded: only the context window (or the cancel) ends it.
    json request = generation("generate_stream", "A long story", -1);
    // Four times the usual window, which leaves the generation plenty of room to be still running
    // when the cancel arrives.
    request["context_size"] = 2048;
    request["repeat_penalty"] = 1.0;
    helper.send(request);
    json r;
    // The first token line proves that the generation has begun, so the cancel below meets it in
    // progress and not in the queue.
    do {
        r = helper.reply();
    } while (r.at("type") == "progress");
    ASSERT_EQ(r.at("type"), "token") << r;
    helper.send(json{{"type", "cancel"}});
    // Tokens sent before the cancel took effect may still arrive; they are collected but not
    // checked, as their number depends on timing.
    const Stream rest = read_generation(helper);
    EXPECT_EQ(rest.final, json({{"type", "error"}, {"message", "Generation cancelled"}}));
    // A cancel with no generation running changes nothing; the next one runs.
    helper.send(json{{"type", "cancel"}});
    // A cancel covers the sequence numbers handed out so far. The story was request 1, so both
    // cancels mark "through 1"; this generation is request 2 and is not touched.
    helper.send(generation("generate", "Once upon a time", 4));
    EXPECT_EQ(read_generation(helper).final.at("type"), "response");
    expect_ends_cleanly(helper);
}

TEST(InferEngine, CancelReachesAGenerationNotStartedYet) {
    HelperProcess helper;
    helper.reply();
    // The count keeps the worker busy loading the model while both lines arrive.
    helper.send(json{{"type", "token_count"}, {"prompt", "x"}, {"model_path", tiny_model()}});
    helper.send(generation("generate", "Once upon a time", 4000));
    // The count is request 1 and the generation request 2, so this marks "through 2". Counting
    // does not look at the mark and is answered as usual, while the generation finds itself
    // cancelled. Being a blocking one, it ends in a "response" with an error.
    helper.send(json{{"type", "cancel"}});
    EXPECT_EQ(helper.reply().at("type"), "response");
    const Stream s = read_generation(helper);
    EXPECT_EQ(s.final, json({{"type", "response"}, {"text", ""}, {"error", "Generation cancelled"}}));
    expect_ends_cleanly(helper);
}

TEST(InferEngine, CountsTokensOfTheModelsVocabulary) {
    HelperProcess helper;
    helper.reply();
    // The expected counts are strings because a count travels in the "text" of a "response".
    const std::pair<std::string, std::string> cases[] = {
        {"Hello world", "3"},  // <s>, "▁Hello", "▁world"
        {"", "1"},             // <s> alone
    };
    for (const auto & [text, count] : cases) {
        helper.send(json{{"type", "token_count"}, {"prompt", text}, {"model_path", tiny_model()}, {"model_revision", "r"}});
        EXPECT_EQ(helper.reply(), json({{"type", "response"}, {"text", count}})) << text;
    }
    // A failed count is also a "response", with empty text and an error, and not an "error" line.
    helper.send(json{{"type", "token_count"}, {"prompt", "a"}, {"model_path", tiny_model() + ".missing"}});
    EXPECT_EQ(helper.reply(),
              json({{"type", "response"}, {"text", ""}, {"error", "Model file not found: " + tiny_model() + ".missing"}}));
    expect_ends_cleanly(helper);
}

TEST(InferEngine, BadLinesAreAnsweredAndServingGoesOn) {
    HelperProcess helper;
    helper.reply();
    // Each line is refused at a different step of decode_request: parsing, choosing the type,
    // reading the fields, and the check for an object. The third line has a prompt, so the next
    // field read, `model_path`, is the one reported. The last line is valid JSON, but a bare
    // string.
    const std::pair<std::string, std::string> cases[] = {
        {"not json at all", "Malformed request: not valid JSON"},
        {"{\"type\":\"launch\"}", "Unknown request type \"launch\""},
        {"{\"type\":\"generate\",\"prompt\":\"p\"}", "Malformed generate request: missing field `model_path`"},
        {"\"ping\"", "Malformed request: not a JSON object"},
    };
    for (const auto & [line, message] : cases) {
        helper.send_line(line);
        EXPECT_EQ(helper.reply(), json({{"type", "error"}, {"message", message}})) << line;
    }
    // Blank lines get no answer: the pong is the next line.
    helper.send_line("   ");
    helper.send_line("");
    helper.send(json{{"type", "ping"}});
    EXPECT_EQ(helper.reply(), json({{"type", "pong"}}));
    // A line over the limit is skipped whole and answered once.
    helper.send_line(std::string(65u << 20, 'x'));
    // The line is 65 MiB, 1 MiB over the limit. The pong that follows shows that reading resumed
    // exactly at the next line, with no rest of the long one taken for a request.
    EXPECT_EQ(helper.reply(), json({{"type", "error"}, {"message", "Request line too long (over 64 MiB)"}}));
    helper.send(json{{"type", "ping"}});
    EXPECT_EQ(helper.reply(), json({{"type", "pong"}}));
    expect_ends_cleanly(helper);
}

// The same failure is reported in two shapes: a streamed generation ends in an "error" line, a
// blocking one in a "response" with an empty text and an "error" key.
TEST(InferEngine, FailuresAreTheFinalReplyOfTheirKind) {
    HelperProcess helper;
    helper.reply();
    const std::string missing = tiny_model() + ".missing";
    struct Case {
        json request;
        json reply;
    };
    json stream_missing = generation("generate_stream", "p", 4);
    stream_missing["model_path"] = missing;
    json blocking_missing = generation("generate", "p", 4);
    blocking_missing["model_path"] = missing;
    json bad_adapter = generation("generate", "p", 4);
    bad_adapter["adapter_path"] = missing;
    json bad_schema = generation("generate_stream", "p", 4);
    // A well-formed JSON string, so the request itself is decoded without complaint; it is the
    // schema inside the string that is refused.
    bad_schema["json_schema"] = "{not a schema";
    json too_long = generation("generate", std::string(3000, 'a') + " b", 4);
    too_long["context_size"] = 256;
    const Case cases[] = {
        {stream_missing, {{"type", "error"}, {"message", "Model file not found: " + missing}}},
        {blocking_missing, {{"type", "response"}, {"text", ""}, {"error", "Model file not found: " + missing}}},
        {bad_adapter, {{"type", "response"}, {"text", ""}, {"error", "Adapter file not found: " + missing}}},
    };
    for (const auto & c : cases) {
        helper.send(c.request);
        EXPECT_EQ(read_generation(helper).final, c.reply) << c.request;
    }
    helper.send(bad_schema);
    const json schema_reply = read_generation(helper).final;
    EXPECT_EQ(schema_reply.at("type"), "error");
    // rfind with position 0 tests only the start of the message, so the detail after the prefix
    // may change freely.
    EXPECT_EQ(schema_reply.at("message").get<std::string>().rfind("Invalid JSON schema: ", 0), 0u) << schema_reply;
    helper.send(too_long);
    const json long_reply = read_generation(helper).final;
    // The message also gives the prompt's token count, which is left out of the comparison.
    EXPECT_NE(long_reply.value("error", "").find("tokens, more than the context window of 256 allows"), std::string::npos)
        << long_reply;
    expect_ends_cleanly(helper);
}

TEST(InferEngine, ContextWindowIsCappedAtTheModels) {
    HelperProcess helper;
    helper.reply();
    json huge = generation("generate", "Once upon a time", 4);
    // The largest value the field accepts, so the request passes decoding and the limit has to
    // come from the engine.
    huge["context_size"] = 4294967295u;
    helper.send(huge);
    const json reply = read_generation(helper).final;
    EXPECT_FALSE(reply.contains("error")) << reply;
    EXPECT_FALSE(reply.value("text", "").empty()) << reply;
    // The window is still requested at its maximum, so the 2048 in the refusal can only be the
    // model's own limit.
    huge["prompt"] = std::string(9000, 'a') + " b";
    helper.send(huge);
    EXPECT_NE(read_generation(helper).final.value("error", "").find("more than the context window of 2048 allows"),
              std::string::npos);
    expect_ends_cleanly(helper);
}

TEST(InferEngine, AdapterChangesTheTextAndIsRemovedAgain) {
    HelperProcess helper;
    helper.reply();
    const auto text_of = [&](std::optional<std::string> adapter) {
        json request = generation("generate", "Once upon a time", 16);
        if (adapter) request["adapter_path"] = *adapter;
        helper.send(request);
        const json r = read_generation(helper).final;
        // An EXPECT and not an ASSERT, since a failed ASSERT returns without a value and this
        // lambda returns a string.
        EXPECT_FALSE(r.contains("error")) << r;
        return r.value("text", "");
    };
    const std::string base = text_of(std::nullopt);
    const std::string adapted = text_of(tiny_adapter());
    EXPECT_NE(adapted, base);
    // The order of the calls matters: the repeat shows that an adapter used before gives the same
    // text again, and the last call, without one, that it no longer affects the model.
    EXPECT_EQ(text_of(tiny_adapter()), adapted);
    EXPECT_EQ(text_of(std::nullopt), base);
    expect_ends_cleanly(helper);
}

TEST(InferEngine, SchemaConstrainsTheOutput) {
    HelperProcess helper;
    helper.reply();
    json request = generation("generate_stream", "Answer:", 32);
    request["json_schema"] = R"({"type":"string","enum":["yes","no"]})";
    helper.send(request);
    const Stream s = read_generation(helper);
    ASSERT_EQ(s.final.at("type"), "done") << s.final;
    const std::string text = s.final.at("text");
    // The output is JSON, so the quotation marks belong to the text. A model with random weights
    // would hardly write either word unless the schema forced it.
    EXPECT_TRUE(text == "\"yes\"" || text == "\"no\"") << text;
    expect_ends_cleanly(helper);
}

TEST(InferEngine, StandardErrorNeverHoldsPromptOrOutput) {
    HelperProcess helper;
    helper.reply();
    const std::string secret = "Zyxwvut Student-Name";
    json request = generation("generate_stream", secret, 24);
    // The secret takes several routes through the helper: as a prompt, as a stop text, in a token
    // count, and below in a request refused because its model path is a number.
    request["stop_tokens"] = json::array({secret});
    helper.send(request);
    const std::string text = read_generation(helper).final.at("text");
    helper.send(json{{"type", "token_count"}, {"prompt", secret}, {"model_path", tiny_model()}});
    helper.reply();
    helper.send_line("{\"type\":\"generate\",\"prompt\":\"" + secret + "\",\"model_path\":7}");
    helper.reply();
    expect_ends_cleanly(helper);
    const std::string err = helper.stderr_text();
    // Looks for the first word alone, so a message holding only part of the prompt is caught too.
    EXPECT_EQ(err.find("Zyxwvut"), std::string::npos) << err;
    // A very short output could turn up in a log line by chance, and an empty one would be found
    // in any text.
    if (text.size() >= 8) {
        EXPECT_EQ(err.find(text), std::string::npos) << err;
    }
    size_t start = 0;
    while (start < err.size()) {
        const size_t end = err.find('\n', start);
        // 15 is the length of the tag "[corvane-infer]"; every line must begin with it, including
        // those passed on from llama.cpp.
        EXPECT_EQ(err.compare(start, 15, "[corvane-infer]"), 0) << err.substr(start, end - start);
        start = end == std::string::npos ? err.size() : end + 1;
    }
}

}  // namespace
}  // namespace corvane::infer::testing
