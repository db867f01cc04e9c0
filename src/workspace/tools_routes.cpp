/*
 * Connects the paths of the context tools to their handlers on the router it is given.
 */
#include "workspace/tools_routes.hpp"

#include "server/router.hpp"
#include "workspace/admin_users.hpp"
#include "workspace/comments.hpp"
#include "workspace/file_editor.hpp"

namespace zorv {

void register_tools_routes(Router& router) {
    router.get("/c/:context/comments", comments_list);
    router.get("/c/:context/comments/:id", comment_detail);
    // Reading and creating name the record by type and id; changing and deleting name the comment
    // by its own id.
    router.get("/api/comments/:entity_type/:entity_id", entity_comments);
    router.post("/api/comments/:entity_type/:entity_id", comment_create);
    router.put("/api/comments/:comment_id", comment_update);
    router.del("/api/comments/:comment_id", comment_delete);

    router.get("/api/edit", edit_file_read);
    router.post("/api/edit/save", edit_file_save);
    // The only route here registered with Runs::Inline.
    router.post("/api/reload", reload_notice, Runs::Inline);

    router.get("/admin", admin_dashboard);
    router.get("/admin/users", users_list);
    // The path /admin/users/new also fits the pattern /admin/users/:id; the literal route is
    // registered first.
    router.get("/admin/users/new", user_new_form);
    router.post("/admin/users/new", user_create);
    router.get("/admin/users/:id", user_edit_form);
    router.post("/admin/users/:id", user_update);
    router.post("/admin/users/:id/delete", user_delete);
}

}  // namespace zorv
