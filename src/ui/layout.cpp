#include "ui/layout.hpp"

#include <array>

#include "model/entity_type.hpp"
#include "server/html_escape.hpp"
#include "server/vendor_assets.hpp"
#include "ui/assets.hpp"

namespace zorv {

namespace {

constexpr std::array<BuiltInContext, 3> kBuiltInContexts{{
    {"larkmoor", "Larkmoor", "bi-grid-3x3-gap"},
    {"pembry", "Pembry", "bi-geo-alt"},
    {"coldane", "Coldane", "bi-lightbulb"},
}};

// The brand icon: a rounded square with a diagonal blue-to-violet gradient
// and the white initial of RedaDod, as an SVG data URL (already escaped for
// the URL and the attribute).
constexpr std::string_view kPageIcon =
    "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'%3E"
    "%3Cdefs%3E%3ClinearGradient id='g' x1='0' y1='0' x2='1' y2='1'%3E"
    "%3Cstop offset='0' stop-color='%230d6efd'/%3E%3Cstop offset='1' stop-color='%236610f2'/%3E"
    "%3C/linearGradient%3E%3C/defs%3E"
    "%3Crect width='100' height='100' rx='20' ry='20' fill='url(%23g)'/%3E"
    "%3Ctext x='50' y='68' font-family='Arial, sans-serif' font-size='55' font-weight='bold' "
    "fill='white' text-anchor='middle'%3ER%3C/text%3E%3C/svg%3E";

// CodeMirror's markdown mode highlights embedded HTML when the xml mode is
// loaded; scripts/setup installs it beside the other modes.
constexpr std::string_view kCodeMirrorXmlJs = "/static/vendor/codemirror/mode/xml/xml.js";

struct NavEntry {
    std::string_view label;
    std::string_view path;  // below {base}/c/{context}/
    std::string_view icon;
};

// A type's list page, in the type's own words.
constexpr NavEntry list_entry(EntityType type) {
    const TypeWords words = type_words(type);
    return {words.title, words.plural, words.icon};
}

struct NavSection {
    std::string_view label;
    std::string_view icon;
    std::string_view menu_id;
    std::array<NavEntry, 6> entries;
    std::size_t count;
};

constexpr std::array<NavSection, 3> kNavSections{{
    {"CRM",
     "bi-people-fill",
     "crmMenu",
     {{{"Dashboard", "crm/dashboard", "bi-speedometer2"},
       list_entry(EntityType::Person),
       list_entry(EntityType::Company),
       list_entry(EntityType::Contact),
       list_entry(EntityType::Opportunity),
       list_entry(EntityType::Deal)}},
     6},
    {"Finance",
     "bi-currency-dollar",
     "financeMenu",
     {{{"Dashboard", "investments/dashboard", "bi-speedometer2"},
       {"Roadmap", "investments/roadmap", "bi-graph-up-arrow"},
       list_entry(EntityType::Instrument),
       list_entry(EntityType::Contract),
       list_entry(EntityType::Transaction)}},
     5},
    {"Projects",
     "bi-kanban",
     "projectsMenu",
     {{{"Dashboard", "projects/dashboard", "bi-speedometer2"},
       list_entry(EntityType::Project),
       {"Kanban", "projects/kanban", "bi-kanban-fill"},
       list_entry(EntityType::Milestone),
       list_entry(EntityType::Task)}},
     5},
}};

void append_nav_link(std::string& out, std::string_view indent, std::string_view href,
                     std::string_view icon, std::string_view label) {
    out += indent;
    out += R"(<li class="nav-item"><a class="nav-link" href=")";
    out += href;
    out += R"("><i class="bi )";
    out += icon;
    out += R"("></i> <span>)";
    out += label;
    out += "</span></a></li>\n";
}

