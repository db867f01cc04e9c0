/*
 * Hands out record-store clients, shared per context, and forwards their calls to the transport
 * functions. Store picks or builds the client; the client builds its transport once, in its
 * constructor, and its calls go straight through it. Clients are shared as const, so what changes
 * after construction is Store's two caches, each behind its own lock.
 */
#include "store/store.hpp"

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/utf8.hpp"

namespace zorv {

// Members are initialized in their declared order, so transport_ must stay declared last: context_
// and domain_ copy the arguments before build_transport() takes them by move.
RecordStoreClient::RecordStoreClient(std::string_view base_url, std::string context,
                                     std::string domain, const HttpTransportOptions& options)
    : context_(context),
      domain_(domain),
      transport_(build_transport(base_url, std::move(context), std::move(domain), options)) {}

Expected<std::string, RpcError> RecordStoreClient::call(std::string_view method,
                                                        const nlohmann::json& params) const {
    if (!transport_) return unexpected(transport_.error());
    return rpc_call(*transport_, method, params);
}

Expected<std::string, RpcError> RecordStoreClient::read(const ReadCall& read,
                                                        const nlohmann::json& params,
                                                        const AnswerCheck& check) const {
    if (!transport_) return unexpected(transport_.error());
    return rpc_read(*transport_, read, params, check);
}

void RecordStoreClient::call_each(const ReadCall& read, std::size_t count,
                                  const ParamsAt& params_at, std::size_t max_in_flight,
                                  const OnRpcResult& on_result, const AnswerCheck& check) const {
    if (!transport_) {
        // Every index gets the build error, in order, and params_at is never asked.
        for (std::size_t i = 0; i < count; ++i) on_result(i, unexpected(transport_.error()));
        return;
    }
    rpc_call_each(*transport_, read, count, params_at, max_in_flight, on_result, check);
}

std::string record_store_base_url_from_env() {
    // A value that is not valid UTF-8 counts as unset.
    auto read = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
        // Copied at once, since a later change to the environment may invalidate the pointer
        // getenv() returned.
        return std::string(value);
    };
    if (auto url = read("ZORV_VADU_URL"); url && !url->empty()) return *url;
    if (auto url = read("ZORV0_BASE_URL")) return *url;
    return {};
}

Store::Store(std::string db_root, std::string base_url, HttpTransportOptions options)
    : db_root_(std::move(db_root)), base_url_(std::move(base_url)), options_(options) {}

std::shared_ptr<Store> Store::new_with_db_root(std::string db_root) {
    return with_base_url(std::move(db_root), record_store_base_url_from_env());
}

std::shared_ptr<Store> Store::with_base_url(std::string db_root, std::string base_url,
                                            HttpTransportOptions options) {
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<Store>(new Store(std::move(db_root), std::move(base_url), options));
}

// A client whose transport failed to build is cached like any other, and nothing here erases
// entries, so later calls in that context answer the same error.
template <class Client>
std::shared_ptr<const Client> Store::client_for(Cache<Client>& cache, const std::string& context) {
    {
        // Lookups share the lock and so do not block one another. The returned pointer is copied
        // while it is held, which keeps the client alive even if its entry is replaced right
        // after.
        std::shared_lock lock(cache.lock);
        if (auto it = cache.clients.find(context); it != cache.clients.end()) return it->second;
    }
    // Built without the lock: building may take a while and must not hold up
    // other contexts. A concurrent first use of the same context may build a
    // twin; the one inserted last stays cached and both work the same.
    auto client = std::make_shared<const Client>(base_url_, context, options_);
    // Exclusive, because inserting changes the map under any reader.
    std::unique_lock lock(cache.lock);
    cache.clients.insert_or_assign(context, client);
    return client;
}

std::shared_ptr<const BusinessClient> Store::business_client(const std::string& context) {
    return client_for(business_clients_, context);
}

std::shared_ptr<const ProjectsClient> Store::projects_client(const std::string& context) {
    return client_for(projects_clients_, context);
}

}  // namespace zorv
