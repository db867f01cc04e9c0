#include "support/recording_connection.hpp"

#include <algorithm>
#include <utility>

#include "store/rpc_connection.hpp"

namespace zorv::testing {

namespace {

class RecordingConnection : public RpcConnection {
  public:
    RecordingConnection(std::shared_ptr<RpcConnection> inner, std::shared_ptr<StoreCallLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}

    Expected<nlohmann::json, RpcError> send(const std::string& context,
                                            const std::string& body) const override {
        const auto request = nlohmann::json::parse(body, nullptr, false);
        RecordedCall call{.domain = {}, .method = {}, .context = context, .params = {}};
        if (request.is_object()) {
            const std::string full = request.value("method", std::string());
            const auto dot = full.find('.');
            call.domain = full.substr(0, dot == std::string::npos ? 0 : dot);
            call.method = dot == std::string::npos ? full : full.substr(dot + 1);
            call.params = request.value("params", nlohmann::json());
        }
        const bool refused = log_->fails(call.method);
        const std::string method = call.method;
        log_->add(std::move(call));
        if (refused) return unexpected(RpcError::network("refused by the test: " + method));
        return inner_->send(context, body);
    }

  private:
    std::shared_ptr<RpcConnection> inner_;
    std::shared_ptr<StoreCallLog> log_;
};

}  // namespace

void StoreCallLog::add(RecordedCall call) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
}

std::vector<RecordedCall> StoreCallLog::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

std::vector<std::string> StoreCallLog::methods() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> methods;
    for (const RecordedCall& call : calls_) methods.push_back(call.method);
    return methods;
}

void StoreCallLog::clear() {
    std::lock_guard guard(lock_);
    calls_.clear();
}

void StoreCallLog::fail(std::string method) {
    std::lock_guard guard(lock_);
    failing_.push_back(std::move(method));
}

bool StoreCallLog::fails(const std::string& method) const {
    std::lock_guard guard(lock_);
    return std::find(failing_.begin(), failing_.end(), method) != failing_.end();
}

void StoreCallLog::fail_nothing() {
    std::lock_guard guard(lock_);
    failing_.clear();
}

HttpTransportOptions recording_options(std::shared_ptr<StoreCallLog> log) {
    HttpTransportOptions options;
    options.wrap_connection = [log](std::shared_ptr<RpcConnection> inner) {
        return std::shared_ptr<RpcConnection>(
            std::make_shared<RecordingConnection>(std::move(inner), log));
    };
    return options;
}

}  // namespace zorv::testing