// `home` is the escaped {base}/c/{context}.
void append_sidebar(std::string& out, const std::string& home) {
    out +=
        R"(<nav id="sidebar" class="sidebar">
    <a class="sidebar-brand" href=")" +
        home +
        R"("><i class="bi bi-briefcase-fill"></i> <span class="sidebar-brand-text">RedaDod</span></a>
    <ul class="nav flex-column">
)";
    append_nav_link(out, "        ", home, "bi-speedometer2", "Dashboard");
    for (const NavSection& section : kNavSections) {
        out += R"(        <li class="nav-item">
            <a class="nav-link nav-section-toggle" href="#" data-bs-toggle="collapse" data-bs-target="#)";
        out += section.menu_id;
        out += R"(" role="button" aria-expanded="true" aria-controls=")";
        out += section.menu_id;
        out += R"("><i class="bi )";
        out += section.icon;
        out += R"("></i> <span>)";
        out += section.label;
        out += R"(</span><i class="bi bi-chevron-down nav-arrow"></i></a>
            <ul class="nav flex-column nav-sub collapse show" id=")";
        out += section.menu_id;
        out += "\">\n";
        for (std::size_t i = 0; i < section.count; ++i) {
            const NavEntry& entry = section.entries[i];
            append_nav_link(out, "                ", home + "/" + std::string(entry.path),
                            entry.icon, entry.label);
        }
        out += "            </ul>\n        </li>\n";
    }
    out += "    </ul>\n</nav>\n";
}

void append_topbar(std::string& out, std::string_view context, const std::string& base,
                   const std::string& home, bool show_record_tools, std::string_view user_name) {
    out += R"(<header class="topbar">
    <div class="d-flex align-items-center gap-2 flex-grow-1">
        <button type="button" class="btn btn-link text-body p-1" id="sidebarToggle" title="Toggle Sidebar"><i class="bi bi-list fs-4"></i></button>
        <div class="dropdown" id="contextSelector">
            <button class="btn btn-sm btn-outline-secondary dropdown-toggle" type="button" id="contextDropdown" data-bs-toggle="dropdown" aria-expanded="false"><i class="bi bi-building"></i> <span id="currentContextName">)";
    out += html_escape(context_display_name(context));
    out += R"(</span></button>
            <ul class="dropdown-menu" aria-labelledby="contextDropdown">
)";
    for (const BuiltInContext& entry : kBuiltInContexts) {
        out += R"(                <li><a class="dropdown-item)";
        if (entry.key == context) out += " active";
        out += R"(" href="#" onclick="switchContext(')";
        out += entry.key;
        out += R"('); return false;"><i class="bi )";
        out += entry.icon;
        out += "\"></i> ";
        out += entry.display_name;
        out += "</a></li>\n";
    }
    out += R"(            </ul>
        </div>
        <form class="topbar-search d-flex gap-1" method="get" action=")";
    out += home;
    out += R"(/search" role="search">
            <input class="form-control form-control-sm" type="search" name="q" placeholder="Search..." aria-label="Search">
            <button class="btn btn-sm btn-outline-secondary" type="submit" title="Search"><i class="bi bi-search"></i></button>
        </form>
    </div>
    <div class="d-flex align-items-center gap-2">
)";
    std::string_view hidden = show_record_tools ? "" : R"( style="display: none;")";
    out +=
        R"(        <button type="button" class="btn btn-sm btn-outline-secondary" id="debugBtn" title="Show Debug Info")";
    out += hidden;
    out += R"(><i class="bi bi-bug"></i></button>
        <button type="button" class="btn btn-sm btn-outline-primary" id="chatToggle" title="Open Chat")";
    out += hidden;
    out += R"(><i class="bi bi-chat-fill"></i></button>
        <span class="topbar-user text-nowrap"><i class="bi bi-person-circle"></i> )";
    out += html_escape(user_name);
    out += R"(</span>
        <a class="btn btn-sm btn-outline-secondary" href=")";
    out += base;
    out += R"(/logout"><i class="bi bi-box-arrow-right"></i> Logout</a>
    </div>
</header>
)";
}

