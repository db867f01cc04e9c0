// The page scripts, run in Node.js: they parse and load, their pure helpers
// give the results the pages rely on, and the script arguments the server
// writes into data attributes and the BASE_PATH constant arrive intact.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "ui/assets.hpp"
#include "ui/detail_fragments.hpp"
#include "ui/external_checks.hpp"
#include "ui/html_escape.hpp"
#include "ui/layout.hpp"

namespace zorv {
namespace {

using nlohmann::json;

// Loads the given scripts into a sandbox whose DOM answers every call with
// a harmless stand-in, then prints the JSON value of `expression`.
std::string sandbox_program(const std::vector<std::string_view>& scripts,
                            const std::string& expression) {
    std::string program = R"js(
const vm = require('vm');
function standIn() {
    const target = function () {};
    const proxy = new Proxy(target, {
        get(t, key) {
            if (key === Symbol.toPrimitive) return () => '';
            if (key === 'then') return undefined;
            return proxy;
        },
        set() { return true; },
        apply() { return proxy; },
        construct() { return proxy; },
    });
    return proxy;
}
const dom = standIn();
const sandbox = {
    document: dom, localStorage: dom, navigator: dom, bootstrap: dom, CodeMirror: dom,
    marked: dom, DOMPurify: dom, console, URL,
    fetch: () => new Promise(() => {}),
    setTimeout: () => 0, setInterval: () => 0, clearTimeout: () => {},
    addEventListener: () => {}, postMessage: () => {},
    location: { pathname: '/', href: '/' },
};
sandbox.window = sandbox;
sandbox.parent = sandbox;
vm.createContext(sandbox);
vm.runInContext("const BASE_PATH = '';", sandbox);
)js";
    // The scripts run in the given order in one context, so later ones and the expression see
    // earlier functions and constants. js_literal passes each source as a string, so its quotes
    // and newlines cannot disturb the program around it.
    for (std::string_view script : scripts) {
        program += "vm.runInContext(" + test::js_literal(std::string(script)) + ", sandbox);\n";
    }
    // The expression runs last. The sandbox shares Node's console, so a script that logs while
    // loading would put text before this line and the output would no longer parse as JSON.
    program += "console.log(JSON.stringify(vm.runInContext(" + test::js_literal(expression) +
               ", sandbox)));\n";
    return program;
}

// A script that fails to parse or throws while loading gives a non-zero exit code. The check is an
// EXPECT because ASSERT needs a function returning void; returning null keeps the error text away
// from json::parse.
json evaluate(const std::vector<std::string_view>& scripts, const std::string& expression) {
    test::ProgramResult result = test::run_node(sandbox_program(scripts, expression));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    if (result.exit_code != 0) return nullptr;
    return json::parse(result.output);
}

TEST(Scripts, EveryScriptLoadsAndDefinesItsGlobals) {
    if (!test::have_node()) GTEST_SKIP() << "node is not installed";
    // One shared context also brings out top-level declarations that clash between scripts. typeof
    // yields "undefined" for an undeclared name, where reading the name would throw.
    json globals =
        evaluate({ui_assets::kSidebarStateJs, ui_assets::kShellJs, ui_assets::kSourceEditorJs,
                  ui_assets::kLinkSelectorJs, ui_assets::kChatDebugJs, ui_assets::kStatusDotJs,
                  ui_assets::kCommentsJs, ui_assets::kTaskFiltersJs, ui_assets::kPageActionsJs},
                 "[typeof switchContext, typeof openSourceEditor, "
                 "typeof openLinkSelector]");
    EXPECT_EQ(globals, json::parse(R"(["function", "function", "function"])"));
}

// A stored "true" collapses the sidebar at every width; a narrow window
// collapses it whatever was stored.
TEST(Scripts, SidebarStartsCollapsedWhenStoredSoOrOnANarrowWindow) {
    if (!test::have_node()) GTEST_SKIP() << "node is not installed";
    // Each pair is the stored text and whether the window is narrow; null means nothing is stored.
    // The text 'false' is truthy in JavaScript, so the second pair fails if the function merely
    // tests it for truth.
    json results = evaluate({ui_assets::kSidebarStateJs},
                            "[[null, false], ['false', false], ['true', false], [null, true], "
                            "['false', true], ['true', true]]"
                            ".map(a => sidebarStartsCollapsed(a[0], a[1]))");
    EXPECT_EQ(results, json::parse("[false, false, true, true, true, true]"));
}

TEST(Scripts, ContextSwitchKeepsThePageBelowTheContext) {
    if (!test::have_node()) GTEST_SKIP() << "node is not installed";
    struct Case {
        std::string path, base, key, expected;
    };
    // What follows the context is kept, down to a trailing slash: "/c/larkmoor/" becomes
    // "/c/coldane/". A path outside base + "/c/" leads to the new context's start page. In the
    // last row a pattern would let the dot of "/a.b" match the X and wrongly keep "/tasks".
    const std::vector<Case> cases = {
        {"/zorv/c/larkmoor/persons/abcd/edit", "/zorv", "pembry",
         "/zorv/c/pembry/persons/abcd/edit"},
        {"/c/larkmoor", "", "coldane", "/c/coldane"},
        {"/c/larkmoor/", "", "coldane", "/c/coldane/"},
        {"/zorv/admin/users", "/zorv", "pembry", "/zorv/c/pembry"},
        {"/other/c/larkmoor/persons", "/zorv", "pembry", "/zorv/c/pembry"},
        // The base path is matched literally, not as a pattern.
        {"/a.b/c/larkmoor/tasks", "/a.b", "pembry", "/a.b/c/pembry/tasks"},
        {"/aXb/c/larkmoor/tasks", "/a.b", "pembry", "/a.b/c/pembry"},
    };
    json list = json::array();
    for (const Case& c : cases) list.push_back({c.path, c.base, c.key});
    json results = evaluate({ui_assets::kShellJs},
                            list.dump() + ".map(a => contextSwitchTarget(a[0], a[1], a[2]))");
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i], cases[i].expected) << cases[i].path;
    }
}

