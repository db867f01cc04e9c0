/*
 * Answers a request to hear a record: it gathers the record's context, has the chat model condense
 * it and has the result spoken. spoken_summary drives the steps in order, and each one feeds the
 * next: context, full text, prompts, summary, audio. A failed chat call is bridged by
 * fallback_summary, while a missing client, an unknown record or failed speech ends the request
 * with an error response. A RequestTrace built at the start accompanies all steps and reports to
 * standard error and the record events.
 */
#include "ai/spoken_summary.hpp"

#include <fmt/format.h>

#include <vector>

#include "ai/ai_client.hpp"
#include "ai/entity_context.hpp"
#include "ai/speech_routes.hpp"
#include "core/logging/file_logger.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "server/app_state.hpp"
#include "server/request_context.hpp"
#include "server/sessions.hpp"
#include "server/store_failure.hpp"
#include "server/tenant_choice.hpp"

namespace zorv {

namespace {

constexpr std::string_view kCategory = "TTS";
// Limits only the excerpt on standard error; the record event gets the whole markdown.
constexpr std::size_t kShownMarkdownBytes = 500;

constexpr std::string_view kBusinessPrompt =
    "Summarize the business context in 3-5 sentences for audio.\n"
    "\n"
    "RULES:\n"
    "- ONLY use facts from the provided data. DO NOT invent or assume anything.\n"
    "- NO greetings, NO \"I'd be happy to\", NO filler phrases\n"
    "- Start directly with the information\n"
    "- Convert numbers to spoken form: 1000000 -> \"one million\", 2.5% -> \"two point five "
    "percent\"\n"
    "\n"
    "Focus on: what this entity does, key relationships, current status.";

constexpr std::string_view kFinancialPrompt =
    "Summarize the financial context in 3-5 sentences for audio.\n"
    "\n"
    "RULES:\n"
    "- ONLY use facts from the provided data. DO NOT invent or assume anything.\n"
    "- NO greetings, NO \"I'd be happy to\", NO filler phrases\n"
    "- Start directly with the information\n"
    "- Convert numbers to spoken form: 1000000 -> \"one million\", \u20AC500000 -> \"five "
    "hundred thousand euros\"\n"
    "\n"
    "Focus on: investment amounts, transactions, financial instruments, valuations.";

constexpr std::string_view kContactPrompt =
    "Summarize the customer/contact context in 3-5 sentences for audio.\n"
    "\n"
    "RULES:\n"
    "- ONLY use facts from the provided data. DO NOT invent or assume anything.\n"
    "- NO greetings, NO \"I'd be happy to\", NO filler phrases\n"
    "- Start directly with the information\n"
    "- Convert numbers to spoken form: 1000000 -> \"one million\"\n"
    "\n"
    "Focus on: who this is, recent interactions, active opportunities or deals.";

constexpr std::string_view kNotConfigured =
    "AI not configured. Please set GROQ_API_KEY and OPENROUTER_API_KEY environment variables.";

// One request's trace: every event names the record and the category.
class RequestTrace {
  public:
    // Keeps a reference to the sink and views of the two path words, so all three must outlive
    // this object; spoken_summary holds it as a local for that reason. The type word is checked
    // once here, which settles for the whole request whether its events may reach a file.
    RequestTrace(const SummaryTrace& trace, std::string_view entity_type,
                 std::string_view entity_id)
        : trace_(trace),
          events_(trace.stderr_text, is_context_entity_type(entity_type)
                                         ? trace.file_logger
                                         : RecordEventLog::LoggerLookup(no_file_logger)),
          entity_type_(entity_type),
          entity_id_(entity_id) {}

    // Writes to the stderr sink alone, without record or category. The three methods below go
    // through events_, which holds the same sink and the file logger lookup chosen in the
    // constructor.
    void err(std::string_view text) const { trace_.stderr_text(text); }
    void info(std::string_view message) const {
        events_.info(entity_type_, entity_id_, kCategory, message);
    }
    void error(std::string_view message) const {
        events_.error(entity_type_, entity_id_, kCategory, message);
    }
    void detail(std::string_view message, std::string_view detail) const {
        events_.detail(entity_type_, entity_id_, kCategory, message, detail);
    }

  private:
    // Stands in for the real lookup when the type word is unknown: it yields no logger, so nothing
    // is filed under that word.
    static const Logger* no_file_logger() { return nullptr; }

