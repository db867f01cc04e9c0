/*
 * Checks that record text is turned into typed records, and that failures carry the exact message,
 * key path and printed position. Most tests go through two steps, parse_record_document to get a
 * table and then record_from_table to get the record, with small helpers that join the steps and
 * pull out the failure. Arrays written by position take a side path through record_from_array. The
 * last group goes through record_from_text, which also handles the marker and turns both kinds of
 * failure into one PelmError kind. The base texts are shared and their line counts matter, because
 * expected positions are counted from them.
 */
#include "model/record_decode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "model/toml_document.hpp"

namespace zorv {
namespace {

using Path = std::vector<std::string>;

// A Task text with its ten required keys, one a line; `drop` removes the lines
// of those keys and `extra` is added at the end.
std::string task_text(std::string_view extra = "", std::set<std::string_view> drop = {}) {
    // The values are already TOML source, quotes included, so they are pasted in unchanged.
    // reporter_id comes last in this table, but each line can be dropped by key; the position test
    // relies on exactly nine lines remaining once reporter_id is dropped.
    static const std::pair<std::string_view, std::string_view> kLines[] = {
        {"sid", "\"t001\""},       {"name", "\"Write docs\""}, {"created_at", "1"},
        {"updated_at", "2"},       {"title", "\"Docs\""},      {"project_sid", "\"p001\""},
        {"task_type", "\"task\""}, {"priority", "\"high\""},   {"status", "\"todo\""},
        {"reporter_id", "7"},
    };
    std::string text;
    for (const auto& [key, value] : kLines) {
        // An exact key match drops the whole line. To give a key another value, name it in `drop`
        // and write it again in `extra`; leaving the first one in place would make a repeated key,
        // which the parser refuses before any decoding happens.
        if (drop.count(key) == 0) text += std::string(key) + " = " + std::string(value) + "\n";
    }
    // Since `extra` goes last, a table header in it cannot swallow the base keys. Within `extra`
    // itself, plain top-level keys have to come before the first header.
    return text + std::string(extra);
}

const std::string kProjectBase =
    "sid = \"p001\"\nname = \"P\"\ncreated_at = 1\nupdated_at = 2\nstatus = \"active\"\n"
    "priority = \"high\"\n";

// Runs both steps as one. A syntax failure and a decode failure come back as the same DecodeError
// type, so a misspelt test document shows up as an unexpected message rather than a crash.
template <class R>
Expected<R, DecodeError> decode(std::string_view text) {
    auto table = parse_record_document(text);
    if (!table) return unexpected(std::move(table).error());
    return record_from_table<R>(*table);
}

// A TOML document is a table at the top, so the bare array is made the value of a key `a` and
// taken out again. The argument must be an array: get_as gives a null pointer for another type,
// and the result is dereferenced without a check.
template <class R>
Expected<R, DecodeError> decode_array(std::string_view array_text) {
    auto table = parse_record_document("a = " + std::string(array_text) + "\n");
    if (!table) return unexpected(std::move(table).error());
    return record_from_array<R>(*table->get_as<toml::array>("a"));
}

// The failure of decoding `text`, or an empty error when it decoded.
template <class R>
DecodeError failure(std::string_view text) {
    // A document that decodes by mistake gives an empty message, so a case expecting a failure
    // reports a mismatch against its expected text instead of reading an error that does not
    // exist.
    auto record = decode<R>(text);
    return record ? DecodeError{} : record.error();
}
// The counterpart of `failure` for records written as arrays; the same empty error stands for
// success.
template <class R>
DecodeError array_failure(std::string_view array_text) {
    auto record = decode_array<R>(array_text);
    return record ? DecodeError{} : record.error();
}

// With nothing in the table every required key is absent, so the one named shows where the search
// for missing keys begins.
TEST(RecordDecode, EmptyTableNamesTheFirstRequiredKey) {
    EXPECT_EQ(failure<Person>("").message, "missing field `sid`");
    EXPECT_EQ(failure<Company>("").message, "missing field `sid`");
    EXPECT_EQ(failure<Contact>("").message, "missing field `sid`");
    EXPECT_EQ(failure<Opportunity>("").message, "missing field `sid`");
    EXPECT_EQ(failure<Deal>("").message, "missing field `sid`");
    EXPECT_EQ(failure<Contract>("").message, "missing field `sid`");
    EXPECT_EQ(failure<Instrument>("").message, "missing field `sid`");
    EXPECT_EQ(failure<Transaction>("").message, "missing field `sid`");
    EXPECT_EQ(failure<Project>("").message, "missing field `sid`");
    // A lane has no sid among its required keys, so its name is the first one missed.
    EXPECT_EQ(failure<Swimlane>("").message, "missing field `name`");
    EXPECT_EQ(failure<Milestone>("").message, "missing field `sid`");
    EXPECT_EQ(failure<Task>("").message, "missing field `sid`");
}

// Many cases give a single bad key and no required ones, which works because a bad value is
// reported before absent keys. For the order among bad values, `tags = 5` stands first and `status
// = "nope"` last: sorted by key, status would win, but the expected error is the one for tags.
TEST(RecordDecode, FailuresWithTheirMessagesAndKeyPaths) {
    // `path` holds keys only. A missing key is named in the message and not in the path, which
    // leads just to the table that lacks it: empty at the top level, `swimlanes` for a lane. List
    // positions are not recorded, so a bad `order` gives `swimlanes`, `order` in a lane table but
    // only `swimlanes` in a lane array, where the element has no key.
    struct Case {
        std::string label;
        DecodeError error;
        std::string message;
        Path path;
    };
    const std::string lanes = kProjectBase;
    // Several integers sit one past the largest value of their type: 256 for u8, 65536 for u16 and
    // 4294967296 for u32. A number out of range is an invalid value, while a float such as 7.0 is
    // an invalid type even though it is whole. A TOML date counts as a map, so as a lane it fails
    // for want of a `name` and not for its type.
    const Case cases[] = {
        // Keys match exactly; a bad value is reported before absent keys, and
        // the first bad value in text order wins.
        {"capital Name",
         failure<Task>(task_text("Name = \"x\"\n", {"name"})),
         "missing field `name`",
         {}},
        {"bad value before missing key",
         failure<Task>(task_text("reporter_id = \"x\"\n", {"reporter_id", "title"})),
         "invalid type: string \"x\", expected u32",
         {"reporter_id"}},
        {"first missing key in field order",
         failure<Task>(task_text("", {"reporter_id", "title"})),
         "missing field `title`",
         {}},
        {"text order, not key order",
         failure<Task>("tags = 5\n" + task_text("status = \"nope\"\n", {"status"})),
         "invalid type: integer `5`, expected a sequence",
         {"tags"}},
        {"missing reporter_id",
         failure<Task>(task_text("", {"reporter_id"})),
         "missing field `reporter_id`",
         {}},
        // Narrow integers and other value types.
        {"u32 below range",
         failure<Task>(task_text("", {"reporter_id"}) + "reporter_id = -1\n"),
         "invalid value: integer `-1`, expected u32",
         {"reporter_id"}},
        {"u32 above range",
         failure<Task>(task_text("", {"reporter_id"}) + "reporter_id = 4294967296\n"),
         "invalid value: integer `4294967296`, expected u32",
         {"reporter_id"}},
        {"float for u32",
         failure<Task>(task_text("", {"reporter_id"}) + "reporter_id = 7.0\n"),
         "invalid type: floating point `7.0`, expected u32",
         {"reporter_id"}},
        {"u32 list element",
         failure<Task>(task_text("assignee_ids = [1, -2]\n")),
         "invalid value: integer `-2`, expected u32",
         {"assignee_ids"}},
        {"i32 above range",
         failure<Task>(task_text("estimate = 3000000000\n")),
         "invalid value: integer `3000000000`, expected i32",
         {"estimate"}},
        {"TOML date for a date",
         failure<Task>(task_text("due_date = 2024-01-31\n")),
         "invalid type: map, expected i64",
         {"due_date"}},
        {"u8 above range",
         failure<Project>(kProjectBase + "progress = 256\n"),
         "invalid value: integer `256`, expected u8",
         {"progress"}},
        {"negative u64",
         failure<Milestone>("completed_at = -1\n"),
         "invalid value: integer `-1`, expected u64",
         {"completed_at"}},
        {"negative probability",
         failure<Opportunity>("probability = -1\n"),
         "invalid value: integer `-1`, expected u8",
         {"probability"}},
        {"u16 above range",
         failure<Company>("founded = 65536\n"),
         "invalid value: integer `65536`, expected u16",
         {"founded"}},
        {"negative share count",
         failure<Instrument>("shares_issued = -5\n"),
         "invalid value: integer `-5`, expected u64",
         {"shares_issued"}},
        {"float share count",
         failure<Instrument>("shares_issued = 1.5\n"),
         "invalid type: floating point `1.5`, expected u64",
         {"shares_issued"}},
        {"float date",
         failure<Deal>("close_date = 1.0\n"),
         "invalid type: floating point `1.0`, expected i64",
         {"close_date"}},
        {"string amount",
         failure<Transaction>("amount = \"12\"\n"),
         "invalid type: string \"12\", expected f64",
         {"amount"}},
        {"boolean text",
         failure<Person>("name = true\n"),
         "invalid type: boolean `true`, expected a string",
         {"name"}},
        {"string flag",
         failure<Person>("active = \"yes\"\n"),
         "invalid type: string \"yes\", expected a boolean",
         {"active"}},
        {"bad sid", failure<Person>("sid = \"ab\"\n"), "invalid sid format: ab", {"sid"}},
        {"integer sid",
         failure<Person>("sid = 5\n"),
         "invalid type: integer `5`, expected a string",
         {"sid"}},
        // Enumerations.
        {"four-level priority",
         failure<Milestone>("priority = \"highest\"\n"),
         "unknown variant `highest`, expected one of `low`, `medium`, `high`, `critical`",
         {"priority"}},
        {"role outside the list",
         failure<Person>("roles = [\"investor\", \"ceo\"]\n"),
         "unknown variant `ceo`, expected one of `investor`, `employee`, `advisor`, `founder`, "
         "`contact`, `legal`, `accountant`, `consultant`, `board_member`",
         {"roles"}},
        {"direction case",
         failure<Transaction>("direction = \"Inbound\"\n"),
         "unknown variant `Inbound`, expected `inbound` or `outbound`",
         {"direction"}},
        // Missing keys of the other records, first in field order.
        {"contact missing three",
         failure<Contact>("sid = \"c001\"\n"),
         "missing field `contact_type`",
         {}},
        {"contact missing date",
         failure<Contact>("sid = \"c001\"\ncontact_type = \"call\"\ndirection = \"inbound\"\n"),
         "missing field `contact_date`",
         {}},
        {"deal missing sid and name",
         failure<Deal>("deal_type = \"exit\"\nclose_date = 0\n"),
         "missing field `sid`",
         {}},
        {"transaction missing amount and direction",
         failure<Transaction>("sid = \"x001\"\ncontract_sid = \"c\"\ntransaction_type = \"fee\"\n"
                              "currency = \"eur\"\ntransaction_date = 0\n"),
         "missing field `amount`",
         {}},
        {"instrument missing company_sid",
         failure<Instrument>("sid = \"i001\"\nname = \"I\"\ninstrument_type = \"loan\"\n"
                             "currency = \"eur\"\nstatus = \"active\"\n"),
         "missing field `company_sid`",
         {}},
        // Lanes.
        {"lane of three elements",
         failure<Project>(lanes + "swimlanes = [[\"A\", \"\", 1]]\n"),
         "invalid length 3, expected struct Swimlane with 5 elements",
         {"swimlanes"}},
        {"integer lane",
         failure<Project>(lanes + "swimlanes = [3]\n"),
         "invalid type: integer `3`, expected struct Swimlane",
         {"swimlanes"}},
        {"lane without order",
         failure<Project>(lanes + "swimlanes = [{ name = \"A\" }]\n"),
         "missing field `order`",
         {"swimlanes"}},
        {"lane with bad order",
         failure<Project>(lanes + "[[swimlanes]]\nname = \"A\"\norder = 1\n"
                                  "[[swimlanes]]\nname = \"B\"\norder = -1\n"),
         "invalid value: integer `-1`, expected u32",
         {"swimlanes", "order"}},
        {"lane array with bad order",
         failure<Project>(lanes + "swimlanes = [[\"A\", \"\", -1, \"\"]]\n"),
         "invalid value: integer `-1`, expected u32",
         {"swimlanes"}},
        {"date lane",
         failure<Project>(lanes + "swimlanes = [2024-01-31]\n"),
         "missing field `name`",
         {"swimlanes"}},
        {"single lanes table",
         failure<Project>(lanes + "[swimlanes]\nname = \"A\"\norder = 1\n"),
         "invalid type: map, expected a sequence",
         {"swimlanes"}},
        // Array forms.
        {"contact array of 14",
         array_failure<Contact>(
             R"(["c001", [], "", "", "", "", "", "call", "inbound", "", "", 0, 0, false])"),
         "invalid length 14, expected struct Contact with 15 elements",
         {}},
        {"transaction array of 10",
         array_failure<Transaction>(R"(["x001", "", [], "c", "fee", 1.0, "eur", 0, "", ""])"),
         "invalid length 10, expected struct Transaction with 12 elements",
         {}},
        {"task array stopping before parent_sid",
         array_failure<Task>(R"(["t001", "N", "", 1, 2, 0, [], "T", "p001", "task", "high",
                                "todo", "", [], "", 7, "", "", 0, 0, 1.0, 2.0, []])"),
         "invalid length 23, expected struct Task with 27 elements",
         {}},
    };
    // The decoding has already run while the table was being built; this loop only compares.
    // EXPECT rather than ASSERT lets later cases report after one fails, and the label tells which
    // case it was.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message, c.message) << c.label;
        EXPECT_EQ(c.error.key_path, c.path) << c.label;
    }
}

