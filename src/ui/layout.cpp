#include "ui/layout.hpp"

#include <array>

#include "model/entity_type.hpp"
#include "ui/assets.hpp"
#include "ui/bridge_css.hpp"
#include "ui/html_escape.hpp"
#include "ui/markup.hpp"
#include "ui/vendor_assets.hpp"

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

// Text of this code put in as it is: the shell's scripts and styles.
Html asset(std::string_view text) {
    return Html::markup(std::string(text));
}

void append_nav_link(Html& out, std::string_view indent, const Html& href, std::string_view icon,
                     std::string_view label) {
    out += format_html(
        R"({}<li class="nav-item"><a class="nav-link" href="{}"><i class="bi {}"></i> <span>{}</span></a></li>
)",
        asset(indent), href, icon, label);
}

// `home` is {base}/c/{context}.
void append_sidebar(Html& out, const Html& home) {
    out += format_html(R"(<nav id="sidebar" class="sidebar">
    <a class="sidebar-brand" href="{}"><i class="bi bi-briefcase-fill"></i> <span class="sidebar-brand-text">RedaDod</span></a>
    <ul class="nav flex-column">
)",
                       home);
    append_nav_link(out, "        ", home, "bi-speedometer2", "Dashboard");
    for (const NavSection& section : kNavSections) {
        out += format_html(R"(        <li class="nav-item">
            <a class="nav-link nav-section-toggle" href="#" data-bs-toggle="collapse" data-bs-target="#{0}" role="button" aria-expanded="true" aria-controls="{0}"><i class="bi {1}"></i> <span>{2}</span><i class="bi bi-chevron-down nav-arrow"></i></a>
            <ul class="nav flex-column nav-sub collapse show" id="{0}">
)",
                           section.menu_id, section.icon, section.label);
        for (std::size_t i = 0; i < section.count; ++i) {
            const NavEntry& entry = section.entries[i];
            append_nav_link(out, "                ", home + "/"_html + Html(entry.path), entry.icon,
                            entry.label);
        }
        out += "            </ul>\n        </li>\n"_html;
    }
    out += "    </ul>\n</nav>\n"_html;
}

void append_topbar(Html& out, std::string_view context, const Html& base, const Html& home,
                   bool show_record_tools, std::string_view user_name) {
    out += format_html(R"(<header class="topbar">
    <div class="topbar-group d-flex align-items-center flex-grow-1">
        <button type="button" class="btn btn-link text-body p-1" id="sidebarToggle" title="Toggle Sidebar"><i class="bi bi-list fs-4"></i></button>
        <div class="dropdown" id="contextSelector">
            <button class="btn btn-sm btn-outline-secondary dropdown-toggle" type="button" id="contextDropdown" data-bs-toggle="dropdown" aria-expanded="false"><i class="bi bi-building"></i> <span id="currentContextName" class="topbar-label topbar-name">{}</span></button>
            <ul class="dropdown-menu" aria-labelledby="contextDropdown">
)",
                       context_display_name(context));
    for (const BuiltInContext& entry : kBuiltInContexts) {
        out += format_html(
            R"(                <li><a class="dropdown-item{}" href="#" data-switch-context="{}"><i class="bi {}"></i> {}</a></li>
)",
            entry.key == context ? " active"_html : Html(), entry.key, entry.icon,
            entry.display_name);
    }
    const Html hidden = show_record_tools ? Html() : R"( style="display: none;")"_html;
    out += format_html(R"(            </ul>
        </div>
        <form class="topbar-search d-flex gap-1" method="get" action="{}/search" role="search">
            <input class="form-control form-control-sm" type="search" name="q" placeholder="Search..." aria-label="Search">
            <button class="btn btn-sm btn-outline-secondary" type="submit" title="Search"><i class="bi bi-search"></i></button>
        </form>
    </div>
    <div class="topbar-group d-flex align-items-center">
        <button type="button" class="btn btn-sm btn-outline-secondary" id="debugBtn" title="Show Debug Info"{}><i class="bi bi-bug"></i></button>
        <button type="button" class="btn btn-sm btn-outline-primary" id="chatToggle" title="Open Chat"{}><i class="bi bi-chat-fill"></i></button>
        <span class="topbar-user text-nowrap"><i class="bi bi-person-circle"></i> <span class="topbar-label topbar-name">{}</span></span>
        <a class="btn btn-sm btn-outline-secondary" href="{}/logout"><i class="bi bi-box-arrow-right"></i> <span class="topbar-label">Logout</span></a>
    </div>
</header>
)",
                       home, hidden, hidden, user_name, base);
}

void append_stylesheet(Html& out, const Html& base, std::string_view path) {
    out += format_html("    <link href=\"{}{}\" rel=\"stylesheet\">\n", base, path);
}

void append_script_src(Html& out, const Html& base, std::string_view path, std::string_view nonce) {
    out += format_html("<script nonce=\"{}\" src=\"{}{}\"></script>\n", nonce, base, path);
}

// An inline script element carrying the answer's nonce.
Html inline_script(std::string_view nonce, std::string_view text) {
    return format_html("<script nonce=\"{}\">\n", nonce) + asset(text) + "</script>\n"_html;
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
                          std::optional<std::string_view> entity_id, std::string_view base_path,
                          std::string_view script_nonce) {
    const LayoutHalves halves = render_layout_halves(title, user_name, context, entity_type,
                                                     entity_id, base_path, script_nonce);
    std::string page;
    page.reserve(halves.head.size() + content.size() + halves.tail.size());
    page += halves.head;
    page += content;
    page += halves.tail;
    return page;
}

