// corvane-tiny-model: writes a small llama-architecture GGUF model with random
// weights over one of the vocabulary files that llama.cpp's source carries, and
// optionally a LoRA adapter for it, with llama.cpp's own GGUF writer. The
// inference helper's tests and benchmarks run the real engine on it; no model
// weights are ever fetched or committed.
//
//   corvane-tiny-model <vocabulary.gguf> <model.gguf> [<adapter.gguf>]
//
// CORVANE_TINY_MODEL_SHAPE=WIDTHxLAYERS (for example 1024x16, about 540 MB)
// writes a larger model of the same kind, for benchmarks that need a model of
// a realistic size: heads of 64, a feed-forward width of 2.75 times the width.
//
// The weights come from a fixed seed: the same vocabulary gives the same model,
// so greedy generations are repeatable.
#include "ggml.h"
#include "gguf.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Shape {
    uint32_t n_embd = 256;
    uint32_t n_head = 4;
    uint32_t n_layer = 2;
    uint32_t n_ff = 512;
    uint32_t n_ctx = 2048;
    uint32_t lora_rank = 8;
};

// A small deterministic generator (SplitMix64): the same bytes on every
// standard library, unlike the distributions of <random>.
class Noise {
public:
    explicit Noise(uint64_t seed) : state_(seed) {}
    // Uniform in [-1, 1).
    float next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<float>(z >> 40) / static_cast<float>(1ull << 23) - 1.0f;
    }

private:
    uint64_t state_;
};

struct GgmlDeleter {
    void operator()(ggml_context * ctx) const { ggml_free(ctx); }
};
struct GgufDeleter {
    void operator()(gguf_context * ctx) const { gguf_free(ctx); }
};
using GgmlContext = std::unique_ptr<ggml_context, GgmlDeleter>;
using GgufContext = std::unique_ptr<gguf_context, GgufDeleter>;

class TensorWriter {
public:
    TensorWriter(ggml_context * ctx, gguf_context * out, Noise & noise) : ctx_(ctx), out_(out), noise_(noise) {}

    // A matrix of ne0 inputs by ne1 outputs, values scaled for its input width.
    void matrix(const std::string & name, int64_t ne0, int64_t ne1, ggml_type type, float gain = 1.0f) {
        ggml_tensor * t = ggml_new_tensor_2d(ctx_, type, ne0, ne1);
        const float scale = gain / std::sqrt(static_cast<float>(ne0));
        std::vector<float> values(static_cast<size_t>(ne0 * ne1));
        for (float & v : values) {
            v = noise_.next() * scale;
        }
        store(t, name, values);
    }

    void ones(const std::string & name, int64_t n) {
        ggml_tensor * t = ggml_new_tensor_1d(ctx_, GGML_TYPE_F32, n);
        store(t, name, std::vector<float>(static_cast<size_t>(n), 1.0f));
    }

private:
    void store(ggml_tensor * t, const std::string & name, const std::vector<float> & values) {
        ggml_set_name(t, name.c_str());
        if (t->type == GGML_TYPE_F16) {
            ggml_fp32_to_fp16_row(values.data(), static_cast<ggml_fp16_t *>(t->data), static_cast<int64_t>(values.size()));
        } else {
            std::copy(values.begin(), values.end(), static_cast<float *>(t->data));
        }
        gguf_add_tensor(out_, t);
    }

    ggml_context * ctx_;
    gguf_context * out_;
    Noise & noise_;
};

GgmlContext tensor_arena(size_t bytes) {
    ggml_init_params params{};
    params.mem_size = bytes;
    params.mem_buffer = nullptr;
    params.no_alloc = false;
    return GgmlContext(ggml_init(params));
}

