// corvane-tiny-whisper-model: writes a very small Whisper model in the ggml
// file format that whisper.cpp loads (English-only vocabulary size, one
// encoder and one decoder layer, 64-wide, random weights from a fixed seed),
// so that the audio helper's real loading and transcription code runs in
// the tests. Its transcripts are noise.
//
//   corvane-tiny-whisper-model <output.bin> [<width> <heads> <layers>]
// (512 8 6 gives the size of Whisper's base model.)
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

void weight(Writer& out, const std::string& name, std::vector<std::int32_t> ne)
{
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
std::string word_of(std::int32_t id)
{
    std::string word = " ";
    if (id == 220) return word;
    do {
        word += static_cast<char>('a' + id % 26);
        id /= 26;
    } while (id > 0);
    return word;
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
    tensor(out, "decoder.positional_embedding", {g_width, kTextCtx});
    weight(out, "decoder.token_embedding.weight", {g_width, kVocab});
    norm(out, "decoder.ln");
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
    if (argc != 2 && argc != 5) {
        std::fprintf(stderr, "usage: corvane-tiny-whisper-model <output.bin> [<width> <heads> <layers>]\n");
        return 2;
    }
    if (argc == 5) {
        g_width = std::atoi(argv[2]);
        g_heads = std::atoi(argv[3]);
        g_layers = std::atoi(argv[4]);
        if (g_width < 8 || g_width > 1280 || g_heads < 1 || g_width % g_heads != 0 || g_layers < 1 || g_layers > 32) {
            std::fprintf(stderr, "the width must be 8 to 1280 and a multiple of the heads; layers 1 to 32\n");
            return 2;
        }
    }
    const std::filesystem::path target = argv[1];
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
