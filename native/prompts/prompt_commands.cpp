/*
 * Binds commands to handlers that turn a request's input into serialized prompt messages. The
 * usual path is to resolve the serving request for a task name, compose the messages and serialize
 * them, and a failure in the first step returns before anything is composed. Commands worded from
 * a pack get their texts in that first step, extraction and synthesis use it only as a check, and
 * the FBA narrative pair goes without it. The summary parameters command builds no prompt and
 * returns its figures as JSON.
 */
#include "prompts/prompt_commands.h"

#include "analysis/reader.h"
#include "commands/command_table.h"
#include "prompts/cross_session_prompt.h"
#include "prompts/digest_prompt.h"
#include "prompts/extraction_prompt.h"
#include "prompts/fba_narrative_prompts.h"
#include "prompts/hypothesis_prompt.h"
#include "inference/prompt_frame.h"
#include "prompts/summary_prompt.h"
#include "prompts/synthesis_prompt.h"
#include "prompts/summary_tier.h"

namespace corvane::prompts {

using commands::arg;
using commands::JsonText;
using commands::Mode;
using commands::opt_arg;
using commands::state;
using inference::ServingRequests;
using inference::texts_for_task;
using Reply = std::expected<JsonText, std::string>;

namespace {

// Passes a composing error on as it is and serializes only a successful result. Composers that
// cannot fail return plain messages, and their handlers call serialize_prompt_messages directly.
Reply answer(std::expected<PromptMessages, std::string> messages)
{
    if (!messages) return std::unexpected(std::move(messages.error()));
    return serialize_prompt_messages(*messages);
}

} // namespace

// The descriptors in each bind line up by position with the parameters of its handler, so a change
// to one list needs the same change in the other.
void register_prompt_commands(commands::CommandTable& table)
{
    table.bind("build_session_digest_prompt", Mode::Thread, arg<analysis::SessionDigestInput>("input"),
               opt_arg<std::string>("servingRequest"), state<ServingRequests>("serving"), state<PackStore>("packs"),
               [](const analysis::SessionDigestInput& input, const std::optional<std::string>& id,
                  ServingRequests& serving, PackStore& packs) -> Reply {
                   auto texts = texts_for_task(serving, id, "digest", packs, &PackStore::digest, &digest_pack_texts);
                   if (!texts) return std::unexpected(std::move(texts.error()));
                   // The first star takes the value out of the expected and the second reaches the
                   // texts it points to; both rely on the test above having passed.
                   return answer(compose_session_digest_prompt(input, **texts));
               });

    // The task name comes from the input through extraction_task, so the serving request is looked
    // up for the kind of extraction asked for. Only the error of that lookup is used.
    table.bind("build_extraction_prompt", Mode::Thread, arg<analysis::ExtractionInput>("input"),
               opt_arg<std::string>("servingRequest"), state<ServingRequests>("serving"),
               [](const analysis::ExtractionInput& input, const std::optional<std::string>& id,
                  ServingRequests& serving) -> Reply {
                   // The served pack, if any, is not read: these texts are the program's own.
                   if (auto served = inference::serving_request_for_task(serving, id, extraction_task(input)); !served)
                       return std::unexpected(std::move(served.error()));
                   return answer(compose_extraction_prompt(input));
               });

    table.bind("build_summary_prompt", Mode::Thread, arg<analysis::SummaryPromptInput>("input"),
               opt_arg<std::string>("servingRequest"), state<ServingRequests>("serving"), state<PackStore>("packs"),
               [](const analysis::SummaryPromptInput& input, const std::optional<std::string>& id,
                  ServingRequests& serving, PackStore& packs) -> Reply {
                   // The claim extraction command below draws on the same bundle of texts under
                   // its own task name, so a change to the bundle can affect both prompts.
                   auto texts =
                       texts_for_task(serving, id, "summary_narrative", packs, &PackStore::summary, &summary_pack_texts);
                   if (!texts) return std::unexpected(std::move(texts.error()));
                   // Composing can still fail with the texts in hand, because reshaping the
                   // observation block returns an error of its own; answer passes it on.
                   return answer(compose_summary_prompt(input, **texts));
               });

    table.bind("build_claim_extraction_prompt", Mode::Thread, arg<analysis::ClaimExtractionInput>("input"),
               opt_arg<std::string>("servingRequest"), state<ServingRequests>("serving"), state<PackStore>("packs"),
               [](const analysis::ClaimExtractionInput& input, const std::optional<std::string>& id,
                  ServingRequests& serving, PackStore& packs) -> Reply {
                   auto texts =
                       texts_for_task(serving, id, "claim_extraction", packs, &PackStore::summary, &summary_pack_texts);
                   if (!texts) return std::unexpected(std::move(texts.error()));
                   return serialize_prompt_messages(compose_claim_extraction_prompt(input, **texts));
               });

    table.bind("build_fba_hypothesis_prompt", Mode::Thread, arg<analysis::FbaHypothesisPromptInput>("input"),
               opt_arg<std::string>("servingRequest"), state<ServingRequests>("serving"), state<PackStore>("packs"),
               [](const analysis::FbaHypothesisPromptInput& input, const std::optional<std::string>& id,
                  ServingRequests& serving, PackStore& packs) -> Reply {
                   auto texts =
                       texts_for_task(serving, id, "hypothesis", packs, &PackStore::hypothesis, &hypothesis_pack_texts);
                   if (!texts) return std::unexpected(std::move(texts.error()));
                   return answer(compose_fba_hypothesis_prompt(input, **texts));
               });

    table.bind("build_cross_session_summary_prompt", Mode::Thread, arg<analysis::CrossSessionSummaryInput>("input"),
               opt_arg<std::string>("servingRequest"), state<ServingRequests>("serving"), state<PackStore>("packs"),
               [](const analysis::CrossSessionSummaryInput& input, const std::optional<std::string>& id,
                  ServingRequests& serving, PackStore& packs) -> Reply {
                   // As with extraction, the task name depends on the input, so it must be worked
                   // out before the texts can be fetched.
                   auto texts = texts_for_task(serving, id, cross_session_task(input), packs, &PackStore::cross_session,
                                               &cross_session_pack_texts);
                   if (!texts) return std::unexpected(std::move(texts.error()));
                   return answer(compose_cross_session_summary_prompt(input, **texts));
               });

    // The two FBA narrative prompts use only texts of their own: no serving
    // request, no pack (a `servingRequest` sent along is not read).
    table.bind("build_fba_descriptive_prompt", Mode::Thread, arg<analysis::FbaDescriptivePromptInput>("input"),
               [](const analysis::FbaDescriptivePromptInput& input) {
                   // No step here returns an error, so the handler gives back the serialized
                   // messages themselves instead of a Reply.
                   return serialize_prompt_messages(compose_fba_descriptive_prompt(input));
               });
    table.bind("build_fba_section_prompt", Mode::Thread, arg<analysis::FbaSectionPromptInput>("input"),
               [](const analysis::FbaSectionPromptInput& input) {
                   return serialize_prompt_messages(compose_fba_section_prompt(input));
               });

    // The lookup acts as a gate: its success value is dropped, and an error stops the command
    // before the prompt is composed.
    table.bind("build_synthesis_prompt", Mode::Thread, arg<analysis::SynthesisInput>("input"),
               opt_arg<std::string>("servingRequest"), state<ServingRequests>("serving"),
               [](const analysis::SynthesisInput& input, const std::optional<std::string>& id, ServingRequests& serving) -> Reply {
                   // The served pack, if any, is not read: these texts are the program's own.
                   if (auto served = inference::serving_request_for_task(serving, id, "synthesis"); !served)
                       return std::unexpected(std::move(served.error()));
                   return serialize_prompt_messages(compose_synthesis_prompt(input));
               });

    // All four counts have the same type and are passed by position, so swapping two would compile
    // and quietly choose another tier. With 4 ABC entries and nothing else the tier is rich; the
    // same 4 passed as log entries give moderate.
    table.bind("compute_summary_params_cmd", Mode::Thread, opt_arg<std::uint32_t>("logEntries"),
               opt_arg<std::uint32_t>("abcEntries"), opt_arg<std::uint32_t>("narrativeEntries"),
               opt_arg<std::uint32_t>("activityLog"),
               [](std::optional<std::uint32_t> log, std::optional<std::uint32_t> abc,
                  std::optional<std::uint32_t> narrative, std::optional<std::uint32_t> activity) {
                   // An absent count is taken as 0; with all four absent the total is 0 and the
                   // tier is sparse.
                   return summary_params_json(
                       compute_summary_params(log.value_or(0), abc.value_or(0), narrative.value_or(0), activity.value_or(0)));
               });
}

} // namespace corvane::prompts