TEST(RecordDecode, RequiredKeysAloneGiveEmptyListsAndNoOptionals) {
    auto task = decode<Task>(task_text());
    ASSERT_TRUE(task.has_value()) << task.error().text();
    // Sid is compared as a pair, the number read from the text and 4, the length of the text.
    EXPECT_EQ(task->sid, (Sid{parse_sid("t001")->value, 4}));
    EXPECT_EQ(task->priority, TaskPriority::High);
    EXPECT_EQ(task->reporter_id, 7u);
    // Each operand tests presence, not content, so one optional that is filled in, even with zero
    // or an empty text, fails the check.
    EXPECT_FALSE(task->description || task->swimlane || task->due_date || task->estimate ||
                 task->estimated_hours || task->parent_sid);
    EXPECT_TRUE(task->tags.empty() && task->assignee_ids.empty() && task->links.empty());

    auto person = decode<Person>("sid = \"00ab\"\nname = \"Ada\"\n");
    ASSERT_TRUE(person.has_value());
    // The number is the text read in base 36: in "00ab", a is 10 and b is 11, so 10 * 36 + 11 =
    // 371. The leading zeros add nothing to it, and the 4 is the length of the text.
    EXPECT_EQ(person->sid, (Sid{371, 4}));
    EXPECT_FALSE(person->active);
    EXPECT_FALSE(person->company_sid.has_value());
    EXPECT_TRUE(person->roles.empty());
}

