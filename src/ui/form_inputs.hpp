#pragma once
// What every record form renderer is given, one record shape for all types:
// the record to show (none: the new form; a record whose sid is empty: the
// posted values of a refused or failed create, drawn as the new form filled
// in), the path's context, the user's display name, the form's select lists,
// the base path, the nonce of the page's scripts, an optional error for the alert box and the
// warnings below it (the select lists that could not be loaded). The record pages build it and hand
// it to the renderer as it is.

#include <optional>
#include <string>
#include <vector>

namespace zorv {

// The select lists of a form that offers none.
struct NoSelects {};

template <class View, class Selects = NoSelects>
struct FormInputs {
    using ViewType = View;
    using SelectsType = Selects;

    std::optional<View> record{};
    std::string context{};
    std::string user_name{};
    Selects selects{};
    std::string base_path{};
    std::string script_nonce{};  // what the page's scripts carry
    std::optional<std::string> error{};
    std::vector<std::string> warnings{};
};

}  // namespace zorv
