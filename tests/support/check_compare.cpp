/*
 * Runs one request body through the reference check and two ordinary checks on the same database,
 * and reports where they differ. Both ordinary calls are prepared first, but the reference is
 * prepared and run to its end before either of them runs, so its write is already committed by
 * then. Each prepared call becomes a verdict that can be compared because the random sid is
 * masked.
 */
#include "support/check_compare.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <variant>

#include "vadu_local/work/rpc_dispatch.hpp"

namespace zorv::testing {

namespace {

// `text` with every `"{sid}"` read as `"SID"`.
std::string without_sid(std::string text, const std::string& sid) {
    const std::string quoted = "\"" + sid + "\"";
    // The replacement is five characters with its quotes, so the search resumes just past it and
    // ends even when the sid is itself SID.
    for (auto at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 5))
        text.replace(at, quoted.size(), "\"SID\"");
    return text;
}

// The verdict of `call`, made from `body`, run on `db`.
CheckVerdict verdict_of(vadu::PreparedCall call, vadu::RecordDb& db, std::string_view domain,
                        const std::optional<std::string>& context, std::string_view body) {
    if (auto* reply = std::get_if<std::string>(&call)) return CheckVerdict{std::move(*reply), {}};
    if (auto* read = std::get_if<vadu::PendingRead>(&call))
        return CheckVerdict{read->run(vadu::RecordDb::kReaderWait), {}};
    auto& write = std::get<vadu::PendingWrite>(call);
    // Starts as an error, so the write counts as kept only if the callback assigns a sid and the
    // commit succeeds.
    Expected<std::string, std::string> ran = unexpected(std::string());
    auto committed = db.write_together([&](vadu::WriteBatch& batch) { ran = write.run(batch); });
    const bool kept = ran && committed;
    // Copied here because the reply below moves ran away.
    const std::string sid = kept ? *ran : std::string();
    CheckVerdict verdict{write.reply(vadu::outcome_of(std::move(ran), std::move(committed))), {}};
    if (!kept) return verdict;
    // Only a body that parsed has made a write: its method names the type.
    const std::string method = nlohmann::json::parse(body).at("method").get<std::string>();
    // The type lies between the domain's dot and the last dot: with domain "shop",
    // "shop.order.create" gives substr(5, 5), "order".
    const std::string type =
        method.substr(domain.size() + 1, method.rfind('.') - domain.size() - 1);
    auto stored = db.get(vadu::RecordKind{*context, domain, type}, sid);
    verdict.stored = stored && *stored ? without_sid(std::move(**stored), sid) : "(not read back)";
    verdict.reply = without_sid(std::move(verdict.reply), sid);
    return verdict;
}

}  // namespace

std::string compare_checks(vadu::RecordDb& db, std::string_view domain,
                           const std::optional<std::string>& context, std::string_view body) {
    vadu::RpcDispatcher by_size(db);
    auto as_large = vadu::RpcDispatcher::reading_every_body_as_large(db);
    vadu::PreparedCall checked[] = {as_large.prepare(domain, context, body),
                                    by_size.prepare(domain, context, body)};
    // Same order as checked, since one index serves both.
    const char* ways[] = {"read as a large body", "read by its size"};
    const CheckVerdict reference =
        verdict_of(by_size.prepare_reference(domain, context, body), db, domain, context, body);
    std::string differs;
    for (std::size_t i = 0; i < 2; ++i) {
        CheckVerdict check = verdict_of(std::move(checked[i]), db, domain, context, body);
        if (check == reference) continue;
        differs += fmt::format("{}:\nreference: {}\nstored: {}\ncheck: {}\nstored: {}\n", ways[i],
                               reference.reply, reference.stored.value_or("-"), check.reply,
                               check.stored.value_or("-"));
    }
    return differs;
}

}  // namespace zorv::testing