TEST(RecordDecode, LenientWhereTheRulesAllow) {
    // Unknown keys of any shape are passed over; integers serve as floats; an
    // empty text is present; link texts are not parsed; dates may be negative.
    auto task = decode<Task>(
        task_text("estimated_hours = 3\ndescription = \"\"\nparent_sid = \"not a sid\"\n"
                  "due_date = -86400\nestimate = -3\nextra_date = 2024-01-31\n"
                  "extra = { a = [1, { b = 2 }] }\n[nested]\nx = 1\n[[blocks]]\ny = 2\n"));
    // The document puts `[nested]` and `[[blocks]]` at its end because keys after a header belong
    // to that table; a task key written below them would be passed over with the unknown ones.
    ASSERT_TRUE(task.has_value()) << task.error().text();
    EXPECT_EQ(task->estimated_hours, 3.0);
    // This passes only when the optional holds an empty text; an absent description would not
    // compare equal to "".
    EXPECT_EQ(task->description, "");
    // A link to another record is kept as written. The record's own `sid` is checked, and the
    // failure table above expects "ab" to be refused there.
    EXPECT_EQ(task->parent_sid, "not a sid");
    EXPECT_EQ(task->due_date, -86400);
    EXPECT_EQ(task->estimate, -3);

    // The status is written as a table with one key, `{ active = {} }`, and must give the same
    // value as the plain string "active". Both `interest` and `amount` are integers in the text
    // and floats in the record.
    auto instrument = decode<Instrument>(
        "sid = \"i001\"\nname = \"I\"\ncompany_sid = \"c\"\ninstrument_type = \"safe\"\n"
        "currency = \"eur\"\nstatus = { active = {} }\ninterest = 0\namount = 1000\n");
    ASSERT_TRUE(instrument.has_value()) << instrument.error().text();
    EXPECT_EQ(instrument->interest, 0.0);
    EXPECT_EQ(instrument->amount, 1000.0);
    EXPECT_EQ(instrument->status, InstrumentStatus::Active);
}