LayoutHalves render_layout_halves(std::string_view title, std::string_view user_name,
                                  std::string_view context,
                                  std::optional<std::string_view> entity_type,
                                  std::optional<std::string_view> entity_id,
                                  std::string_view base_path, std::string_view script_nonce) {
    const Html base(base_path);
    const Html home = base + "/c/"_html + Html(context);

    Html out;
    out += format_html(R"(<!DOCTYPE html>
<html lang="en" data-bs-theme="auto">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>{} - RedaDod</title>
    <link rel="icon" type="image/svg+xml" href="{}">
)",
                       title, asset(kPageIcon));
    append_stylesheet(out, base, vendor::kBootstrapCss);
    append_stylesheet(out, base, bootstrap_bridge_css_address());
    append_stylesheet(out, base, vendor::kBootstrapIconsCss);
    append_stylesheet(out, base, vendor::kCodeMirrorCss);
    append_stylesheet(out, base, vendor::kCodeMirrorDraculaCss);
    // The shell's stylesheet: fixed sidebar and top bar, main content,
    // loading overlay, and the chat panel, chat messages and link-selector
    // columns of the tool blocks. Colours come from Bootstrap's variables so
    // the bridge style sheet and the framing page's theme messages can
    // restyle everything. The collapsed sidebar hides its labels from sight
    // only: they stay the names of its links. Text a visitor typed (a name,
    // a tag, a search) wraps instead of widening the page: a word longer
    // than its line breaks; headings and breadcrumb items may shrink below
    // their longest word; a flex row holding a heading wraps its buttons or
    // badges onto a line of their own rather than squeezing the heading;
    // badges wrap. Tables keep scrolling inside their own boxes. The top bar
    // keeps one line: long names end in an ellipsis, and where it is too
    // narrow (a tablet, a phone) its labels fold into their icons, the
    // tenant's name last; narrower than a phone (a desktop scrollbar counts,
    // as the bar's own width decides), the user's icon leaves and the
    // buttons close up. On a narrow window the opened sidebar and the chat
    // panel lie over the content (see shell.css) and the search box shows a
    // magnifier; the closed chat panel is hidden, so it takes no focus. The
    // windows fit a phone: full screen there, the link selector's columns
    // one above the other, the source editor's buttons wrapped.
    out += "    <style>\n"_html + asset(ui_assets::kShellCss) + "    </style>\n    <style>\n"_html +
           asset(ui_assets::kStatusDotCss) + "    </style>\n</head>\n"_html;

    if (entity_type && entity_id) {
        out += format_html("<body data-context-type=\"{}\" data-context-id=\"{}\">\n", *entity_type,
                           *entity_id);
    } else {
        out += "<body>\n"_html;
    }
    // The sidebar's first state is set on the body before the sidebar is
    // parsed, so a page never shows one state and then slides to the other:
    // collapsed when the person collapsed it (local storage keeps the
    // toggle's last choice), and on a window narrower than Bootstrap's
    // medium breakpoint (a phone), where the expanded sidebar would leave the
    // content too narrow for a form. There a stored "expanded" waits for a
    // wider window; a tap on the toggle still opens it for the page at hand.
    // A window that crosses that width sets the sidebar the same way
    // (shell.js), as a page loaded at its new width would start.
    out += inline_script(script_nonce, ui_assets::kSidebarStateJs);

    append_sidebar(out, home);
    append_topbar(out, context, base, home, entity_type.has_value(), user_name);
    out += asset(ui_assets::kToolBlocksHtml);
    out += "<main class=\"main-content\">\n"_html;
    LayoutHalves halves;
    halves.head = std::move(out).take();

    out = "\n</main>\n"_html;

    out += format_html(R"(<div id="contextLoadingOverlay" class="context-loading-overlay show">
    <div class="text-center">
        <div class="spinner-border text-primary" role="status"></div>
        <div class="mt-3"><span id="loadingText">Loading</span> <strong id="loadingContextName">{}</strong></div>
    </div>
</div>
)",
                       context_display_name(context));

    append_script_src(out, base, vendor::kBootstrapJs, script_nonce);
    append_script_src(out, base, vendor::kCodeMirrorJs, script_nonce);
    append_script_src(out, base, vendor::kCodeMirrorXmlJs, script_nonce);
    append_script_src(out, base, vendor::kCodeMirrorMarkdownJs, script_nonce);
    append_script_src(out, base, vendor::kCodeMirrorYamlJs, script_nonce);
    append_script_src(out, base, vendor::kMarkedJs, script_nonce);
    append_script_src(out, base, vendor::kDomPurifyJs, script_nonce);

    // The base path goes into a script string, escaped for it. The page
    // actions, the comments and the task filters act only on pages that
    // hold their elements: a page body carries no script of its own.
    const std::string shell_js = "const BASE_PATH = '" + js_string_escape(base_path) + "';\n" +
                                 std::string(ui_assets::kShellJs);
    out += inline_script(script_nonce, shell_js);
    out += inline_script(script_nonce, ui_assets::kPageActionsJs);
    out += inline_script(script_nonce, ui_assets::kSourceEditorJs);
    out += inline_script(script_nonce, ui_assets::kLinkSelectorJs);
    out += inline_script(script_nonce, ui_assets::kChatDebugJs);
    out += inline_script(script_nonce, ui_assets::kCommentsJs);
    out += inline_script(script_nonce, ui_assets::kTaskFiltersJs);
    out += "<span id=\"status-dot\" role=\"status\" title=\"Connection Status\"></span>\n"_html;
    out += inline_script(script_nonce, ui_assets::kStatusDotJs);
    out += "</body>\n</html>\n"_html;
    halves.tail = std::move(out).take();
    return halves;
}

}  // namespace zorv