TEST(Scripts, ActiveSidebarLinkIsTheLongestMatch) {
    if (!test::have_node()) GTEST_SKIP() << "node is not installed";
    const std::string hrefs =
        R"(["#", "/b/c/larkmoor", "/b/c/larkmoor", "/b/c/larkmoor/projects", "/b/c/larkmoor/projects/kanban", "/b/c/larkmoor/persons"])";
    struct Case {
        std::string path;
        int expected;
    };
    // Expected values are indexes into hrefs, counted from 0. The first path lies under the links
    // at 1 to 4, and 4 wins as the longest. "personsx" is not below "persons", since a match must
    // end at a slash or the path's end, so it falls back to 1.
    const std::vector<Case> cases = {
        {"/b/c/larkmoor/projects/kanban", 4},  // Kanban, not Projects
        {"/b/c/larkmoor/projects/p1", 3},
        {"/b/c/larkmoor", 1},  // equal hrefs: the first
        {"/b/c/larkmoor/personsx", 1},
        {"/b/c/larkmoor/persons/ab12/edit", 5},
        {"/b/admin", -1},
    };
    json paths = json::array();
    for (const Case& c : cases) paths.push_back(c.path);
    json results = evaluate({ui_assets::kShellJs},
                            paths.dump() + ".map(p => activeSidebarLinkIndex(p, " + hrefs + "))");
    // If evaluate returned null, indexing turns it into an array filled with nulls, so each case
    // is reported as a mismatch.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i], cases[i].expected) << cases[i].path;
    }
    // "/" matches only itself.
    EXPECT_EQ(evaluate({ui_assets::kShellJs}, "activeSidebarLinkIndex('/x', ['/'])"), -1);
    EXPECT_EQ(evaluate({ui_assets::kShellJs}, "activeSidebarLinkIndex('/', ['/'])"), 0);
}

TEST(Scripts, LinkFilterMatchesLooselyButInOrder) {
    if (!test::have_node()) GTEST_SKIP() << "node is not installed";
    struct Case {
        std::string query, text;
        bool matches;
    };
    // Case, spaces and punctuation are ignored, so "Acme-Holding" is compared as acmeholding.
    // "amh" matches because a, m and h occur in that order; "hma" fails because no m follows the
    // h. An empty query matches and so filters nothing out.
    const std::vector<Case> cases = {
        {"", "anything", true},
        {"acme", "ACME Holding", true},
        {"acmeholding", "Acme-Holding", true},
        {"acmeholding", "acme_hol.ding", true},
        {"ac me", "Acme", true},
        {"amh", "Acme Holding", true},     // letters in order
        {"hma", "Acme Holding", false},    // another order
        {"acmez", "Acme Holding", false},  // a letter missing
        {"x", "", false},
    };
    json list = json::array();
    for (const Case& c : cases) list.push_back({c.query, c.text});
    json results = evaluate({ui_assets::kLinkSelectorJs},
                            list.dump() + ".map(a => linkFilterMatches(a[0], a[1]))");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i], cases[i].matches) << cases[i].query << " / " << cases[i].text;
    }
}

