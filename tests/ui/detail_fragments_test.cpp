/*
 * Checks the HTML pieces that detail pages share: the source footer, the comments section and the
 * table of related records. Most tests render one piece and search the string for exact markup, so
 * the order of attributes and the spacing count. Two tests go further: one compares the comments
 * script with the elements it looks up, and one puts all three pieces into the full layout and has
 * tidy judge the page. No state is kept between tests.
 */
#include "ui/detail_fragments.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "ui/assets.hpp"
#include "ui/external_checks.hpp"
#include "ui/form_test_support.hpp"
#include "ui/layout.hpp"

namespace zorv {
namespace {

using test::count_of;

TEST(SourceFooter, LineSuffixAndEditorLink) {
    std::string without_line =
        render_source_footer("data/p.md", 0, "larkmoor", "persons", "ab", "");
    EXPECT_NE(without_line.find("</i> data/p.md</span>"), std::string::npos);
    EXPECT_NE(without_line.find("href=\"vscode://file/data/p.md\""), std::string::npos);

    std::string with_line = render_source_footer("data/p.md", 12, "larkmoor", "persons", "ab", "");
    EXPECT_NE(with_line.find("</i> data/p.md:12</span>"), std::string::npos);
    EXPECT_NE(with_line.find("href=\"vscode://file/data/p.md:12\""), std::string::npos);
}

// The record word, here persons, decides which buttons appear: with it, the footer offers links,
// the editor and the edit page, in that order.
TEST(SourceFooter, WithRecordWordLinksVscodeAndEditPage) {
    std::string footer = render_source_footer("", 0, "larkmoor", "persons", "ab12", "/zorv");
    // Counts buttons and links alike, since both start with the same two classes.
    EXPECT_EQ(count_of(footer, "class=\"btn btn-"), 3u);
    std::size_t links = footer.find("title=\"Manage Links\"");
    std::size_t vscode = footer.find("title=\"Open in VSCode\"");
    std::size_t edit = footer.find("title=\"Edit\"");
    EXPECT_LT(links, vscode);
    EXPECT_LT(vscode, edit);
    // The link selector's button carries the context, the word and the sid as data attributes,
    // from which a script can tell which record it is for.
    EXPECT_NE(footer.find("data-open-link-selector data-context=\"larkmoor\" "
                          "data-entity-type=\"persons\" data-entity-id=\"ab12\">"),
              std::string::npos);
    EXPECT_EQ(footer.find("onclick"), std::string::npos);
    EXPECT_NE(footer.find("<a href=\"/zorv/c/larkmoor/persons/ab12/edit\" class=\"btn "
                          "btn-outline-primary\" title=\"Edit\">"),
              std::string::npos);
    // The browser's source editor belongs to the footer without a record word; a record is edited
    // on its own page instead.
    EXPECT_EQ(footer.find("data-open-source-editor"), std::string::npos);
    EXPECT_NE(footer.find("class=\"card-footer text-muted source-file d-flex "
                          "justify-content-between align-items-center\""),
              std::string::npos);
}

// Without a record word there is no record to link or edit, so two buttons remain: the editor link
// and one that opens the source in the browser with its file and line.
TEST(SourceFooter, WithoutRecordWordEditsInTheBrowser) {
    std::string footer = render_source_footer("notes/a b.md", 7, "larkmoor", std::nullopt, "x", "");
    EXPECT_EQ(count_of(footer, "class=\"btn btn-"), 2u);
    EXPECT_EQ(footer.find("Manage Links"), std::string::npos);
    EXPECT_NE(footer.find("title=\"Edit in Browser\" data-open-source-editor "
                          "data-file=\"notes/a b.md\" data-line=\"7\">"),
              std::string::npos);
    std::string no_line = render_source_footer("a.md", 0, "larkmoor", std::nullopt, "x", "");
    EXPECT_NE(no_line.find("data-file=\"a.md\" data-line=\"0\""), std::string::npos);
    // Both kinds of quote are escaped, so the path stays whole in the attribute: the apostrophe
    // becomes &#x27; and the double quote &quot;.
    std::string quoted =
        render_source_footer("it's \"<x>\".md", 1, "larkmoor", std::nullopt, "x", "");
    EXPECT_NE(quoted.find("data-file=\"it&#x27;s &quot;&lt;x&gt;&quot;.md\""), std::string::npos);
}

// Each text argument holds a character that is special in HTML. The edit link is the best probe,
// as the base path, the context and the sid all meet in it.
TEST(SourceFooter, RecordTextsAreEscaped) {
    std::string footer = render_source_footer("<a>\".md", 1, "ctx\"<", "persons", "id<\">", "/b\"");
    EXPECT_EQ(footer.find("<a>"), std::string::npos);
    EXPECT_EQ(footer.find("ctx\"<"), std::string::npos);
    EXPECT_NE(footer.find("href=\"/b&quot;/c/ctx&quot;&lt;/persons/id&lt;&quot;&gt;/edit\""),
              std::string::npos);
}

// The date is the same for every comment, so the expected heading lines can be written out in
// full.
Comment comment(std::string sid, std::optional<std::string> author, std::string text) {
    return Comment{.sid = std::move(sid),
                   .author = std::move(author),
                   .date = "2024-05-01",
                   .comment = std::move(text)};
}

// The list element is there even without comments, and nothing stands between its tags. The
// invitation is a separate paragraph.
TEST(CommentsSection, EmptyListShowsTheInvitation) {
    std::string section = render_comments_section("persons", "ab12", {});
    EXPECT_NE(section.find("<div class=\"comments-section mt-4\" data-entity-type=\"persons\" "
                           "data-entity-id=\"ab12\">"),
              std::string::npos);
    EXPECT_NE(section.find("Comments (0)"), std::string::npos);
    EXPECT_NE(section.find("<div class=\"comments-list\" id=\"commentsList\"></div>"),
              std::string::npos);
    EXPECT_NE(section.find("<p class=\"text-muted\">No comments yet. Click \"Add Comment\" to add "
                           "the first one.</p>"),
              std::string::npos);
    // The shell's scripts act on it: the body carries none.
    EXPECT_EQ(section.find("<script"), std::string::npos);
}

// The first comment has an author and a text of two lines, the second has no author and a text
// with markup; together they cover the fallback name and the escaping.
TEST(CommentsSection, ItemsInOrderWithAuthorOrAnonymous) {
    std::string section = render_comments_section(
        "deals", "d1",
        {comment("c1", "Ann <Admin>", "first\nline"), comment("c2", std::nullopt, "<b>bold</b>")});
    EXPECT_NE(section.find("Comments (2)"), std::string::npos);
    EXPECT_EQ(section.find("No comments yet"), std::string::npos);
    std::size_t first = section.find("data-comment-id=\"c1\"");
    std::size_t second = section.find("data-comment-id=\"c2\"");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_NE(section.find("<strong>Ann &lt;Admin&gt;</strong> &bull; 2024-05-01"),
              std::string::npos);
    EXPECT_NE(section.find("<strong>Anonymous</strong> &bull; 2024-05-01"), std::string::npos);
    EXPECT_NE(section.find("<div class=\"comment-text\">&lt;b&gt;bold&lt;/b&gt;</div>"),
              std::string::npos);
    EXPECT_EQ(section.find("<b>bold"), std::string::npos);
    // HTML drops one line break directly after the opening textarea tag. The one written there is
    // that sacrifice, so a comment that itself begins with a line break would keep it.
    EXPECT_NE(section.find("rows=\"2\">\nfirst\nline</textarea>"), std::string::npos);
    // Each button occurs once per comment, hence 2. Save and cancel start with d-none, which hides
    // them, while edit and delete are visible. The added quote pins the end of the class
    // attribute.
    for (std::string_view button : {"comment-edit-btn", "comment-save-btn d-none",
                                    "comment-cancel-btn d-none", "comment-delete-btn"}) {
        EXPECT_EQ(count_of(section, std::string(button) + "\""), 2u) << button;
    }
}

// Ties the script to the markup: renaming an id or a class on one side only would leave a button
// dead without any error, and this test notices it.
TEST(CommentsSection, EveryElementItsScriptLooksUpExists) {
    std::string section = render_comments_section("persons", "ab", {});
    // The copy must live as long as the loop, because the regex iterator keeps positions inside
    // this string.
    const std::string script(ui_assets::kCommentsJs);
    // Group 1 tells an id from a class and group 2 is the name. Only a simple quoted selector
    // matches; one with several parts is passed over.
    const std::regex lookup(R"(find\('(#|\.)([A-Za-z-]+)'\))");
    std::size_t lookups = 0;
    for (std::sregex_iterator it(script.begin(), script.end(), lookup), end; it != end; ++it) {
        ++lookups;
        const std::string name = (*it)[2].str();
        if ((*it)[1].str() == "#") {
            EXPECT_NE(section.find("id=\"" + name + "\""), std::string::npos) << name;
        } else {
            // A class can share its attribute with others, so only the name is searched, not a
            // whole attribute as for an id.
            EXPECT_NE(section.find(name), std::string::npos) << name;
        }
    }
    // Without this the test would pass on no matches at all, for example after the script changed
    // how it writes its lookups.
    EXPECT_GE(lookups, 6u);
}

// Tidy is an outside program, so the test is skipped where it is not installed. The footer goes
// inside the card and the other pieces after it, and the single cell matches the single header.
TEST(CommentsSection, WellFormedInsideAPage) {
    if (!test::have_tidy()) GTEST_SKIP() << "tidy is not installed";
    std::string body = "<div class=\"card\"><div class=\"card-body\">x</div>" +
                       render_source_footer("a.md", 2, "larkmoor", "persons", "ab", "") + "</div>" +
                       render_comments_section("persons", "ab", {comment("c1", "A", "t")}) +
                       render_related_table("Deals", "trophy", {"Name"}, "<tr><td>x</td></tr>", 1);
    std::string page = render_layout("P", "U", body, "larkmoor", "persons", "ab", "", "n0nce");
    EXPECT_EQ(test::tidy_problems(page), std::vector<std::string>{});
}

// The count decides, not the rows: a row is given here and still nothing is rendered, not even the
// heading.
TEST(RelatedTable, LeftOutWhenCountIsZero) {
    EXPECT_EQ(render_related_table("Deals", "trophy", {"Name"}, "<tr><td>x</td></tr>", 0), "");
}

// The title and the headers are escaped, but the rows go in as given, because they are already
// HTML with links. Whoever builds them must escape their texts. The heading shows the count passed
// in, 3, although there is one row.
TEST(RelatedTable, HeadingHeadersAndRowsAsGiven) {
    std::string table = render_related_table("Open <Deals>", "trophy", {"Name", "A&B"},
                                             "<tr><td><a href=\"/x\">x</a></td></tr>", 3);
    EXPECT_NE(table.find("<div class=\"subgrid mt-4\">"), std::string::npos);
    EXPECT_NE(table.find("<h4><i class=\"bi bi-trophy\"></i> Open &lt;Deals&gt; (3)</h4>"),
              std::string::npos);
    EXPECT_NE(table.find("<table class=\"table table-sm table-striped\">"), std::string::npos);
    EXPECT_NE(table.find("<thead><tr><th>Name</th><th>A&amp;B</th></tr></thead>"),
              std::string::npos);
    EXPECT_NE(table.find("<tbody><tr><td><a href=\"/x\">x</a></td></tr></tbody>"),
              std::string::npos);
}

}  // namespace
}  // namespace zorv
