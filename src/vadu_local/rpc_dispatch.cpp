/*
 * Turns one JSON-RPC request body into a reply body, or into a write that is still to be run.
 * RpcDispatcher::prepare checks the envelope, splits the method name and hands the params to a
 * MethodCall, which reads from the database at once for get and list but for set returns a
 * WriteRun. That closure owns its texts, because it runs later in a group of writes, when the
 * request is gone. RpcDispatcher::handle does both halves in one call. Failures travel as
 * RpcFailure values until error_reply turns them into JSON, and storage details go to the log, not
 * to the client.
 */
#include "vadu_local/rpc_dispatch.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <array>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/pelm.hpp"
#include "core/sid.hpp"
#include "core/toml_limits.hpp"

namespace zorv::vadu {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 8> kBusinessTypes = {
    "person", "company", "contact", "contract", "instrument", "opportunity", "transaction", "deal"};
constexpr std::array<std::string_view, 3> kProjectsTypes = {"project", "milestone", "task"};
// The sid that asks for a new record: a set whose text carries it goes through create and gets a
// fresh sid, while any other valid sid goes through put.
constexpr std::string_view kNewRecordSid = "0000";

// The match is exact and case-sensitive, and a domain other than the two named here has no types
// at all, so its methods are answered as not found.
bool is_type_of_domain(std::string_view domain, std::string_view type) {
    auto contains = [&](const auto& types) {
        for (std::string_view t : types)
            if (t == type) return true;
        return false;
    };
    if (domain == "business") return contains(kBusinessTypes);
    if (domain == "projects") return contains(kProjectsTypes);
    return false;
}

// The entry of a new record's sid in its canonical lines, and where its
// value starts in it.
constexpr std::string_view kNewSidEntry = "sid = \"0000\"\n";
// The length of `sid = "`, so that adding it to the entry's start gives the first digit of 0000.
// It must change together with kNewSidEntry.
constexpr std::size_t kSidValueOffset = 7;

// Where the entry of the sid "0000" starts in the canonical lines of a new
// record, when one line alone holds it: a multi-line text may hold the same
// line, and then which one is the entry is not known without the table.
std::optional<std::size_t> sole_new_sid_entry(std::string_view lines) {
    std::optional<std::size_t> found;
    for (std::size_t at = lines.find(kNewSidEntry); at != std::string_view::npos;
         at = lines.find(kNewSidEntry, at + 1)) {
        // A match inside a longer line is not the entry: in `parent_sid = "0000"` the text is
        // found at offset 7, after an underscore and not after a newline, and is passed over.
        if (at != 0 && lines[at - 1] != '\n') continue;
        // A second line of the same form makes the position ambiguous, so none is given and set()
        // falls back to writing the text from the table.
        if (found) return std::nullopt;
        found = at;
    }
    return found;
}

// What goes into the error member of a reply. The code is one of rpc_code, and the message is sent
// to the client as it stands, so it must hold no storage details.
struct RpcFailure {
    int code;
    std::string message;
};

std::string write_reply(json reply) {
    // Texts echoed from the request could hold invalid UTF-8; never fail on them.
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

// `id` is null where the request's own id is not known, as in the replies made before or without
// parsing the body.
std::string error_reply(const json& id, const RpcFailure& failure) {
    json reply = json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    reply["error"] = json{{"code", failure.code}, {"message", failure.message}};
    return write_reply(std::move(reply));
}

// The result member is a JSON string in each case: a record's text, a list of sids, or the sid a
// write was stored under.
std::string result_reply(const json& id, std::string result) {
    json reply = json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    reply["result"] = std::move(result);
    return write_reply(std::move(reply));
}

// The one string member `name` of the params object, moved out of it: a
// record text may be megabytes.
Expected<std::string, RpcFailure> string_param(json& params, const char* name) {
    if (!params.is_object()) {
        return unexpected(
            RpcFailure{rpc_code::kInvalidParams, "Invalid params: expected an object"});
    }
    auto it = params.find(name);
    if (it == params.end() || !it->is_string()) {
        return unexpected(
            RpcFailure{rpc_code::kInvalidParams,
                       fmt::format("Invalid params: missing string member '{}'", name)});
    }
    // The string inside `params` is left moved from, so each member can be fetched once; a second
    // call for the same name would still find a string, but not its text.
    return std::move(it->get_ref<std::string&>());
}

// The detail goes to the error stream and the client gets a fixed text, so paths or SQL messages
// do not reach it.
RpcFailure storage_failure(const std::string& what) {
    std::cerr << "vadu-local: storage error: " << what << std::endl;
    return RpcFailure{rpc_code::kInternalError, "Internal error: storage failure"};
}

// The caller's answer to a write that was not stored as asked. Only what
// it may assume about the database and whether to try again; the storage
// error itself goes to the log.
RpcFailure write_failure(const WriteFailure& failure) {
    using Kind = WriteFailure::Kind;
    // Never run, so nothing of it is kept: safe to send again.
    auto not_taken = [](const char* why) { return RpcFailure{rpc_code::kWriteNotTaken, why}; };
    // The kinds fall into three answers: an internal error for a write that failed and was not
    // kept, kWriteNotConfirmed where the client cannot know, and kWriteNotTaken where the write
    // never ran. A new kind must be put in the right group, since the client decides by the code
    // whether to send again.
    switch (failure.kind) {
        case Kind::NotKept:
            return storage_failure(failure.detail);
        case Kind::MayBeKept:
            std::cerr << "vadu-local: write not confirmed: " << failure.detail << std::endl;
            return RpcFailure{rpc_code::kWriteNotConfirmed,
                              "Write not confirmed: the write could not be confirmed; it may "
                              "have been kept"};
        case Kind::Busy:
            return not_taken("Busy: too many writes are waiting; the write was not kept");
        case Kind::TooLate:
            return not_taken("Write timed out: it waited too long for the disk and was not kept");
        case Kind::CheckedTooLate:
            return not_taken(
                "Write timed out: its request took too long to be checked, and it was not kept");
        case Kind::ClientGone:
            return not_taken(
                "Client gone: the connection was closed before the write could start; the write "
                "was not kept");
        case Kind::Stopping:
            return not_taken("Stopping: the record store is stopping; the write was not kept");
    }
    // Reached for a value outside the enumerators, which C++ permits an enum to hold; it is
    // answered as a storage error.
    return storage_failure(failure.detail);
}

using WriteRun = std::function<Expected<std::string, std::string>(WriteBatch&)>;

// A record kind that holds its own texts, for a write run after the request.
struct OwnedKind {
    std::string context, domain, type;
    // The views point into this object, so the result must not outlive it; the write closures keep
    // their own OwnedKind for that reason.
    RecordKind view() const { return RecordKind{context, domain, type}; }
};

// One call on one record kind. It holds a reference and views, so it must stay within the request
// that made it; whatever set() hands out copies what it needs instead.
class MethodCall {
  public:
    MethodCall(RecordDb& db, RecordKind kind) : db_(db), kind_(kind) {}

    Expected<std::string, RpcFailure> get(json& params) {
        auto sid = string_param(params, "sid");
        if (!sid) return unexpected(sid.error());
        auto text = db_.get(kind_, *sid);
        if (!text) return unexpected(storage_failure(text.error()));
        // Two layers are told apart here: the outer one is a failed read, logged and answered as
        // an internal error, the inner one a sid that no record has.
        if (!*text) {
            return unexpected(RpcFailure{rpc_code::kRecordNotFound,
                                         fmt::format("Record not found: {} {}", kind_.type, *sid)});
        }
        return std::move(**text);
    }

    Expected<std::string, RpcFailure> list(const json& params) {
        // Missing params arrive as an empty object. Null, any object and an empty array are
        // accepted too, and members of an object are ignored, while [1] or "x" is refused.
        if (!params.is_null() && !params.is_object() && !(params.is_array() && params.empty())) {
            return unexpected(
                RpcFailure{rpc_code::kInvalidParams, "Invalid params: expected an object"});
        }
        auto sids = db_.list(kind_);
        if (!sids) return unexpected(storage_failure(sids.error()));
        std::string lines;
        for (const std::string& sid : *sids) {
            // The newline goes between sids, not after the last: two sids a and b give "a\nb", and
            // a kind without records gives an empty string.
            if (!lines.empty()) lines += '\n';
            lines += sid;
        }
        return lines;
    }

    // The checked write, to be run in a group of writes.
    Expected<WriteRun, RpcFailure> set(json& params) {
        // Everything that can be refused without the database is refused here, before the write is
        // queued: the marker, the nesting, the TOML syntax, the sid, and for a new record whether
        // its text survives being written anew.
        auto text = string_param(params, "obj");
        if (!text) return unexpected(text.error());
        auto document = strip_pelm_marker(*text);
        if (!document) return unexpected(invalid_record(pelm_error_text(document.error())));

        // Has to come before toml::parse, so that a document nested beyond the bound is refused
        // without being parsed.
        if (!key_nesting_within_bounds(*document)) {
            return unexpected(invalid_record("keys nest too deeply"));
        }
        toml::table table;
        try {
            table = toml::parse(*document);
        } catch (const toml::parse_error& error) {
            const auto& where = error.source().begin;
            return unexpected(
                invalid_record(fmt::format("TOML parse error: {} at line {} column {}",
                                           error.description(), where.line, where.column)));
        }
        const toml::node* sid_node = table.get("sid");
        if (sid_node == nullptr || !sid_node->is_string()) {
            return unexpected(invalid_record("the record has no text key 'sid'"));
        }
        std::string sid = sid_node->value<std::string>().value_or("");
        if (auto parsed = parse_sid(sid); !parsed) {
            return unexpected(invalid_record(parsed.error().message()));
        }

        // The write runs later on the writer, so it owns what it needs.
        OwnedKind kind{std::string(kind_.context), std::string(kind_.domain),
                       std::string(kind_.type)};
        // An existing sid keeps the text just as it came in `obj`, with the client's own layout
        // and comments; the parsed table served for the checks alone.
        if (sid != kNewRecordSid) {
            return WriteRun([kind, sid = std::move(sid), text = std::move(*text)](
                                WriteBatch& batch) -> Expected<std::string, std::string> {
                auto stored = batch.put(kind.view(), sid, text);
                if (!stored) return unexpected(std::move(stored).error());
                return sid;
            });
        }
        // A new record: it is stored under a fresh sid, written into its text
        // so that a later get shows the record under its real name. The text
        // is written anew, so whatever it cannot keep is refused up front
        // (the sid's value does not change what round-trips).
        auto written = std::make_shared<const std::string>(encode_record_text(table));
        // A view into the string that `written` owns. Positions found in it are counted from after
        // the marker, so the marker's length must be added back before they are used on `written`.
        const std::string_view lines = std::string_view(*written).substr(kPelmMarker.size());
        if (!canonical_lines_round_trip(table, lines, *document)) {
            return unexpected(invalid_record(
                "the record holds a value that cannot be stored unchanged (a date-time?)"));
        }
        if (auto entry = sole_new_sid_entry(lines)) {
            // The text under the fresh sid is this one with the sid's value
            // in place: the record is not written a second time.
            const std::size_t value_at = kPelmMarker.size() + *entry + kSidValueOffset;
            // The closure shares `written` instead of copying it, as std::function copies its
            // target whenever it is copied itself. The string is const, so the text can be built
            // again for another sid from the same start.
            return WriteRun([kind, written, value_at](WriteBatch& batch) {
                return batch.create(kind.view(), [&](const std::string& fresh) {
                    // Built in one block: a text of megabytes is not copied twice.
                    std::string stored;
                    stored.reserve(written->size() - kNewRecordSid.size() + fresh.size());
                    stored.append(*written, 0, value_at);
                    stored += fresh;
                    // Skips the four digits of 0000 and takes up at the closing quote: with the
                    // fresh sid 12ab, `sid = "0000"` becomes `sid = "12ab"` and all other bytes
                    // stay as they were.
                    stored.append(*written, value_at + kNewRecordSid.size());
                    return stored;
                });
            });
        }
        // Taken when no line or more than one looks like the sid entry. The table is shared
        // because a copy of the std::function would otherwise copy the whole table.
        auto shared = std::make_shared<toml::table>(std::move(table));
        return WriteRun([kind, shared](WriteBatch& batch) {
            return batch.create(kind.view(), [&shared](const std::string& fresh) {
                // Overwrites the sid in the shared table, so a further call with another sid
                // replaces the earlier one and leaves no trace of it.
                shared->insert_or_assign("sid", fresh);
                return encode_record_text(*shared);
            });
        });
    }

  private:
    static RpcFailure invalid_record(std::string why) {
        return RpcFailure{rpc_code::kInvalidParams, "Invalid record: " + why};
    }

    RecordDb& db_;
    // Views of the caller's context, domain and method name, not copies.
    RecordKind kind_;
};

}  // namespace

// Must name the same domains as is_type_of_domain: one known here alone would answer every method
// as not found.
bool is_known_domain(std::string_view domain) {
    return domain == "business" || domain == "projects";
}

// RequestChecks sends this for what it refuses at a stop, without having the request parsed, hence
// the null id.
std::string stopping_reply() {
    return error_reply(nullptr, {rpc_code::kWriteNotTaken,
                                 "Stopping: the record store is stopping; the request was not "
                                 "run, and nothing of it was kept"});
}

std::string too_late_to_check_reply() {
    return error_reply(nullptr, {rpc_code::kWriteNotTaken,
                                 "Timed out: the request waited too long to be checked; it was "
                                 "not run, and nothing of it was kept"});
}

std::string client_gone_before_check_reply() {
    return error_reply(nullptr, {rpc_code::kWriteNotTaken,
                                 "Client gone: the connection was closed before the request "
                                 "could be checked; it was not run, and nothing of it was kept"});
}

// `cause` is put in the middle of the sentence, after "Busy: " and before a semicolon, so it
// should be a clause without a final stop.
std::string store_busy_reply(std::string_view cause) {
    return error_reply(nullptr, {rpc_code::kWriteNotTaken,
                                 fmt::format("Busy: {}; the request was not run, and nothing of "
                                             "it was kept",
                                             cause)});
}

std::string too_slow_reply() {
    return error_reply(nullptr, {rpc_code::kWriteNotTaken,
                                 "Timed out: the request's body came too slowly; the request "
                                 "was not run, and nothing of it was kept"});
}

std::string body_not_stored_reply(std::string_view why) {
    return error_reply(nullptr,
                       {rpc_code::kInternalError,
                        fmt::format("Internal error: the request's body could not be written to "
                                    "disk as it came ({}); the request was not run, and nothing "
                                    "of it was kept",
                                    why)});
}

// RequestChecks::run starts out with this reply and sends it when the check throws, for instance
// when memory runs out.
std::string internal_error_reply() {
    return error_reply(nullptr, {rpc_code::kInternalError,
                                 "Internal error: the request could "
                                 "not be checked"});
}

// Gives either a finished reply, as a string, or a PendingWrite whose reply is made once the
// outcome is known. A get or list reads the database during this call; a set touches it only when
// the returned write is run.
PreparedCall RpcDispatcher::prepare(std::string_view domain,
                                    const std::optional<std::string>& context,
                                    std::string_view body) {
    json request;
    try {
        request = json::parse(body);
    } catch (const json::exception& error) {
        // parse_error, and out_of_range for a number beyond double range.
        return error_reply(nullptr,
                           {rpc_code::kParseError, fmt::format("Parse error: {}", error.what())});
    }
    // A JSON-RPC batch, being an array, is refused here as well.
    if (!request.is_object()) {
        return error_reply(nullptr,
                           {rpc_code::kInvalidRequest, "Invalid Request: expected an object"});
    }
    // An id that is missing or neither a string nor a number is answered as null. It is read
    // before the other checks so that their errors can carry it.
    json id = nullptr;
    if (auto it = request.find("id"); it != request.end() && (it->is_string() || it->is_number()))
        id = *it;
    auto version = request.find("jsonrpc");
    auto method_member = request.find("method");
    // The comparisons with end() come first, as the iterators may be dereferenced only after them.
    // The version must be the string "2.0"; the number 2.0 is refused.
    if (version == request.end() || *version != "2.0" || method_member == request.end() ||
        !method_member->is_string()) {
        return error_reply(id, {rpc_code::kInvalidRequest,
                                "Invalid Request: needs \"jsonrpc\": \"2.0\" and a method name"});
    }
    if (!context) {
        return error_reply(id, {rpc_code::kMissingContext, "Missing X-Zorv-Context header"});
    }

    // "{domain}.{type}.{operation}", the domain being the endpoint's.
    const std::string method = method_member->get<std::string>();
    // `type` and `operation` below are views into `method` too, so that string must live until the
    // call is done.
    std::string_view rest = method;
    auto method_not_found = [&] {
        return error_reply(
            id, {rpc_code::kMethodNotFound, fmt::format("Method not found: {}", method)});
    };
    // The substr cannot throw, as starts_with has shown the method to be at least as long as the
    // domain. For "business" alone it gives an empty string, which is not a point.
    if (!rest.starts_with(domain) || rest.substr(domain.size(), 1) != ".")
        return method_not_found();
    rest.remove_prefix(domain.size() + 1);
    auto point = rest.find('.');
    if (point == std::string_view::npos) return method_not_found();
    std::string_view type = rest.substr(0, point);
    // Everything after the second point, further points included: "business.person.get.x" gives
    // "get.x", which matches no operation.
    std::string_view operation = rest.substr(point + 1);
    if (!is_type_of_domain(domain, type)) return method_not_found();

    json no_params = json::object();
    auto params_it = request.find("params");
    // A reference into the request, so that string_param moves a large record text out of it
    // without a copy.
    json& params = params_it != request.end() ? *params_it : no_params;
    MethodCall call(db_, RecordKind{*context, domain, type});
    // A placeholder, since Expected needs a value: get and list replace it, and the other branches
    // return before it is read.
    Expected<std::string, RpcFailure> result = unexpected(RpcFailure{});
    if (operation == "get") {
        result = call.get(params);
    } else if (operation == "list") {
        result = call.list(params);
    } else if (operation == "set") {
        auto write = call.set(params);
        if (!write) return error_reply(id, write.error());
        // The id is captured by value because the reply is made after this function has returned
        // and the parsed request is gone.
        return PendingWrite{std::move(*write), [id](const WriteOutcome& outcome) {
                                if (!outcome)
                                    return error_reply(id, write_failure(outcome.error()));
                                return result_reply(id, *outcome);
                            }};
    } else {
        return method_not_found();
    }
    if (!result) return error_reply(id, result.error());
    return result_reply(id, std::move(*result));
}

std::string RpcDispatcher::handle(std::string_view domain,
                                  const std::optional<std::string>& context,
                                  std::string_view body) {
    PreparedCall prepared = prepare(domain, context, body);
    if (auto* reply = std::get_if<std::string>(&prepared)) return std::move(*reply);
    auto& write = std::get<PendingWrite>(prepared);
    // Starts as an error, so that if the group ends without running the write, no success is
    // reported.
    Expected<std::string, std::string> ran = unexpected(std::string());
    auto committed = db_.write_together([&](WriteBatch& batch) { ran = write.run(batch); });
    // Both results are needed: the write may have run well within the batch while the commit of
    // the batch failed.
    return write.reply(outcome_of(std::move(ran), std::move(committed)));
}

}  // namespace zorv::vadu
