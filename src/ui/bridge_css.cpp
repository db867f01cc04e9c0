#include "ui/bridge_css.hpp"

namespace zorv {

const std::string_view kBootstrapBridgeCss = R"css(/*
 * zorv bootstrap bridge
 *
 * Lets a page follow the colours of the shell that frames it. The framing
 * shell posts its theme ("zorv:theme"); the page script writes the shell's
 * variables (--color-*, --font-family*) into the inline style of <html>.
 * Each rule below maps one of them onto Bootstrap's own variables and applies
 * only while that variable is present, so an unthemed page keeps Bootstrap's
 * stock look.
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
)css";

Response bootstrap_bridge_css(RequestContext&) {
    Response response;
    response.body = std::string(kBootstrapBridgeCss);
    response.headers.add("content-type", "text/css");
    response.headers.add("cache-control", "public, max-age=31536000, immutable");
    return response;
}

}  // namespace zorv
