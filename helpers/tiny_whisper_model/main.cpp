// corvane-tiny-whisper-model: writes a very small Whisper model in the ggml
// file format that whisper.cpp loads (English-only vocabulary size, one
// encoder and one decoder layer, 64-wide, random weights from a fixed seed),
// so that the audio helper's real loading and transcription code runs in
// the tests. Its transcripts are noise.
//
//   corvane-tiny-whisper-model <output.bin> [<width> <heads> <layers>] [--says <sentence>]
// (512 8 6 gives the size of Whisper's base model.)
//
// With --says the model's decoder ignores the sound and writes the sentence
// (its words, each a token of its own, must differ from each other) for any
// stretch of audio of a second or more: its layers are zero, so the text
// stream is the token and position embeddings alone, and position p's
// embedding points at the token that must follow it. The encoder keeps its
// random weights and its full cost, so the engine's work is the same.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kMagic = 0x67676d6c; // "ggml"
constexpr std::int32_t kVocab = 51864;       // the English-only models' size
constexpr std::int32_t kAudioCtx = 1500;
// The width, heads and layers; the tests' model is the smallest, a benchmark
// may ask for a larger one on the command line.
std::int32_t g_width = 64;
std::int32_t g_heads = 2;
std::int32_t g_layers = 1;
// The sentence the model writes, one token per word; empty: noise.
std::vector<std::string> g_says;
constexpr std::int32_t kTextCtx = 448;
constexpr std::int32_t kMels = 80;
constexpr std::int32_t kFft = 201;
constexpr std::int32_t kWordTokens = 50256; // ordinary text tokens; the loader names the special ones

// IEEE half precision of a float (round to nearest; the weights here are
// small normal numbers or zero, never out of range).
std::uint16_t half_of(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const int exponent = static_cast<int>((bits >> 23) & 0xffu) - 127 + 15;
    std::uint32_t mantissa = bits & 0x7fffffu;
    if (exponent <= 0) return sign; // too small for a normal half: zero
    if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);
    std::uint32_t half = (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
    if (mantissa & 0x1000u) ++half; // round half up
    return static_cast<std::uint16_t>(sign | half);
}

