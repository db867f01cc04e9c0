#pragma once
// Where pages find the browser libraries: scripts/setup installs them from
// web/package.json into static/vendor/, so nothing is fetched from the
// internet at run time. Put the request's base path in front of each.

#include <string_view>

namespace zorv::vendor {

inline constexpr std::string_view kBootstrapCss = "/static/vendor/bootstrap/css/bootstrap.min.css";
inline constexpr std::string_view kBootstrapJs =
    "/static/vendor/bootstrap/js/bootstrap.bundle.min.js";
inline constexpr std::string_view kBootstrapIconsCss =
    "/static/vendor/bootstrap-icons/bootstrap-icons.min.css";
inline constexpr std::string_view kCodeMirrorCss = "/static/vendor/codemirror/lib/codemirror.css";
inline constexpr std::string_view kCodeMirrorJs = "/static/vendor/codemirror/lib/codemirror.js";
inline constexpr std::string_view kCodeMirrorDraculaCss =
    "/static/vendor/codemirror/theme/dracula.css";
inline constexpr std::string_view kCodeMirrorMarkdownJs =
    "/static/vendor/codemirror/mode/markdown/markdown.js";
inline constexpr std::string_view kCodeMirrorYamlJs = "/static/vendor/codemirror/mode/yaml/yaml.js";
inline constexpr std::string_view kMarkedJs = "/static/vendor/marked/marked.umd.js";
inline constexpr std::string_view kDomPurifyJs = "/static/vendor/dompurify/purify.min.js";

}  // namespace zorv::vendor
