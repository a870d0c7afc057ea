/*
 * Builds the registry of adapters, composite models and packs from JSON text, and refuses the
 * whole document at the first broken rule. Strict record readers come first and turn objects into
 * structs, with unknown, missing and repeated keys as errors. The build then checks names, pins
 * and base models, derives a catalogue entry for each composite from its base, and checks how
 * adapters, composites and packs refer to one another. One process-wide copy is built on first
 * access and serves the lookups; there an invalid document throws, while the build functions
 * return the reason as text.
 */
#include "downloads/adapter_registry.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "commands/json_reader.h"
#include "config/deployment.h"
#include "downloads/adapter_registry_text.h"

namespace corvane::downloads {
namespace {

using Json = nlohmann::json;
using Keys = std::initializer_list<std::string_view>;

std::string backticked(std::string_view text) { return "`" + std::string(text) + "`"; }

// The document's records refuse keys they do not define.
template <class KeyList>
std::expected<void, std::string> only_keys_of(const Json& object, std::string_view record, const KeyList& keys)
{
    // Runs before members are read, so a number or a list in place of a record is reported as a
    // wrong type and not as a missing field.
    if (!object.is_object()) return std::unexpected(commands::json_text::invalid_type(object, "struct " + std::string(record)));
    for (auto& [key, value] : object.items()) {
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        std::string expected;
        // The keys are listed in the order in which the caller gave them. With several unknown
        // keys, the message names the first that the iteration meets.
        for (auto name : keys) expected += (expected.empty() ? "" : ", ") + backticked(name);
        return std::unexpected("unknown field " + backticked(key) + ", expected one of " + expected);
    }
    return {};
}

// Fixes the list type: a braced list cannot be deduced for a template parameter, so callers with
// literal keys come through here.
std::expected<void, std::string> only_keys(const Json& object, std::string_view record, Keys keys)
{
    return only_keys_of(object, record, keys);
}

// Tells a missing member from a mistyped one. A member that is present but null counts as found
// and goes to the value reader.
template <class T>
std::expected<T, std::string> required(const Json& object, std::string_view key)
{
    auto found = object.find(key);
    if (found == object.end()) return std::unexpected("missing field " + backticked(key));
    return commands::read_json_value<T>(*found);
}

std::expected<ModelRuntime, std::string> read_runtime(const Json& value)
{
    auto text = commands::read_json_value<std::string>(value);
    if (!text) return std::unexpected(text.error());
    // The words are matched exactly, so "MLX" is an unknown variant.
    if (*text == "llama_cpp") return ModelRuntime::LlamaCpp;
    if (*text == "mlx") return ModelRuntime::Mlx;
    return std::unexpected("unknown variant " + backticked(*text) + ", expected `llama_cpp` or `mlx`");
}

std::expected<BaseIdentity, std::string> read_identity(const Json& value)
{
    // An identity is an object with a single key that names its kind, as in {"MlxRevision":
    // "abc"}. An empty object and one with two kinds are both refused here, before the first
    // member is taken.
    if (!value.is_object() || value.size() != 1)
        return std::unexpected(commands::json_text::invalid_type(value, "enum BaseIdentity"));
    auto& [key, inner] = *value.items().begin();
    BaseIdentity identity;
    if (key == "GgufSha256") identity.kind = BaseIdentity::Kind::GgufSha256;
    else if (key == "MlxRevision") identity.kind = BaseIdentity::Kind::MlxRevision;
    else return std::unexpected("unknown variant " + backticked(key) + ", expected `GgufSha256` or `MlxRevision`");
    auto text = commands::read_json_value<std::string>(inner);
    if (!text) return std::unexpected(text.error());
    identity.value = std::move(*text);
    return identity;
}

// Reads one member into `out`; the first failure is kept in `error`.
struct RecordReader {
    explicit RecordReader(const Json& record) : object(record) {}
    // A reference, so the JSON value has to outlive the reader.
    const Json& object;
    // Once set, later reads do nothing and their fields keep their defaults. That lets a chain run
    // without checks in between, but the caller must look here before using the record.
    std::optional<std::string> error;

