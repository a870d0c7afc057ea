#pragma once
// The runtime a model runs on, which the engine process is started for.
namespace corvane::sidecar {

enum class ModelRuntime { LlamaCpp = 0, Mlx = 1 };

} // namespace corvane::sidecar
