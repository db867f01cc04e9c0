/*
 * Decides who a request runs as, from its cookie and the session table. Lookups share the table's
 * lock, while changes hold it exclusively.
 */
#include "server/sessions.hpp"

#include <mutex>

#include "server/app_state.hpp"
#include "server/request_context.hpp"

namespace zorv {

Session Session::demo() {
    return Session{"demo-session", "demo", "Demo User", "default"};
}

std::optional<Session> SessionTable::find(std::string_view session_id) const {
    std::shared_lock lock(mutex_);
    auto it = sessions_.find(std::string(session_id));
    if (it == sessions_.end()) return std::nullopt;
    return it->second;
}

void SessionTable::insert(Session session) {
    std::unique_lock lock(mutex_);
    // The key is a copy because the session, moved in beside it, keeps its own id. An existing
    // session with that id is replaced.
    std::string key = session.session_id;
    sessions_.insert_or_assign(std::move(key), std::move(session));
}

void SessionTable::remove(std::string_view session_id) {
    std::unique_lock lock(mutex_);
    sessions_.erase(std::string(session_id));
}

Session current_user(const RequestContext& ctx) {
    if (auto id = ctx.cookie(kSessionCookie)) {
        if (auto session = ctx.state().sessions.find(*id)) return *std::move(session);
    }
    return Session::demo();
}

}  // namespace zorv
