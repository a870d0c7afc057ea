/*
 * Runs token counting and text generation on the CPU through llama.cpp, keeping the model, its
 * context and its adapters loaded between requests. A generation goes through use_model,
 * use_context, use_adapter and tokenize in that order, each relying on what the one before set up,
 * then evaluates the prompt in batches and samples token by token. Text and progress leave through
 * the caller's events while it runs. Counting needs only the model. Failures and cancellation
 * return as error text, and whatever was loaded by then stays for the next request.
 */
#include "engine.h"

#include "text_output.h"

#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "json-schema-to-grammar.h"
#include "llama.h"

#include <chrono>
#include <climits>
#include <filesystem>
#include <memory>

namespace corvane::infer {
namespace {

using Clock = std::chrono::steady_clock;

uint64_t ms_since(Clock::time_point start) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Freeing a chain also frees the samplers added to it, so those need no owner of their own.
struct SamplerDeleter {
    void operator()(llama_sampler * s) const { llama_sampler_free(s); }
};
using Sampler = std::unique_ptr<llama_sampler, SamplerDeleter>;

// Asked by llama.cpp between the steps of a prompt evaluation.
bool abort_requested(void * data) {
    // `data` points at the caller's std::function, which has to outlive its registration on the
    // context. An empty function counts as not cancelled.
    const auto * cancelled = static_cast<const std::function<bool()> *>(data);
    return cancelled != nullptr && *cancelled && (*cancelled)();
}

std::expected<std::string, std::string> schema_grammar(const std::string & schema) {
    // Both the JSON parser and the grammar converter report bad input by throwing; here that
    // becomes error text.
    try {
        return json_schema_to_grammar(common_json::parse(schema));
    } catch (const std::exception & fault) {
        return std::unexpected(std::string("Invalid JSON schema: ") + fault.what());
    }
}

// Builds the chain in the order it will run: repeat penalty, grammar, then the choice of a token.
// A chain has to end in a sampler that picks one, here greedy or dist.
std::expected<Sampler, std::string> sampler_for(const GenerateRequest & r, const llama_vocab * vocab, uint32_t n_ctx) {
    llama_sampler_chain_params params = llama_sampler_chain_default_params();
    params.no_perf = true;
    Sampler chain(llama_sampler_chain_init(params));
    // A penalty of 1 changes nothing, so the sampler is left out then, as it is for a window of 0.
    if (r.repeat_last_n != 0 && r.repeat_penalty > 0.0f && r.repeat_penalty != 1.0f) {
        // -1 (or any negative count) looks back over the whole context.
        const int32_t last_n = r.repeat_last_n < 0 ? static_cast<int32_t>(n_ctx) : r.repeat_last_n;
        llama_sampler_chain_add(chain.get(), llama_sampler_init_penalties(llama_vocab_n_tokens(vocab), last_n, r.repeat_penalty, 0.0f, 0.0f));
    }
    if (r.json_schema) {
        auto grammar = schema_grammar(*r.json_schema);
        if (!grammar) {
            return std::unexpected(grammar.error());
        }
        // Placed before top-p and min-p so that they cut only among tokens the grammar allows; the
        // other way round they could leave no valid token.
        llama_sampler * constrained = llama_sampler_init_grammar(vocab, grammar->c_str(), "root");
        if (constrained == nullptr) {
            return std::unexpected("The JSON schema could not be turned into a grammar");
        }
        llama_sampler_chain_add(chain.get(), constrained);
    }
    // Greedy takes the likeliest remaining token, so top_p and min_p have no effect at temperature
    // 0 or below.
    if (r.temperature <= 0.0f) {
        llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
        return chain;
    }
    if (r.top_p > 0.0f && r.top_p < 1.0f) {
        llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(r.top_p, 1));
    }
    if (r.min_p > 0.0f) {
        llama_sampler_chain_add(chain.get(), llama_sampler_init_min_p(r.min_p, 1));
    }
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(r.temperature));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(LLAMA_DEFAULT_SEED));
    return chain;
}

