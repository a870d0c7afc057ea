// The deployment of corvane-loopback, the test program that is the
// application pointed at servers on this computer: the file named by
// CORVANE_LOOPBACK_DEPLOYMENT, which the test writes before it starts the
// program (the servers' ports and their authority are made at test time):
//
//   {"model_base_url": "https://127.0.0.1:PORT/models",
//    "served_models": [{"name": "qwen3.5:4b", "sha256": "<64 hex>", "size_bytes": N}],
//    "certificate_authorities": "/path/ca.pem",
//    "update_endpoint": "https://127.0.0.1:PORT/latest.json",
//    "update_public_key": "<base64>",
//    "adapter_registry": {"schema_version": 1, "adapters": [...], ...},
//    "speech_model_hub_url": "https://127.0.0.1:PORT/hub",
//    "served_speech_files": [{"relative_path": "whisper/ggml-small.en.bin", "sha256": "<64 hex>", "size_bytes": N}]}
//
// "adapter_registry" is a registry document in place of the compiled one; its
// adapter and prompt-pack addresses must be on this computer as well.
//
// Every key but the first may be left out. Every address must be https and
// on loopback; a file that is missing or wrong ends the program at once with
// the reason, before anything is fetched. Only this program links this file:
// the shipped one has no such variable and reads no such file.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/deployment.h"

namespace corvane::config {

namespace {

[[noreturn]] void refuse(const std::string& reason)
{
    std::fprintf(stderr, "corvane-loopback: %s\n", reason.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

bool is_loopback_https(const std::string& url)
{
    for (std::string_view host : {"https://127.0.0.1", "https://localhost", "https://[::1]"}) {
        if (!url.starts_with(host)) continue;
        if (url.size() == host.size()) return true;
        char next = url[host.size()];
        if (next == ':' || next == '/') return true;
    }
    return false;
}

std::string text_of(const nlohmann::json& document, const char* key, bool address)
{
    if (!document.contains(key)) return {};
    const auto& value = document.at(key);
    if (!value.is_string()) refuse(std::string(key) + " must be a text");
    auto text = value.get<std::string>();
    if (address && !text.empty() && !is_loopback_https(text))
        refuse(std::string(key) + " must be an https address on this computer, got \"" + text + "\"");
    return text;
}

std::vector<ServedModel> served_of(const nlohmann::json& document)
{
    std::vector<ServedModel> served;
    if (!document.contains("served_models")) return served;
    const auto& list = document.at("served_models");
    if (!list.is_array()) refuse("served_models must be a list");
    for (const auto& item : list) {
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string() || !item.contains("sha256") ||
            !item["sha256"].is_string())
            refuse("each served model needs a name and a sha256");
        ServedModel model{item["name"].get<std::string>(), item["sha256"].get<std::string>(), std::nullopt};
        if (model.sha256.size() != 64 || model.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
            refuse("the sha256 of " + model.name + " must be 64 lower-case hexadecimal characters");
        if (item.contains("size_bytes")) {
            if (!item["size_bytes"].is_number_unsigned()) refuse("the size_bytes of " + model.name + " must be a count");
            model.size_bytes = item["size_bytes"].get<std::uint64_t>();
        }
        served.push_back(std::move(model));
    }
    return served;
}

std::vector<ServedSpeechFile> served_speech_of(const nlohmann::json& document)
{
    std::vector<ServedSpeechFile> served;
    if (!document.contains("served_speech_files")) return served;
    const auto& list = document.at("served_speech_files");
    if (!list.is_array()) refuse("served_speech_files must be a list");
    for (const auto& item : list) {
        if (!item.is_object() || !item.contains("relative_path") || !item["relative_path"].is_string() ||
            !item.contains("sha256") || !item["sha256"].is_string() || !item.contains("size_bytes") ||
            !item["size_bytes"].is_number_unsigned())
            refuse("each served speech file needs a relative_path, a sha256 and a size_bytes");
        ServedSpeechFile file{item["relative_path"].get<std::string>(), item["sha256"].get<std::string>(),
                              item["size_bytes"].get<std::uint64_t>()};
        if (file.sha256.size() != 64 || file.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
            refuse("the sha256 of " + file.relative_path + " must be 64 lower-case hexadecimal characters");
        served.push_back(std::move(file));
    }
    return served;
}

// Every address a registry document fetches from: each arm's artifact and
// each pack. Their shape is the registry's own concern (it is checked on
// first use); only what is a text is looked at here.
void check_registry_addresses(const nlohmann::json& registry)
{
    auto check = [](const nlohmann::json& holder, const std::string& what) {
        if (!holder.is_object() || !holder.contains("url") || !holder["url"].is_string()) return;
        const auto url = holder["url"].get<std::string>();
        if (!is_loopback_https(url))
            refuse("adapter_registry: the address of " + what + " must be an https address on this computer, got \"" +
                   url + "\"");
    };
    for (const char* list : {"adapters", "policy_packs"}) {
        if (!registry.contains(list) || !registry[list].is_array()) continue;
        for (const auto& item : registry[list]) {
            if (!item.is_object()) continue;
            const std::string name = item.contains("name") && item["name"].is_string() ? item["name"].get<std::string>() : "?";
            if (std::string_view(list) == "policy_packs") check(item, name);
            for (const char* arm : {"gguf", "mlx"})
                if (item.contains(arm) && item[arm].is_object() && item[arm].contains("artifact"))
                    check(item[arm]["artifact"], name);
        }
    }
}

std::optional<std::string> registry_of(const nlohmann::json& document)
{
    if (!document.contains("adapter_registry")) return std::nullopt;
    const auto& registry = document.at("adapter_registry");
    if (!registry.is_object()) refuse("adapter_registry must be a registry document (a JSON object)");
    check_registry_addresses(registry);
    return registry.dump();
}

Deployment from_test_file()
{
    const char* named = std::getenv("CORVANE_LOOPBACK_DEPLOYMENT");
    if (named == nullptr || *named == '\0') refuse("CORVANE_LOOPBACK_DEPLOYMENT names no deployment file");
    std::ifstream in(named, std::ios::binary);
    if (!in) refuse(std::string("cannot read the deployment file ") + named);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto document = nlohmann::json::parse(bytes.str(), nullptr, false);
    if (!document.is_object()) refuse(std::string("the deployment file ") + named + " is not a JSON object");

    Deployment deployment;
    deployment.model_base_url = text_of(document, "model_base_url", true);
    if (deployment.model_base_url.empty() || deployment.model_base_url.ends_with('/'))
        refuse("model_base_url must be given, without a trailing /");
    deployment.served_models = served_of(document);
    if (auto authorities = text_of(document, "certificate_authorities", false); !authorities.empty()) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(authorities, error)) refuse("no authority file at " + authorities);
        deployment.certificate_authorities = authorities;
    }
    deployment.update_endpoint = text_of(document, "update_endpoint", true);
    deployment.update_public_key = text_of(document, "update_public_key", false);
    deployment.speech_model_hub_url = text_of(document, "speech_model_hub_url", true);
    if (deployment.speech_model_hub_url.ends_with('/')) refuse("speech_model_hub_url must not end in /");
    deployment.served_speech_files = served_speech_of(document);
    deployment.adapter_registry = registry_of(document);
    return deployment;
}

} // namespace

const Deployment& deployment()
{
    static const Deployment loopback = from_test_file();
    return loopback;
}

} // namespace corvane::config
