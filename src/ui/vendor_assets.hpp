#pragma once
// Where pages find the browser libraries: scripts/setup installs them from
// web/package.json into static/vendor/, so nothing is fetched from the
// internet at run time. Put the request's base path in front of each.
//
// Each address ends in "?v=" and the version web/package-lock.json pins
// (server/vendor_versions.hpp is generated from it): a new pin is a new address,
// so the static files may tell browsers to keep these for a year.

#include <string_view>

#include "server/vendor_versions.hpp"

namespace zorv::vendor {

inline constexpr std::string_view kBootstrapCss =
    "/static/vendor/bootstrap/css/bootstrap.min.css?v=" ZORV_VENDOR_VERSION_BOOTSTRAP;
inline constexpr std::string_view kBootstrapJs =
    "/static/vendor/bootstrap/js/bootstrap.bundle.min.js?v=" ZORV_VENDOR_VERSION_BOOTSTRAP;
inline constexpr std::string_view kBootstrapIconsCss =
    "/static/vendor/bootstrap-icons/bootstrap-icons.min.css?v=" ZORV_VENDOR_VERSION_BOOTSTRAP_ICONS;
inline constexpr std::string_view kCodeMirrorCss =
    "/static/vendor/codemirror/lib/codemirror.css?v=" ZORV_VENDOR_VERSION_CODEMIRROR;
inline constexpr std::string_view kCodeMirrorJs =
    "/static/vendor/codemirror/lib/codemirror.js?v=" ZORV_VENDOR_VERSION_CODEMIRROR;
inline constexpr std::string_view kCodeMirrorDraculaCss =
    "/static/vendor/codemirror/theme/dracula.css?v=" ZORV_VENDOR_VERSION_CODEMIRROR;
inline constexpr std::string_view kCodeMirrorMarkdownJs =
    "/static/vendor/codemirror/mode/markdown/markdown.js?v=" ZORV_VENDOR_VERSION_CODEMIRROR;
inline constexpr std::string_view kCodeMirrorYamlJs =
    "/static/vendor/codemirror/mode/yaml/yaml.js?v=" ZORV_VENDOR_VERSION_CODEMIRROR;
// The markdown mode highlights embedded HTML when the xml mode is loaded.
inline constexpr std::string_view kCodeMirrorXmlJs =
    "/static/vendor/codemirror/mode/xml/xml.js?v=" ZORV_VENDOR_VERSION_CODEMIRROR;
inline constexpr std::string_view kMarkedJs =
    "/static/vendor/marked/marked.umd.js?v=" ZORV_VENDOR_VERSION_MARKED;
inline constexpr std::string_view kDomPurifyJs =
    "/static/vendor/dompurify/purify.min.js?v=" ZORV_VENDOR_VERSION_DOMPURIFY;

}  // namespace zorv::vendor