std::string piece_of(const llama_vocab * vocab, llama_token token) {
    std::string piece(64, '\0');
    int32_t n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, false);
    // A negative result is the size needed: -80 means the piece has 80 bytes, so the buffer grows
    // to that and the call is repeated. Control tokens yield an empty piece. A piece may end
    // inside a UTF-8 character.
    if (n < 0) {
        piece.resize(static_cast<size_t>(-n));
        n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, false);
    }
    piece.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return piece;
}

}  // namespace

// The thread pool lives as long as the engine and is attached to each context that use_context
// creates, so a new context does not need new threads.
Engine::Engine(int threads) : threads_(threads) {
    ggml_threadpool_params params = ggml_threadpool_params_default(threads);
    threadpool_ = ggml_threadpool_new(&params);
}

Engine::~Engine() {
    // The context uses the thread pool, so it has to go before the pool is freed.
    unload();
    if (threadpool_ != nullptr) {
        ggml_threadpool_free(threadpool_);
    }
}

std::string Engine::device_name() {
    ggml_backend_dev_t cpu = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    const char * description = cpu != nullptr ? ggml_backend_dev_description(cpu) : nullptr;
    return description != nullptr && *description != '\0' ? description : "CPU";
}

// Frees the context before the model it was made from. Can be called with nothing loaded. Clearing
// the path and revision leaves nothing stale for use_model to compare with.
void Engine::unload() {
    if (context_ != nullptr) {
        llama_free(context_);
        context_ = nullptr;
    }
    // Adapters belong to their model and go with it.
    adapters_.clear();
    if (model_ != nullptr) {
        llama_model_free(model_);
        model_ = nullptr;
    }
    model_path_.clear();
    model_revision_.reset();
    context_size_ = 0;
}

// Makes the given model the loaded one. The same path with a different revision counts as another
// model and is loaded again. `loaded_ms` stays 0 when nothing had to be loaded.
std::expected<void, std::string> Engine::use_model(const std::string & path, const std::optional<std::string> & revision,
                                                   uint64_t & loaded_ms) {
    loaded_ms = 0;
    if (model_ != nullptr && path == model_path_ && revision == model_revision_) {
        return {};
    }
    // The old model goes first, so two are never held in memory together. The price is that a
    // failed load leaves the engine with no model.
    unload();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return std::unexpected("Model file not found: " + path);
    }
    const auto start = Clock::now();
    llama_model_params params = llama_model_default_params();
    params.n_gpu_layers = 0;
    model_ = llama_model_load_from_file(path.c_str(), params);
    if (model_ == nullptr) {
        return std::unexpected("Could not load the model: " + path);
    }
    model_path_ = path;
    model_revision_ = revision;
    // At least 1, because generate takes 0 to mean that no load happened.
    loaded_ms = std::max<uint64_t>(ms_since(start), 1);
    return {};
}

// Gives the loaded model an empty context of the wanted size, reusing the present one if the size
// matches. With a model trained for 8192 tokens, requests for 0 and for 32768 both give 8192.
std::expected<void, std::string> Engine::use_context(uint32_t context_size) {
    // No more than the model was trained for: a larger window gives nothing
    // but memory use, and an absurd one would exhaust the machine.
    const auto trained = static_cast<uint32_t>(std::max(0, llama_model_n_ctx_train(model_)));
    uint32_t wanted = context_size != 0 ? context_size : trained;
    if (trained > 0) {
        wanted = std::min(wanted, trained);
    }
    if (context_ != nullptr && wanted == context_size_) {
        // Without this the tokens of the previous request would still be in the context and
        // influence the next one.
        llama_memory_clear(llama_get_memory(context_), true);
        return {};
    }
    if (context_ != nullptr) {
        llama_free(context_);
        context_ = nullptr;
    }
    llama_context_params params = llama_context_default_params();
    params.n_ctx = wanted;
    // The most tokens one decode call may take; generate splits the prompt by it.
    params.n_batch = std::min<uint32_t>(wanted, 512);
    params.n_ubatch = params.n_batch;
    params.n_seq_max = 1;
    params.n_threads = threads_;
    params.n_threads_batch = threads_;
    params.no_perf = true;
    context_ = llama_init_from_model(model_, params);
    if (context_ == nullptr) {
        return std::unexpected("Could not create a context of " + std::to_string(wanted) + " tokens for the model");
    }
    if (threadpool_ != nullptr) {
        llama_attach_threadpool(context_, threadpool_, nullptr);
    }
    context_size_ = wanted;
    return {};
}

