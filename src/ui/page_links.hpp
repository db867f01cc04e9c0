#pragma once
// The links of the record pages of one request: everything lies under
// {base}/c/{context}. Links are returned unescaped; escape them where they
// go into markup (an `Html` made from a link text does).
//
// The typed forms take the path word from the page record's traits, so each
// type's word is written once: `links.record<CompanyView>(sid)` is
// {base}/c/{context}/companies/{sid}.

#include <string>
#include <string_view>

#include "store/page_conversions.hpp"

namespace zorv {

class PageLinks {
  public:
    PageLinks(std::string_view base_path, std::string_view context)
        : home_(std::string(base_path) + "/c/" + std::string(context)) {}

    // {base}/c/{context}
    const std::string& home() const { return home_; }
    // {base}/c/{context}/{plural}
    std::string list(std::string_view plural) const { return home_ + "/" + std::string(plural); }
    // {base}/c/{context}/{plural}/new
    std::string new_form(std::string_view plural) const { return list(plural) + "/new"; }
    // {base}/c/{context}/{plural}/{sid}
    std::string record(std::string_view plural, std::string_view sid) const {
        return list(plural) + "/" + std::string(sid);
    }
    // {base}/c/{context}/{plural}/{sid}/edit
    std::string edit(std::string_view plural, std::string_view sid) const {
        return record(plural, sid) + "/edit";
    }

    template <PageRecord V>
    std::string list() const {
        return list(PageRecordTraits<V>::plural);
    }
    template <PageRecord V>
    std::string new_form() const {
        return new_form(PageRecordTraits<V>::plural);
    }
    template <PageRecord V>
    std::string record(std::string_view sid) const {
        return record(PageRecordTraits<V>::plural, sid);
    }
    template <PageRecord V>
    std::string edit(std::string_view sid) const {
        return edit(PageRecordTraits<V>::plural, sid);
    }

  private:
    std::string home_;
};

}  // namespace zorv
