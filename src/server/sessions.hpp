#pragma once
// Signed-in users: the in-memory session table and the session lookup that
// every handler starts with.

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zorv {

// The cookie whose value names a session.
inline constexpr std::string_view kSessionCookie = "redadod_session";

struct Session {
    std::string session_id;
    std::string user_id;
    std::string display_name;
    std::string context;

    // Who every request runs as when its cookie names no session.
    static Session demo();
    friend bool operator==(const Session&, const Session&) = default;
};

// Session id to session, behind a reader-writer lock. Lookups hand out
// copies; nothing is held across a wait.
class SessionTable {
  public:
    std::optional<Session> find(std::string_view session_id) const;
    // Only tests add sessions: no handler of the application signs anyone in.
    void insert(Session session);
    void remove(std::string_view session_id);

  private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, Session> sessions_;
};

class RequestContext;

// The session named by the request's session cookie, else the demo session.
Session current_user(const RequestContext& ctx);

}  // namespace zorv
