// vadu-local's JSON-RPC dispatch on an in-memory database, writes committed
// by the writer thread as the service commits them: any body gets a
// JSON-RPC 2.0 answer, with a result or an error, and every record it
// acknowledges reads back.

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/pelm.hpp"
#include "fuzz_check.hpp"
#include "vadu_local/db/record_db.hpp"
#include "vadu_local/work/rpc_dispatch.hpp"
#include "vadu_local/work/writer_thread.hpp"

namespace {

struct Setup {
    std::unique_ptr<zorv::vadu::RecordDb> db;
    std::unique_ptr<zorv::vadu::RpcDispatcher> dispatcher;
    Setup() {
        auto opened = zorv::vadu::RecordDb::open(":memory:");
        FUZZ_CHECK(opened.has_value());
        db = std::move(*opened);
        dispatcher = std::make_unique<zorv::vadu::RpcDispatcher>(*db);
        writer = std::make_unique<zorv::vadu::WriterThread>(*db);
    }
    std::unique_ptr<zorv::vadu::WriterThread> writer;

    // The reply body to one request body: a read run here, a write handed
    // to the writer and waited for.
    std::string answer(std::string_view domain, const std::optional<std::string>& context,
                       std::string_view body) {
        zorv::vadu::PreparedCall call = dispatcher->prepare(domain, context, body);
        if (auto* reply = std::get_if<std::string>(&call)) return std::move(*reply);
        if (auto* read = std::get_if<zorv::vadu::PendingRead>(&call))
            return read->run(zorv::vadu::RecordDb::kReaderWait);
        std::promise<std::string> reply;
        writer->submit(
            std::move(std::get<zorv::vadu::PendingWrite>(call)),
            [&reply](std::string body) { reply.set_value(std::move(body)); },
            zorv::vadu::WriterThread::Clock::now());
        return reply.get_future().get();
    }
};

}  // namespace

// The first byte picks the endpoint and whether the context header is sent;
// the rest is the request body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup setup;
    if (size == 0) return 0;
    std::string_view domain = data[0] & 1 ? "projects" : "business";
    std::optional<std::string> context;
    if (!(data[0] & 2)) context = "larkmoor";
    std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string answer = setup.answer(domain, context, body);
    nlohmann::json reply = nlohmann::json::parse(answer);
    FUZZ_CHECK(reply.is_object() && reply["jsonrpc"] == "2.0");
    FUZZ_CHECK(reply.contains("result") != reply.contains("error"));
    if (reply.contains("error")) {
        FUZZ_CHECK(reply["error"]["code"].is_number_integer());
        return 0;
    }
    // A record the store took is there to read, under the sid it answered.
    nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
    std::string method = request.value("method", "");
    if (!method.ends_with(".set")) return 0;
    std::string get = method.substr(0, method.size() - 3) + "get";
    nlohmann::json read{
        {"jsonrpc", "2.0"}, {"id", 1}, {"method", get}, {"params", {{"sid", reply["result"]}}}};
    nlohmann::json stored = nlohmann::json::parse(setup.answer(domain, context, read.dump()));
    FUZZ_CHECK(stored.contains("result"));
    // ... holding the data that was sent, under its sid.
    const nlohmann::json& obj = request["params"]["obj"];
    toml::table sent = toml::parse(obj.get<std::string>().substr(zorv::kPelmMarker.size()));
    sent.insert_or_assign("sid", reply["result"].get<std::string>());
    toml::table back = toml::parse(std::string_view(stored["result"].get_ref<const std::string&>())
                                       .substr(zorv::kPelmMarker.size()));
    FUZZ_CHECK(zorv::same_toml_data(sent, back));
    return 0;
}
