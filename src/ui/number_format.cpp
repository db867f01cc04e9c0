/*
 * Delegates to shortest_fixed, so number texts here follow its rules.
 */
#include "ui/number_format.hpp"

#include "core/float_text.hpp"

namespace zorv {

std::string format_shortest(double value) {
    return shortest_fixed(value);
}

}  // namespace zorv