TEST(RecordDecode, LanesInEveryWrittenForm) {
    // The same two lanes are written as table blocks and then as inline tables, with the keys of
    // the first lane swapped in the second form, so key order inside a lane must not matter.
    auto blocks = decode<Project>(kProjectBase +
                                  "[[swimlanes]]\nname = \"Todo\"\norder = 2\n"
                                  "[[swimlanes]]\nname = \"Done\"\norder = 1\nis_done = true\n"
                                  "color = \"green\"\n");
    auto inline_form =
        decode<Project>(kProjectBase +
                        "swimlanes = [{ order = 2, name = \"Todo\" }, "
                        "{ name = \"Done\", order = 1, is_done = true, color = \"green\" }]\n");
    ASSERT_TRUE(blocks.has_value()) << blocks.error().text();
    ASSERT_TRUE(inline_form.has_value()) << inline_form.error().text();
    // Fields not named here keep the defaults of Swimlane, which is also what the decoder must
    // leave for keys the text omits: no color on the first lane, and `is_done` false.
    const std::vector<Swimlane> expected{
        {.name = "Todo", .order = 2},
        {.name = "Done", .order = 1, .color = "green", .is_done = true}};
    EXPECT_EQ(blocks->swimlanes, expected);  // text order, not sorted by `order`
    EXPECT_EQ(inline_form->swimlanes, expected);

    // Array form: four elements suffice, a sixth is ignored.
    auto arrays = decode<Project>(kProjectBase +
                                  "swimlanes = [[\"A\", \"\", 1, \"red\"], "
                                  "[\"B\", \"d\", 2, \"\", true, \"ignored\"]]\n");
    ASSERT_TRUE(arrays.has_value()) << arrays.error().text();
    // Elements are matched by position, so the expected values are listed in the same order as in
    // the text. The first lane stops before `is_done` and gets false. Three elements would be too
    // few, as the failure table shows, because the fourth has no default.
    EXPECT_EQ(arrays->swimlanes,
              (std::vector<Swimlane>{{"A", "", 1, "red", false}, {"B", "d", 2, "", true}}));

    // An empty list is a valid value and gives no lanes, not an error.
    auto none = decode<Project>(kProjectBase + "swimlanes = []\n");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->swimlanes.empty());

    auto list = parse_record_document("l = [{ name = \"A\", order = 0 }]\n");
    ASSERT_TRUE(list.has_value());
    // Lanes can also be decoded from a bare list with no project around it. The array belongs to
    // `list`, which has to stay alive while the pointer into it is used.
    auto lanes = swimlanes_from_list(*list->get_as<toml::array>("l"));
    ASSERT_TRUE(lanes.has_value());
    EXPECT_EQ(lanes->size(), 1u);
}

