/*
 * Holds the bridge stylesheet as one string compiled into the program, gives the address pages
 * link it by, and answers the request for it. The address carries a hash of the same string that
 * the handler sends, so editing the text changes the address without any version to raise by hand.
 * That tie is what lets the response be cached for a year.
 */
#include "ui/bridge_css.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace zorv {

// The `[style*="..."]` selectors look for a piece of text anywhere in the inline style. So
// `--color-text` is matched with its colon, with or without a blank before it: without the colon,
// a style holding only `--color-text-muted` would match too and set the body colour from a
// variable that is not there. `--font-family` is matched the same way because of
// `--font-family-mono`. The CSS comments are part of the string, so a change to them also changes
// the hash. The header's `extern` declaration gives this constant external linkage.
const std::string_view kBootstrapBridgeCss = R"css(/*
 * zorv bootstrap bridge
 *
 * Lets a page follow the colours of the shell that frames it. The framing
 * shell posts its theme ("zorv:theme"); the page script writes the shell's
 * variables (--color-*, --font-family*) into the inline style of <html>.
 * Each rule of sections 1 to 4 maps one of them onto Bootstrap's own
 * variables and applies only while that variable is present, so an unthemed
 * page keeps Bootstrap's stock look. Section 5 darkens the few stock colours
 * whose text falls short of 4.5:1 on the backgrounds the pages put it on.
 */

/* 1. Variable mapping */
html[data-bs-theme][style*="--color-background"] {
  --bs-body-bg: var(--color-background);
}
html[data-bs-theme][style*="--color-text:"],
html[data-bs-theme][style*="--color-text :"] {
  --bs-body-color: var(--color-text);
}
html[data-bs-theme][style*="--color-surface"] {
  --bs-secondary-bg: var(--color-surface);
  --bs-tertiary-bg: var(--color-surface);
}
html[data-bs-theme][style*="--color-text-muted"] {
  --bs-secondary-color: var(--color-text-muted);
}
html[data-bs-theme][style*="--color-border"] {
  --bs-border-color: var(--color-border);
}
html[data-bs-theme][style*="--color-primary"] {
  --bs-primary: var(--color-primary);
  --bs-link-color: var(--color-primary);
  --bs-link-hover-color: var(--color-primary);
}
html[data-bs-theme][style*="--color-secondary"] {
  --bs-secondary: var(--color-secondary);
}
html[data-bs-theme][style*="--color-success"] {
  --bs-success: var(--color-success);
}
html[data-bs-theme][style*="--color-error"] {
  --bs-danger: var(--color-error);
}
html[data-bs-theme][style*="--color-warning"] {
  --bs-warning: var(--color-warning);
}
html[data-bs-theme][style*="--color-info"] {
  --bs-info: var(--color-info);
}

/* 2. Light-mode safety net for templates that still force dark classes */
[data-bs-theme="light"] .bg-dark {
  background-color: var(--bs-secondary-bg) !important;
}
[data-bs-theme="light"] .text-white,
[data-bs-theme="light"] .text-light {
  color: var(--bs-body-color) !important;
}
[data-bs-theme="light"] .navbar-dark {
  --bs-navbar-color: var(--bs-body-color);
  --bs-navbar-brand-color: var(--bs-body-color);
  --bs-navbar-hover-color: var(--bs-emphasis-color);
  --bs-navbar-active-color: var(--bs-emphasis-color);
  --bs-navbar-brand-hover-color: var(--bs-emphasis-color);
}
[data-bs-theme="light"] .table-dark {
  --bs-table-bg: var(--bs-body-bg);
  --bs-table-color: var(--bs-body-color);
  --bs-table-border-color: var(--bs-border-color);
  --bs-table-striped-bg: var(--bs-secondary-bg);
  --bs-table-hover-bg: var(--bs-secondary-bg);
}
[data-bs-theme="light"] .btn-close-white {
  filter: none;
}
[data-bs-theme="light"] .form-control.bg-dark,
[data-bs-theme="light"] .form-select.bg-dark {
  background-color: var(--bs-body-bg) !important;
  color: var(--bs-body-color) !important;
}

/* 3. Component refinements */
html[style*="--color-surface"] .card {
  --bs-card-bg: var(--color-surface);
}
html[style*="--color-border"] .card {
  --bs-card-border-color: var(--color-border);
}
html[style*="--color-surface"] .navbar {
  --bs-navbar-bg: var(--color-surface);
}
html[style*="--color-surface"] .modal-content {
  --bs-modal-bg: var(--color-surface);
}
html[style*="--color-border"] .modal-content {
  --bs-modal-border-color: var(--color-border);
}
html[style*="--color-surface"] .dropdown-menu {
  --bs-dropdown-bg: var(--color-surface);
}
html[style*="--color-border"] .dropdown-menu {
  --bs-dropdown-border-color: var(--color-border);
}
html[style*="--color-primary"] .nav-link.active,
html[style*="--color-primary"] .nav-pills .nav-link.active,
html[style*="--color-primary"] .page-link.active,
html[style*="--color-primary"] .active > .page-link {
  --bs-nav-pills-link-active-bg: var(--color-primary);
}