void append_stylesheet(std::string& out, const std::string& base, std::string_view path) {
    out += "    <link href=\"";
    out += base;
    out += path;
    out += "\" rel=\"stylesheet\">\n";
}

void append_script_src(std::string& out, const std::string& base, std::string_view path) {
    out += "<script src=\"";
    out += base;
    out += path;
    out += "\"></script>\n";
}

}  // namespace

std::span<const BuiltInContext> built_in_contexts() {
    return kBuiltInContexts;
}

std::string_view context_display_name(std::string_view key) {
    for (const BuiltInContext& entry : kBuiltInContexts) {
        if (entry.key == key) return entry.display_name;
    }
    return key;
}

std::string render_layout(std::string_view title, std::string_view user_name,
                          std::string_view content, std::string_view context,
                          std::optional<std::string_view> entity_type,
                          std::optional<std::string_view> entity_id, std::string_view base_path) {
    const std::string base = html_escape(base_path);
    const std::string home = base + "/c/" + html_escape(context);

    std::string out;
    out.reserve(content.size() + 64 * 1024);
    out += R"(<!DOCTYPE html>
<html lang="en" data-bs-theme="auto">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>)";
    out += html_escape(title);
    out += " - RedaDod</title>\n    <link rel=\"icon\" type=\"image/svg+xml\" href=\"";
    out += kPageIcon;
    out += "\">\n";
    append_stylesheet(out, base, vendor::kBootstrapCss);
    append_stylesheet(out, base, "/zorv-bootstrap-bridge.css");
    append_stylesheet(out, base, vendor::kBootstrapIconsCss);
    append_stylesheet(out, base, vendor::kCodeMirrorCss);
    append_stylesheet(out, base, vendor::kCodeMirrorDraculaCss);
    out += "    <style>\n";
    out += ui_assets::kShellCss;
    out += "    </style>\n    <style>\n";
    out += ui_assets::kStatusDotCss;
    out += "    </style>\n</head>\n";

    if (entity_type && entity_id) {
        out += "<body data-context-type=\"";
        out += html_escape(*entity_type);
        out += "\" data-context-id=\"";
        out += html_escape(*entity_id);
        out += "\">\n";
    } else {
        out += "<body>\n";
    }

    append_sidebar(out, home);
    append_topbar(out, context, base, home, entity_type.has_value(), user_name);
    out += ui_assets::kToolBlocksHtml;
    out += "<main class=\"main-content\">\n";
    out += content;
    out += "\n</main>\n";

    out += R"(<div id="contextLoadingOverlay" class="context-loading-overlay show">
    <div class="text-center">
        <div class="spinner-border text-primary" role="status"></div>
        <div class="mt-3"><span id="loadingText">Loading</span> <strong id="loadingContextName">)";
    out += html_escape(context_display_name(context));
    out += "</strong></div>\n    </div>\n</div>\n";

    append_script_src(out, base, vendor::kBootstrapJs);
    append_script_src(out, base, vendor::kCodeMirrorJs);
    append_script_src(out, base, kCodeMirrorXmlJs);
    append_script_src(out, base, vendor::kCodeMirrorMarkdownJs);
    append_script_src(out, base, vendor::kCodeMirrorYamlJs);
    append_script_src(out, base, vendor::kMarkedJs);
    append_script_src(out, base, vendor::kDomPurifyJs);

    out += "<script>\nconst BASE_PATH = '";
    out += js_string_escape(base_path);
    out += "';\n";
    out += ui_assets::kShellJs;
    out += "</script>\n<script>\n";
    out += ui_assets::kSourceEditorJs;
    out += "</script>\n<script>\n";
    out += ui_assets::kLinkSelectorJs;
    out += "</script>\n<script>\n";
    out += ui_assets::kChatDebugJs;
    out += "</script>\n<span id=\"status-dot\" title=\"Connection Status\"></span>\n<script>\n";
    out += ui_assets::kStatusDotJs;
    out += "</script>\n</body>\n</html>\n";
    return out;
}

}  // namespace zorv
