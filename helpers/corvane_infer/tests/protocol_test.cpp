/*
 * Checks both directions of the line protocol: decoding requests and building reply lines.
 * decode_request returns either a Request, itself a variant over the request kinds, or a
 * RequestError with a message. The full generate line below serves the test of good input and is
 * also the base from which with() makes faulty lines that differ in one value. Replies are
 * compared as exact text, so key order and spacing count too.
 */
#include "protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::infer {
namespace {

// `extra` is a key the request does not know, and decoding must succeed in spite of it. In these
// raw strings \n is a JSON escape, so the second stop text decodes to two real newlines.
const std::string kFullGenerate =
    R"({"type":"generate_stream","prompt":"Hi","model_path":"/m.gguf","model_revision":"r1","adapter_path":"/a.gguf",)"
    R"("json_schema":"{}","max_tokens":-1,"context_size":4096,"temperature":0.7,"min_p":0.0,"top_p":0.95,)"
    R"("repeat_penalty":1.12,"repeat_last_n":-1,"stop_tokens":["</s>","\n\n"],"extra":[1,2]})";

TEST(InferRequest, GenerateReadsEveryField) {
    auto decoded = decode_request(kFullGenerate);
    ASSERT_TRUE(std::holds_alternative<Request>(decoded));
    const auto & r = std::get<GenerateRequest>(std::get<Request>(decoded));
    EXPECT_TRUE(r.stream);
    EXPECT_EQ(r.prompt, "Hi");
    EXPECT_EQ(r.model_path, "/m.gguf");
    EXPECT_EQ(r.model_revision, "r1");
    EXPECT_EQ(r.adapter_path, "/a.gguf");
    EXPECT_EQ(r.json_schema, "{}");
    EXPECT_EQ(r.max_tokens, -1);
    EXPECT_EQ(r.context_size, 4096u);
    // Values such as 0.7 have no exact binary form, so the comparison allows a few units in the
    // last place.
    EXPECT_FLOAT_EQ(r.temperature, 0.7f);
    EXPECT_FLOAT_EQ(r.top_p, 0.95f);
    EXPECT_FLOAT_EQ(r.repeat_penalty, 1.12f);
    EXPECT_EQ(r.repeat_last_n, -1);
    EXPECT_EQ(r.stop_tokens, (std::vector<std::string>{"</s>", "\n\n"}));
}

TEST(InferRequest, OptionalFieldsMayBeAbsentOrNull) {
    // model_revision is null while adapter_path and json_schema are absent, and all three must
    // come out empty. The line also puts `type` second and writes the numbers without a fraction,
    // so neither the key order nor a decimal point may matter.
    auto decoded = decode_request(
        R"({"model_path":"m","type":"generate","prompt":"p","model_revision":null,"max_tokens":5,"context_size":0,)"
        R"("temperature":1,"min_p":0,"top_p":1,"repeat_penalty":1,"repeat_last_n":0,"stop_tokens":[]})");
    ASSERT_TRUE(std::holds_alternative<Request>(decoded));
    const auto & r = std::get<GenerateRequest>(std::get<Request>(decoded));
    EXPECT_FALSE(r.stream);
    EXPECT_FALSE(r.model_revision);
    EXPECT_FALSE(r.adapter_path);
    EXPECT_FALSE(r.json_schema);
    EXPECT_TRUE(r.stop_tokens.empty());
}

TEST(InferRequest, KindsWithoutFields) {
    EXPECT_TRUE(std::holds_alternative<PingRequest>(std::get<Request>(decode_request(R"({"type":"ping"})"))));
    EXPECT_TRUE(std::holds_alternative<ShutdownRequest>(std::get<Request>(decode_request(R"({"type":"shutdown"})"))));
    EXPECT_TRUE(std::holds_alternative<CancelRequest>(std::get<Request>(decode_request(R"({"type":"cancel"})"))));
    // The decoded result needs a name here because `r` refers into it. The checks above use their
    // temporaries within a single expression.
    auto count = decode_request(R"({"type":"token_count","prompt":"a b","model_path":"m"})");
    const auto & r = std::get<TokenCountRequest>(std::get<Request>(count));
    EXPECT_EQ(r.prompt, "a b");
    EXPECT_FALSE(r.model_revision);
}

// Replaces the value of one key of the full generate line.
std::string with(const std::string & key, const std::string & value) {
    std::string line = kFullGenerate;
    const auto at = line.find("\"" + key + "\":");
    // The 3 covers two quotes and a colon: for max_tokens the match is 10 + 3 = 13 characters
    // long, and the old value starts right after it. The key must be one that the line holds.
    const auto start = at + key.size() + 3;
    size_t end = start;
    // A comma ends the value just when it lies outside strings and brackets. For stop_tokens the
    // comma between the two texts is at depth 1 and is passed over, and the one before `extra`
    // ends the scan.
    int depth = 0;
    bool in_string = false;
    for (; end < line.size(); ++end) {
        const char c = line[end];
        if (in_string) {
            // Steps over the escaped character as well, so that an escaped quote does not end the
            // string.
            if (c == '\\') ++end;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') ++depth;
        else if (c == ']' || c == '}') { if (depth == 0) break; --depth; }
        else if (c == ',' && depth == 0) break;
    }
    return line.substr(0, start) + value + line.substr(end);
}

struct BadLine {
    std::string line;
    std::string message;
};

TEST(InferRequest, BadLinesAreRefusedWithoutQuotingThem) {
    // Once the type is known the message names it. Errors found earlier, such as broken JSON or a
    // missing type, start with a plain "Malformed request".
    const std::string g = "Malformed generate_stream request: ";
    // The integer cases sit just outside the range: 2147483648 is one above the largest 32-bit
    // signed value, and -1 is one below the smallest context size. A null counts as missing for
    // the prompt but as a wrong type for the temperature.
    const BadLine cases[] = {
        {"{\"type\":\"ping\"", "Malformed request: not valid JSON"},
        {"Dear Ms Smith, about Ada...", "Malformed request: not valid JSON"},
        {"[\"ping\"]", "Malformed request: not a JSON object"},
        {"{\"prompt\":\"Ada\"}", "Malformed request: missing field `type`"},
        {"{\"type\":7}", "Malformed request: field `type` must be a string"},
        {"{\"type\":\"dance\"}", "Unknown request type \"dance\""},
        {"{\"type\":\"token_count\",\"prompt\":\"Ada\"}", "Malformed token_count request: missing field `model_path`"},
        {with("prompt", "null"), g + "missing field `prompt`"},
        {with("prompt", "42"), g + "field `prompt` must be a string"},
        {with("max_tokens", "1.5"), g + "field `max_tokens` must be an integer from -2147483648 to 2147483647"},
        {with("max_tokens", "2147483648"), g + "field `max_tokens` must be an integer from -2147483648 to 2147483647"},
        {with("context_size", "-1"), g + "field `context_size` must be an integer from 0 to 4294967295"},
        {with("temperature", "null"), g + "field `temperature` must be a finite number"},
        {with("top_p", "\"0.9\""), g + "field `top_p` must be a finite number"},
        {with("stop_tokens", "[\"a\",1]"), g + "field `stop_tokens` must be an array of strings"},
        {with("adapter_path", "false"), g + "field `adapter_path` must be a string"},
    };
    for (const auto & c : cases) {
        auto decoded = decode_request(c.line);
        // Stops the test on a line that was accepted, since std::get would throw on the wrong
        // alternative.
        ASSERT_TRUE(std::holds_alternative<RequestError>(decoded)) << c.line;
        const auto & message = std::get<RequestError>(decoded).message;
        EXPECT_EQ(message, c.message) << c.line;
        // "Ada" stands in several of the lines as prompt text, which must not leak into an error
        // message.
        EXPECT_EQ(message.find("Ada"), std::string::npos) << c.line;
    }
}

TEST(InferRequest, LongUnknownTypeIsCut) {
    const std::string type(500, 'x');
    auto decoded = decode_request("{\"type\":\"" + type + "\"}");
    // Of the 500 characters 40 are kept and three dots added, so a long type cannot make the
    // message just as long.
    EXPECT_EQ(std::get<RequestError>(decoded).message, "Unknown request type \"" + std::string(40, 'x') + "...\"");
}

TEST(InferReply, LinesAreCompactWithTypeFirst) {
    const std::pair<std::string, std::string> cases[] = {
        {hello_line("CPU", "AMD \"Z\""),
         R"({"type":"hello","protocol_version":1,"selected_backend":"CPU","device":"AMD \"Z\"","device_type":"cpu","gpu":false})"},
        {pong_line(), R"({"type":"pong"})"},
        {goodbye_line(), R"({"type":"goodbye"})"},
        {response_line("42"), R"({"type":"response","text":"42"})"},
        {response_error_line("Model file not found: /m"), R"({"type":"response","text":"","error":"Model file not found: /m"})"},
        {token_line("a\nb\t\"c\""), R"({"type":"token","text":"a\nb\t\"c\""})"},
        {progress_line(Phase::Prefill, 12, 340), R"({"type":"progress","phase":"prefill","tokens":12,"elapsed_ms":340})"},
        {progress_line(Phase::Load, 0, 18446744073709551615ull),
         R"({"type":"progress","phase":"load","tokens":0,"elapsed_ms":18446744073709551615})"},
        {progress_line(Phase::Generate, 4294967295u, 1), R"({"type":"progress","phase":"generate","tokens":4294967295,"elapsed_ms":1})"},
        {done_line("h\xC3\xA9"), "{\"type\":\"done\",\"text\":\"h\xC3\xA9\"}"},
        {error_line("Generation cancelled"), R"({"type":"error","message":"Generation cancelled"})"},
        // A byte that is no UTF-8 never reaches the application as such.
        {token_line("a\xFF"), "{\"type\":\"token\",\"text\":\"a\xEF\xBF\xBD\"}"},
    };
    for (const auto & [line, want] : cases) {
        // The newline that ends a reply is part of what the line functions return.
        EXPECT_EQ(line, want + "\n");
    }
}

}  // namespace
}  // namespace corvane::infer
