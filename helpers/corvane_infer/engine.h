// The model side of the inference helper: loads GGUF models and LoRA adapters
// with llama.cpp, counts tokens and runs generations on the CPU.
#pragma once

#include "protocol.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>

struct llama_model;
struct llama_context;
struct llama_adapter_lora;
struct ggml_threadpool;

namespace corvane::infer {

// What a generation reports while it runs. `cancelled` is asked between tokens
// and inside long prompt evaluations.
struct GenerationEvents {
    std::function<void(std::string_view text)> token;
    std::function<void(Phase phase, uint32_t tokens, uint64_t elapsed_ms)> progress;
    std::function<bool()> cancelled;
};

struct GenerationResult {
    std::string text;
    uint32_t tokens = 0;
    uint64_t elapsed_ms = 0;
};

inline constexpr std::string_view kCancelledText = "Generation cancelled";

class Engine {
public:
    explicit Engine(int threads);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine & operator=(const Engine &) = delete;

    // The processor the models run on, as the greeting names it.
    static std::string device_name();

    std::expected<uint64_t, std::string> count_tokens(const TokenCountRequest & request);
    std::expected<GenerationResult, std::string> generate(const GenerateRequest & request, const GenerationEvents & events);

private:
    // Makes the model at `path` (at `revision`) the loaded one; `loaded_ms`
    // gets the time a load took (0 when it was loaded already). Another
    // revision of the same file is loaded anew.
    std::expected<void, std::string> use_model(const std::string & path, const std::optional<std::string> & revision,
                                               uint64_t & loaded_ms);
    std::expected<void, std::string> use_context(uint32_t context_size);
    std::expected<void, std::string> use_adapter(const std::optional<std::string> & path);
    std::expected<std::vector<int32_t>, std::string> tokenize(const std::string & text) const;
    void unload();

    int threads_;
    // One set of worker threads for every context: without it each evaluation
    // would start and end threads of its own, which costs more than a token of
    // a small model.
    ggml_threadpool * threadpool_ = nullptr;
    llama_model * model_ = nullptr;
    std::string model_path_;
    std::optional<std::string> model_revision_;
    llama_context * context_ = nullptr;
    uint32_t context_size_ = 0;
    std::map<std::string, llama_adapter_lora *> adapters_;
};

}  // namespace corvane::infer
