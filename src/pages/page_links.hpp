#pragma once
// The links of the record pages of one request: everything lies under
// {base}/c/{context}. Links are returned unescaped; escape them where they
// go into markup.

#include <string>
#include <string_view>

namespace zorv::pages {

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

  private:
    std::string home_;
};

}  // namespace zorv::pages