TEST(Scripts, LinkItemsCutLongNamesAndKeepThemInTheTooltip) {
    if (!test::have_node()) GTEST_SKIP() << "node is not installed";
    // The limit is 12 characters: "Twelve chars" has exactly 12 and stays whole, "Thirteen char"
    // has 13 and becomes its first 12 plus three dots. The accented name shows that characters are
    // counted, not UTF-8 bytes.
    json results = evaluate({ui_assets::kLinkSelectorJs},
                            "[linkItemLabel('Twelve chars'), linkItemLabel('Thirteen char'), "
                            "linkItemLabel('Ünïcödé-ñämé-long'), linkItemTooltip('Acme', 'Fund'), "
                            "linkItemTooltip('Acme', '')]");
    EXPECT_EQ(results, json::parse(R"(["Twelve chars", "Thirteen cha...", "Ünïcödé-ñämé...",
                                       "Acme: Fund", "Acme"])"));
}

TEST(Scripts, LinkSelectorReadsTheLinksAnswerAsColumns) {
    if (!test::have_node()) GTEST_SKIP() << "node is not installed";
    // The read endpoint's shape: [sid, name] pairs under the plural words, in column order.
    json results = evaluate(
        {ui_assets::kLinkSelectorJs},
        R"(linkTargetsOf({"persons": [["a1b2", "Ada"], ["c3d4", "<b>Bo</b>"]], "companies": [],
                          "deals": [], "error": "not a column"}))");
    // The string under "error" is no list and yields no column, while empty lists keep theirs.
    // Markup in a name passes unchanged as text. Object keys compare in any order here, so the
    // "types" array is what checks the column order.
    EXPECT_EQ(results, json::parse(R"({"types": ["persons", "companies", "deals"],
        "targets": {"persons": [{"id": "a1b2", "name": "Ada", "description": ""},
                                {"id": "c3d4", "name": "<b>Bo</b>", "description": ""}],
                    "companies": [], "deals": []}})"));
}