    // For members that the common JSON reader can convert directly to the field's type. `out` is
    // assigned on success and otherwise left as it was.
    template <class T>
    RecordReader& take(std::string_view key, T& out)
    {
        if (error) return *this;
        if (auto value = required<T>(object, key)) out = std::move(*value);
        else error = value.error();
        return *this;
    }
    // For members that need a reader of their own, such as enums, nested records and lists. `read`
    // gets the member's value and returns an expected, whose error is kept unchanged.
    template <class T, class Read>
    RecordReader& take_with(std::string_view key, T& out, Read read)
    {
        if (error) return *this;
        auto found = object.find(key);
        if (found == object.end()) error = "missing field " + backticked(key);
        else if (auto value = read(*found)) out = std::move(*value);
        else error = value.error();
        return *this;
    }
};

std::expected<ArtifactRef, std::string> read_artifact(const Json& value)
{
    // Unknown keys are looked for before missing ones, so a misspelt "sha265" is reported under
    // that name rather than as a missing "sha256".
    if (auto keys = only_keys(value, "ArtifactRef", {"url", "sha256", "bytes"}); !keys) return std::unexpected(keys.error());
    ArtifactRef artifact;
    RecordReader reader{value};
    reader.take("url", artifact.url).take("sha256", artifact.sha256).take("bytes", artifact.bytes);
    if (reader.error) return std::unexpected(*reader.error);
    return artifact;
}

std::expected<std::optional<AdapterArm>, std::string> read_arm(const Json& value)
{
    // A null arm is a successful read of an empty optional, not an error: the outer level tells
    // whether reading worked, the inner one whether the arm exists.
    if (value.is_null()) return std::nullopt;
    if (auto keys = only_keys(value, "AdapterArm", {"base_model", "base_identity", "artifact", "artifact_version"});
        !keys)
        return std::unexpected(keys.error());
    AdapterArm arm;
    RecordReader reader{value};
    // The nested readers return their own errors, so a bad "bytes" inside the artifact comes out
    // as the error of the whole arm, without the path that led to it.
    reader.take("base_model", arm.base_model)
        .take_with("base_identity", arm.base_identity, read_identity)
        .take_with("artifact", arm.artifact, read_artifact)
        .take("artifact_version", arm.artifact_version);
    if (reader.error) return std::unexpected(*reader.error);
    return arm;
}

std::expected<AdapterDef, std::string> read_adapter(const Json& value)
{
    if (auto keys = only_keys(value, "AdapterDef",
                              {"name", "scope", "base_hf_revision", "gguf", "mlx", "serving_contract"});
        !keys)
        return std::unexpected(keys.error());
    AdapterDef adapter;
    RecordReader reader{value};
    reader.take("name", adapter.name).take("scope", adapter.scope).take("base_hf_revision", adapter.base_hf_revision);
    // Each key is paired with the member that it fills. Leaving the key out and writing null both
    // end in an empty optional; that at least one arm exists is checked later, by
    // validate_adapter_arm.
    for (auto [key, arm] : {std::pair{"gguf", &adapter.gguf}, std::pair{"mlx", &adapter.mlx}}) {
        if (reader.error || !value.contains(key)) continue; // an absent arm is a null one
        reader.take_with(key, *arm, read_arm);
    }
    reader.take("serving_contract", adapter.serving_contract);
    if (reader.error) return std::unexpected(*reader.error);
    return adapter;
}

std::expected<CompositeDef, std::string> read_composite(const Json& value)
{
    if (auto keys = only_keys(value, "CompositeDef", {"name", "adapter", "runtime"}); !keys)
        return std::unexpected(keys.error());
    CompositeDef composite;
    RecordReader reader{value};
    // The adapter is read as a plain name here; build_adapter_registry finds out whether it exists
    // and has an arm for this runtime.
    reader.take("name", composite.name).take("adapter", composite.adapter).take_with("runtime", composite.runtime, read_runtime);
    if (reader.error) return std::unexpected(*reader.error);
    return composite;
}

// A pack's record: its name, where it comes from (the members `place`
// names, read into `from`) and its pins.
template <class Pack>
std::expected<Pack, std::string> read_pinned_pack(const Json& value, std::string_view record, Keys place,
                                                  std::initializer_list<std::string Pack::*> from)
{
    // The allowed keys are put together from the shared ones and `place`. For a carried pack that
    // gives name, base_model, file, sha256, bytes, artifact_version and compatible_adapter.
    std::vector<std::string_view> keys{"name"};
    keys.insert(keys.end(), place.begin(), place.end());
    for (auto key : {"sha256", "bytes", "artifact_version", "compatible_adapter"}) keys.push_back(key);
    if (auto only = only_keys_of(value, record, keys); !only) return std::unexpected(only.error());
    Pack pack;
    RecordReader reader{value};
    reader.take("name", pack.name);
    // Walks `from` in step with `place`: the first key fills the first member, and so on. Both
    // lists must have the same length and order, as a shorter `from` would be read past its end.
    auto member = from.begin();
    for (auto key : place) reader.take(key, pack.*(*member++));
    reader.take("sha256", pack.sha256)
        .take("bytes", pack.bytes)
        .take("artifact_version", pack.artifact_version)
        .take("compatible_adapter", pack.compatible_adapter);
    if (reader.error) return std::unexpected(*reader.error);
    return pack;
}

std::expected<PolicyPackDef, std::string> read_pack(const Json& value)
{
    return read_pinned_pack<PolicyPackDef>(value, "PolicyPackDef", {"url"}, {&PolicyPackDef::url});
}

// The pack's `content` is not part of the document; check_carried_packs fills it from the carried
// files.
std::expected<CarriedPackDef, std::string> read_carried_pack(const Json& value)
{
    return read_pinned_pack<CarriedPackDef>(value, "CarriedPackDef", {"base_model", "file"},
                                            {&CarriedPackDef::base_model, &CarriedPackDef::file});
}

// Stops at the first item that cannot be read and returns its error; the items before it are
// dropped.
template <class T, class Read>
std::expected<std::vector<T>, std::string> read_list(const Json& value, Read read)
{
    if (!value.is_array()) return std::unexpected(commands::json_text::invalid_type(value, "a sequence"));
    std::vector<T> items;
    for (auto& item : value) {
        auto read_item = read(item);
        if (!read_item) return std::unexpected(read_item.error());
        items.push_back(std::move(*read_item));
    }
    return items;
}

// The document as read: its shapes and types hold, but names have not been resolved and rules
// between records have not been checked.
struct RegistryFile {
    std::uint32_t schema_version = 0;
    std::vector<AdapterDef> adapters;
    std::vector<CompositeDef> composites;
    std::vector<PolicyPackDef> policy_packs;
    std::vector<CarriedPackDef> carried_packs;
};

// Parses the document, refusing a key given twice in one object (the JSON
// parser itself would keep the last one silently).
std::expected<RegistryFile, std::string> read_registry_file(std::string_view text)
{
    // One key set for each object that is still open, innermost last. {"a":{"x":1},"b":{"x":2}} is
    // fine, because the first inner set is gone before the second opens; {"x":1,"x":2} repeats
    // "x".
    std::vector<std::set<std::string>> open_objects;
    // Keeps the first repeated key. The parse runs to its end all the same, so a syntax error is
    // reported ahead of a duplicate.
    std::optional<std::string> repeated;
    auto watch_keys = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
        else if (event == Json::parse_event_t::object_end && !open_objects.empty()) open_objects.pop_back();
        else if (event == Json::parse_event_t::key && !open_objects.empty() && !repeated &&
                 !open_objects.back().insert(parsed.get<std::string>()).second)
            repeated = parsed.get<std::string>();
        return true;
    };
    Json document = Json::parse(text.begin(), text.end(), watch_keys, false);
    // The callback drops nothing, so a discarded document means a syntax error. The parse without
    // exceptions gives no reason; the text is parsed once more, with exceptions on, just to get
    // the message.
    if (document.is_discarded()) {
        try {
            (void)Json::parse(text.begin(), text.end());
        } catch (const Json::exception& error) {
            // Cuts off the library's "[json.exception...] " prefix, so the message begins with the
            // words that describe the error.
            std::string reason = error.what();
            if (auto close = reason.find("] "); reason.starts_with("[json.exception") && close != std::string::npos)
                reason = reason.substr(close + 2);
            return std::unexpected(reason);
        }
        return std::unexpected(std::string("the document is not JSON"));
    }
    if (repeated) return std::unexpected("duplicate field " + backticked(*repeated));
    if (auto keys = only_keys(document, "RegistryFile",
                              {"schema_version", "adapters", "composites", "policy_packs", "carried_packs"});
        !keys)
        return std::unexpected(keys.error());
    RegistryFile file;
    RecordReader reader{document};
    // Members are read in this order, so with several faults the earliest in the chain is the one
    // reported.
    reader.take("schema_version", file.schema_version)
        .take_with("adapters", file.adapters, [](const Json& v) { return read_list<AdapterDef>(v, read_adapter); })
        .take_with("composites", file.composites,
                   [](const Json& v) { return read_list<CompositeDef>(v, read_composite); })
        .take_with("policy_packs", file.policy_packs,
                   [](const Json& v) { return read_list<PolicyPackDef>(v, read_pack); });
    // A registry without carried packs leaves the key out.
    if (!reader.error && document.contains("carried_packs"))
        reader.take_with("carried_packs", file.carried_packs,
                         [](const Json& v) { return read_list<CarriedPackDef>(v, read_carried_pack); });
    if (reader.error) return std::unexpected(*reader.error);
    return file;
}

// Returns the first entry of that name, or null. The pointer leads into the caller's vector and
// ends with it or with a change that moves its elements.
const ModelCatalogEntry* find_entry(const std::vector<ModelCatalogEntry>& catalogue, std::string_view name)
{
    auto found = std::find_if(catalogue.begin(), catalogue.end(), [&](auto& entry) { return entry.name == name; });
    return found == catalogue.end() ? nullptr : &*found;
}

// Returns null for an unknown name; the pointer leads into the given vector, as with find_entry.
const AdapterDef* find_adapter(const std::vector<AdapterDef>& adapters, std::string_view name)
{
    auto found = std::find_if(adapters.begin(), adapters.end(), [&](auto& adapter) { return adapter.name == name; });
    return found == adapters.end() ? nullptr : &*found;
}

std::string runtime_word(ModelRuntime runtime) { return std::string(inference::runtime_name(runtime)); }

// Compares names byte for byte, so two that differ in case are different. The message gives the
// name at its second appearance.
template <class Items, class Name>
std::expected<void, std::string> unique_names(const Items& items, const char* kind, Name name_of)
{
    std::unordered_set<std::string> seen;
    for (auto& item : items)
        if (!seen.insert(name_of(item)).second) return std::unexpected(std::string("duplicate ") + kind + " name " + name_of(item));
    return {};
}

} // namespace

