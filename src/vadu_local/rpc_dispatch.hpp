#pragma once
// JSON-RPC 2.0 methods of the local record store: "{domain}.{type}.get",
// ".set" and ".list" for the record types of each domain.

#include <optional>
#include <string>
#include <string_view>

#include "vadu_local/record_db.hpp"

namespace zorv::vadu {

// JSON-RPC error codes of this service.
namespace rpc_code {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kMissingContext = -32000;
inline constexpr int kRecordNotFound = -32001;
}  // namespace rpc_code

// Whether `domain` names one of the two record-store domains.
bool is_known_domain(std::string_view domain);

class RpcDispatcher {
  public:
    explicit RpcDispatcher(RecordDb& db) : db_(db) {}

    // The reply body (a JSON-RPC response object) to one request body sent to
    // the endpoint of `domain`; `context` is the X-Zorv-Context header.
    std::string handle(std::string_view domain, const std::optional<std::string>& context,
                       std::string_view body);

  private:
    RecordDb& db_;
};

}  // namespace zorv::vadu
