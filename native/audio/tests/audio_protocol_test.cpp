// The audio engine's lines: how requests are written and which reply lines
// are read, and into what.
#include <gtest/gtest.h>

#include <string>

#include "audio/audio_protocol.h"

namespace corvane::audio {
namespace {

// The tests pin the line format in both directions without starting an engine. Requests are built,
// encoded and compared byte for byte with the expected JSON. Reply lines go through the parser,
// and either the resulting values or a telling part of the refusal is checked. The last test
// covers the rule that joins the two sides: which kind of reply completes which kind of request.
TEST(AudioRequestLines, FieldsAreWrittenInTheirOrder)
{
    struct Case {
        AudioRequest request;
        std::string line;
    } cases[] = {
        {AudioRequest::ping(), R"({"type":"ping"})"},
        {AudioRequest::shutdown(), R"({"type":"shutdown"})"},
        {AudioRequest::preload("/m/whisper", "small.en"), R"({"type":"preload","model_dir":"/m/whisper","model_size":"small.en"})"},
        {AudioRequest::transcribe_short("/t/a.wav", "/m/whisper", "small.en"),
         R"({"type":"transcribe_short","audio_path":"/t/a.wav","model_dir":"/m/whisper","model_size":"small.en"})"},
        {AudioRequest::transcribe("/t/i.wav", "/m"), R"({"type":"transcribe","audio_path":"/t/i.wav","model_dir":"/m"})"},
        {AudioRequest::transcribe("/t/i.wav", "/m", "/m/s.onnx"),
         R"({"type":"transcribe","audio_path":"/t/i.wav","model_dir":"/m","sortformer_path":"/m/s.onnx"})"},
        {AudioRequest::transcribe("/t/\"q\"\n\u00e9.wav", "C:\\m"),
         "{\"type\":\"transcribe\",\"audio_path\":\"/t/\\\"q\\\"\\n\u00e9.wav\",\"model_dir\":\"C:\\\\m\"}"},
    };
    // The comparison is exact, so key order, spacing and the absence of a line feed all count. An
    // omitted Sortformer path leaves its key out instead of writing null. Quotes, line feeds and
    // backslashes are escaped, while é stays as plain UTF-8.
    for (const auto& c : cases) {
        auto line = encode_audio_request(c.request);
        ASSERT_TRUE(line) << c.line;
        EXPECT_EQ(*line, c.line);
    }
}

TEST(AudioRequestLines, TextThatIsNotUtf8IsRefused)
{
    // The byte 0xff occurs nowhere in valid UTF-8, though a Linux file name may contain it. The
    // encoder must return an error, not alter the path.
    auto line = encode_audio_request(AudioRequest::transcribe("/t/\xff.wav", "/m"));
    ASSERT_FALSE(line);
    EXPECT_NE(line.error().find("UTF-8"), std::string::npos) << line.error();
}

// A line that parses, and what it holds.
TEST(AudioReplyLines, AcceptedLinesAndTheirValues)
{
    using K = AudioResponse::Kind;
    {
        // The type comes last here: the parser may not rely on its being the first key.
        auto r = parse_audio_response(R"({"protocol_version":3,"type":"hello"})");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->kind, K::Hello);
        EXPECT_EQ(r->protocol_version, 3);
    }
    // Unknown keys are ignored, even when repeated, and so is white space around the object. A
    // repeated known key is refused further down.
    for (const char* line : {R"({"type":"pong","extra":1})", R"({"type":"pong","extra":1,"extra":2})", "  {\"type\":\"pong\"}  "}) {
        auto r = parse_audio_response(line);
        ASSERT_TRUE(r) << line << ": " << r.error();
        EXPECT_EQ(r->kind, K::Pong);
    }
    {
        // Only the outermost type decides; the one inside an unknown value must not turn this
        // reply into an error.
        auto r = parse_audio_response(R"({"type":"ok","note":{"type":"error"}})");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->kind, K::Ok);
    }
    {
        auto r = parse_audio_response(R"({"type":"error","message":"model missing"})");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->message, "model missing");
    }
    {
        auto r = parse_audio_response(R"({"type":"preload_ready","model_size":"small.en","load_time_ms":18446744073709551615})");
        ASSERT_TRUE(r) << r.error();
        // The largest unsigned 64-bit value, 2^64 - 1. It would not survive a detour through a
        // double, which has 53 bits of precision.
        EXPECT_EQ(r->load_time_ms, 18446744073709551615ull);
        EXPECT_EQ(r->engine, "");
    }
    {
        auto r = parse_audio_response(R"({"text":"hi","duration_sec":2,"type":"short_transcript"})");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->text, "hi");
        // A whole number is accepted where a fraction is expected, so 2 reads as 2.0.
        EXPECT_EQ(r->duration_sec, 2.0);
        EXPECT_EQ(r->engine, "");
        EXPECT_FALSE(r->model_load_ms || r->wav_load_ms || r->infer_ms);
    }
    {
        // A null timing counts as absent, whereas 0 is a real value and must stay distinct from
        // it.
        auto r = parse_audio_response(
            R"({"type":"short_transcript","text":"","duration_sec":0.5,"engine":"whisper","model_load_ms":null,"wav_load_ms":4,"infer_ms":0})");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->engine, "whisper");
        EXPECT_FALSE(r->model_load_ms);
        EXPECT_EQ(r->wav_load_ms, 4u);
        EXPECT_EQ(r->infer_ms, 0u);
    }
    {
        auto r = parse_audio_response(R"({"type":"progress","chunks_done":0,"chunks_total":7})");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->chunks_total, 7u);
    }
    {
        auto r = parse_audio_response(R"({"type":"transcript","segments":[],"talk_time":[],"full_transcript":"","total_duration_sec":12})");
        ASSERT_TRUE(r) << r.error();
        // Empty lists are a valid result, but their keys must be there: a transcript without
        // talk_time is refused below.
        EXPECT_TRUE(r->segments.empty());
        EXPECT_TRUE(r->talk_time.empty());
        EXPECT_EQ(r->total_duration_sec, 12.0);
    }
    {
        // The unknown x holds a repeated key of its own, which does no harm because the value is
        // skipped. In the talk time a null label and a missing one both mean no label.
        auto r = parse_audio_response(
            R"({"type":"transcript","segments":[{"speaker_id":1,"text":"a","start_sec":0,"end_sec":1.5,"x":{"text":1,"text":2}},)"
            R"({"speaker_id":0,"label":"Teacher","text":"b","start_sec":1.5,"end_sec":2}],)"
            R"("talk_time":[{"speaker_id":1,"label":null,"total_seconds":1.5,"percentage":75},{"speaker_id":0,"total_seconds":0.5,"percentage":25.0,"label":"Teacher"}],)"
            R"("full_transcript":"a b","total_duration_sec":2.0})");
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->segments.size(), 2u);
        EXPECT_EQ(r->segments[0], (Segment{1, "", "a", 0, 1.5}));
        EXPECT_EQ(r->segments[1], (Segment{0, "Teacher", "b", 1.5, 2}));
        ASSERT_EQ(r->talk_time.size(), 2u);
        EXPECT_EQ(r->talk_time[0], (TalkTime{1, std::nullopt, 1.5, 75}));
        EXPECT_EQ(r->talk_time[1], (TalkTime{0, "Teacher", 0.5, 25}));
    }
}

