#pragma once
// The fixture of a record type's page tests: the application over the real
// local record store, the type's records stored and read back through the
// store, and the store calls of one request.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "page_checks.hpp"
#include "pages_test_app.hpp"
#include "store/list_loaders.hpp"
#include "store/record_reads.hpp"
#include "store/record_saves.hpp"
#include "stored_records.hpp"
#include "ui/external_checks.hpp"

namespace zorv::testing {

using Methods = std::vector<std::string>;

inline constexpr std::string_view kPagesContext = "larkmoor";

template <PageRecord V>
class RecordPageTest : public ::testing::Test {
  protected:
    // The type's records of the context, through the application's store.
    std::string store(const V& record) { return records_.store(record); }
    std::vector<V> stored_all() { return records_.all(); }
    V stored(const std::string& sid) { return records_.read(sid); }
    // The path of the type's list page, "/c/larkmoor/{plural}".
    static std::string list_path() {
        return "/c/larkmoor/" + std::string(PageRecordTraits<V>::plural);
    }
    // The record that a create of `body` named `name` stored (`posted`: the
    // name as posted, when it differs).
    V created(const std::string& name, const std::string& body, std::string posted = {}) {
        if (posted.empty()) posted = name;
        const auto r = app_.post(list_path() + "/new", "name=" + posted + "&" + body);
        EXPECT_EQ(r.status, 303) << body << "\n" << r.body;
        for (const V& record : stored_all())
            if (record.name == name) return record;
        ADD_FAILURE() << "no " << PageRecordTraits<V>::word << " " << name;
        return {};
    }
    // The answer to posting `body` to the edit form of `sid`.
    Response update(const std::string& sid, const std::string& body,
                    const std::string& prefix = {}) {
        return app_.post(list_path() + "/" + sid + "/edit", body, prefix);
    }
    // The methods of the store calls `request` makes; its answer is `last_`.
    Methods calls_of(const std::function<Response()>& request) {
        app_.calls().clear();
        last_ = request();
        return app_.calls().methods();
    }

    // The expected list rows, one a stored record (`rows` by sid), joined
    // with newlines in the record store's list order.
    std::string rows_in_store_order(const std::map<std::string, std::string>& rows) {
        std::string out;
        for (const V& record : stored_all()) {
            auto row = rows.find(record.sid);
            if (row == rows.end()) {
                ADD_FAILURE() << "no row expected for " << record.sid;
                continue;
            }
            if (!out.empty()) out += "\n";
            out += row->second;
        }
        EXPECT_EQ(out.empty(), rows.empty());
        return out;
    }

    // With the record store unreachable the list page answers 503, not an
    // empty table that would look like a list without records.
    void expect_no_list_without_store(const std::string& list) {
        app_.break_store();
        expect_store_unavailable(app_.get(list));
    }

    // A person and a company for a record to link, with markup in their names.
    struct Linked {
        std::string person;   // "Ada & Co"
        std::string company;  // "<Acme>"
    };
    Linked store_person_and_company() {
        auto person = save_person(app_.store(), PersonView{.name = "Ada & Co"}, kPagesContext);
        auto company = save_company(app_.store(), CompanyView{.name = "<Acme>"}, kPagesContext);
        EXPECT_TRUE(person && company);
        return {person ? *person : std::string(), company ? *company : std::string()};
    }

    // The detail page under /crm of `record` linked to a stored person and
    // company; the page reads the record, then the company, then the person.
    struct LinkedDetail {
        Linked linked;
        std::string sid;
        Response page;
    };
    LinkedDetail linked_detail(V record) {
        LinkedDetail out{.linked = store_person_and_company(), .sid = {}, .page = {}};
        record.person_sid = out.linked.person;
        record.company_sid = out.linked.company;
        out.sid = store(record);
        const std::string word(PageRecordTraits<V>::word);
        EXPECT_EQ(calls_of([&] { return app_.get(list_path() + "/" + out.sid, "/crm"); }),
                  (Methods{word + ".get", "company.get", "person.get"}));
        out.page = last_;
        EXPECT_TRUE(is_html_page(out.page)) << out.page.body;
        return out;
    }

    // The frame of a detail page under /crm: its title, its card heading and
    // its breadcrumb (the list, then the sid).
    void expect_detail_frame(const Response& r, std::string_view title, std::string_view heading,
                             std::string_view list_title, std::string_view sid) {
        const std::string list = "/crm" + list_path();
        EXPECT_TRUE(contains(r.body, "<title>" + std::string(title) + " - RedaDod</title>"));
        EXPECT_TRUE(
            contains(r.body, "<div class=\"card-header\">\n" + std::string(heading) + "\n</div>"));
        EXPECT_TRUE(contains(r.body, "<li class=\"breadcrumb-item\"><a href=\"" + list + "\">" +
                                         std::string(list_title) +
                                         "</a></li>\n<li class=\"breadcrumb-item active\" "
                                         "aria-current=\"page\">" +
                                         std::string(sid) + "</li>"));
    }

    // The Company and Person fields of `record` stored with links that cannot
    // be read show the bare sids; stored without links they are empty, and
    // its page reads nothing but the record (its answer is then `last_`).
    void expect_unread_and_absent_links(V record) {
        const std::string list = list_path() + "/";
        record.company_sid = "yyyy";
        record.person_sid = "zzzz";
        const std::string dangling = store(record);
        const Response d = app_.get(list + dangling);
        EXPECT_TRUE(contains(d.body, detail_field("Company", "yyyy")));
        EXPECT_TRUE(contains(d.body, detail_field("Person", "zzzz")));
        record.company_sid = std::nullopt;
        record.person_sid = std::nullopt;
        const std::string none = store(record);
        EXPECT_EQ(calls_of([&] { return app_.get(list + none); }),
                  Methods{std::string(PageRecordTraits<V>::word) + ".get"});
        EXPECT_TRUE(contains(last_.body, detail_field("Company", "")));
        EXPECT_TRUE(contains(last_.body, detail_field("Person", "")));
    }

    // Every page at `paths` is well-formed HTML (skipped without tidy).
    void expect_well_formed(const std::vector<std::string>& paths) {
        if (!test::have_tidy()) GTEST_SKIP() << "tidy is not installed";
        for (const std::string& path : paths) {
            const auto r = app_.get(path);
            ASSERT_TRUE(is_html_page(r)) << path;
            EXPECT_EQ(test::tidy_problems(r.body), std::vector<std::string>{}) << path;
        }
    }

    PagesApp app_;
    StoredRecords<V> records_{app_, kPagesContext};
    Response last_;
};

}  // namespace zorv::testing