// Sets the adapter for the current context, so use_context has to run first. Loaded adapters are
// cached by path until unload.
std::expected<void, std::string> Engine::use_adapter(const std::optional<std::string> & path) {
    if (!path) {
        // A reused context keeps its adapter, so a request without one has to remove the previous
        // request's.
        llama_set_adapters_lora(context_, nullptr, 0, nullptr);
        return {};
    }
    llama_adapter_lora * adapter = nullptr;
    if (const auto it = adapters_.find(*path); it != adapters_.end()) {
        adapter = it->second;
    } else {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(*path, ec)) {
            return std::unexpected("Adapter file not found: " + *path);
        }
        adapter = llama_adapter_lora_init(model_, path->c_str());
        if (adapter == nullptr) {
            return std::unexpected("Could not load the adapter: " + *path);
        }
        adapters_.emplace(*path, adapter);
    }
    float scale = 1.0f;
    if (llama_set_adapters_lora(context_, &adapter, 1, &scale) != 0) {
        return std::unexpected("Could not apply the adapter: " + *path);
    }
    return {};
}

std::expected<std::vector<int32_t>, std::string> Engine::tokenize(const std::string & text) const {
    const llama_vocab * vocab = llama_model_get_vocab(model_);
    if (text.size() > static_cast<size_t>(INT32_MAX)) {
        return std::unexpected("The text is too long to count");
    }
    const auto length = static_cast<int32_t>(text.size());
    // With no room for output, llama_tokenize returns the negated count: -7 means 7 tokens, and
    // the second call must then return exactly 7. The two flags add the model's own start or end
    // tokens and recognise control tokens written in the text.
    const int32_t needed = -llama_tokenize(vocab, text.data(), length, nullptr, 0, true, true);
    if (needed < 0 || needed == INT32_MIN) {
        return std::unexpected("The text is too long to count");
    }
    std::vector<int32_t> tokens(static_cast<size_t>(needed));
    if (needed > 0 && llama_tokenize(vocab, text.data(), length, tokens.data(), needed, true, true) != needed) {
        return std::unexpected("The text could not be split into tokens");
    }
    return tokens;
}

// Uses the same tokenize as generate, so the counts agree. It may replace the loaded model, which
// also discards the context and adapters.
std::expected<uint64_t, std::string> Engine::count_tokens(const TokenCountRequest & request) {
    uint64_t loaded_ms = 0;
    if (auto used = use_model(request.model_path, request.model_revision, loaded_ms); !used) {
        return std::unexpected(used.error());
    }
    auto tokens = tokenize(request.prompt);
    if (!tokens) {
        return std::unexpected(tokens.error());
    }
    return tokens->size();
}