// A line that fails, and a word its reason must name.
TEST(AudioReplyLines, RefusedLinesNameTheirReason)
{
    // The reason is only a part of the expected message, so the wording around it may change. The
    // bounds are tried one step outside: 256 for a version that must fit 8 bits, 2^64 for a 64-bit
    // count. Null is refused for the engine and for a segment's label, though it passes for
    // timings and for labels in the talk time.
    struct Case {
        const char* line;
        const char* reason;
    } cases[] = {
        {"", "parse error"},
        {"[]", "expected a JSON object"},
        {R"("hello")", "expected a JSON object"},
        {R"({"type":"pong"} {"type":"pong"})", "parse error"},
        {R"({"type":"pong"}x)", "parse error"},
        {R"({"protocol_version":3})", "missing field `type`"},
        {R"({"type":"Transcript"})", "unknown variant `Transcript`"},
        {R"({"type":"done"})", "unknown variant `done`"},
        {R"({"type":null})", "invalid type for `type`"},
        {R"({"type":"pong","type":"pong"})", "duplicate field `type`"},
        {R"({"type":"error","message":"a","message":"b"})", "duplicate field `message`"},
        {R"({"type":"error"})", "missing field `message`"},
        {R"({"type":"hello","protocol_version":256})", "protocol_version"},
        {R"({"type":"hello","protocol_version":-1})", "protocol_version"},
        {R"({"type":"hello","protocol_version":"3"})", "protocol_version"},
        {R"({"type":"progress","chunks_done":-1,"chunks_total":2})", "chunks_done"},
        {R"({"type":"progress","chunks_done":2.5,"chunks_total":2})", "chunks_done"},
        {R"({"type":"progress","chunks_done":1,"chunks_total":18446744073709551616})", "chunks_total"},
        {R"({"type":"progress","chunks_done":1})", "missing field `chunks_total`"},
        {R"({"type":"short_transcript","text":"x","duration_sec":1,"engine":null})", "engine"},
        {R"({"type":"short_transcript","text":"x","duration_sec":"1"})", "duration_sec"},
        {R"({"type":"short_transcript","text":"x","duration_sec":1,"infer_ms":1.5})", "infer_ms"},
        {R"({"type":"preload_ready","model_size":"s"})", "missing field `load_time_ms`"},
        {R"({"type":"transcript","segments":[],"full_transcript":"","total_duration_sec":1})", "missing field `talk_time`"},
        {R"({"type":"transcript","segments":{},"talk_time":[],"full_transcript":"","total_duration_sec":1})", "segments"},
        {R"({"type":"transcript","segments":[{"speaker_id":0,"label":null,"text":"a","start_sec":0,"end_sec":1}],"talk_time":[],"full_transcript":"","total_duration_sec":1})",
         "label"},
        {R"({"type":"transcript","segments":[{"speaker_id":0,"text":"a","text":"b","start_sec":0,"end_sec":1}],"talk_time":[],"full_transcript":"","total_duration_sec":1})",
         "duplicate field `text`"},
        {R"({"type":"transcript","segments":[],"talk_time":[{"speaker_id":-2,"total_seconds":1,"percentage":1}],"full_transcript":"","total_duration_sec":1})",
         "speaker_id"},
        {R"({"type":"transcript","segments":[],"talk_time":[3],"full_transcript":"","total_duration_sec":1})", "talk_time"},
    };
    for (const auto& c : cases) {
        auto r = parse_audio_response(c.line);
        ASSERT_FALSE(r) << c.line;
        EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.line << " gave: " << r.error();
    }
}