// An array may stop early only where the fields left out have defaults; the failure table holds
// the arrays that stop too soon.
TEST(RecordDecode, ArrayFormsTakeTrailingDefaults) {
    auto deal = decode_array<Deal>(
        R"(["d001", "D", "", [], "", "", "", "", "", "exit", 1.0, "eur", 0, ""])");
    ASSERT_TRUE(deal.has_value()) << deal.error().text();
    EXPECT_TRUE(deal->links.empty());
    EXPECT_EQ(deal->deal_type, DealType::Exit);

    // Eleven of the twelve elements are given, so only `confirmed` falls back to its default. The
    // ten-element array in the failure table lacks the direction as well, which has no default,
    // and is refused. The amount is the integer 1 and is read as 1.0.
    auto transaction = decode_array<Transaction>(
        R"(["x001", "", [], "c", "fee", 1, "eur", 0, "", "", "outbound"])");
    ASSERT_TRUE(transaction.has_value()) << transaction.error().text();
    EXPECT_FALSE(transaction->confirmed);
    EXPECT_EQ(transaction->amount, 1.0);
}

TEST(DecodeErrorText, PlacedAtTheValueInTheRecordText) {
    std::string text = task_text("", {"reporter_id"}) + "reporter_id = -1\n";
    auto error = failure<Task>(text);
    // The error holds the place but is given the text again to quote the line, so it must be the
    // very text that was decoded. The margin is as wide as the line number, two digits here and
    // one in the next block.
    EXPECT_EQ(error.text(text),
              "TOML parse error at line 10, column 15\n"
              "   |\n"
              "10 | reporter_id = -1\n"
              "   |               ^^\n"
              "invalid value: integer `-1`, expected u32\n");

    // A multi-line value is marked to the end of its first line.
    std::string lanes = kProjectBase + "swimlanes = [\n  3,\n]\n";
    auto lane_error = failure<Project>(lanes);
    EXPECT_EQ(lane_error.text(lanes),
              "TOML parse error at line 8, column 3\n"
              "  |\n"
              "8 |   3,\n"
              "  |   ^\n"
              "invalid type: integer `3`, expected struct Swimlane\n");

    // Without a place: the message and the key path.
    DecodeError unplaced{"missing field `order`", {"swimlanes"}, std::nullopt};
    EXPECT_EQ(unplaced.text(), "missing field `order`\nin `swimlanes`\n");
    // With neither a place nor a key path the `in` line is left out, and the message stands alone
    // with its line feed.
    EXPECT_EQ(DecodeError::missing_field("sid").text(), "missing field `sid`\n");
}

