/*
 * Builds DecodeErrors that say what a TOML value is and where it stands. invalid_type and
 * invalid_integer format a message and pass it to value_error, which adds the node's place through
 * place_of. A node without a position gives an error without a place.
 */
#include "model/value_errors.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/debug_text.hpp"
#include "core/float_text.hpp"

namespace zorv {

std::optional<SourcePlace> place_of(const toml::source_region& source) {
    if (source.begin.line == 0) return std::nullopt;
    SourcePlace place{source.begin.line, source.begin.column, 1};
    if (source.end.line == source.begin.line && source.end.column > source.begin.column) {
        place.length = source.end.column - source.begin.column;
    } else if (source.end.line > source.begin.line) {
        // A value over several lines: mark the rest of its first line.
        place.length = std::numeric_limits<std::uint32_t>::max();
    }
    return place;
}

std::optional<SourcePlace> place_of(const toml::node& node) {
    return place_of(node.source());
}

// NaN and the infinities are handled first, so float_text_with_point gets only finite values.
std::string describe_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return float_text_with_point(value);
}

std::string describe_value(const toml::node& node) {
    // Each as_ pointer is dereferenced without a check because its case label has already fixed
    // the node's type.
    switch (node.type()) {
        case toml::node_type::string:
            return "string " + debug_quoted(node.as_string()->get());
        case toml::node_type::integer:
            return fmt::format("integer `{}`", node.as_integer()->get());
        case toml::node_type::floating_point:
            return fmt::format("floating point `{}`",
                               describe_float(node.as_floating_point()->get()));
        case toml::node_type::boolean:
            return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
        case toml::node_type::array:
            return "sequence";
        // These kinds share the "map" below. Naming them instead of using a default lets the
        // compiler warn when an enumerator is not covered.
        case toml::node_type::table:
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
        case toml::node_type::none:
            break;
    }
    return "map";
}

DecodeError value_error(std::string message, const toml::node& node) {
    return DecodeError{std::move(message), {}, place_of(node)};
}

DecodeError invalid_type(const toml::node& node, std::string_view expected) {
    return value_error(fmt::format("invalid type: {}, expected {}", describe_value(node), expected),
                       node);
}

DecodeError invalid_integer(std::int64_t value, std::string_view expected, const toml::node& node) {
    return value_error(fmt::format("invalid value: integer `{}`, expected {}", value, expected),
                       node);
}

}  // namespace zorv
