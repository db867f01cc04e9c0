#pragma once
// The files under /static, read from the static folder and never from
// outside it.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "server/http_types.hpp"

namespace zorv {

// The content type for a file name's extension; "application/octet-stream"
// for an unknown one.
std::string_view mime_type_for(std::string_view file_name);

// The static folder of an executable: its path with the last three
// components removed and "static" appended (build/<preset>/zorv_biz_ui ->
// <repository>/static). Empty when the path has too few components.
std::filesystem::path static_dir_for_executable(const std::filesystem::path& executable);

class StaticFiles {
  public:
    explicit StaticFiles(std::filesystem::path dir);

    // `rest` is the raw request path after "/static": "" or "/...". GET and
    // HEAD only (405 otherwise). "..", encoded slashes, NUL bytes and paths
    // that are not UTF-8 give 404, as does anything that resolves outside
    // the folder; a path ending in "/" serves that folder's index.html.
    // A file answers with its ETag, Last-Modified and Cache-Control, and 304
    // with no body when the request's If-None-Match (or, without one, its
    // If-Modified-Since) shows the client holds it already.
    //
    // Only a pinned address is kept for a year (`immutable`): a library's file
    // under vendor/ asked for with exactly "?v=" and the version
    // web/package-lock.json pins (the address the pages write), or a file a
    // library's stylesheet names with a query, asked for with exactly that
    // query. Any other file or query is asked about on every use (`no-cache`,
    // answered 304 while unchanged), so an address that is not the pinned
    // one never keeps bytes a later version replaces.
    Response serve(const Request& request, std::string_view rest) const;

  private:
    std::string_view cache_control_for(const std::filesystem::path& relative,
                                       std::string_view query) const;

    std::filesystem::path dir_;
    // Read once, when the application starts: the libraries change only
    // with a new pin, which is a new build.
    std::set<std::string> named_by_stylesheets_;
};

}  // namespace zorv
