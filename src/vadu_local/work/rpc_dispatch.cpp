#include "vadu_local/work/rpc_dispatch.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/pelm.hpp"
#include "core/pelm_canonical.hpp"
#include "core/sid.hpp"
#include "core/toml_limits.hpp"
#include "vadu_local/log_lines.hpp"
#include "vadu_local/work/request_members.hpp"

namespace zorv::vadu {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 8> kBusinessTypes = {
    "person", "company", "contact", "contract", "instrument", "opportunity", "transaction", "deal"};
constexpr std::array<std::string_view, 3> kProjectsTypes = {"project", "milestone", "task"};
constexpr std::string_view kNewRecordSid = "0000";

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
constexpr std::size_t kSidValueOffset = 7;

// Where the entry of the sid "0000" starts in the canonical lines of a new
// record, when one line alone holds it: a multi-line text may hold the same
// line, and then which one is the entry is not known without the table.
std::optional<std::size_t> sole_new_sid_entry(std::string_view lines) {
    std::optional<std::size_t> found;
    for (std::size_t at = lines.find(kNewSidEntry); at != std::string_view::npos;
         at = lines.find(kNewSidEntry, at + 1)) {
        if (at != 0 && lines[at - 1] != '\n') continue;
        if (found) return std::nullopt;
        found = at;
    }
    return found;
}

struct RpcFailure {
    int code;
    std::string message;
};

std::string write_reply(json reply) {
    // Texts echoed from the request could hold invalid UTF-8; never fail on them.
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string error_reply(const json& id, const RpcFailure& failure) {
    json reply = json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    reply["error"] = json{{"code", failure.code}, {"message", failure.message}};
    return write_reply(std::move(reply));
}

std::string result_reply(const json& id, std::string result) {
    json reply = json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    reply["result"] = std::move(result);
    return write_reply(std::move(reply));
}

// Logged, through `log` when given (at most a line a second for each text).
RpcFailure storage_failure(const std::string& what, LogThrottle* log = nullptr) {
    const std::string line = fmt::format("storage error: {}", what);
    if (log)
        log->log(line, line);
    else
        log_line(line);
    return RpcFailure{rpc_code::kInternalError, "Internal error: storage failure"};
}

RpcFailure busy_failure(std::string_view cause) {
    return RpcFailure{
        rpc_code::kWriteNotTaken,
        fmt::format("Busy: {}; the request was not run, and nothing of it was kept", cause)};
}

// A read the store could not answer now is busy, logged (at most a line a
// second through `log`); one the database failed, a storage failure.
RpcFailure read_failure(const ReadFailure& failure, LogThrottle* log) {
    if (!failure.busy) return storage_failure(failure.text);
    const std::string line = fmt::format("a read was refused: {}", failure.text);
    if (log)
        log->log("read refused", line);
    else
        log_line(line);
    return RpcFailure{rpc_code::kReadNotRun,
                      fmt::format("Busy: {}; the read was not run", failure.text)};
}

// The caller's answer to a write that was not stored as asked. Only what
// it may assume about the database and whether to try again; the storage
// error itself goes to the log, through `log` when given: a group that
// fails as one (a disk filled by another program) fails every write of it
// with the same words, and so may the groups after it.
RpcFailure write_failure(const WriteFailure& failure, LogThrottle* log) {
    using Kind = WriteFailure::Kind;
    // Never run, so nothing of it is kept: safe to send again.
    auto not_taken = [](const char* why) { return RpcFailure{rpc_code::kWriteNotTaken, why}; };
    switch (failure.kind) {
        case Kind::NotKept:
            return storage_failure(failure.detail, log);
        case Kind::MayBeKept:
            log_line(fmt::format("write not confirmed: {}", failure.detail));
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
        case Kind::DiskShort:
            return busy_failure(failure.detail);
    }
    return storage_failure(failure.detail);
}

using WriteRun = std::function<Expected<std::string, std::string>(WriteBatch&)>;

// A checked read, its replies made without the request's id.
struct ReadCall {
    using Result = Expected<std::string, RpcFailure>;
    PendingRead::Cost cost;
    // A try at once, on a reader at hand, of a read that is short: the
    // result, or the cost it has apart. None for a list.
    std::function<std::variant<Result, PendingRead::Cost>(std::size_t largest)> try_now;
    // Its result, with a reader had within the wait it is given.
    std::function<Result(std::chrono::milliseconds wait)> run;
};

// Why a read was refused before it ran, as its caller is told.
RpcFailure read_refusal(Refusal why) {
    switch (why) {
        case Refusal::TimedOut:
            return {rpc_code::kReadNotRun,
                    "Timed out: the read waited too long to start; it was not run"};
        case Refusal::ClientGone:
            return {rpc_code::kReadNotRun,
                    "Client gone: the connection was closed before the read could run; it was "
                    "not run"};
        case Refusal::Stopping:
            return {rpc_code::kReadNotRun,
                    "Stopping: the record store is stopping; the read was not run"};
        case Refusal::Failed:
            break;
    }
    return {rpc_code::kInternalError, "Internal error: the read could not be run"};
}

// A checked write, and the bytes of the record text it stores.
struct RecordWrite {
    WriteRun run;
    std::size_t bytes;
};

// A record kind that holds its own texts, for a write or a read run after
// the request.
struct OwnedKind {
    std::string context, domain, type;
    RecordKind view() const { return RecordKind{context, domain, type}; }
};

// The text of a new record in `text`, under a sid chosen now, whose value
// starts at `sid_at` (where the text holds "0000"): written in place, and
// for the rare sid already taken, the text under another one is built anew.
WriteRun create_in_place(OwnedKind kind, HeldText text, std::size_t sid_at) {
    std::string chosen = WriteBatch::new_sid();
    std::copy(chosen.begin(), chosen.end(), text.data + sid_at);
    return [kind = std::move(kind), text = std::move(text), sid_at,
            chosen = std::move(chosen)](WriteBatch& batch) {
        return batch.create(kind.view(), chosen, text.view(), [&](const std::string& fresh) {
            std::string_view written = text.view();
            std::string stored;
            stored.reserve(written.size() - chosen.size() + fresh.size());
            stored.append(written.substr(0, sid_at));
            stored += fresh;
            stored.append(written.substr(sid_at + chosen.size()));
            return stored;
        });
    };
}

class MethodCall {
  public:
    MethodCall(RecordDb& db, LogThrottle* log, RecordKind kind, RecordCheck check)
        : db_(db), log_(log), kind_(kind), check_(check) {}

    Expected<ReadCall, RpcFailure> get(RequestMembers& request) {
        auto sid = text_param(request, "sid", &RequestMembers::params_text);
        if (!sid) return unexpected(sid.error());
        auto not_found = [type = std::string(kind_.type), sid = *sid] {
            return RpcFailure{rpc_code::kRecordNotFound,
                              fmt::format("Record not found: {} {}", type, sid)};
        };
        using Tried = std::variant<ReadCall::Result, PendingRead::Cost>;
        return ReadCall{PendingRead::Cost::Short,
                        [db = &db_, log = log_, kind = owned_kind(), sid = *sid,
                         not_found](std::size_t largest) -> Tried {
                            auto found = db->get_at_most(kind.view(), sid, largest);
                            // No reader at hand: the get waits for one apart.
                            if (!found && found.error().busy) return PendingRead::Cost::Short;
                            if (!found) return unexpected(read_failure(found.error(), log));
                            if (found->larger) return PendingRead::Cost::Long;
                            if (!found->text) return unexpected(not_found());
                            return std::move(*found->text);
                        },
                        [db = &db_, log = log_, kind = owned_kind(), sid = std::move(*sid),
                         not_found](std::chrono::milliseconds wait) -> ReadCall::Result {
                            auto text = db->get(kind.view(), sid, wait);
                            if (!text) return unexpected(read_failure(text.error(), log));
                            if (!*text) return unexpected(not_found());
                            return std::move(**text);
                        }};
    }

    Expected<ReadCall, RpcFailure> list(const RequestMembers& request) {
        if (request.params() == RequestMembers::Params::Other) {
            return unexpected(
                RpcFailure{rpc_code::kInvalidParams, "Invalid params: expected an object"});
        }
        return ReadCall{PendingRead::Cost::Long, nullptr,
                        [db = &db_, log = log_,
                         kind = owned_kind()](std::chrono::milliseconds wait) -> ReadCall::Result {
                            std::string lines;
                            auto listed = db->list_each(
                                kind.view(),
                                [&lines](std::string_view sid) {
                                    if (!lines.empty()) lines += '\n';
                                    lines += sid;
                                },
                                wait);
                            if (!listed) return unexpected(read_failure(listed.error(), log));
                            return lines;
                        }};
    }

    // The checked write, to be run in a group of writes.
    Expected<RecordWrite, RpcFailure> set(RequestMembers& request) {
        auto text = text_param(request, "obj", &RequestMembers::params_held_text);
        if (!text) return unexpected(text.error());
        auto document = strip_pelm_marker(text->view());
        if (!document) return unexpected(invalid_record(pelm_error_text(document.error())));
        // The write runs later on the writer, so it owns what it needs.
        OwnedKind kind = owned_kind();

        if (check_ == RecordCheck::CanonicalFirst) {
            auto canonical = read_canonical_record(*document);
            // An invalid sid is refused below, in the TOML reader's words.
            if (canonical && parse_sid(canonical->sid)) {
                // The text reads back as itself: a new record's is stored as
                // it is, its sid put in place.
                const std::size_t bytes = text->size;
                if (canonical->sid == kNewRecordSid)
                    return RecordWrite{create_in_place(std::move(kind), std::move(*text),
                                                       kPelmMarker.size() + canonical->sid_at),
                                       bytes};
                return RecordWrite{
                    put_as_it_is(std::move(kind), std::string(canonical->sid), std::move(*text)),
                    bytes};
            }
        }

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

        if (sid != kNewRecordSid) {
            const std::size_t bytes = text->size;
            return RecordWrite{put_as_it_is(std::move(kind), sid, std::move(*text)), bytes};
        }
        // A new record: it is stored under a fresh sid, written into its text
        // so that a later get shows the record under its real name. The text
        // is written anew, so whatever it cannot keep is refused up front
        // (the sid's value does not change what round-trips).
        HeldText written = HeldText::of(encode_record_text(table));
        const std::string_view lines = written.view().substr(kPelmMarker.size());
        if (!canonical_lines_round_trip(table, lines, *document)) {
            return unexpected(invalid_record(
                "the record holds a value that cannot be stored unchanged (a date-time?)"));
        }
        if (auto entry = sole_new_sid_entry(lines)) {
            const std::size_t bytes = written.size;
            return RecordWrite{create_in_place(std::move(kind), std::move(written),
                                               kPelmMarker.size() + *entry + kSidValueOffset),
                               bytes};
        }
        // The entry is not known without the table: the text is written anew
        // for the sid chosen, and again for another if that one is taken.
        auto shared = std::make_shared<toml::table>(std::move(table));
        auto text_for = [shared](const std::string& fresh) {
            shared->insert_or_assign("sid", fresh);
            return encode_record_text(*shared);
        };
        std::string chosen = WriteBatch::new_sid();
        HeldText under_chosen = HeldText::of(text_for(chosen));
        const std::size_t bytes = under_chosen.size;
        return RecordWrite{[kind = std::move(kind), chosen = std::move(chosen),
                            under_chosen = std::move(under_chosen), text_for](WriteBatch& batch) {
                               return batch.create(kind.view(), chosen, under_chosen.view(),
                                                   text_for);
                           },
                           bytes};
    }

  private:
    OwnedKind owned_kind() const {
        return OwnedKind{std::string(kind_.context), std::string(kind_.domain),
                         std::string(kind_.type)};
    }

    static RpcFailure invalid_record(std::string why) {
        return RpcFailure{rpc_code::kInvalidParams, "Invalid record: " + why};
    }

    // The one text member `name` of the params object, read by `read`.
    template <typename Text>
    static Expected<Text, RpcFailure> text_param(
        RequestMembers& request, const char* name,
        std::optional<Text> (RequestMembers::*read)(const char*)) {
        if (request.params() != RequestMembers::Params::Object) {
            return unexpected(
                RpcFailure{rpc_code::kInvalidParams, "Invalid params: expected an object"});
        }
        auto text = (request.*read)(name);
        if (!text) {
            return unexpected(
                RpcFailure{rpc_code::kInvalidParams,
                           fmt::format("Invalid params: missing string member '{}'", name)});
        }
        return std::move(*text);
    }

    static WriteRun put_as_it_is(OwnedKind kind, std::string sid, HeldText text) {
        return [kind = std::move(kind), sid = std::move(sid),
                text = std::move(text)](WriteBatch& batch) -> Expected<std::string, std::string> {
            auto stored = batch.put(kind.view(), sid, text.view());
            if (!stored) return unexpected(std::move(stored).error());
            return sid;
        };
    }

    RecordDb& db_;
    LogThrottle* log_;
    RecordKind kind_;
    RecordCheck check_;
};

// The prepared call of a request whose members are read.
PreparedCall dispatch(RecordDb& db, LogThrottle* log, RecordCheck check, std::string_view domain,
                      const std::optional<std::string>& context, RequestMembers& request) {
    json id = request.id();
    if (!request.names_method()) {
        return error_reply(id, {rpc_code::kInvalidRequest,
                                "Invalid Request: needs \"jsonrpc\": \"2.0\" and a method name"});
    }
    if (!context) {
        return error_reply(id, {rpc_code::kMissingContext, "Missing X-Zorv-Context header"});
    }

    // "{domain}.{type}.{operation}", the domain being the endpoint's.
    const std::string method = request.method();
    std::string_view rest = method;
    auto method_not_found = [&] {
        return error_reply(
            id, {rpc_code::kMethodNotFound, fmt::format("Method not found: {}", method)});
    };
    if (!rest.starts_with(domain) || rest.substr(domain.size(), 1) != ".")
        return method_not_found();
    rest.remove_prefix(domain.size() + 1);
    auto point = rest.find('.');
    if (point == std::string_view::npos) return method_not_found();
    std::string_view type = rest.substr(0, point);
    std::string_view operation = rest.substr(point + 1);
    if (!is_type_of_domain(domain, type)) return method_not_found();

    MethodCall call(db, log, RecordKind{*context, domain, type}, check);
    Expected<ReadCall, RpcFailure> read = unexpected(RpcFailure{});
    if (operation == "get") {
        read = call.get(request);
    } else if (operation == "list") {
        read = call.list(request);
    } else if (operation == "set") {
        auto write = call.set(request);
        if (!write) return error_reply(id, write.error());
        return PendingWrite{std::move(write->run),
                            [id, log](const WriteOutcome& outcome) {
                                if (!outcome)
                                    return error_reply(id, write_failure(outcome.error(), log));
                                return result_reply(id, *outcome);
                            },
                            {},
                            write->bytes};
    } else {
        return method_not_found();
    }
    if (!read) return error_reply(id, read.error());
    auto reply = [id](ReadCall::Result result) {
        if (!result) return error_reply(id, result.error());
        return result_reply(id, std::move(*result));
    };
    PendingRead::TryNow try_now;
    if (read->try_now) {
        try_now = [reply, try_now = std::move(read->try_now)](
                      std::size_t largest) -> std::variant<std::string, PendingRead::Cost> {
            auto tried = try_now(largest);
            if (auto* cost = std::get_if<PendingRead::Cost>(&tried)) return *cost;
            return reply(std::get<ReadCall::Result>(std::move(tried)));
        };
    }
    return PendingRead(
        read->cost, std::move(try_now),
        [reply, run = std::move(read->run)](std::chrono::milliseconds wait) {
            return reply(run(wait));
        },
        [id](Refusal why) { return error_reply(id, read_refusal(why)); });
}

// The call as the reference readers make it: nlohmann/json for the body,
// then `check` for a record's text.
PreparedCall prepare_by_reference(RecordDb& db, LogThrottle* log, RecordCheck check,
                                  std::string_view domain,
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
    if (!request.is_object()) {
        return error_reply(nullptr,
                           {rpc_code::kInvalidRequest, "Invalid Request: expected an object"});
    }
    return dispatch(db, log, check, domain, context, *reference_members(std::move(request)));
}

}  // namespace

bool is_known_domain(std::string_view domain) {
    return domain == "business" || domain == "projects";
}

std::string stopping_reply() {
    return error_reply(nullptr, {rpc_code::kWriteNotTaken,
                                 "Stopping: the record store is stopping; the request was not "
                                 "run, and nothing of it was kept"});
}

std::string check_refused_reply(Refusal why) {
    switch (why) {
        case Refusal::TimedOut:
            return error_reply(nullptr, {rpc_code::kWriteNotTaken,
                                         "Timed out: the request waited too long to be checked; "
                                         "it was not run, and nothing of it was kept"});
        case Refusal::ClientGone:
            return error_reply(nullptr,
                               {rpc_code::kWriteNotTaken,
                                "Client gone: the connection was closed before the request "
                                "could be checked; it was not run, and nothing of it was kept"});
        case Refusal::Stopping:
            return stopping_reply();
        case Refusal::Failed:
            break;
    }
    return internal_error_reply();
}

std::string store_busy_reply(std::string_view cause) {
    return error_reply(nullptr, busy_failure(cause));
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

std::string internal_error_reply() {
    return error_reply(nullptr, {rpc_code::kInternalError,
                                 "Internal error: the request could "
                                 "not be checked"});
}

std::optional<std::string> PendingRead::try_now(std::size_t largest) {
    if (!try_now_) return std::nullopt;
    auto tried = try_now_(largest);
    if (auto* reply = std::get_if<std::string>(&tried)) return std::move(*reply);
    cost_ = std::get<Cost>(tried);
    return std::nullopt;
}

RpcDispatcher RpcDispatcher::reading_every_body_as_large(RecordDb& db) {
    return RpcDispatcher(db, true);
}

PreparedCall RpcDispatcher::prepare(std::string_view domain,
                                    const std::optional<std::string>& context, std::string& body) {
    FastRead read = every_body_large_ ? read_request_as_large(body) : read_request(body);
    if (read.outcome == FastRead::Outcome::Refused) {
        // What simdjson refuses (beyond its nesting bound, an integer past
        // 64 bits, a leading byte order mark, or not JSON at all) is read by
        // the reference reader: its verdict, in its words.
        return prepare_by_reference(db_, log_, RecordCheck::CanonicalFirst, domain, context, body);
    }
    if (read.outcome == FastRead::Outcome::NotAnObject) {
        return error_reply(nullptr,
                           {rpc_code::kInvalidRequest, "Invalid Request: expected an object"});
    }
    return dispatch(db_, log_, RecordCheck::CanonicalFirst, domain, context, *read.members);
}

PreparedCall RpcDispatcher::prepare(std::string_view domain,
                                    const std::optional<std::string>& context,
                                    std::string_view body) {
    std::string padded;
    padded.reserve(body.size() + kBodyPadding);
    padded.append(body);
    return prepare(domain, context, padded);
}

PreparedCall RpcDispatcher::prepare_reference(std::string_view domain,
                                              const std::optional<std::string>& context,
                                              std::string_view body) {
    return prepare_by_reference(db_, log_, RecordCheck::TomlReaderOnly, domain, context, body);
}

}  // namespace zorv::vadu
