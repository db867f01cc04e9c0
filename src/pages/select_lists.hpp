#pragma once
// The record lists that a form's selects offer, loaded for one request, in
// the order the form asks for them.
//
// A form shown for a GET (the new and edit forms) needs every list whole: a
// list that the record store fails throws StoreFailure, so the page answers
// 503 (server/store_failure.hpp) instead of an edit form without its stored
// choice, whose save would clear the link. A form drawn again after a
// refused or failed save is not lost to a 503: a list that fails is offered
// empty, the form keeps the posted choice as an option of its own
// (`form::record_select`), and the form warns that the list could not be
// loaded (`warnings`).
//
//   ContactSelects load_contact_selects(SelectLists& lists) {
//       return {.persons = lists.all<PersonView>(), .companies = lists.all<CompanyView>()};
//   }

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/store_failure.hpp"
#include "store/list_loaders.hpp"
#include "store/page_conversions.hpp"
#include "store/store.hpp"

namespace zorv::pages {

// What a list that cannot be loaded does to its form.
enum class FailedSelectList {
    FailsThePage,  // the form of a GET: StoreFailure (503)
    OffersNone,    // a form drawn again: an empty list and a warning
};

class SelectLists {
  public:
    SelectLists(Store& store, std::string_view context, FailedSelectList when_failed)
        : store_(store), context_(context), when_failed_(when_failed) {}

    // Every record of the type in the context, in store order.
    template <PageRecord V>
    std::vector<V> all() {
        auto loaded = load_all_page_records<V>(store_, context_);
        if (loaded || when_failed_ == FailedSelectList::FailsThePage)
            return records_or_store_failure(std::move(loaded));
        warnings_.push_back(
            fmt::format("The {} list could not be loaded; only the current choice is offered.",
                        PageRecordTraits<V>::word));
        return {};
    }

    // One text a list that could not be loaded, in the order they were asked for.
    const std::vector<std::string>& warnings() const { return warnings_; }

  private:
    Store& store_;
    std::string_view context_;
    FailedSelectList when_failed_;
    std::vector<std::string> warnings_;
};

}  // namespace zorv::pages
