#pragma once
// The access object of the record store: its base URL and one cached
// record-store client for each pair of tenant context and domain.

#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "store/rpc_transport.hpp"

namespace zorv {

// A client of one record-store domain in one context. A transport that could
// not be built is kept as its error and answered by every call.
class RecordStoreClient {
  public:
    RecordStoreClient(std::string_view base_url, std::string context, std::string domain,
                      const HttpTransportOptions& options = {});

    const std::string& context() const { return context_; }
    const std::string& domain() const { return domain_; }

    // Calls "{domain}.{method}" with `params`, sent at most once (see rpc_call).
    Expected<std::string, RpcError> call(std::string_view method,
                                         const nlohmann::json& params) const;
    // Calls "{domain}.{read.method()}" with `params`; see rpc_read.
    Expected<std::string, RpcError> read(const ReadCall& read, const nlohmann::json& params,
                                         const AnswerCheck& check = {}) const;
    // Calls "{domain}.{read.method()}" once for each of `count` params,
    // overlapping at most `max_in_flight` of them; see rpc_call_each.
    void call_each(const ReadCall& read, std::size_t count, const ParamsAt& params_at,
                   std::size_t max_in_flight, const OnRpcResult& on_result,
                   const AnswerCheck& check = {}) const;

  private:
    std::string context_;
    std::string domain_;
    Expected<RpcTransport, RpcError> transport_;
};

class BusinessClient : public RecordStoreClient {
  public:
    BusinessClient(std::string_view base_url, std::string context,
                   const HttpTransportOptions& options = {})
        : RecordStoreClient(base_url, std::move(context), "business", options) {}
};

class ProjectsClient : public RecordStoreClient {
  public:
    ProjectsClient(std::string_view base_url, std::string context,
                   const HttpTransportOptions& options = {})
        : RecordStoreClient(base_url, std::move(context), "projects", options) {}
};

// The record-store base URL: ZORV_VADU_URL when set, valid UTF-8 and not
// empty, else ZORV0_BASE_URL when set and valid UTF-8 (even empty), else "".
std::string record_store_base_url_from_env();

class Store {
  public:
    // Reads ZORV_VADU_URL / ZORV0_BASE_URL once.
    static std::shared_ptr<Store> new_with_db_root(std::string db_root);
    // A store with a given base URL, whatever the environment holds.
    static std::shared_ptr<Store> with_base_url(std::string db_root, std::string base_url,
                                                HttpTransportOptions options = {});

    const std::string& db_root() const { return db_root_; }
    const std::string& base_url() const { return base_url_; }

    // The context's cached client, built on first use.
    std::shared_ptr<const BusinessClient> business_client(const std::string& context);
    std::shared_ptr<const ProjectsClient> projects_client(const std::string& context);

  private:
    Store(std::string db_root, std::string base_url, HttpTransportOptions options);

    template <class Client>
    struct Cache {
        std::shared_mutex lock;
        std::map<std::string, std::shared_ptr<const Client>, std::less<>> clients;
    };
    template <class Client>
    std::shared_ptr<const Client> client_for(Cache<Client>& cache, const std::string& context);

    std::string db_root_;
    std::string base_url_;
    HttpTransportOptions options_;
    Cache<BusinessClient> business_clients_;
    Cache<ProjectsClient> projects_clients_;
};

}  // namespace zorv