// Returns a reference into the adapter, which must stay alive while the arm is used. An empty
// optional means that the adapter does not serve this runtime.
const std::optional<AdapterArm>& arm_for(const AdapterDef& adapter, ModelRuntime runtime)
{
    return runtime == ModelRuntime::Mlx ? adapter.mlx : adapter.gguf;
}

std::expected<void, std::string> validate_adapter_arm(const AdapterDef& adapter,
                                                      const std::vector<ModelCatalogEntry>& catalogue)
{
    // An adapter without arms would pass the loop below with nothing checked, so it is refused
    // first.
    if (!adapter.gguf && !adapter.mlx) return std::unexpected("adapter " + adapter.name + " has no runtime arm");
    for (auto runtime : {ModelRuntime::LlamaCpp, ModelRuntime::Mlx}) {
        const auto& arm = arm_for(adapter, runtime);
        if (!arm) continue;
        const ModelCatalogEntry* base = find_entry(catalogue, arm->base_model);
        if (base == nullptr) return std::unexpected("adapter " + adapter.name + ": unknown base model " + arm->base_model);
        // The arm's place in the record decides its runtime, and the base it names must run on the
        // same one: a "gguf" arm needs a llama_cpp base.
        if (base->runtime != runtime)
            return std::unexpected("adapter " + adapter.name + ": runtime mismatch — arm expects " + runtime_word(runtime) +
                                   " but base " + base->name + " is " + runtime_word(base->runtime));
        const auto& identity = arm->base_identity;
        // The kind of the identity selects the pin of the base that it is compared with. A base
        // without that pin is refused as well, since there would be nothing to compare.
        if (identity.kind == BaseIdentity::Kind::GgufSha256) {
            if (!base->sha256_hash) return std::unexpected("adapter " + adapter.name + ": base " + base->name + " pins no sha256_hash");
            if (*base->sha256_hash != identity.value)
                return std::unexpected("adapter " + adapter.name + ": base hash mismatch for " + base->name +
                                       " — adapter was built against a different base artifact");
        } else {
            if (!base->mlx_revision)
                return std::unexpected("adapter " + adapter.name + ": base " + base->name + " pins no mlx_revision");
            if (*base->mlx_revision != identity.value)
                return std::unexpected("adapter " + adapter.name + ": revision mismatch for " + base->name +
                                       " — adapter was built against a different base revision");
        }
    }
    return {};
}

