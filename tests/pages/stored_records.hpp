#pragma once
// Seeding and reading back records of one context in the page tests, for
// any page record type:
//
//   StoredRecords<TaskView> tasks{app_, "larkmoor"};
//   const std::string sid = tasks.store({.name = "Wire"});
//   EXPECT_EQ(tasks.read(sid).name, "Wire");
//   EXPECT_EQ(tasks.all().size(), 1u);

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "pages_test_app.hpp"
#include "store/list_loaders.hpp"
#include "store/record_reads.hpp"
#include "store/record_saves.hpp"

namespace zorv::testing {

template <PageRecord V>
class StoredRecords {
  public:
    // Through the application's store of the moment (see PagesApp::break_store).
    StoredRecords(PagesApp& app, std::string_view context) : app_(app), context_(context) {}

    // Saves the record as a new one (or over its sid); its sid.
    std::string store(const V& record) const {
        auto sid = save_page_record<V>(app_.store(), record, context_, SaveOptions{});
        EXPECT_TRUE(sid) << sid.error().text();
        return sid ? *sid : std::string();
    }
    // Every record of the context, in the store's order.
    std::vector<V> all() const {
        auto records = load_all_page_records<V>(app_.store(), context_);
        EXPECT_TRUE(records) << records.error().text();
        return records ? *records : std::vector<V>{};
    }
    V read(const std::string& sid) const {
        auto record = read_page_record<V>(app_.store(), sid, context_);
        EXPECT_TRUE(record) << record.error().text();
        return record ? *record : V{};
    }

  private:
    PagesApp& app_;
    std::string context_;
};

}  // namespace zorv::testing