TEST(AudioReplyLines, DeepNestingFailsTheLineInsteadOfTheStack)
{
    // The brackets are balanced, so depth is the only thing wrong with the line. They sit under an
    // unknown key, which shows that the limit also holds for values the parser merely skips.
    std::string line = R"({"type":"pong","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    auto r = parse_audio_response(line);
    ASSERT_FALSE(r);
    // The message is cut to 200 characters in case it quotes the very long line.
    EXPECT_NE(r.error().find("recursion limit"), std::string::npos) << r.error().substr(0, 200);
}

TEST(AudioReplyLines, WhichReplyEndsWhichRequest)
{
    using R = AudioRequest::Kind;
    using A = AudioResponse::Kind;
    // Only the kinds in this list are tried; a new kind must be added by hand to be covered.
    const A all[] = {A::Hello, A::Pong, A::Ok, A::Error, A::PreloadReady, A::ShortTranscript, A::Progress, A::Transcript};
    struct Case {
        R request;
        // The kinds that must end the request. A kind not named here must not end it, so an empty
        // list for Shutdown says that no reply does, not even an error.
        std::vector<A> ends;
    } cases[] = {
        {R::Preload, {A::Error, A::PreloadReady}},
        {R::TranscribeShort, {A::Error, A::ShortTranscript}},
        {R::Transcribe, {A::Error, A::Transcript}},
        {R::Shutdown, {}},
        {R::Ping, {A::Error, A::Pong}},
    };
    // Five requests against eight replies give 40 checks. Hello, Ok and Progress stand in no row,
    // so the rule must answer false for them throughout.
    for (const auto& c : cases)
        for (A reply : all)
            EXPECT_EQ(reply_ends_request(c.request, reply), std::ranges::find(c.ends, reply) != c.ends.end())
                << static_cast<int>(c.request) << " " << reply_kind_name(reply);
}

} // namespace
} // namespace corvane::audio
