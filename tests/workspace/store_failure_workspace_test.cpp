// The home page's counts, the search page and /api/links when the record
// store fails one read of theirs: 503 with Retry-After (the page shell and
// its message, or a JSON error under /api/), never counts, hits or links of a
// part of the records.

#include <gtest/gtest.h>

#include <string>

#include "workspace_test_app.hpp"

namespace zorv::testing::store_failure_workspace {

constexpr const char* kUnavailableText =
    "The record store is not available right now, please try again";

struct FailedPageCase {
    const char* path;
    const char* refused;  // the method the store fails
    bool json;            // a JSON answer, else the page shell
};

TEST(StoreFailureWorkspace, HomeSearchAndLinksAnswer503WhenTheStoreFailsOneRead) {
    WorkspaceApp app;
    app.save(PersonView{.name = "Ada"});
    app.save(CompanyView{.name = "Acme"});
    for (const FailedPageCase& c :
         {FailedPageCase{"/c/larkmoor", "business.person.get", false},
          FailedPageCase{"/c/larkmoor/search?q=a", "business.company.get", false},
          FailedPageCase{"/api/links/larkmoor/deals/x", "business.person.get", true}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(app.get(c.path).status, 200);
        app.refuse(c.refused);
        const Response r = app.get(c.path);
        app.refuse_nothing();
        EXPECT_EQ(r.status, 503) << r.body;
        EXPECT_EQ(header_of(r, "retry-after"), "5");
        if (c.json) {
            EXPECT_EQ(header_of(r, "content-type"), "application/json");
            EXPECT_EQ(r.body, std::string(R"({"error":")") + kUnavailableText + "\"}");
        } else {
            EXPECT_EQ(header_of(r, "content-type"), "text/html; charset=utf-8");
            EXPECT_NE(r.body.find("<title>Record store unavailable - RedaDod</title>"),
                      std::string::npos);
            EXPECT_NE(r.body.find(kUnavailableText), std::string::npos) << r.body;
        }
    }
}

}  // namespace zorv::testing::store_failure_workspace