bool write_model(const gguf_context * vocab, const Shape & s, uint32_t n_vocab, const char * path) {
    GgufContext out(gguf_init_empty());
    // Tokenizer and general keys from the vocabulary file, then our own shape.
    gguf_set_kv(out.get(), vocab);
    gguf_set_val_str(out.get(), "general.architecture", "llama");
    gguf_set_val_str(out.get(), "general.name", "corvane-tiny");
    gguf_set_val_u32(out.get(), "general.file_type", 1);  // mostly F16
    gguf_set_val_u32(out.get(), "llama.context_length", s.n_ctx);
    gguf_set_val_u32(out.get(), "llama.embedding_length", s.n_embd);
    gguf_set_val_u32(out.get(), "llama.block_count", s.n_layer);
    gguf_set_val_u32(out.get(), "llama.feed_forward_length", s.n_ff);
    gguf_set_val_u32(out.get(), "llama.attention.head_count", s.n_head);
    gguf_set_val_u32(out.get(), "llama.attention.head_count_kv", s.n_head);
    gguf_set_val_u32(out.get(), "llama.rope.dimension_count", s.n_embd / s.n_head);
    gguf_set_val_f32(out.get(), "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_u32(out.get(), "llama.vocab_size", n_vocab);

    const size_t f16 = sizeof(ggml_fp16_t);
    const size_t bytes = 2 * size_t{s.n_embd} * n_vocab * f16 +
                         s.n_layer * (4 * size_t{s.n_embd} * s.n_embd + 3 * size_t{s.n_embd} * s.n_ff) * f16 +
                         (2 * s.n_layer + 1) * size_t{s.n_embd} * sizeof(float) +
                         (4 + 9 * s.n_layer) * ggml_tensor_overhead() + (1 << 20);
    GgmlContext arena = tensor_arena(bytes);
    if (!arena) {
        return false;
    }
    Noise noise(0x436f7276616e65ull);
    TensorWriter w(arena.get(), out.get(), noise);
    w.matrix("token_embd.weight", s.n_embd, n_vocab, GGML_TYPE_F16, 8.0f);
    for (uint32_t i = 0; i < s.n_layer; ++i) {
        const std::string blk = "blk." + std::to_string(i) + ".";
        w.ones(blk + "attn_norm.weight", s.n_embd);
        w.matrix(blk + "attn_q.weight", s.n_embd, s.n_embd, GGML_TYPE_F16);
        w.matrix(blk + "attn_k.weight", s.n_embd, s.n_embd, GGML_TYPE_F16);
        w.matrix(blk + "attn_v.weight", s.n_embd, s.n_embd, GGML_TYPE_F16);
        w.matrix(blk + "attn_output.weight", s.n_embd, s.n_embd, GGML_TYPE_F16);
        w.ones(blk + "ffn_norm.weight", s.n_embd);
        w.matrix(blk + "ffn_gate.weight", s.n_embd, s.n_ff, GGML_TYPE_F16);
        w.matrix(blk + "ffn_up.weight", s.n_embd, s.n_ff, GGML_TYPE_F16);
        w.matrix(blk + "ffn_down.weight", s.n_ff, s.n_embd, GGML_TYPE_F16);
    }
    w.ones("output_norm.weight", s.n_embd);
    // A strong output layer makes the next token depend clearly on the context.
    w.matrix("output.weight", s.n_embd, n_vocab, GGML_TYPE_F16, 16.0f);
    return gguf_write_to_file(out.get(), path, false);
}

// A LoRA adapter on every attention query and value projection, strong enough
// to change what the model writes.
bool write_adapter(const Shape & s, const char * path) {
    GgufContext out(gguf_init_empty());
    gguf_set_val_str(out.get(), "general.architecture", "llama");
    gguf_set_val_str(out.get(), "general.type", "adapter");
    gguf_set_val_str(out.get(), "general.name", "corvane-tiny-adapter");
    gguf_set_val_str(out.get(), "adapter.type", "lora");
    gguf_set_val_f32(out.get(), "adapter.lora.alpha", static_cast<float>(s.lora_rank));

    const size_t bytes = s.n_layer * 4 * size_t{s.n_embd} * s.lora_rank * sizeof(float) +
                         s.n_layer * 4 * ggml_tensor_overhead() + (1 << 20);
    GgmlContext arena = tensor_arena(bytes);
    if (!arena) {
        return false;
    }
    Noise noise(0x4c6f5241ull);
    TensorWriter w(arena.get(), out.get(), noise);
    for (uint32_t i = 0; i < s.n_layer; ++i) {
        for (const char * target : {"attn_q", "attn_v"}) {
            const std::string base = "blk." + std::to_string(i) + "." + target + ".weight";
            w.matrix(base + ".lora_a", s.n_embd, s.lora_rank, GGML_TYPE_F32, 4.0f);
            w.matrix(base + ".lora_b", s.lora_rank, s.n_embd, GGML_TYPE_F32, 4.0f);
        }
    }
    return gguf_write_to_file(out.get(), path, false);
}

}  // namespace

int main(int argc, char ** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <vocabulary.gguf> <model.gguf> [<adapter.gguf>]\n", argv[0]);
        return 2;
    }
    gguf_init_params params{};
    params.no_alloc = true;
    params.ctx = nullptr;
    GgufContext vocab(gguf_init_from_file(argv[1], params));
    if (!vocab) {
        std::fprintf(stderr, "cannot read the vocabulary file %s\n", argv[1]);
        return 1;
    }
    const int64_t tokens = gguf_find_key(vocab.get(), "tokenizer.ggml.tokens");
    if (tokens < 0 || gguf_get_kv_type(vocab.get(), tokens) != GGUF_TYPE_ARRAY) {
        std::fprintf(stderr, "%s holds no tokenizer vocabulary\n", argv[1]);
        return 1;
    }
    const auto n_vocab = static_cast<uint32_t>(gguf_get_arr_n(vocab.get(), tokens));
    Shape shape;
    if (const char * asked = std::getenv("CORVANE_TINY_MODEL_SHAPE")) {
        unsigned width = 0, layers = 0;
        if (std::sscanf(asked, "%ux%u", &width, &layers) != 2 || width < 64 || width % 64 != 0 || layers == 0) {
            std::fprintf(stderr, "CORVANE_TINY_MODEL_SHAPE must be WIDTHxLAYERS with a width that is a multiple of 64\n");
            return 2;
        }
        shape.n_embd = width;
        shape.n_head = width / 64;
        shape.n_layer = layers;
        shape.n_ff = width * 11 / 4;
    }
    for (int i = 2; i < argc; ++i) {
        std::error_code ec;
        const auto folder = std::filesystem::path(argv[i]).parent_path();
        if (!folder.empty()) {
            std::filesystem::create_directories(folder, ec);
        }
    }
    if (!write_model(vocab.get(), shape, n_vocab, argv[2])) {
        std::fprintf(stderr, "cannot write the model %s\n", argv[2]);
        return 1;
    }
    if (argc == 4 && !write_adapter(shape, argv[3])) {
        std::fprintf(stderr, "cannot write the adapter %s\n", argv[3]);
        return 1;
    }
    return 0;
}