// The values of an attribute in a fragment, decoded as a browser decodes
// attribute values.
std::vector<std::string> attribute_values(const std::string& html, const std::string& name) {
    std::vector<std::string> values;
    // The leading space keeps the name from matching the tail of a longer one. A value ends at the
    // next double quote, so an unescaped one inside it shows up as a mismatch.
    const std::regex attribute(" " + name + R"re(="([^"]*)")re");
    for (std::sregex_iterator it(html.begin(), html.end(), attribute), end; it != end; ++it) {
        std::string value = (*it)[1].str();
        // The ampersand is decoded last. Done first, it would turn &amp;lt; into &lt; and a later
        // pass would make that <, where a browser stops at &lt;.
        for (auto [entity, text] : std::vector<std::pair<std::string, std::string>>{
                 {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#x27;", "'"}, {"&amp;", "&"}}) {
            for (std::size_t at = value.find(entity); at != std::string::npos;
                 at = value.find(entity, at + text.size())) {
                value.replace(at, entity.size(), text);
            }
        }
        values.push_back(value);
    }
    return values;
}

// The footer's buttons hand their record and file to the page's actions
// (page_actions.js) in data attributes: what the script reads is the text.
TEST(Scripts, FooterArgumentsArriveIntact) {
    // Mixes characters that could end a string, an attribute or a script element with U+2028,
    // which older JavaScript takes for a line break. The text "&amp;" means five characters, so it
    // comes back whole only if its own ampersand is escaped.
    const std::string hostile = "it's \"x\" \\ back\nline\r</script><b>&amp; \xE2\x80\xA8 end";
    using Values = std::vector<std::string>;

    std::string with_word = render_source_footer("f.md", 3, hostile, "persons", hostile, "");
    EXPECT_EQ(attribute_values(with_word, "data-context"), Values{hostile});
    EXPECT_EQ(attribute_values(with_word, "data-entity-type"), Values{"persons"});
    EXPECT_EQ(attribute_values(with_word, "data-entity-id"), Values{hostile});

    std::string without_word = render_source_footer(hostile, 12, "larkmoor", std::nullopt, "x", "");
    EXPECT_EQ(attribute_values(without_word, "data-file"), Values{hostile});
    EXPECT_EQ(attribute_values(without_word, "data-line"), Values{"12"});
}

// The page's actions, run against a stand-in document: a click on a control
// with an action's data attributes calls its function with those texts and
// keeps the link from being followed; a click elsewhere does nothing; a form
// that collects its ticked boxes writes their values, joined, as it is sent.
TEST(Scripts, PageActionsCallWhatTheControlsName) {
    if (!test::have_node()) GTEST_SKIP() << "node is not installed";
    const std::string program = R"js(
const vm = require('vm');
const listeners = {};
const calls = [];
class Element {
    constructor(attributes, dataset) { this.attributes = attributes; this.dataset = dataset; }
    hasAttribute(name) { return name in this.attributes; }
    getAttribute(name) { return name in this.attributes ? this.attributes[name] : null; }
    closest(selector) { return this.dataset === null ? null : this; }
}
class HTMLFormElement extends Element {}
const hidden = { value: 'stale' };
const sandbox = {
    Element, HTMLFormElement,
    document: {
        addEventListener(type, fn) { listeners[type] = fn; },
        getElementById(id) { return id === 'roles_list' ? hidden : null; },
    },
    switchContext: (...args) => calls.push(['switchContext', ...args]),
    openLinkSelector: (...args) => calls.push(['openLinkSelector', ...args]),
    openSourceEditor: (...args) => calls.push(['openSourceEditor', ...args]),
};
vm.createContext(sandbox);
vm.runInContext(PAGE_ACTIONS, sandbox);
function click(target) {
    const event = { target, prevented: false, preventDefault() { this.prevented = true; } };
    listeners.click(event);
    return event.prevented;
}
const prevented = [
    click(new Element({ 'data-switch-context': 'pembry' }, { switchContext: 'pembry' })),
    click(new Element({ 'data-open-link-selector': '' },
                      { context: "it's", entityType: 'persons', entityId: '<b>' })),
    click(new Element({ 'data-open-source-editor': '' }, { file: 'notes/a b.md', line: '7' })),
    click(new Element({}, null)),
];
const box = (name, value, checked) => ({ name, value, checked });
const boxes = [box('person_role', 'investor', true), box('other', 'x', true),
               box('person_role', 'founder', true)];
const form = new HTMLFormElement(
    { 'data-collect-checkboxes': 'person_role', 'data-collect-into': 'roles_list' }, {});
form.querySelectorAll = () => boxes.filter((b) => b.checked);
listeners.submit({ target: form });
console.log(JSON.stringify({ calls, prevented, collected: hidden.value }));
)js";
    test::ProgramResult result = test::run_node(
        "const PAGE_ACTIONS = " + test::js_literal(std::string(ui_assets::kPageActionsJs)) + ";\n" +
        program);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // Calls are listed in click order. The line stays the text "7", as dataset values are strings,
    // and the fourth click adds no call and is not prevented.
    EXPECT_EQ(json::parse(result.output), json::parse(R"({
        "calls": [["switchContext", "pembry"],
                  ["openLinkSelector", "it's", "persons", "<b>"],
                  ["openSourceEditor", "notes/a b.md", "7"]],
        "prevented": [true, true, true, false],
        "collected": "investor,founder"})"));
}

TEST(Scripts, BasePathConstantHoldsTheBasePathExactly) {
    if (!test::have_node()) GTEST_SKIP() << "node is not installed";
    const std::string base = "/a'b\\c\"d\n</script>";
    std::string page =
        render_layout("T", "U", "", "larkmoor", std::nullopt, std::nullopt, base, "n0nce");
    std::smatch match;
    // Only a well-formed literal matches: plain characters, or a backslash with the character
    // after it. A raw quote or newline from the base path leaves no match, and the ASSERT then
    // stops before match[1] is read.
    ASSERT_TRUE(
        std::regex_search(page, match, std::regex(R"(const BASE_PATH = ('(?:[^'\\\n]|\\.)*');)")));
    // Node decodes the literal, so the result is what a page script would read, however the
    // characters were escaped.
    test::ProgramResult result =
        test::run_node("console.log(JSON.stringify(" + match[1].str() + "))");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(json::parse(result.output), base);
}

}  // namespace
}  // namespace zorv
