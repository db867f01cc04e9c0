/*
 * Routes are kept in a tree with a node per path segment, and requests are resolved by walking it.
 * add() descends the pattern, creating nodes as needed, and attaches an Endpoint with its routes
 * by method where the pattern ends. match() descends the same tree, backing out of dead ends and
 * collecting parameter values, then takes their names from the Endpoint it reached. endpoints_
 * owns the Endpoints; nodes only point at them.
 */
#include "server/router.hpp"

#include <array>
#include <map>
#include <stdexcept>

namespace zorv {

struct Router::Endpoint {
    std::string pattern;
    // Parameter names in path order; different patterns may name the same
    // place differently ("/api/comments/:comment_id" and
    // "/api/comments/:entity_type/:entity_id").
    std::vector<std::string> param_names;
    // find() hands out pointers into this vector and match() passes them on, so adding a method to
    // the same pattern later may leave an earlier Match::route dangling.
    std::vector<std::pair<Method, Route>> methods;

    const Route* find(Method method) const {
        for (const auto& [m, r] : methods)
            if (m == method) return &r;
        return nullptr;
    }
};

struct Router::Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    std::unique_ptr<Node> param;
    Endpoint* wildcard_endpoint = nullptr;
    Endpoint* endpoint = nullptr;
};

namespace {

// Empty segments are kept: "/a/" gives "a" and "", so it differs from "/a", while "/" gives no
// segments. The views point into `path`, which find_endpoint() relies on.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return segments;
    while (true) {
        auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

// The order the allow header lists methods in.
constexpr std::array<Method, 5> kAllowOrder{Method::Get, Method::Post, Method::Put, Method::Delete,
                                            Method::Patch};

}  // namespace

Router::Router() : root_(std::make_unique<Node>()) {}
// Defaulted here and not in the header, where Node and Endpoint are incomplete and unique_ptr
// could not delete them.
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

void Router::add(Method method, std::string_view pattern, Handler handler, Runs runs,
                 Handler busy) {
    if (pattern.empty() || pattern.front() != '/')
        throw std::logic_error("route pattern must start with /: " + std::string(pattern));
    if (method == Method::Head || method == Method::Options || method == Method::Other)
        throw std::logic_error("HEAD and OPTIONS are answered by the router itself");
    auto segments = split_path(pattern);
    Node* node = root_.get();
    Endpoint** slot = nullptr;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        std::string_view seg = segments[i];
        if (seg.empty()) throw std::logic_error("empty segment in route " + std::string(pattern));
        if (seg.front() == '*') {
            if (i + 1 != segments.size() || seg.size() < 2)
                throw std::logic_error("wildcard must be last and named: " + std::string(pattern));
            names.emplace_back(seg.substr(1));
            slot = &node->wildcard_endpoint;
            break;
        }
        if (seg.front() == ':') {
            if (seg.size() < 2)
                throw std::logic_error("unnamed parameter in " + std::string(pattern));
            if (!node->param) node->param = std::make_unique<Node>();
            names.emplace_back(seg.substr(1));
            node = node->param.get();
            continue;
        }
        auto it = node->literals.find(seg);
        if (it == node->literals.end())
            it = node->literals.emplace(std::string(seg), std::make_unique<Node>()).first;
        node = it->second.get();
    }
    // Still null when no wildcard ended the pattern; the route then belongs to the node reached,
    // which for "/" is the root.
    if (slot == nullptr) slot = &node->endpoint;
    // The first method registered at a place creates its Endpoint, and later ones share it with
    // its single list of names. GET "/a/:x" and POST "/a/:y" therefore clash although their
    // methods differ.
    if (*slot == nullptr) {
        endpoints_.push_back(std::make_unique<Endpoint>());
        endpoints_.back()->pattern = std::string(pattern);
        endpoints_.back()->param_names = std::move(names);
        *slot = endpoints_.back().get();
    } else if ((*slot)->param_names != names) {
        throw std::logic_error("parameters named differently in " + (*slot)->pattern + " and " +
                               std::string(pattern));
    }
    if ((*slot)->find(method) != nullptr)
        throw std::logic_error("route registered twice: " + std::string(pattern));
    (*slot)->methods.emplace_back(method, Route{std::move(handler), runs, std::move(busy)});
}

namespace {

// Depth-first search in the order literal, parameter, wildcard. With "/a/b/c" and "/a/:x/d", the
// path "/a/b/d" first enters "b", finds no "d" there, and then matches with "b" as the value of x.
// On failure `params` is left as it was on entry. The types are template parameters because Node
// and Endpoint are private to Router and cannot be named here.
template <class NodeT, class EndpointT>
const EndpointT* find_endpoint(const NodeT* node, const std::vector<std::string_view>& segments,
                               std::size_t i, std::string_view path, NameValues& params) {
    if (i == segments.size()) {
        if (node->endpoint != nullptr) return node->endpoint;
        return nullptr;
    }
    std::string_view seg = segments[i];
    if (auto it = node->literals.find(seg); it != node->literals.end()) {
        if (auto* e =
                find_endpoint<NodeT, EndpointT>(it->second.get(), segments, i + 1, path, params))
            return e;
    }
    if (node->param && !seg.empty()) {
        // The name stays empty until match() knows the endpoint, since patterns sharing this node
        // may name the value differently.
        params.emplace_back(std::string(), std::string(seg));
        if (auto* e =
                find_endpoint<NodeT, EndpointT>(node->param.get(), segments, i + 1, path, params))
            return e;
        params.pop_back();
    }
    if (node->wildcard_endpoint != nullptr) {
        // The rest of the raw path from this segment on.
        std::string_view rest(seg.data(), path.data() + path.size() - seg.data());
        if (!rest.empty()) {
            params.emplace_back(std::string(), std::string(rest));
            return node->wildcard_endpoint;
        }
    }
    return nullptr;
}

}  // namespace

Router::Match Router::match(Method method, std::string_view path) const {
    Match result;
    auto segments = split_path(path);
    const Endpoint* endpoint =
        find_endpoint<Node, Endpoint>(root_.get(), segments, 0, path, result.params);
    if (endpoint == nullptr) {
        result.params.clear();
        return result;
    }
    // Values were pushed in path order, the order in which add() recorded the names, so equal
    // indexes belong together.
    for (std::size_t i = 0; i < result.params.size(); ++i)
        result.params[i].first = endpoint->param_names[i];
    Method wanted = method == Method::Head ? Method::Get : method;
    if (const Route* route = endpoint->find(wanted); route != nullptr && method != Method::Other) {
        result.kind = Match::Kind::Found;
        result.route = route;
        return result;
    }
    // The endpoint is chosen by path alone. If "/a/b" has only GET and "/a/:x" has POST, a POST to
    // "/a/b" ends here and does not fall back to the parameter route.
    result.kind = Match::Kind::MethodNotAllowed;
    result.params.clear();
    for (Method m : kAllowOrder) {
        if (endpoint->find(m) == nullptr) continue;
        if (!result.allow.empty()) result.allow += ',';
        result.allow += method_name(m);
        if (m == Method::Get) result.allow += ",HEAD";
    }
    return result;
}

std::vector<std::pair<Method, std::string>> Router::routes() const {
    std::vector<std::pair<Method, std::string>> out;
    for (const auto& e : endpoints_)
        for (const auto& [m, r] : e->methods) out.emplace_back(m, e->pattern);
    return out;
}

}  // namespace zorv