class Writer {
public:
    explicit Writer(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
    bool good() const { return out_.good(); }
    void i32(std::int32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
    void u32(std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
    void f32s(const std::vector<float>& values)
    {
        out_.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    }
    void f16s(const std::vector<float>& values)
    {
        std::vector<std::uint16_t> halves(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) halves[i] = half_of(values[i]);
        out_.write(reinterpret_cast<const char*>(halves.data()), static_cast<std::streamsize>(halves.size() * 2));
    }
    void bytes(const std::string& text) { out_.write(text.data(), static_cast<std::streamsize>(text.size())); }
    bool close()
    {
        out_.flush();
        const bool ok = out_.good();
        out_.close();
        return ok;
    }

private:
    std::ofstream out_;
};

std::mt19937 g_random(20261219);

std::vector<float> random_values(std::size_t n, float scale)
{
    std::uniform_real_distribution<float> pick(-scale, scale);
    std::vector<float> values(n);
    for (auto& v : values) v = pick(g_random);
    return values;
}

enum class Fill { Random, Ones, Zeros, HalfRandom };

// A half-precision tensor of zeros.
void tensor_of_zeros(class Writer& out, const std::string& name, const std::vector<std::int32_t>& ne, std::size_t count);

// One tensor: its dimensions in ggml order (fastest first) and its data.
// Weight matrices and convolution kernels are half precision (HalfRandom),
// as in the published f16 models (whisper.cpp's convolution takes only f16
// kernels); the rest is f32.
void tensor(Writer& out, const std::string& name, std::vector<std::int32_t> ne, Fill fill = Fill::Random)
{
    std::size_t count = 1;
    for (auto n : ne) count *= static_cast<std::size_t>(n);
    out.i32(static_cast<std::int32_t>(ne.size()));
    out.i32(static_cast<std::int32_t>(name.size()));
    out.i32(fill == Fill::HalfRandom ? 1 : 0); // f16 or f32
    for (auto n : ne) out.i32(n);
    out.bytes(name);
    switch (fill) {
    case Fill::Random: out.f32s(random_values(count, 0.08f)); break;
    case Fill::HalfRandom: out.f16s(random_values(count, 0.08f)); break;
    case Fill::Ones: out.f32s(std::vector<float>(count, 1.0f)); break;
    case Fill::Zeros: out.f32s(std::vector<float>(count, 0.0f)); break;
    }
}

// Set while the decoder layers of a speaking model are written.
bool g_zero_weights = false;

void tensor_of_zeros(Writer& out, const std::string& name, const std::vector<std::int32_t>& ne, std::size_t count)
{
    out.i32(static_cast<std::int32_t>(ne.size()));
    out.i32(static_cast<std::int32_t>(name.size()));
    out.i32(1);
    for (auto n : ne) out.i32(n);
    out.bytes(name);
    out.f16s(std::vector<float>(count, 0.0f));
}

void weight(Writer& out, const std::string& name, std::vector<std::int32_t> ne)
{
    if (g_zero_weights) {
        std::size_t count = 1;
        for (auto n : ne) count *= static_cast<std::size_t>(n);
        tensor_of_zeros(out, name, ne, count);
        return;
    }
    tensor(out, name, std::move(ne), Fill::HalfRandom);
}

void attention(Writer& out, const std::string& prefix)
{
    weight(out, prefix + ".query.weight", {g_width, g_width});
    tensor(out, prefix + ".query.bias", {g_width}, Fill::Zeros);
    weight(out, prefix + ".key.weight", {g_width, g_width});
    weight(out, prefix + ".value.weight", {g_width, g_width});
    tensor(out, prefix + ".value.bias", {g_width}, Fill::Zeros);
    weight(out, prefix + ".out.weight", {g_width, g_width});
    tensor(out, prefix + ".out.bias", {g_width}, Fill::Zeros);
}

void norm(Writer& out, const std::string& prefix)
{
    tensor(out, prefix + ".weight", {g_width}, Fill::Ones);
    tensor(out, prefix + ".bias", {g_width}, Fill::Zeros);
}

void mlp(Writer& out, const std::string& block)
{
    norm(out, block + ".mlp_ln");
    weight(out, block + ".mlp.0.weight", {g_width, 4 * g_width});
    tensor(out, block + ".mlp.0.bias", {4 * g_width}, Fill::Zeros);
    weight(out, block + ".mlp.2.weight", {4 * g_width, g_width});
    tensor(out, block + ".mlp.2.bias", {g_width}, Fill::Zeros);
}

// A printable word per token, so that every transcript is plain ASCII; 220
// is the lone space, as in the real vocabulary (the decoder looks it up).
constexpr std::int32_t kFirstSpokenToken = 1000;

std::string word_of(std::int32_t id)
{
    if (id >= kFirstSpokenToken && id < kFirstSpokenToken + static_cast<std::int32_t>(g_says.size()))
        return " " + g_says[static_cast<std::size_t>(id - kFirstSpokenToken)];
    std::string word = " ";
    if (id == 220) return word;
    do {
        word += static_cast<char>('a' + id % 26);
        id /= 26;
    } while (id > 0);
    return word;
}

// The special tokens of the English-only vocabulary (whisper.cpp's numbering).
constexpr std::int32_t kTimestampZero = 50363;              // <|0.00|>
constexpr std::int32_t kTimestampLast = kTimestampZero + 1500; // <|30.00|>

// Row `row` (1 and up) of the Sylvester Hadamard matrix of the model's width,
// scaled to length 1: rows other than the first sum to zero and are
// orthogonal, so a layer norm leaves them as they are up to scale.
std::vector<float> direction(std::int32_t row)
{
    std::vector<float> values(static_cast<std::size_t>(g_width));
    const float scale = 1.0f / std::sqrt(static_cast<float>(g_width));
    for (std::int32_t i = 0; i < g_width; ++i) values[static_cast<std::size_t>(i)] = (std::popcount(static_cast<unsigned>(row & i)) % 2 ? -scale : scale);
    return values;
}

// The tokens that follow positions 0, 1, … of the decoder: the first
// timestamp, the words, the closing timestamp (which ends the window).
std::vector<std::int32_t> spoken_sequence()
{
    std::vector<std::int32_t> next{kTimestampZero};
    for (std::size_t i = 0; i < g_says.size(); ++i) next.push_back(kFirstSpokenToken + static_cast<std::int32_t>(i));
    next.push_back(kTimestampLast);
    return next;
}

// A raw tensor whose values are given.
void tensor_of(Writer& out, const std::string& name, std::vector<std::int32_t> ne, const std::vector<float>& values, bool half)
{
    out.i32(static_cast<std::int32_t>(ne.size()));
    out.i32(static_cast<std::int32_t>(name.size()));
    out.i32(half ? 1 : 0);
    for (auto n : ne) out.i32(n);
    out.bytes(name);
    if (half) out.f16s(values);
    else out.f32s(values);
}

// Token p+1 of the sentence is pointed at from position p with weight
// kPosition, and the token itself carries kToken along the same direction:
// at position p the residual stream is kToken·u(p-1) + kPosition·u(p), whose
// logit for the next token (kToken·kPosition·8/|x| ≈ 23) beats the current
// one's (≈ 6) and every other token's (0).
constexpr float kToken = 3.0f;
constexpr float kPosition = 12.0f;

void speaking_embeddings(Writer& out)
{
    const auto next = spoken_sequence();
    std::vector<float> positions(static_cast<std::size_t>(g_width) * kTextCtx, 0.0f);
    std::vector<float> tokens(static_cast<std::size_t>(g_width) * kVocab, 0.0f);
    for (std::size_t p = 0; p < next.size(); ++p) {
        const auto u = direction(static_cast<std::int32_t>(p) + 1);
        for (std::int32_t i = 0; i < g_width; ++i) {
            positions[p * static_cast<std::size_t>(g_width) + static_cast<std::size_t>(i)] = kPosition * u[static_cast<std::size_t>(i)];
            tokens[static_cast<std::size_t>(next[p]) * static_cast<std::size_t>(g_width) + static_cast<std::size_t>(i)] =
                kToken * u[static_cast<std::size_t>(i)];
        }
    }
    tensor_of(out, "decoder.positional_embedding", {g_width, kTextCtx}, positions, false);
    tensor_of(out, "decoder.token_embedding.weight", {g_width, kVocab}, tokens, true);
}

void write_model(Writer& out)
{
    out.u32(kMagic);
    for (std::int32_t v : {kVocab, kAudioCtx, g_width, g_heads, g_layers, kTextCtx, g_width, g_heads, g_layers, kMels})
        out.i32(v);
    out.i32(1); // ftype: weights f16, the rest f32

    out.i32(kMels);
    out.i32(kFft);
    std::vector<float> filters = random_values(static_cast<std::size_t>(kMels) * kFft, 0.01f);
    for (auto& f : filters) f = f < 0 ? -f : f;
    out.f32s(filters);

    out.i32(kWordTokens);
    for (std::int32_t id = 0; id < kWordTokens; ++id) {
        const std::string word = word_of(id);
        out.u32(static_cast<std::uint32_t>(word.size()));
        out.bytes(word);
    }

    tensor(out, "encoder.positional_embedding", {g_width, kAudioCtx});
    weight(out, "encoder.conv1.weight", {3, kMels, g_width});
    tensor(out, "encoder.conv1.bias", {1, g_width}, Fill::Zeros);
    weight(out, "encoder.conv2.weight", {3, g_width, g_width});
    tensor(out, "encoder.conv2.bias", {1, g_width}, Fill::Zeros);
    norm(out, "encoder.ln_post");
    for (int i = 0; i < g_layers; ++i) {
        const std::string block = "encoder.blocks." + std::to_string(i);
        mlp(out, block);
        norm(out, block + ".attn_ln");
        attention(out, block + ".attn");
    }
    if (g_says.empty()) {
        tensor(out, "decoder.positional_embedding", {g_width, kTextCtx});
        weight(out, "decoder.token_embedding.weight", {g_width, kVocab});
    } else {
        speaking_embeddings(out);
    }
    norm(out, "decoder.ln");
    g_zero_weights = !g_says.empty(); // a speaking model's decoder layers add nothing
    for (int i = 0; i < g_layers; ++i) {
        const std::string block = "decoder.blocks." + std::to_string(i);
        mlp(out, block);
        norm(out, block + ".attn_ln");
        attention(out, block + ".attn");
        norm(out, block + ".cross_attn_ln");
        attention(out, block + ".cross_attn");
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (auto says = std::find(args.begin(), args.end(), std::string("--says")); says != args.end()) {
        if (says + 1 == args.end()) {
            std::fprintf(stderr, "--says needs a sentence\n");
            return 2;
        }
        std::string sentence = *(says + 1);
        args.erase(says, says + 2);
        for (std::size_t at = 0; at < sentence.size();) {
            const auto end = std::min(sentence.find(' ', at), sentence.size());
            if (end > at) g_says.push_back(sentence.substr(at, end - at));
            at = end + 1;
        }
        for (std::size_t i = 0; i < g_says.size(); ++i)
            if (std::find(g_says.begin(), g_says.begin() + static_cast<std::ptrdiff_t>(i), g_says[i]) != g_says.begin() + static_cast<std::ptrdiff_t>(i)) {
                std::fprintf(stderr, "the sentence's words must differ from each other (\"%s\" is there twice)\n", g_says[i].c_str());
                return 2;
            }
        if (g_says.empty() || g_says.size() > 40) {
            std::fprintf(stderr, "the sentence must have 1 to 40 words\n");
            return 2;
        }
    }
    if (args.size() != 1 && args.size() != 4) {
        std::fprintf(stderr, "usage: corvane-tiny-whisper-model <output.bin> [<width> <heads> <layers>] [--says <sentence>]\n");
        return 2;
    }
    if (args.size() == 4) {
        g_width = std::atoi(args[1].c_str());
        g_heads = std::atoi(args[2].c_str());
        g_layers = std::atoi(args[3].c_str());
        if (g_width < 8 || g_width > 1280 || g_heads < 1 || g_width % g_heads != 0 || g_layers < 1 || g_layers > 32) {
            std::fprintf(stderr, "the width must be 8 to 1280 and a multiple of the heads; layers 1 to 32\n");
            return 2;
        }
    }
    // The sentence's directions are rows of a Hadamard matrix of the width.
    if (!g_says.empty() && ((g_width & (g_width - 1)) != 0 || g_says.size() + 3 > static_cast<std::size_t>(g_width))) {
        std::fprintf(stderr, "a speaking model's width must be a power of two above the sentence's length + 2\n");
        return 2;
    }
    const std::filesystem::path target = args[0];
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    // Written aside and renamed, so that a test never loads half a file.
    const std::filesystem::path staging = target.string() + ".partial";
    Writer out(staging);
    if (!out.good()) {
        std::fprintf(stderr, "cannot write %s\n", staging.c_str());
        return 1;
    }
    write_model(out);
    if (!out.close()) {
        std::fprintf(stderr, "writing %s failed\n", staging.c_str());
        return 1;
    }
    std::filesystem::rename(staging, target, ec);
    if (ec) {
        std::fprintf(stderr, "cannot rename %s: %s\n", staging.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
