// The engine's lines: requests written with their keys in order and floats in
// their shortest form; replies read strictly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "sidecar/infer_protocol.h"

namespace corvane::sidecar {
namespace {

// Builds the common base for the generation cases. The prompt holds quotes and a newline so that
// escaping shows in the expected line. Revision, adapter, schema and stop tokens stay unset: the
// first three are then left out of the line, while stop_tokens is still written, as an empty list.
InferRequest generation(InferRequest::Kind kind)
{
    InferRequest request;
    request.kind = kind;
    request.prompt = "Say \"hi\"\n";
    request.model_path = "/m/model.gguf";
    request.max_tokens = 2000;
    request.context_size = 4096;
    request.temperature = 0.7f;
    request.min_p = 0.0f;
    request.top_p = 1.0f;
    request.repeat_penalty = 1.12f;
    request.repeat_last_n = -1;
    return request;
}

TEST(InferProtocol, RequestsAreWrittenWithTheirKeysInOrder)
{
    InferRequest full = generation(InferRequest::Kind::GenerateStream);
    // The optional fields are filled here to fix their place between model_path and max_tokens.
    // The schema is carried as text, so "{}" is expected as a quoted string and not as a nested
    // object.
    full.model_revision = "rev";
    full.adapter_path = "/a.gguf";
    full.json_schema = "{}";
    full.stop_tokens = {"</s>", "x"};
    // JSON has no infinity. The key must stay in its place with null as its value.
    full.temperature = std::numeric_limits<float>::infinity();
    // A token count takes only the prompt and the model path. The expected line shows that the
    // sampling fields of the same struct are not written for this kind.
    InferRequest count;
    count.kind = InferRequest::Kind::TokenCount;
    count.prompt = "a b";
    count.model_path = "/m";
    struct Case {
        InferRequest request;
        // The closing newline is part of the comparison, since it is what ends one request on the
        // wire.
        std::string line;
    } cases[] = {
        {InferRequest::ping(), "{\"type\":\"ping\"}\n"},
        {InferRequest::shutdown(), "{\"type\":\"shutdown\"}\n"},
        {InferRequest::cancel(), "{\"type\":\"cancel\"}\n"},
        {count, "{\"type\":\"token_count\",\"prompt\":\"a b\",\"model_path\":\"/m\"}\n"},
        {generation(InferRequest::Kind::Generate),
         "{\"type\":\"generate\",\"prompt\":\"Say \\\"hi\\\"\\n\",\"model_path\":\"/m/model.gguf\",\"max_tokens\":2000,"
         "\"context_size\":4096,\"temperature\":0.7,\"min_p\":0.0,\"top_p\":1.0,\"repeat_penalty\":1.12,"
         "\"repeat_last_n\":-1,\"stop_tokens\":[]}\n"},
        {full,
         "{\"type\":\"generate_stream\",\"prompt\":\"Say \\\"hi\\\"\\n\",\"model_path\":\"/m/model.gguf\","
         "\"model_revision\":\"rev\",\"adapter_path\":\"/a.gguf\",\"json_schema\":\"{}\",\"max_tokens\":2000,"
         "\"context_size\":4096,\"temperature\":null,\"min_p\":0.0,\"top_p\":1.0,\"repeat_penalty\":1.12,"
         "\"repeat_last_n\":-1,\"stop_tokens\":[\"</s>\",\"x\"]}\n"},
    };
    for (const auto& c : cases) {
        auto line = encode_infer_request(c.request);
        ASSERT_TRUE(line) << line.error();
        EXPECT_EQ(*line, c.line);
    }
}

TEST(InferProtocol, FloatsTakeTheirShortestForm)
{
    // The shortest form is the fewest digits that read back as the same float: 0.7f widened to
    // double would print as 0.699999988. Whole values keep a ".0", large ones take a signed
    // exponent, and NaN becomes null.
    struct Case {
        float value;
        const char* text;
    } cases[] = {{0.7f, "0.7"}, {1.0f, "1.0"}, {0.65f, "0.65"}, {1.12f, "1.12"}, {0.0f, "0.0"},
                 {-2.5f, "-2.5"}, {1e20f, "1e+20"}, {std::nanf(""), "null"}};
    for (const auto& c : cases) EXPECT_EQ(format_f32(c.value), c.text) << c.value;
}

TEST(InferProtocol, InvalidTextCannotBeWritten)
{
    InferRequest request = generation(InferRequest::Kind::Generate);
    // The byte 0xff occurs nowhere in valid UTF-8, so this prompt has no JSON form. The failure
    // must come back as an error value and not as a thrown exception.
    request.prompt = "\xff";
    auto line = encode_infer_request(request);
    ASSERT_FALSE(line);
    EXPECT_TRUE(line.error().starts_with("Failed to serialize: ")) << line.error();
}

TEST(InferProtocol, EveryReplyKindReadsAndShowsInItsMessageForm)
{
    // Absent and null optional fields both read as None, while an empty text stays an empty text.
    // Keys that a kind does not use are skipped even when repeated, as with "extra" on a token or
    // "text" on a pong, and "type" need not come first.
    struct Case {
        const char* line;
        const char* shown;
    } cases[] = {
        {R"({"type":"hello","protocol_version":1})",
         "Hello { protocol_version: 1, selected_backend: None, device: None, device_type: None, gpu: None }"},
        {R"({"type":"hello","protocol_version":1,"gpu":null,"device":"cpu"})",
         "Hello { protocol_version: 1, selected_backend: None, device: Some(\"cpu\"), device_type: None, gpu: None }"},
        {R"({"type":"pong"})", "Pong"},
        {R"({"type":"pong","text":"a","text":"b"})", "Pong"},
        {R"({"type":"cpu_fallback"})", "CpuFallback"},
        {R"({"type":"goodbye"})", "Goodbye"},
        {R"({"type":"response","text":"","error":null})", "Response { text: \"\", error: None }"},
        {R"({"type":"response","text":"x","error":"bad"})", "Response { text: \"x\", error: Some(\"bad\") }"},
        {R"({"text":"a","extra":1,"extra":2,"type":"token"})", "Token { text: \"a\" }"},
        {R"({"type":"progress","phase":"prefill","tokens":12,"elapsed_ms":340})",
         "Progress { phase: Prefill, tokens: 12, elapsed_ms: 340 }"},
        {R"({"type":"done","text":"all"})", "Done { text: \"all\" }"},
        {R"({"type":"error","message":"oops"})", "Error { message: \"oops\" }"},
        {R"(  {"type":"pong"}  )", "Pong"},
    };
    for (const auto& c : cases) {
        auto reply = parse_infer_response(c.line);
        ASSERT_TRUE(reply) << c.line << ": " << reply.error();
        EXPECT_EQ(describe_response(*reply), c.shown) << c.line;
    }
}

TEST(InferProtocol, MalformedRepliesAreRefused)
{
    // A repeated key is refused when the kind uses it, unlike the repeats accepted above. The
    // numbers sit just outside their ranges: 256 is one past eight unsigned bits, and 4294967296
    // is one past thirty-two. Anything but whitespace after the closing brace also fails the line.
    const char* lines[] = {
        "not json",
        "[1,2]",
        R"({"text":"a"})",
        R"({"type":"pong","type":"pong"})",
        R"({"type":"token","text":"a","text":"b"})",
        R"({"type":"whisper"})",
        R"({"type":7})",
        R"({"type":"response","error":"no text"})",
        R"({"type":"hello"})",
        R"({"type":"hello","protocol_version":256})",
        R"({"type":"hello","protocol_version":-1})",
        R"({"type":"hello","protocol_version":1.5})",
        R"({"type":"hello","protocol_version":1,"gpu":"yes"})",
        R"({"type":"progress","phase":"think","tokens":1,"elapsed_ms":1})",
        R"({"type":"progress","phase":"load","tokens":"1","elapsed_ms":1})",
        R"({"type":"progress","phase":"load","tokens":4294967296,"elapsed_ms":1})",
        R"({"type":"progress","phase":"load","tokens":1})",
        R"({"type":"error"})",
        R"({"type":"pong"} x)",
        R"({"type":"pong"}{"type":"pong"})",
    };
    for (const char* line : lines) EXPECT_FALSE(parse_infer_response(line)) << line;

    // The nesting limit holds even inside a key that a pong ignores. With the outer object, 201
    // levels are refused and 101 are read, so the limit may move between these two without
    // breaking the test.
    std::string deep = R"({"type":"pong","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_FALSE(parse_infer_response(deep));
    std::string fine = R"({"type":"pong","x":)" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_TRUE(parse_infer_response(fine));
}

} // namespace
} // namespace corvane::sidecar