std::expected<void, std::string> validate_composite_entry(const ModelCatalogEntry& entry,
                                                          const std::vector<AdapterDef>& adapters,
                                                          const std::vector<ModelCatalogEntry>& catalogue)
{
    // Plain models pass at once, so this can be called for an entry without knowing whether it is
    // a composite.
    if (!entry.adapter) return {};
    const std::string& name = entry.name;
    if (!name.starts_with("corvane-tuned"))
        return std::unexpected("composite " + name + " must use a corvane-tuned* name (prefix drives UI grouping)");
    // A composite gets its weights through the base that its arm names, so it may not point at
    // files of its own.
    if (entry.gguf_file || entry.mlx_repo || entry.download_url)
        return std::unexpected("composite " + name + " must carry no base artifact (gguf_file/mlx_repo/download_url)");
    const AdapterDef* adapter = find_adapter(adapters, *entry.adapter);
    if (adapter == nullptr) return std::unexpected("composite " + name + ": unknown adapter " + *entry.adapter);
    // The entry's runtime picks the arm, so one adapter can stand behind a llama_cpp composite and
    // an mlx one with different bases.
    const auto& arm = arm_for(*adapter, entry.runtime);
    if (!arm)
        return std::unexpected("composite " + name + ": adapter " + adapter->name + " has no " +
                               runtime_word(entry.runtime) + " arm");
    const ModelCatalogEntry* base = find_entry(catalogue, arm->base_model);
    if (base == nullptr) return std::unexpected("composite " + name + ": unknown base model " + arm->base_model);
    // Keeps the chain one step long: composite_base_model resolves a single level and would
    // otherwise end at another composite.
    if (base->adapter) return std::unexpected("composite " + name + ": base " + base->name + " must not itself be composite");
    if (base->runtime != entry.runtime)
        return std::unexpected("composite " + name + ": runtime " + runtime_word(entry.runtime) + " differs from base " +
                               base->name + " runtime " + runtime_word(base->runtime));
    // An entry made by build_adapter_registry inherits its base's template; an entry from
    // elsewhere may differ and is stopped here.
    if (base->template_name != entry.template_name)
        return std::unexpected("composite " + name + ": template " + entry.template_name + " differs from base " +
                               base->name + " template " + base->template_name);
    return {};
}