std::expected<GenerationResult, std::string> Engine::generate(const GenerateRequest & r, const GenerationEvents & events) {
    const auto start = Clock::now();
    const auto cancelled = [&] { return events.cancelled && events.cancelled(); };
    uint64_t loaded_ms = 0;
    if (auto used = use_model(r.model_path, r.model_revision, loaded_ms); !used) {
        return std::unexpected(used.error());
    }
    if (loaded_ms > 0) {
        events.progress(Phase::Load, 0, ms_since(start));
    }
    // Loading does not ask for cancellation, so a cancel made meanwhile takes effect here.
    if (cancelled()) {
        return std::unexpected(std::string(kCancelledText));
    }
    if (auto made = use_context(r.context_size); !made) {
        return std::unexpected(made.error());
    }
    if (auto applied = use_adapter(r.adapter_path); !applied) {
        return std::unexpected(applied.error());
    }
    auto prompt = tokenize(r.prompt);
    if (!prompt) {
        return std::unexpected(prompt.error());
    }
    const uint32_t n_ctx = llama_n_ctx(context_);
    if (prompt->empty()) {
        return std::unexpected("The prompt is empty");
    }
    // At least one position must stay free for the answer: with a window of 4096, a prompt of 4095
    // tokens passes and 4096 is refused.
    if (prompt->size() >= n_ctx) {
        return std::unexpected("The prompt has " + std::to_string(prompt->size()) +
                               " tokens, more than the context window of " + std::to_string(n_ctx) + " allows");
    }
    const llama_vocab * vocab = llama_model_get_vocab(model_);
    // Built before the prompt is evaluated, so that a bad schema fails without that cost.
    auto sampler = sampler_for(r, vocab, n_ctx);
    if (!sampler) {
        return std::unexpected(sampler.error());
    }

    // The prompt, in batches; a cancel stops a long one between graph steps.
    llama_set_abort_callback(context_, abort_requested, const_cast<std::function<bool()> *>(&events.cancelled));
    // The context outlives this call but `events` may not, so the callback is removed on every way
    // out, errors included.
    struct AbortReset {
        llama_context * ctx;
        ~AbortReset() { llama_set_abort_callback(ctx, nullptr, nullptr); }
    } abort_reset{context_};
    // Appends tokens after those already in the context and leaves the scores for the last one,
    // which the sampler reads.
    const auto decode = [&](int32_t * tokens, size_t count) -> std::expected<void, std::string> {
        const int32_t rc = llama_decode(context_, llama_batch_get_one(tokens, static_cast<int32_t>(count)));
        if (rc == 0) {
            return {};
        }
        // llama_decode returns 2 when the abort callback stopped it.
        if (rc == 2 || cancelled()) {
            return std::unexpected(std::string(kCancelledText));
        }
        return std::unexpected("The model could not evaluate the text (code " + std::to_string(rc) + ")");
    };
    const size_t batch = llama_n_batch(context_);
    // With a batch of 512, a prompt of 1200 tokens goes in as 512, 512 and 176.
    for (size_t i = 0; i < prompt->size(); i += batch) {
        if (auto done = decode(prompt->data() + i, std::min(batch, prompt->size() - i)); !done) {
            return std::unexpected(done.error());
        }
    }
    events.progress(Phase::Prefill, static_cast<uint32_t>(prompt->size()), ms_since(start));

    TextOutput output(r.stop_tokens);
    uint32_t generated = 0;
    size_t used = prompt->size();
    auto last_progress = Clock::now();
    while (true) {
        if (cancelled()) {
            return std::unexpected(std::string(kCancelledText));
        }
        // A negative max_tokens leaves the context window as the only limit; 0 generates nothing.
        if ((r.max_tokens >= 0 && generated >= static_cast<uint32_t>(r.max_tokens)) || used >= n_ctx) {
            break;
        }
        // Index -1 means the scores of the last token evaluated. The call also records the chosen
        // token in the chain, which the penalty and grammar rely on, so it must not be accepted a
        // second time.
        llama_token token = llama_sampler_sample(sampler->get(), context_, -1);
        if (llama_vocab_is_eog(vocab, token)) {
            break;
        }
        ++generated;
        // feed may return nothing for a token; text still held back at the end comes from finish
        // below.
        if (const std::string text = output.feed(piece_of(vocab, token)); !text.empty()) {
            events.token(text);
        }
        if (output.stopped()) {
            break;
        }
        if (Clock::now() - last_progress >= std::chrono::milliseconds(250)) {
            last_progress = Clock::now();
            events.progress(Phase::Generate, generated, ms_since(start));
        }
        // Evaluating the new token produces the scores for the next round.
        if (auto done = decode(&token, 1); !done) {
            return std::unexpected(done.error());
        }
        ++used;
    }
    if (const std::string rest = output.finish(); !rest.empty()) {
        events.token(rest);
    }
    const uint64_t elapsed = ms_since(start);
    // Sent whatever the time since the last report, so the final count and time match the result.
    events.progress(Phase::Generate, generated, elapsed);
    return GenerationResult{output.text(), generated, elapsed};
}

}  // namespace corvane::infer