/* 4. Typography */
html[style*="--font-family:"],
html[style*="--font-family :"] {
  --bs-body-font-family: var(--font-family);
}
html[style*="--font-family-mono"] {
  --bs-font-monospace: var(--font-family-mono);
}

/* 5. Contrast: text at 4.5:1 or more (WCAG 2.1 AA), in the same hues.
 * - Outline buttons take the next darker shade of their colour, which holds
 *   on a card's tinted header and footer too; in dark mode a lighter one.
 *   Hovered, focused or pressed they keep Bootstrap's fill, which holds.
 * - Badges and bars on the light colours take dark text, as Bootstrap's own
 *   text-bg-info and text-bg-warning do.
 * - The figure cards on the blue and the green take their darker shade, and
 *   their faded captions fade less.
 * - In dark mode, coloured text takes Bootstrap's lighter shade of it, and a
 *   box tinted yellow a fainter tint under its grey label. */
.btn-outline-primary {
  --bs-btn-color: #0a58ca;
  --bs-btn-border-color: #0a58ca;
}
.btn-outline-secondary {
  --bs-btn-color: #565e64;
  --bs-btn-border-color: #565e64;
}
.btn-outline-success {
  --bs-btn-color: #146c43;
  --bs-btn-border-color: #146c43;
}
.btn-outline-danger {
  --bs-btn-color: #b02a37;
  --bs-btn-border-color: #b02a37;
}
.btn-outline-info {
  --bs-btn-color: #087990;
  --bs-btn-border-color: #087990;
}
[data-bs-theme="dark"] .btn-outline-primary {
  --bs-btn-color: #6ea8fe;
  --bs-btn-border-color: #6ea8fe;
}
[data-bs-theme="dark"] .btn-outline-secondary {
  --bs-btn-color: #adb5bd;
  --bs-btn-border-color: #adb5bd;
}
[data-bs-theme="dark"] .btn-outline-success {
  --bs-btn-color: #75b798;
  --bs-btn-border-color: #75b798;
}
[data-bs-theme="dark"] .btn-outline-danger {
  --bs-btn-color: #ea868f;
  --bs-btn-border-color: #ea868f;
}
[data-bs-theme="dark"] .btn-outline-info {
  --bs-btn-color: #0dcaf0;
  --bs-btn-border-color: #0dcaf0;
}
.badge.bg-info,
.badge.bg-warning,
.progress-bar.bg-info,
.progress-bar.bg-warning {
  color: #000;
}
.card.text-bg-primary {
  background-color: #0a58ca !important;
}
.card.text-bg-success {
  background-color: #146c43 !important;
}
.card:is(.text-bg-primary, .text-bg-success) .opacity-75 {
  opacity: 0.85 !important;
}
[data-bs-theme="dark"] .text-primary {
  color: var(--bs-primary-text-emphasis) !important;
}
[data-bs-theme="dark"] .text-success {
  color: var(--bs-success-text-emphasis) !important;
}
[data-bs-theme="dark"] .text-danger {
  color: var(--bs-danger-text-emphasis) !important;
}
[data-bs-theme="dark"] .bg-warning.bg-opacity-25 {
  --bs-bg-opacity: 0.2;
}
)css";

std::string_view bootstrap_bridge_css_address() {
    // Computed on the first call only; C++ makes the initialisation of a local static run once
    // even when several threads arrive together. The returned view points into this string, which
    // lives until the program ends.
    static const std::string address = [] {
        std::uint32_t hash = 2166136261u;  // FNV-1a
        // The byte is mixed in before the multiplication, and the product wraps modulo 2^32 as
        // unsigned arithmetic does. Reading each char as unsigned keeps a byte above 0x7f from
        // being sign-extended, so the hash is the same on platforms where char is signed and where
        // it is not. A text of the single letter `a` would give e40c292c.
        for (unsigned char c : kBootstrapBridgeCss) hash = (hash ^ c) * 16777619u;
        // Padded with zeros to eight hex digits, so the address has the same length for every
        // hash: 0x1a2b becomes `v=00001a2b`.
        return fmt::format("/zorv-bootstrap-bridge.css?v={:08x}", hash);
    }();
    return address;
}

// The request is not looked at, so the hash in the query chooses nothing: a page that still links
// an older address receives the current text.
Response bootstrap_bridge_css(RequestContext&) {
    Response response;
    response.body = std::string(kBootstrapBridgeCss);
    response.headers.add("content-type", "text/css");
    // 31536000 seconds is 365 days, and `immutable` tells the browser not to ask again within that
    // time even on a reload. Both hold only while each text has its own address, so this header
    // depends on pages linking through bootstrap_bridge_css_address().
    response.headers.add("cache-control", "public, max-age=31536000, immutable");
    return response;
}

}  // namespace zorv