// Takes what follows the last slash of the URL, or the whole text if there is none, and returns it
// in its original case.
std::expected<std::string, std::string> pack_file_name(const PolicyPackDef& pack)
{
    std::string_view url = pack.url;
    auto slash = url.rfind('/');
    std::string_view piece = slash == std::string_view::npos ? url : url.substr(slash + 1);
    std::string lower(piece);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // The lower-case copy serves this test alone: ".../Tone.PACK" is accepted and returned as
    // "Tone.PACK". A URL ending in "tone.pack?x=1" is refused, because the extension has to come
    // last.
    if (lower.size() < 5 || !lower.ends_with(".pack"))
        return std::unexpected("policy pack " + pack.name + " has a malformed .pack URL");
    return std::string(piece);
}

// Empty for a plain model, and also for a composite whose adapter or arm cannot be found, so the
// caller cannot tell these cases apart by the result.
std::optional<std::string> composite_base_model(const ModelCatalogEntry& entry, const std::vector<AdapterDef>& adapters)
{
    if (!entry.adapter) return std::nullopt;
    const AdapterDef* adapter = find_adapter(adapters, *entry.adapter);
    if (adapter == nullptr) return std::nullopt;
    const auto& arm = arm_for(*adapter, entry.runtime);
    if (!arm) return std::nullopt;
    return arm->base_model;
}