    const SummaryTrace& trace_;
    RecordEventLog events_;
    std::string_view entity_type_;
    std::string_view entity_id_;
};

// Standard error gets a cut excerpt and the record event the full text. A markdown of exactly 500
// bytes is shown whole without the truncation line, one of 501 bytes gets it. The cut respects
// character boundaries, so the excerpt can be a little shorter than the limit.
void trace_main_markdown(const RequestTrace& trace, std::string_view markdown) {
    trace.err(fmt::format("Main markdown: {} chars", markdown.size()));
    trace.err("--- MAIN MARKDOWN ---");
    trace.err(cut_on_char_boundary(markdown, kShownMarkdownBytes));
    if (markdown.size() > kShownMarkdownBytes) trace.err("... (truncated)");
    trace.err("---------------------");
    trace.detail("Main Markdown", markdown);
}

// The entity context; a read the store failed is traced with its cause and
// thrown on (the request answers 503).
Expected<nlohmann::json, std::string> traced_entity_context(const RequestTrace& trace, Store& store,
                                                            std::string_view context,
                                                            std::string_view entity_type,
                                                            std::string_view entity_id) {
    // Two kinds of failure are kept apart here: a record that cannot be found comes back as an
    // error value and becomes a 404 in spoken_summary, while a failed read arrives as an
    // exception. The bare throw passes on the same exception object, so its details stay intact
    // for whoever answers the request.
    try {
        return build_entity_context(store, context, entity_type, entity_id);
    } catch (const StoreFailure& failure) {
        const std::string shown = failure.error().log_text();
        trace.err(fmt::format("ERROR: Entity context not built: {}", shown));
        trace.error(fmt::format("Entity context not built: {}", shown));
        throw;
    }
}

}  // namespace

VoiceType voice_type_of(std::string_view prompt_type) {
    // The whole word is compared after lower-casing, not a prefix: "FINANCE" gives Financial, but
    // "finances" falls through to Business.
    const std::string lower = to_lower_unicode(prompt_type);
    if (lower == "finance" || lower == "financial") return VoiceType::Financial;
    if (lower == "contact" || lower == "customer") return VoiceType::Contact;
    return VoiceType::Business;
}

std::string_view summary_system_prompt(VoiceType type) {
    switch (type) {
        case VoiceType::Financial:
            return kFinancialPrompt;
        case VoiceType::Contact:
            return kContactPrompt;
        // Business leaves the switch and shares the final return, which also covers a value
        // outside the enumerators, so a prompt is returned in every case.
        case VoiceType::Business:
            break;
    }
    return kBusinessPrompt;
}

// Example: a markdown "Acme" with one linked record of type "contact", id "c1" and markdown "Ann"
// becomes "Acme\n\n# Related Entities\n\n## CONTACT c1\nAnn".
std::string spoken_full_context(const nlohmann::json& entity_context) {
    std::string markdown = json_text_member(entity_context, "markdown");
    std::vector<std::string> sections;
    for (const LinkedMarkdown& linked : linked_markdowns(entity_context))
        sections.push_back(
            fmt::format("## {} {}\n{}", to_upper_unicode(linked.type), linked.id, linked.markdown));
    // Returning here keeps a heading with nothing under it out of the prompt.
    if (sections.empty()) return markdown;
    return fmt::format("{}\n\n# Related Entities\n\n{}", markdown, fmt::join(sections, "\n\n"));
}

// Takes views of at most three lines and joins them, so the text is copied only once, into the
// result. Example: "# Acme\r\n\nBerlin\nMore" gives the lines "# Acme", "" and "Berlin", and so "#
// Acme. . Berlin". Empty input gives an empty string.
std::string fallback_summary(std::string_view markdown) {
    std::vector<std::string_view> lines;
    while (!markdown.empty() && lines.size() < 3) {
        std::size_t end = markdown.find('\n');
        // Without a newline end is npos, and substr then takes all that is left.
        std::string_view line = markdown.substr(0, end);
        // A "\r" is dropped only as part of a line ending; on a last line without "\n" it stays.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // After a final "\n" the remainder is empty and the loop stops, so "a\n" counts as one
        // line, not two.
        markdown = end == std::string_view::npos ? std::string_view() : markdown.substr(end + 1);
    }
    return fmt::format("{}", fmt::join(lines, ". "));
}

const SummaryTrace& program_summary_trace() {
    // Built on first use and kept until the program ends, so the reference held by each
    // RequestTrace stays valid.
    static const SummaryTrace trace{write_stderr, global_logger};
    return trace;
}

// The order matters: the client is checked before the store is read, and the context must exist
// before a model is called, so a request that cannot succeed costs no provider call. Each early
// return traces its reason first.
Response spoken_summary(const AppState& state, std::string_view context,
                        std::string_view prompt_type, std::string_view entity_type,
                        std::string_view entity_id, const SummaryTrace& sink) {
    const RequestTrace trace(sink, entity_type, entity_id);
    // Each trace line is escaped where it is written (LineSink, the file
    // logger), the path's words and the record's texts with it.
    trace.err("");
    trace.err("========== TTS REQUEST ==========");
    trace.err(fmt::format("Entity: {}/{}, Prompt: {}", entity_type, entity_id, prompt_type));
    trace.info(fmt::format("=== TTS REQUEST === prompt_type={}", prompt_type));

    if (!state.ai_client) {
        trace.err("ERROR: AI client not configured - missing API keys");
        trace.error("AI client not configured");
        return Response::text(std::string(kNotConfigured), 503);
    }
    const AiClient& ai = *state.ai_client;

    const VoiceType voice_type = voice_type_of(prompt_type);
    trace.err(fmt::format("Voice type: {}", prompt_type));
    trace.info(fmt::format("Voice type: {}", prompt_type));

    trace.err("Building entity context...");
    trace.info("Building entity context...");
    auto entity_context =
        traced_entity_context(trace, *state.store, context, entity_type, entity_id);
    if (!entity_context) {
        trace.err(fmt::format("ERROR: Entity not found: {}", entity_context.error()));
        trace.error(fmt::format("Entity not found: {}", entity_context.error()));
        return Response::text("Entity not found: " + entity_context.error(), 404);
    }
    trace.err("Entity context built OK");
    trace.info("Entity context built");

    // Kept apart from full_context because the fallback further down reads only the record's own
    // text, without the linked records.
    const std::string markdown = json_text_member(*entity_context, "markdown");
    trace_main_markdown(trace, markdown);

    auto linked = entity_context->find("linked_entities");
    // A missing or non-array member counts as 0. This is the raw array length, so it can exceed
    // the number of sections in the full context, where records without a markdown are left out.
    const std::size_t linked_count =
        linked != entity_context->end() && linked->is_array() ? linked->size() : 0;
    trace.err(fmt::format("Linked entities: {}", linked_count));
    trace.info(fmt::format("Linked entities: {}", linked_count));

    const std::string full_context = spoken_full_context(*entity_context);
    trace.err(fmt::format("Full context: {} chars", full_context.size()));
    trace.info(fmt::format("Full context: {} chars", full_context.size()));
    trace.detail("Full AI Context", full_context);

    const std::string_view system_prompt = summary_system_prompt(voice_type);
    std::string user_prompt =
        fmt::format("Please summarize this information for audio:\n\n{}", full_context);
    trace.err("--- SYSTEM PROMPT ---");
    trace.err(system_prompt);
    trace.err("---------------------");
    trace.err(fmt::format("User prompt: {} chars", user_prompt.size()));
    trace.detail("System Prompt", system_prompt);
    // The size has to be traced before the chat call, which moves user_prompt away.
    trace.info(fmt::format("User prompt: {} chars", user_prompt.size()));

    trace.err("Calling AI text_chat...");
    trace.info("Calling AI text_chat...");
    std::string summary;
    auto reply = ai.text_chat({{MessageRole::System, std::string(system_prompt)},
                               {MessageRole::User, std::move(user_prompt)}});
    if (reply) {
        summary = std::move(*reply);
        trace.err(fmt::format("AI summary OK: {} chars", summary.size()));
        trace.err("--- AI SUMMARY ---");
        trace.err(summary);
        trace.err("------------------");
        trace.info(fmt::format("AI summary: {} chars", summary.size()));
        trace.detail("AI Summary", summary);
    } else {
        trace.err(fmt::format("ERROR: AI text_chat failed: {}", reply.error()));
        trace.error(fmt::format("text_chat failed: {}", reply.error()));
        // A chat failure does not end the request: the record's opening lines are spoken instead,
        // and the speech step runs the same way for either text.
        summary = fallback_summary(markdown);
        trace.err(fmt::format("Using fallback: {}", summary));
        trace.info(fmt::format("Using fallback: {}", summary));
    }

    trace.err(fmt::format("Calling AI text_to_speech ({} chars)...", summary.size()));
    trace.info(fmt::format("Calling text_to_speech: {} chars", summary.size()));
    auto audio = ai.text_to_speech(summary, std::string(kDefaultVoice));
    // Speech has no substitute as the summary has, so this failure is final and its text goes into
    // the response.
    if (!audio) {
        trace.err(fmt::format("ERROR: text_to_speech failed: {}", audio.error()));
        trace.error(fmt::format("text_to_speech failed: {}", audio.error()));
        return Response::text("TTS failed: " + audio.error(), 500);
    }
    trace.err(fmt::format("TTS SUCCESS: {} bytes audio", audio->size()));
    trace.info(fmt::format("=== TTS SUCCESS === {} bytes", audio->size()));
    // The audio is moved out last, after both trace lines have read its size.
    return audio_answer(std::move(*audio));
}

Response tts_read(RequestContext& ctx) {
    auto tenant = requested_tenant(ctx, current_user(ctx));
    // The error is already the finished response, so it is returned as it is and no summary is
    // started.
    if (!tenant) return std::move(tenant.error());
    return spoken_summary(ctx.state(), *tenant, ctx.param("prompt_type"), ctx.param("entity_type"),
                          ctx.param("entity_id"), program_summary_trace());
}

}  // namespace zorv
