#pragma once
// The fixture of a record type's page tests: the application over the real
// local record store, the type's records stored and read back through the
// store, and the store calls of one request.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pages_test_app.hpp"
#include "store/list_loaders.hpp"
#include "store/record_reads.hpp"
#include "store/record_saves.hpp"

namespace zorv::testing {

using Methods = std::vector<std::string>;

inline constexpr std::string_view kPagesContext = "larkmoor";

template <PageRecord V>
class RecordPageTest : public ::testing::Test {
  protected:
    std::string store(const V& record) {
        auto sid = save_page_record<V>(app_.store(), record, kPagesContext);
        EXPECT_TRUE(sid) << sid.error().text();
        return sid ? *sid : std::string();
    }
    std::vector<V> stored_all() {
        auto records = load_all_page_records<V>(app_.store(), kPagesContext);
        EXPECT_TRUE(records) << records.error().text();
        return records ? *records : std::vector<V>{};
    }
    V stored(const std::string& sid) {
        auto record = read_page_record<V>(app_.store(), sid, kPagesContext);
        EXPECT_TRUE(record) << record.error().text();
        return record ? *record : V{};
    }
    // The methods of the store calls `request` makes; its answer is `last_`.
    Methods calls_of(const std::function<Response()>& request) {
        app_.calls().clear();
        last_ = request();
        return app_.calls().methods();
    }

    PagesApp app_;
    Response last_;
};

}  // namespace zorv::testing
