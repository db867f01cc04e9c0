#pragma once
// The spoken summary of one record: GET
// /api/tts/read/:prompt_type/:entity_type/:entity_id answers "audio/mpeg",
// the chat model's three-to-five-sentence summary of the record's entity
// context (or, when that call fails, the record markdown's first three lines)
// read aloud with the voice "Arista-PlayAI". Every step is traced on standard
// error and through the record-event log (category "TTS"), as an operator
// follows one request; values from the path are shown with their control
// characters escaped so they cannot forge trace lines.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/logging/line_sink.hpp"
#include "core/logging/record_events.hpp"
#include "server/http_types.hpp"

namespace zorv {

struct AppState;
class RequestContext;

// The kind of summary a prompt type asks for.
enum class VoiceType { Business, Financial, Contact };

// "finance"/"financial" -> Financial, "contact"/"customer" -> Contact, any
// other text -> Business; compared after Unicode lower-casing.
VoiceType voice_type_of(std::string_view prompt_type);

// The system prompt of a voice type, its lines joined by "\n".
std::string_view summary_system_prompt(VoiceType type);

// The record's markdown, then "\n\n# Related Entities\n\n" and one section
// "## {TYPE} {id}\n{markdown}" for each linked record with a markdown, the
// sections joined by "\n\n"; the markdown alone without such a section.
std::string spoken_full_context(const nlohmann::json& entity_context);

// The first three lines of `markdown` (lines end at "\n", a "\r" before it
// dropped, empty lines counted) joined by ". ".
std::string fallback_summary(std::string_view markdown);

// Where the trace goes: whole texts for standard error (the record events'
// own lines included), and the file logger that takes the record events. Only
// a type word the entity context knows is filed there: a word from the path
// that names no record type would otherwise make a log folder of its own.
struct SummaryTrace {
    LineSink stderr_text;
    RecordEventLog::LoggerLookup file_logger;
};

// Standard error and the program's file logger.
const SummaryTrace& program_summary_trace();

// The whole request after the session lookup, in the session's `context`. A
// record the store does not hold (or an unknown type word) answers 404
// "Entity not found: ..."; a read the store failed is traced and throws
// StoreFailure (the application answers 503 with Retry-After).
Response spoken_summary(const AppState& state, std::string_view context,
                        std::string_view prompt_type, std::string_view entity_type,
                        std::string_view entity_id, const SummaryTrace& trace);

// The handler: the path's parameters, the tenant the request names (else
// the session's, server/tenant_choice.hpp), the program's trace.
Response tts_read(RequestContext& ctx);

}  // namespace zorv