TEST(DecodeErrorText, SyntaxErrorsTakeTheSameForm) {
    // The value is absent after "sid = ", which is six characters long, so the error is placed at
    // column 7, just past the last character of the line.
    std::string text = "name = \"a\"\nsid = \n";
    auto parsed = parse_record_document(text);
    ASSERT_FALSE(parsed.has_value());
    std::string block = parsed.error().text(text);
    // Only the position and the quoted line are compared. The message after them is left open, so
    // this test does not depend on how the parser words it.
    EXPECT_TRUE(
        block.starts_with("TOML parse error at line 2, column 7\n"
                          "  |\n"
                          "2 | sid = \n"
                          "  |       ^\n"))
        << block;

    // The reader refuses a repeated key.
    EXPECT_FALSE(parse_record_document("a = 1\na = 2\n").has_value());
}

// A record store that answers a key nested a hundred thousand levels deep
// through dots gets a decode error, not a stack overflow.
TEST(DecodeErrorText, DeeplyDottedKeysAreRefusedBeforeParsing) {
    // Builds a key of 100001 parts on a single line. The exact message below shows that the depth
    // check gave the answer rather than some other syntax error.
    std::string key = "a";
    for (int i = 0; i < 100000; ++i) key += ".a";
    auto parsed = parse_record_document(key + " = 1\n");
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, "keys nest too deeply");
    // Dotted keys as such are still accepted; only the depth is limited.
    EXPECT_TRUE(parse_record_document("a.b.c = 1\n").has_value());
}

TEST(RecordFromText, MarkerParseAndDecodeFailuresAsPelmErrors) {
    auto ok = record_from_text<Swimlane>("P:\nname = \"A\"\norder = 3\n");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->order, 3u);

    // The marker has to be followed directly by a line feed, so a carriage return after the colon
    // counts as no marker at all, although the rest of the text is a valid lane.
    auto no_marker = record_from_text<Swimlane>("P:\r\nname = \"A\"\norder = 3\n");
    ASSERT_FALSE(no_marker.has_value());
    EXPECT_EQ(pelm_error_text(no_marker.error()),
              "Invalid PELM format: PELM data must start with 'P:' prefix");

    auto bad_toml = record_from_text<Swimlane>("P:\nname = \n");
    ASSERT_FALSE(bad_toml.has_value());
    EXPECT_EQ(bad_toml.error().kind, PelmError::Kind::TomlParse);
    EXPECT_TRUE(bad_toml.error().text.starts_with("TOML parse error at line 1, column 8\n"));

    auto bad_record = record_from_text<Swimlane>("P:\nname = \"A\"\norder = \"x\"\n");
    ASSERT_FALSE(bad_record.has_value());
    // A value of the wrong type has the same kind as a syntax error, so callers cannot tell the
    // two apart by kind, only by the text.
    EXPECT_EQ(bad_record.error().kind, PelmError::Kind::TomlParse);
    // The order line is the second after the marker. "order = " takes eight characters, so the
    // value begins at column 9, and the three carets take in both quotes of "x".
    EXPECT_EQ(bad_record.error().text,
              "TOML parse error at line 2, column 9\n"
              "  |\n"
              "2 | order = \"x\"\n"
              "  |         ^^^\n"
              "invalid type: string \"x\", expected u32\n");
}

}  // namespace
}  // namespace zorv
