/*
 * Holds the behaviour behind the plain request and response values. Header fields live in one list
 * that is searched from the front, while methods and their names are matched through one shared
 * table. Request's accessors cut views out of the stored target and header text instead of copying
 * it, so such a view, like a pointer from Headers::find, must not outlive the object or a change
 * to it. Responses start from a factory, and with_header then appends further fields.
 */
#include "server/http_types.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>

namespace zorv {

namespace {
// Folds ASCII letters alone and ignores the locale, so bytes from 0x80 up compare exactly.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

// The length test comes first because the loop indexes b with a's length.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The pointer leads into fields_, so a later add, set or remove may leave it dangling.
const std::string* Headers::find(std::string_view name) const {
    for (const auto& [n, v] : fields_)
        if (iequals(n, name)) return &v;
    return nullptr;
}

std::vector<std::string_view> Headers::all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [n, v] : fields_)
        if (iequals(n, name)) out.emplace_back(v);
    return out;
}

void Headers::add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

// The new field goes to the end of the list, whatever place the old one had. The name is read
// again after remove, so it must not be a view of a field stored here.
void Headers::set(std::string_view name, std::string value) {
    remove(name);
    fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return iequals(f.first, name); });
}

namespace {
// Method::Other has no row: parse_method falls back to it, and method_name gives an empty text for
// it.
constexpr std::array<std::pair<Method, std::string_view>, 7> kMethods{{
    {Method::Get, "GET"},
    {Method::Head, "HEAD"},
    {Method::Post, "POST"},
    {Method::Put, "PUT"},
    {Method::Delete, "DELETE"},
    {Method::Patch, "PATCH"},
    {Method::Options, "OPTIONS"},
}};
}  // namespace

// The match is exact, as HTTP methods are case-sensitive: "get" becomes Other.
Method parse_method(std::string_view text) {
    for (const auto& [m, name] : kMethods)
        if (name == text) return m;
    return Method::Other;
}

std::string_view method_name(Method method) {
    for (const auto& [m, name] : kMethods)
        if (m == method) return name;
    return "";
}

// Without a "?" find gives npos, and substr then takes the whole target.
std::string_view Request::path() const {
    std::string_view t = target;
    return t.substr(0, t.find('?'));
}

// The first "?" alone splits the target: "/a?b=1?c" gives "b=1?c". "/a?" and "/a" both give an
// empty query.
std::string_view Request::query() const {
    std::string_view t = target;
    auto q = t.find('?');
    return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

// Letter case stays as sent, so callers compare with iequals or fold it themselves.
std::string_view Request::content_type_essence() const {
    const std::string* type = headers.find("content-type");
    if (type == nullptr) return {};
    std::string_view essence = *type;
    essence = essence.substr(0, essence.find(';'));
    while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t'))
        essence.remove_suffix(1);
    while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t'))
        essence.remove_prefix(1);
    return essence;
}

namespace {
Response with_type(std::string body, int status, std::string type) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers.add("content-type", std::move(type));
    return r;
}
}  // namespace

BodyFile::~BodyFile() {
    if (fd_ >= 0) ::close(fd_);
}

Response Response::html(std::string body, int status) {
    return with_type(std::move(body), status, "text/html; charset=utf-8");
}

Response Response::text(std::string body, int status) {
    return with_type(std::move(body), status, "text/plain; charset=utf-8");
}

Response Response::json(std::string json_text, int status) {
    return with_type(std::move(json_text), status, "application/json");
}

Response Response::see_other(std::string location) {
    Response r;
    r.status = 303;
    r.headers.add("location", std::move(location));
    return r;
}

Response Response::empty(int status) {
    Response r;
    r.status = status;
    return r;
}

Response& Response::with_header(std::string name, std::string value) & {
    headers.add(std::move(name), std::move(value));
    return *this;
}

// Chosen for temporaries, so a chain such as Response::html(...).with_header(...) can be moved
// into its result instead of copied.
Response&& Response::with_header(std::string name, std::string value) && {
    headers.add(std::move(name), std::move(value));
    return std::move(*this);
}

}  // namespace zorv
