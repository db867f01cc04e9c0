/*
 * Renders the shell that surrounds every page body and checks it as text: escaping, addresses,
 * sidebar, context switcher, scripts and size. Two helpers give the two shapes of page, a list
 * without a record and a detail page with one, and most tests start from these. Where order
 * matters, the tests compare positions in the page. The script and style assets are also read
 * directly, to match the ids they look up with those in the page and to check that they can stand
 * inline.
 */
#include "ui/layout.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>

#include "ui/assets.hpp"
#include "ui/bridge_css.hpp"
#include "ui/external_checks.hpp"
#include "ui/form_test_support.hpp"

namespace zorv {
namespace {

using test::count_of;
using test::start_tag;

// Passed to every render here and looked for again in the script tags. It consists of letters and
// digits, which escaping leaves as they are, so the search can use the same text.
constexpr std::string_view kNonce = "Zm9vYmFyLWJhei1xdXV4";

// A page without a record: both the record type and the record id are nullopt.
std::string list_page(std::string_view context, std::string_view base_path) {
    return render_layout("Persons", "Demo User", "<p>body</p>", context, std::nullopt, std::nullopt,
                         base_path, kNonce);
}

// A page about one record, of type "persons" with the id "ab12", which brings out the record tools
// and the body's data attributes.
std::string detail_page(std::string_view base_path) {
    return render_layout("Person", "Demo User", "<h1>Ada</h1>", "larkmoor", "persons", "ab12",
                         base_path, kNonce);
}

TEST(Layout, WellFormedWithAndWithoutEntityAndBasePath) {
    if (!test::have_tidy()) GTEST_SKIP() << "tidy is not installed";
    // Four pages cover both shapes, each with and without a base path. Comparing with an empty
    // list, instead of testing for emptiness, prints tidy's messages on failure.
    for (const std::string& page : {list_page("larkmoor", ""), list_page("acme", "/zorv"),
                                    detail_page(""), detail_page("/zorv/app")}) {
        EXPECT_EQ(test::tidy_problems(page), std::vector<std::string>{});
    }
}

// The title and the user name are plain text and are escaped, whereas the content is finished HTML
// and must arrive unchanged. A caller therefore has to escape whatever it puts into the content.
TEST(Layout, TitleUserAndContentAreEscapedExceptTheBody) {
    std::string page = render_layout("Q&A <1>", "Ann \"The\" <Admin>", "<p id=\"raw\">x</p>",
                                     "larkmoor", std::nullopt, std::nullopt, "", kNonce);
    EXPECT_NE(page.find("<title>Q&amp;A &lt;1&gt; - RedaDod</title>"), std::string::npos);
    EXPECT_NE(page.find("Ann &quot;The&quot; &lt;Admin&gt;</span>"), std::string::npos);
    EXPECT_NE(page.find("<main class=\"main-content\">\n<p id=\"raw\">x</p>\n</main>"),
              std::string::npos);
}

TEST(Layout, ListPageHidesRecordToolsAndHasNoRecordAttributes) {
    std::string page = list_page("larkmoor", "");
    // The body tag has to be bare; the next check, with a blank after the name, rules out a second
    // one that carries attributes.
    EXPECT_NE(page.find("<body>\n"), std::string::npos);
    EXPECT_EQ(page.find("<body "), std::string::npos);
    // The record buttons are hidden by style and not left out: their start tags must be there,
    // because a missing tag would give the absent marker instead of this value.
    EXPECT_EQ(test::attribute_value(start_tag(page, "debugBtn"), "style"), "display: none;");
    EXPECT_EQ(test::attribute_value(start_tag(page, "chatToggle"), "style"), "display: none;");
}

TEST(Layout, DetailPageShowsRecordToolsAndCarriesTheRecord) {
    // The quote in the record id would end the attribute early if it were not escaped.
    std::string page = render_layout("P", "U", "", "larkmoor", "persons", "a\"b", "", kNonce);
    EXPECT_NE(page.find("<body data-context-type=\"persons\" data-context-id=\"a&quot;b\">"),
              std::string::npos);
    EXPECT_FALSE(test::has_attribute(start_tag(page, "debugBtn"), "style"));
    EXPECT_FALSE(test::has_attribute(start_tag(page, "chatToggle"), "style"));
}

TEST(Layout, EveryLinkBeginsWithTheBasePath) {
    struct Case {
        std::string_view base;
        std::string_view home;
    };
    // An empty base and a real prefix are both tried, since an address written without the base
    // would still look right in the first case.
    for (Case c : {Case{"", "/c/pembry"}, Case{"/zorv", "/zorv/c/pembry"}}) {
        std::string page = list_page("pembry", c.base);
        const std::string home(c.home);
        const std::string base(c.base);
        EXPECT_NE(page.find("class=\"sidebar-brand\" href=\"" + home + "\""), std::string::npos);
        EXPECT_NE(page.find("action=\"" + home + "/search\""), std::string::npos);
        EXPECT_NE(page.find("href=\"" + base + "/logout\""), std::string::npos);
        EXPECT_NE(page.find("href=\"" + base + std::string(bootstrap_bridge_css_address()) + "\""),
                  std::string::npos);
        // The search stops after "?v=", so the version that follows may change without breaking
        // the test.
        EXPECT_NE(
            page.find("src=\"" + base + "/static/vendor/bootstrap/js/bootstrap.bundle.min.js?v="),
            std::string::npos);
        // Page scripts get the prefix from this constant, so it has to agree with the one in the
        // links.
        EXPECT_NE(page.find("const BASE_PATH = '" + base + "';"), std::string::npos);
        // Every browser library is served locally.
        EXPECT_EQ(page.find("src=\"http"), std::string::npos);
        EXPECT_EQ(page.find("href=\"http"), std::string::npos);
        // An address that begins with two slashes also names another host, under the page's own
        // scheme.
        EXPECT_EQ(page.find("href=\"//"), std::string::npos);
    }
}

TEST(Layout, SidebarHasEveryRecordPageInItsSection) {
    struct Entry {
        std::string_view section_id;
        std::string_view label;
        std::string_view path;
        std::string_view icon;
    };
    // The entries are listed in the order the sidebar shows them, which the loop below depends on.
    // Three of them are labelled Dashboard and differ by section and path.
    const Entry entries[] = {
        {"crmMenu", "Dashboard", "/crm/dashboard", "bi-speedometer2"},
        {"crmMenu", "Persons", "/persons", "bi-person"},
        {"crmMenu", "Companies", "/companies", "bi-building"},
        {"crmMenu", "Contacts", "/contacts", "bi-telephone"},
        {"crmMenu", "Opportunities", "/opportunities", "bi-lightning"},
        {"crmMenu", "Deals", "/deals", "bi-trophy"},
        {"financeMenu", "Dashboard", "/investments/dashboard", "bi-speedometer2"},
        {"financeMenu", "Roadmap", "/investments/roadmap", "bi-graph-up-arrow"},
        {"financeMenu", "Instruments", "/instruments", "bi-bank"},
        {"financeMenu", "Contracts", "/contracts", "bi-file-earmark-text"},
        {"financeMenu", "Transactions", "/transactions", "bi-currency-exchange"},
        {"projectsMenu", "Dashboard", "/projects/dashboard", "bi-speedometer2"},
        {"projectsMenu", "Projects", "/projects", "bi-folder"},
        {"projectsMenu", "Kanban", "/projects/kanban", "bi-kanban-fill"},
        {"projectsMenu", "Milestones", "/milestones", "bi-flag"},
        {"projectsMenu", "Tasks", "/tasks", "bi-check2-square"},
    };
    std::string page = list_page("larkmoor", "/b");
    std::size_t previous = 0;
    for (const Entry& e : entries) {
        // A missing section gives npos, and a link search that starts there finds nothing, so the
        // ASSERT below reports that case as well.
        std::size_t section = page.find("id=\"" + std::string(e.section_id) + "\"");
        // The first closing list tag after the section's id is taken as its end, so a list nested
        // inside a section would cut it short.
        std::size_t section_end = page.find("</ul>", section);
        std::string link = "<a class=\"nav-link\" href=\"/b/c/larkmoor" + std::string(e.path) +
                           "\"><i class=\"bi " + std::string(e.icon) + "\"></i> <span>" +
                           std::string(e.label) + "</span></a>";
        std::size_t at = page.find(link, section);
        ASSERT_NE(at, std::string::npos) << link;
        EXPECT_LT(at, section_end) << link;
        // Each link must come after the one before it, which fixes the order within a section and
        // also the order of the sections.
        EXPECT_GT(at, previous) << link;
        previous = at;
    }
    // The top-level Dashboard comes before the sections.
    EXPECT_LT(page.find("<a class=\"nav-link\" href=\"/b/c/larkmoor\">"),
              page.find("id=\"crmMenu\""));
}

TEST(Layout, TenantSwitcherNamesAndMarksTheCurrentContext) {
    struct Case {
        std::string_view key;
        std::string_view shown;
        std::size_t active_entries;
    };
    // A known key gets its display name and one active entry. "Pembry" with a capital is not the
    // key "pembry", so it is shown as given and marks nothing; the unknown key with angle brackets
    // shows that such a name is escaped.
    for (Case c : {Case{"larkmoor", "Larkmoor", 1}, Case{"coldane", "Coldane", 1},
                   Case{"Pembry", "Pembry", 0}, Case{"acme<x>", "acme&lt;x&gt;", 0}}) {
        std::string page = list_page(c.key, "");
        const std::string shown(c.shown);
        EXPECT_NE(page.find("<span id=\"currentContextName\" class=\"topbar-label topbar-name\">" +
                            shown + "</span>"),
                  std::string::npos);
        EXPECT_NE(page.find("<strong id=\"loadingContextName\">" + shown + "</strong>"),
                  std::string::npos);
        // Counting, instead of just finding, would also reveal two entries marked at once.
        EXPECT_EQ(count_of(page, "dropdown-item active"), c.active_entries) << c.key;
    }
    // The switcher lists the contexts in a fixed order, whichever is current: here the middle one
    // is active and keeps its place.
    std::string page = list_page("pembry", "");
    std::size_t larkmoor = page.find("data-switch-context=\"larkmoor\"");
    std::size_t pembry = page.find("data-switch-context=\"pembry\"");
    std::size_t coldane = page.find("data-switch-context=\"coldane\"");
    EXPECT_LT(larkmoor, pembry);
    EXPECT_LT(pembry, coldane);
    EXPECT_NE(page.find("<a class=\"dropdown-item active\" href=\"#\" "
                        "data-switch-context=\"pembry\">"),
              std::string::npos);
}

// Lower-cases ASCII text so that searches find tags and schemes in any letter case, as a browser
// would. The cast to unsigned char is needed because tolower is undefined for negative values,
// which bytes above 127 have where char is signed.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The page policy runs only scripts that carry the answer's nonce, and no
// handler attribute: every script element of the shell carries it, and no
// control names its action in script.
TEST(Layout, EveryScriptCarriesTheNonceAndNoControlHoldsScript) {
    for (const std::string& page : {list_page("larkmoor", "/zorv"), detail_page("")}) {
        // The word boundary keeps longer tag names out, and the match runs to the first '>', so it
        // covers the attributes of one start tag.
        const std::regex script_tag("<script\\b[^>]*>", std::regex::icase);
        std::size_t scripts = 0;
        for (std::sregex_iterator it(page.begin(), page.end(), script_tag), end; it != end; ++it) {
            ++scripts;
            EXPECT_NE(it->str().find("nonce=\"" + std::string(kNonce) + "\""), std::string::npos)
                << it->str();
        }
        // Without a minimum, a page with no script tags at all would pass the loop above unseen.
        EXPECT_GE(scripts, 10u);
        // The markup without the scripts' own text.
        std::string markup;
        // Copies the text between scripts and skips each script whole, since script code may hold
        // text that looks like an attribute. In a<script>x</script>b the first script opens at 1
        // and its end tag is at 10, so the copy goes on at 19 and the result is ab.
        for (std::size_t at = 0; at < page.size();) {
            const std::size_t open = page.find("<script", at);
            const std::size_t close = page.find("</script>", open);
            // After the last script open is npos, and substr then takes everything that is left.
            markup += page.substr(at, open == std::string::npos ? open : open - at);
            if (open == std::string::npos || close == std::string::npos) break;
            at = close + 9;
        }
        // Looks inside a tag for white space, a name starting with "on" and an equals sign, as in
        // onclick=. Running text between tags does not match, because no '>' may come before the
        // name.
        EXPECT_FALSE(
            std::regex_search(markup, std::regex(R"(<[^>]*\son[a-z]+\s*=)", std::regex::icase)));
        // Links can hold script too, through the javascript: scheme, which browsers accept in any
        // letter case.
        EXPECT_EQ(lower(markup).find("javascript:"), std::string::npos);
    }
}

TEST(Layout, PartsComeInShellOrder) {
    std::string page = detail_page("");
    // Some of this order has effects: a later style sheet wins over an earlier one of equal
    // weight, so the bridge follows Bootstrap, and the CodeMirror modes register themselves with
    // the library, which must have been loaded by then.
    const std::vector<std::string> order = {
        "bootstrap.min.css",
        "zorv-bootstrap-bridge.css",
        "bootstrap-icons.min.css",
        "codemirror/lib/codemirror.css",
        "codemirror/theme/dracula.css",
        "<style>",
        "</head>",
        "id=\"sidebar\"",
        "class=\"topbar\"",
        "id=\"debugModal\"",
        "id=\"editModal\"",
        "id=\"linkSelectorModal\"",
        "id=\"chatPanel\"",
        "<main class=\"main-content\">",
        "id=\"contextLoadingOverlay\"",
        "bootstrap.bundle.min.js",
        "codemirror/lib/codemirror.js",
        "mode/markdown/markdown.js",
        "mode/yaml/yaml.js",
        "marked/marked.umd.js",
        "dompurify/purify.min.js",
        "const BASE_PATH",
        "id=\"status-dot\"",
        "</body>",
    };
    std::size_t previous = 0;
    for (const std::string& part : order) {
        // The search starts at the previous hit, so a part that occurs only before it counts as
        // missing, while an additional earlier occurrence does no harm.
        std::size_t at = page.find(part, previous);
        ASSERT_NE(at, std::string::npos) << part;
        previous = at;
    }
    // A prefix test: nothing may come before the doctype, or browsers could fall back to quirks
    // mode.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\" data-bs-theme=\"auto\">", 0), 0u);
    EXPECT_NE(page.find("context-loading-overlay show"), std::string::npos);
}

TEST(Layout, IdsAreUniqueAndEveryIdTheScriptsLookUpExists) {
    std::string page = detail_page("");
    std::vector<std::string> ids = test::all_ids(page);
    std::set<std::string> unique(ids.begin(), ids.end());
    // A set drops repeats, so equal sizes mean that no id occurs twice. With a repeated id,
    // getElementById would return the first element and the other would be out of its reach.
    EXPECT_EQ(unique.size(), ids.size());

    // Reads the id out of calls such as byId('chatText'). Ids in double quotes or put together
    // from variables are not seen by this pattern.
    const std::regex lookup(R"((?:getElementById|byId)\('([^']+)'\))");
    for (std::string_view script :
         {ui_assets::kShellJs, ui_assets::kStatusDotJs, ui_assets::kSourceEditorJs,
          ui_assets::kLinkSelectorJs, ui_assets::kChatDebugJs, ui_assets::kPageActionsJs}) {
        std::string text(script);
        // The iterator keeps references into text, which is why the script is first copied into a
        // string that outlives the loop.
        for (std::sregex_iterator it(text.begin(), text.end(), lookup), end; it != end; ++it) {
            EXPECT_TRUE(unique.count((*it)[1].str())) << "missing id " << (*it)[1].str();
        }
    }
    // These ids are required by name, whether or not a script spells its lookup in the form that
    // the pattern above can read.
    for (std::string_view id : {"sidebar",
                                "sidebarToggle",
                                "contextSelector",
                                "contextDropdown",
                                "currentContextName",
                                "debugBtn",
                                "chatToggle",
                                "contextLoadingOverlay",
                                "loadingText",
                                "loadingContextName",
                                "status-dot",
                                "debugMarkdown",
                                "debugAiContext",
                                "debugChatHistory",
                                "debugLinkedEntities",
                                "debugStats",
                                "editModalLabel",
                                "editLineInfo",
                                "editStatus",
                                "editVscodeLink",
                                "editSaveBtn",
                                "editCodeMirror",
                                "editPreview",
                                "linkEntityName",
                                "linkSelectorLoading",
                                "linkSelectorColumns",
                                "linkSelectorStatus",
                                "linkSelectorSave",
                                "chatClear",
                                "chatClose",
                                "chatMessages",
                                "chatText",
                                "chatFile",
                                "chatVoice",
                                "chatSend",
                                "chatFileInput"}) {
        EXPECT_TRUE(unique.count(std::string(id))) << id;
    }
}

TEST(Layout, InlineAssetsCannotEndTheirElementEarly) {
    // The HTML parser knows nothing of JavaScript strings: the first closing script tag ends the
    // element, in any letter case, even inside quotes. A comment opening can change how the parser
    // looks for that end, so it is ruled out too.
    for (std::string_view script :
         {ui_assets::kShellJs, ui_assets::kStatusDotJs, ui_assets::kSourceEditorJs,
          ui_assets::kLinkSelectorJs, ui_assets::kChatDebugJs, ui_assets::kCommentsJs,
          ui_assets::kTaskFiltersJs, ui_assets::kPageActionsJs, ui_assets::kSidebarStateJs}) {
        EXPECT_EQ(lower(script).find("</script"), std::string::npos);
        EXPECT_EQ(script.find("<!--"), std::string_view::npos);
    }
    // A style element ends in the same way at the first closing style tag, even inside a CSS
    // string or comment.
    for (std::string_view style : {ui_assets::kShellCss, ui_assets::kStatusDotCss}) {
        EXPECT_EQ(lower(style).find("</style"), std::string::npos);
    }
}

// A list page of thousands of records has a body of megabytes; the shell is
// built around it in one block of about its size, not in a doubled one beside
// a copy of the body (what raised the memory of 64 list pages at once).
TEST(Layout, ALargeBodyIsWrappedInOneBlockOfItsSize) {
    // 3 << 20 is 3145728 bytes, large enough for the shell to be small beside it.
    const std::string body(3 << 20, 'x');
    const std::string page = render_layout("Persons", "Demo User", body, "larkmoor", std::nullopt,
                                           std::nullopt, "", kNonce);
    EXPECT_NE(page.find("<main class=\"main-content\">\n" + body + "\n</main>"), std::string::npos);
    // The limit is 3145728 + 131072 = 3276800 bytes. Capacity is tested and not size, because a
    // buffer that grew by doubling could keep far more room than its text needs.
    EXPECT_LT(page.capacity(), body.size() + 128 * 1024);
    // An empty body leaves the shell alone. The record attributes and a long base path, which is
    // repeated in the links, make it larger than on a plain list page.
    const std::string shell_only = render_layout("Persons", "Demo User", "", "larkmoor", "persons",
                                                 "ab12", "/a/long/prefix", kNonce);
    // A guard against the shell growing by accident: it holds the sidebar's
    // first-state script, the tenant the record endpoints read in, the
    // panels' keyboard and window-width rules, and the scripts of the page
    // bodies' controls, comments and task filters (a body holds no script).
    EXPECT_LT(shell_only.size(), 96u * 1024) << "the shell outgrew the room kept for it";
}

TEST(ContextDisplayName, BuiltInKeysOnlyByExactMatch) {
    EXPECT_EQ(context_display_name("larkmoor"), "Larkmoor");
    EXPECT_EQ(context_display_name("pembry"), "Pembry");
    EXPECT_EQ(context_display_name("coldane"), "Coldane");
    EXPECT_EQ(context_display_name("Larkmoor"), "Larkmoor");
    // The trailing blank makes this a different key, and it comes back untrimmed; an empty key
    // likewise gives an empty name.
    EXPECT_EQ(context_display_name("larkmoor "), "larkmoor ");
    EXPECT_EQ(context_display_name(""), "");
}

}  // namespace
}  // namespace zorv