namespace {

bool lower_hex_digest(std::string_view text)
{
    // Upper-case digits are refused, so a digest has just one spelling.
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Each carried pack names a built-in base (one pack per base), a carried
// file of this program, a digest and a rollback pin.
std::expected<void, std::string> check_carried_packs(std::vector<CarriedPackDef>& packs,
                                                     const std::vector<ModelCatalogEntry>& base_models,
                                                     std::span<const CarriedFile> carried)
{
    if (auto ok = unique_names(packs, "carried pack", [](auto& p) { return p.name; }); !ok) return ok;
    // Maps each base to the pack that claimed it first, so that the error for a second claim can
    // name both packs.
    std::unordered_map<std::string, std::string> carried_for_base;
    for (auto& pack : packs) {
        if (find_entry(base_models, pack.base_model) == nullptr)
            return std::unexpected("carried pack " + pack.name + ": unknown base model " + pack.base_model);
        // emplace leaves an existing entry as it is, so `held` still gives the first pack when the
        // base is already taken.
        if (auto [held, fresh] = carried_for_base.emplace(pack.base_model, pack.name); !fresh)
            return std::unexpected("carried pack " + pack.name + ": base " + pack.base_model + " already carries " +
                                   held->second);
        if (!lower_hex_digest(pack.sha256))
            return std::unexpected("carried pack " + pack.name + ": sha256 must be 64 lower-case hexadecimal characters");
        if (pack.artifact_version < 1)
            return std::unexpected("carried pack " + pack.name + ": artifact_version must be >= 1 (it is the rollback pin)");
        auto file = std::find_if(carried.begin(), carried.end(), [&](auto& f) { return f.name == pack.file; });
        // Two faults share this message: a file name without the ".pack" ending, compared in exact
        // case, and one that is not among the carried files.
        if (!pack.file.ends_with(".pack") || file == carried.end())
            return std::unexpected("carried pack " + pack.name + ": this build carries no file " + pack.file);
        // Links the record to the bytes of its file, which is why the list is passed in as
        // changeable.
        pack.content = file->bytes;
    }
    return {};
}

} // namespace

std::expected<AdapterRegistry, std::string> build_adapter_registry(std::string_view text,
                                                                   const std::vector<ModelCatalogEntry>& base_models)
{
    // Goes on with the files this build carries; the longer form takes them as an argument, so
    // another set can be used with the same rules.
    return build_adapter_registry(text, base_models, carried_pack_files());
}

std::expected<AdapterRegistry, std::string> build_adapter_registry(std::string_view text,
                                                                   const std::vector<ModelCatalogEntry>& base_models,
                                                                   std::span<const CarriedFile> carried)
{
    auto file = read_registry_file(text);
    if (!file) return std::unexpected("not a registry file: " + file.error());
    // Compared after the whole document has been read, so a document of another schema that brings
    // new keys is refused for its keys first.
    if (file->schema_version != kRegistrySchemaVersion)
        return std::unexpected("schema_version " + std::to_string(file->schema_version) + " (this build reads " +
                               std::to_string(kRegistrySchemaVersion) + ")");
    // Composites are copied from entries of this list below, so a composite in it could become the
    // base of another one.
    for (auto& base : base_models)
        if (base.adapter) return std::unexpected("base list holds composite " + base.name);

    if (auto ok = unique_names(file->adapters, "adapter", [](auto& a) { return a.name; }); !ok) return std::unexpected(ok.error());
    if (auto ok = unique_names(file->policy_packs, "policy pack", [](auto& p) { return p.name; }); !ok)
        return std::unexpected(ok.error());
    // Base models and composites share one set of names, because both end up in one catalogue,
    // where find_entry returns the first match and would hide the second.
    std::vector<std::string> model_names;
    for (auto& base : base_models) model_names.push_back(base.name);
    for (auto& composite : file->composites) model_names.push_back(composite.name);
    if (auto ok = unique_names(model_names, "model", [](auto& n) { return n; }); !ok) return std::unexpected(ok.error());

    for (auto& adapter : file->adapters) {
        // Checked against the base list, as no composite exists yet. An arm that names a composite
        // as its base therefore fails as an unknown base model.
        if (auto ok = validate_adapter_arm(adapter, base_models); !ok) return std::unexpected(ok.error());
        if (adapter.serving_contract != kServedContract)
            return std::unexpected("adapter " + adapter.name + " declares serving_contract " +
                                   std::to_string(adapter.serving_contract) + ", this build serves " +
                                   std::to_string(kServedContract));
        for (auto* arm : {&adapter.gguf, &adapter.mlx})
            if (*arm && (*arm)->artifact_version < 1)
                return std::unexpected("adapter " + adapter.name + ": artifact_version must be >= 1 (it is the rollback pin)");
    }

    // Filled locally and returned at the very end, so an error on the way leaves the caller with
    // the reason and no half-built registry.
    AdapterRegistry registry;
    for (auto& composite : file->composites) {
        const AdapterDef* adapter = find_adapter(file->adapters, composite.adapter);
        if (adapter == nullptr) return std::unexpected("composite " + composite.name + ": unknown adapter " + composite.adapter);
        const auto& arm = arm_for(*adapter, composite.runtime);
        // A composite may name an adapter that exists but lacks an arm for its runtime; without
        // this test the empty optional would be dereferenced below.
        if (!arm)
            return std::unexpected("composite " + composite.name + ": adapter " + adapter->name + " has no " +
                                   runtime_word(composite.runtime) + " arm");
        const ModelCatalogEntry* base = find_entry(base_models, arm->base_model);
        if (base == nullptr) return std::unexpected("composite " + composite.name + ": unknown base model " + arm->base_model);
        // Starts from a full copy of the base, so the composite inherits the template and whatever
        // else is not replaced below.
        ModelCatalogEntry entry = *base;
        entry.name = composite.name;
        entry.adapter = adapter->name;
        entry.runtime = composite.runtime;
        // The size, sources and pins belong to the base's own artifact. If gguf_file, mlx_repo or
        // download_url stayed, validate_composite_entry would refuse the entry.
        entry.size_bytes.reset();
        entry.gguf_file.reset();
        entry.mlx_repo.reset();
        entry.mlx_revision.reset();
        entry.download_url.reset();
        entry.mirror_url.reset();
        entry.sha256_hash.reset();
        registry.composite_entries.push_back(std::move(entry));
    }

    // The composites are validated against both lists together, the way they will be looked up
    // later.
    std::vector<ModelCatalogEntry> catalogue = base_models;
    catalogue.insert(catalogue.end(), registry.composite_entries.begin(), registry.composite_entries.end());
    for (auto& entry : registry.composite_entries)
        if (auto ok = validate_composite_entry(entry, file->adapters, catalogue); !ok) return std::unexpected(ok.error());

    for (auto& adapter : file->adapters) {
        for (auto runtime : {ModelRuntime::LlamaCpp, ModelRuntime::Mlx}) {
            if (!arm_for(adapter, runtime)) continue;
            // An adapter with both arms needs two composites, one for each runtime. None would
            // leave the arm unreachable, and two would make the choice ambiguous.
            auto count = std::count_if(registry.composite_entries.begin(), registry.composite_entries.end(),
                                       [&](auto& e) { return e.adapter == adapter.name && e.runtime == runtime; });
            if (count != 1)
                return std::unexpected("adapter " + adapter.name + ": " + std::to_string(count) + " " +
                                       runtime_word(runtime) + " composites (exactly one required)");
        }
    }
    // Together with the loop over the packs below this pairs adapters and packs one to one: here
    // each adapter has exactly one pack, there each pack has a registered adapter.
    for (auto& adapter : file->adapters) {
        auto count = std::count_if(file->policy_packs.begin(), file->policy_packs.end(),
                                   [&](auto& pack) { return pack.compatible_adapter == adapter.name; });
        if (count != 1)
            return std::unexpected("adapter " + adapter.name + ": " + std::to_string(count) +
                                   " policy packs name it as compatible_adapter (exactly one required)");
    }

    for (auto& pack : file->policy_packs) {
        if (find_adapter(file->adapters, pack.compatible_adapter) == nullptr)
            return std::unexpected("policy pack " + pack.name + ": compatible_adapter " + pack.compatible_adapter +
                                   " is not registered");
        // Called for its check alone; the name is not kept, and whoever needs it asks
        // pack_file_name again.
        if (auto name = pack_file_name(pack); !name) return std::unexpected(name.error());
        if (pack.artifact_version < 1)
            return std::unexpected("policy pack " + pack.name + ": artifact_version must be >= 1 (it is the rollback pin)");
    }

    // At most two generations of one scope on one base: the current one and
    // its predecessor, at different versions.
    std::map<std::pair<std::string, std::string>, std::vector<std::uint32_t>> generations;
    for (auto& adapter : file->adapters)
        for (auto* arm : {&adapter.gguf, &adapter.mlx})
            if (*arm) generations[{adapter.scope, (*arm)->base_model}].push_back((*arm)->artifact_version);
    // Versions 3 and 4 of one scope on one base pass, 4 and 4 do not, and neither do 2, 3 and 4.
    // The numbers need not be neighbours: 2 and 7 pass as well.
    for (auto& [group, versions] : generations) {
        if (versions.size() > 2)
            return std::unexpected("scope " + group.first + " on base " + group.second + " registers " +
                                   std::to_string(versions.size()) + " generations (max 2: N + N-1)");
        if (versions.size() == 2 && versions[0] == versions[1])
            return std::unexpected("scope " + group.first + " on base " + group.second +
                                   " registers two generations at one artifact_version");
    }

    if (auto ok = check_carried_packs(file->carried_packs, base_models, carried); !ok) return std::unexpected(ok.error());

    // The lists are moved out last, since the checks above still read them. The composite entries
    // hold copies of the names and do not depend on these lists.
    registry.adapters = std::move(file->adapters);
    registry.policy_packs = std::move(file->policy_packs);
    registry.carried_packs = std::move(file->carried_packs);
    return registry;
}

const AdapterRegistry& adapter_registry()
{
    // A build that throws leaves the flag unset, so the next access builds
    // (and fails) again: no partial registry is ever seen.
    static std::once_flag built;
    // Lives as long as the process and is not changed after the build, so the returned reference
    // can be kept and read from several threads.
    static std::optional<AdapterRegistry> registry;
    std::call_once(built, [] {
        const auto& deployed = config::deployment().adapter_registry;
        // A deployment's own registry replaces the built-in text entirely; the two are not merged.
        // It goes through the same checks against the built-in models.
        auto result = build_adapter_registry(deployed ? std::string_view(*deployed) : kAdapterRegistryText,
                                             inference::builtin_models());
        // Callers of the lookups have no error path, so an invalid registry becomes an exception
        // that names which of the two sources was at fault.
        if (!result)
            throw std::logic_error(std::string(deployed ? "the deployment's adapter registry" : kAdapterRegistrySource) +
                                   " is invalid: " + result.error());
        registry = std::move(*result);
    });
    return *registry;
}

// Returns a copy, as do the two functions below, so a caller may change its list without touching
// the shared registry.
std::vector<AdapterDef> registry_adapters() { return adapter_registry().adapters; }

std::vector<PolicyPackDef> registry_policy_packs() { return adapter_registry().policy_packs; }

std::vector<CarriedPackDef> registry_carried_packs() { return adapter_registry().carried_packs; }

// Returns a copy of the adapter, or nothing for an unknown name. The first call may build the
// registry, and so may throw.
std::optional<AdapterDef> find_registry_adapter(std::string_view name)
{
    const auto& adapters = adapter_registry().adapters;
    if (const AdapterDef* adapter = find_adapter(adapters, name)) return *adapter;
    return std::nullopt;
}

// The adapters come from the caller and the models from model_catalogue, so an entry can be
// checked against adapters outside the registry.
std::expected<void, std::string> validate_composite_with_catalogue(const ModelCatalogEntry& entry,
                                                                   const std::vector<AdapterDef>& adapters)
{
    return validate_composite_entry(entry, adapters, inference::model_catalogue());
}

// Applies the same arm rules as the registry build, with model_catalogue in place of the base list
// passed to the build.
std::expected<void, std::string> validate_adapter_with_catalogue(const AdapterDef& adapter)
{
    return validate_adapter_arm(adapter, inference::model_catalogue());
}

} // namespace corvane::downloads
