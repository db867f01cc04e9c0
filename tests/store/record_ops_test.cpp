// Reads, saves and list loads against the real vadu-local service.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "model/record_decode.hpp"
#include "model/record_encode.hpp"
#include "model/record_fields.hpp"
#include "store/list_loaders.hpp"
#include "store/record_calls.hpp"
#include "store/record_reads.hpp"
#include "store/record_saves.hpp"
#include "store/related_records.hpp"
#include "store/store_ops_support.hpp"
#include "support/fake_http_server.hpp"
#include "support/vadu_local_process.hpp"

namespace zorv::record_ops_test {
namespace {

using nlohmann::json;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::LogCapture;
using testing::LogEvent;
using testing::sample_page_record;

// Runs page saves, single reads and list loads through a Store against a running service, and
// checks what was stored, returned and logged. Typed tests call each record type's operations
// through NamedOps; the tests after them fix the rules for updates, failures and lists. A helper
// that writes raw record texts past the save path prepares stored states a page could not produce.
// For answers the service does not give on demand, one test uses a fake HTTP server instead.
// Several tests stop the service midway, and the order matters there: what has to be stored or
// listed comes first.
constexpr std::string_view kContext = "larkmoor";

// What the record pages' edit forms leave out, as their updates keep it (the
// pages work this out from their form tables).
constexpr std::string_view kContactFormOmits[] = {"contract_sid", "opportunity_sid", "deal_sid"};
// Only page members belong in these lists. A stored field without one, such as a project's
// owner_id or a milestone's target_date, is kept unasked, and a save that is told to keep such a
// name fails.
constexpr std::string_view kProjectFormOmits[] = {"end_date", "progress", "swimlanes", "links"};
constexpr std::string_view kMilestoneFormOmits[] = {"completed_at", "progress", "links"};
constexpr std::string_view kTaskFormOmits[] = {"story_sid", "estimate", "actual_hours",
                                               "depends_on", "links"};

// GoogleTest builds a new fixture object for each test, so each has its own service_ and store_.
// The exact list comparisons and the tests that stop the service rely on that.
class RecordStoreTest : public ::testing::Test {
  protected:
    // Stores a record text as it is, past the conversions and the encoder.
    template <class V>
    std::string put_text(const std::string& text) {
        // The view type alone chooses the client and the method name, so a text meant for another
        // type would still be sent under this one. A failure is recorded here and gives an empty
        // sid, after which the caller goes on.
        auto sid =
            client_for<V>(*store_, kContext)->call(record_method<V>("set"), json{{"obj", text}});
        EXPECT_TRUE(sid) << rpc_error_text(sid.error());
        return sid ? *sid : std::string();
    }
    template <class R>
    std::string put_record(const R& record) {
        using View = decltype(to_page_record(record));
        // The page type is deduced from what the conversion returns for this record, so callers
        // pass only the store record.
        return put_text<View>(*record_to_text(record));
    }
    // The stored record with every field, also those that pages do not see.
    template <class V>
    StoreRecordOf<V> stored(std::string_view sid) {
        // Reading the store record and not the page record lets a test see fields such as title or
        // reporter_id, which the page conversion drops.
        auto record = fetch_store_record<V>(*client_for<V>(*store_, kContext), sid);
        EXPECT_TRUE(record) << rpc_error_text(record.error().error);
        return record ? *record : StoreRecordOf<V>{};
    }
    template <class V>
    std::string list() {
        // The answer is the raw text of the list call. With one record it is just that record's
        // sid, and with none it is empty, which is how tests show that nothing was written.
        auto lines =
            client_for<V>(*store_, kContext)->call(record_method<V>("list"), json::object());
        EXPECT_TRUE(lines) << rpc_error_text(lines.error());
        return lines ? *lines : std::string();
    }

    // Members are initialized in the order they are declared, and store_ needs the address of
    // service_, so service_ has to stay first. At the end the store is destroyed before the
    // service.
    testing::VaduLocalProcess service_;
    std::shared_ptr<Store> store_ = Store::with_base_url("db", service_.base_url());
};

// Each type's operations under the names the pages call.
template <class V>
struct NamedOps;
// The plural is an argument of its own because it cannot be formed from the word: company gives
// companies. The macro leaves out the last semicolon, so each use has to supply it.
#define NAMED_OPS(View, word, plural)                        \
    template <>                                              \
    struct NamedOps<View> {                                  \
        static constexpr auto save = &save_##word;           \
        static constexpr auto get = &get_##word;             \
        static constexpr auto load = &load_##word;           \
        static constexpr auto load_all = &load_all_##plural; \
    }
// A type in AllPageRecords without an entry here does not compile in the typed tests, since the
// primary template is only declared.
NAMED_OPS(PersonView, person, persons);
NAMED_OPS(CompanyView, company, companies);
NAMED_OPS(ContactView, contact, contacts);
NAMED_OPS(ContractView, contract, contracts);
NAMED_OPS(InstrumentView, instrument, instruments);
NAMED_OPS(OpportunityView, opportunity, opportunities);
NAMED_OPS(TransactionView, transaction, transactions);
NAMED_OPS(DealView, deal, deals);
NAMED_OPS(ProjectView, project, projects);
NAMED_OPS(MilestoneView, milestone, milestones);
NAMED_OPS(TaskView, task, tasks);
#undef NAMED_OPS

template <class V>
class EachRecordType : public RecordStoreTest {};
TYPED_TEST_SUITE(EachRecordType, testing::AllPageRecords);

TYPED_TEST(EachRecordType, NewRecordReadsBackUnderItsNewSidWithEveryField) {
    using Ops = NamedOps<TypeParam>;
    TypeParam page = sample_page_record<TypeParam>();
    page.sid = "";
    // Neither of these two is stored, so whatever is set here has to come back as an empty text
    // and 0.
    page.source_file = "ignored.rs";
    page.source_line = 12;

    // The empty options have to be written out: the operation is called through a function
    // pointer, and default arguments do not apply there.
    auto sid = Ops::save(*this->store_, page, kContext, {});
    ASSERT_TRUE(sid) << sid.error().text();
    ASSERT_TRUE(parse_sid(*sid)) << *sid;
    // "0000" is itself a sid that parses, so the check before this one would not notice a record
    // stored under the placeholder for a new one.
    EXPECT_NE(*sid, "0000");

    TypeParam expected = page;
    expected.sid = *sid;
    expected.source_file = "";
    expected.source_line = 0;
    auto read = Ops::get(*this->store_, *sid, kContext);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, expected);
    EXPECT_EQ(*Ops::load(*this->store_, *sid, kContext), expected);

    // "0000" creates too, under another sid.
    page.sid = "0000";
    // If "0000" were taken as a real sid, this save would be stored under it; the list below also
    // proves that the first record was not overwritten.
    auto second = Ops::save(*this->store_, page, kContext, {});
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_NE(*second, *sid);
    TypeParam expected_second = expected;
    expected_second.sid = *second;

    auto all = Ops::load_all(*this->store_, kContext);
    ASSERT_TRUE(all) << all.error().text();
    // The comparison includes the order: records are listed in the order they were first saved.
    EXPECT_EQ(*all, (std::vector<TypeParam>{expected, expected_second}));

    // Another context sees none of them.
    EXPECT_EQ(Ops::load_all(*this->store_, "pembry")->size(), 0u);
}

TYPED_TEST(EachRecordType, UpdateReplacesTheRecordUnderItsSid) {
    using Ops = NamedOps<TypeParam>;
    TypeParam page = sample_page_record<TypeParam>();
    page.sid = "";
    // The first save only obtains a real sid. With it the same page record becomes an update in
    // the second save.
    page.sid = *Ops::save(*this->store_, page, kContext, {});
    page.tags = {"changed"};

    auto sid = Ops::save(*this->store_, page, kContext, {});
    ASSERT_TRUE(sid) << sid.error().text();
    EXPECT_EQ(*sid, page.sid);
    EXPECT_EQ(*Ops::get(*this->store_, page.sid, kContext), page);
    // The list text is exactly one sid, so the update replaced the record and did not add another.
    EXPECT_EQ(this->template list<TypeParam>(), page.sid);
}

TYPED_TEST(EachRecordType, ReadOfAnUnknownSidIsNotFound) {
    auto read = NamedOps<TypeParam>::get(*this->store_, "zz99", kContext);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(read.error().text(),
              fmt::format("Not found: {} with id 'zz99'", PageRecordTraits<TypeParam>::entity));
}

TYPED_TEST(EachRecordType, InvalidSidIsRefusedAndNothingIsStored) {
    // Each text breaks one rule: capital letters, three characters, seven characters, a space
    // before, a space after, a character that is no digit of a sid. The empty text is not among
    // them, because it asks for a new record.
    for (std::string sid : {"ABCD", "00a", "0000000", " 00ab", "00ab ", "00-b"}) {
        TypeParam page = sample_page_record<TypeParam>();
        page.sid = sid;
        auto saved = NamedOps<TypeParam>::save(*this->store_, page, kContext, {});
        ASSERT_FALSE(saved) << sid;
        EXPECT_EQ(saved.error().kind(), AppError::Kind::Validation);
        EXPECT_EQ(saved.error().message(), fmt::format("Failed to save {}: invalid sid format: {}",
                                                       PageRecordTraits<TypeParam>::word, sid));
    }
    // The refusal has to come before the write. The conversion alone would turn "ABCD" into the
    // sid of a new record and store the page as one.
    EXPECT_EQ(this->template list<TypeParam>(), "");
}

// Texts a visitor may type into any text field that look, line by line,
// like the parts of a record text naming another record.
constexpr std::string_view kRecordLikeTexts[] = {
    "first line\nsid = \"zzzz\"\nlast line",
    "sid = 'zzzz'",
    "\nsid = \"zzzz\"\n",
    "[table]\nsid = \"zzzz\"",
    "[[list]]\n\"sid\" = \"zzzz\"",
    "\"sid\" = \"zzzz\"\nname = \"x\"",
    "P:\nsid = \"zzzz\"\n",
    "a \"\"\" b\nsid = \"zzzz\" \\\n",
    "sid = \"zzzz\"\r\nsid = \"00p1\"",
};

// The sample page record with every text field of its store record (a
// one-value text, not a list) holding `text`.
template <class V>
V page_with_every_text(std::string_view text) {
    using Record = StoreRecordOf<V>;
    // Going through the store record lets the field table find the text fields of any type, so no
    // list of members per page type is needed.
    Record record = store_record_from<V>(sample_page_record<V>(), Record{}, system_clock());
    const toml::value<std::string> value{std::string(text)};
    // Lists of texts share the same value kind but are decoded from an array, so a single text
    // would not fit them and they are skipped.
    for (const auto& field : record_fields<Record>()) {
        if (field.kind != ValueKind::Text || field.field_class == FieldClass::ListWithDefault)
            continue;
        // The field's own decoder sets the member. It has to accept every one of these texts, or
        // the page would be tested with the sample value still in place.
        EXPECT_TRUE(field.decode(value, record)) << field.key;
    }
    // Text fields without a page member, such as a task's title, are dropped again here. The sid
    // is cleared so that a save creates a record.
    V page = page_record_from<V>(std::move(record));
    page.sid = "";
    return page;
}

// Whatever a text field holds, the record is read, listed and updated as
// saved: only its decoded sid says whose record it is.
TYPED_TEST(EachRecordType, TextsThatLookLikeRecordLinesAreKeptAndReadExactly) {
    using Ops = NamedOps<TypeParam>;
    // All texts go into the same store one after another, so each later text is read and listed
    // next to the records of the earlier ones.
    for (std::string_view text : kRecordLikeTexts) {
        SCOPED_TRACE(text);
        TypeParam page = page_with_every_text<TypeParam>(text);
        auto sid = Ops::save(*this->store_, page, kContext, {});
        ASSERT_TRUE(sid) << sid.error().text();
        page.sid = *sid;
        auto read = Ops::get(*this->store_, page.sid, kContext);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, page);

        // Records from earlier rounds are in the list as well, so the test looks for this one and
        // does not compare the whole list.
        auto all = Ops::load_all(*this->store_, kContext);
        ASSERT_TRUE(all) << all.error().text();
        EXPECT_NE(std::find(all->begin(), all->end(), page), all->end());

        // An update reads the stored record to keep what the page lacks.
        page.tags = {"changed"};
        auto updated = Ops::save(*this->store_, page, kContext, {});
        ASSERT_TRUE(updated) << updated.error().text();
        EXPECT_EQ(*updated, page.sid);
        EXPECT_EQ(*Ops::get(*this->store_, page.sid, kContext), page);
        // Converting the page onto the stored record must change nothing. That holds only if every
        // field the page carries is already stored with the page's value; fields it does not carry
        // come from the base and match anyway.
        EXPECT_EQ(this->template stored<TypeParam>(page.sid),
                  store_record_from<TypeParam>(page, this->template stored<TypeParam>(page.sid),
                                               system_clock()));
    }
}

// --- Updates keep what the page record does not carry -------------------------------

TEST_F(RecordStoreTest, TaskUpdateKeepsTheStoredFieldsItsFormLacks) {
    // Nearly every field has a value that differs from its default and from the form below, so a
    // field that is wrongly cleared, kept or overwritten shows up in the comparison of the whole
    // record.
    const Task original{.sid = *parse_sid("00s1"),
                        .name = "Old",
                        .description = "old",
                        .created_at = 100,
                        .updated_at = 200,
                        .security_policy = 3,
                        .tags = {"old"},
                        .title = "Title",
                        .project_sid = "00j0",
                        .task_type = TaskType::Bug,
                        .swimlane = "doing",
                        .assignee_ids = {1, 2},
                        .assignee_sid = "00p0",
                        .reporter_id = 7,
                        .story_sid = "00y1",
                        .estimate = 5,
                        .actual_hours = 1.5,
                        .fs_files = {9},
                        .parent_sid = "00s0",
                        .subtask_sids = {"00s2"},
                        .depends_on = {"00s3"},
                        .links = {"projects/00j0"}};
    // Stored past the save path, because a task page record has no place for the title, the type
    // or the reporter.
    ASSERT_EQ(put_record(original), "00s1");

    // What the edit form posts: it shows no story, estimate, actual hours,
    // dependencies or links.
    const TaskView form{.sid = "00s1",
                        .name = "New",
                        .tags = {"new"},
                        .project_sid = "00j1",
                        .priority = TaskPriority::High,
                        .status = TaskStatus::Done,
                        .milestone_sid = "00m1",
                        .due_date = "2024-02-01",
                        .estimated_hours = 3.5};
    // Two rules work together in this update: fields without a page member are kept by themselves,
    // while members the form does not show are kept only through the list.
    auto sid = save_task(*store_, form, kContext, {.keep_stored = kTaskFormOmits});
    ASSERT_TRUE(sid) << sid.error().text();

    Task expected = original;
    expected.name = "New";
    // The form leaves description and assignee_sid empty and the keep list does not name them, so
    // they are cleared. An empty member means removal unless it is listed.
    expected.description = std::nullopt;
    expected.tags = {"new"};
    expected.project_sid = "00j1";
    expected.priority = TaskPriority::High;
    expected.status = TaskStatus::Done;
    expected.assignee_sid = std::nullopt;
    expected.milestone_sid = "00m1";
    // "2024-02-01" is 17 days after 2024-01-15, so 1705276800 + 17 * 86400 = 1706745600.
    expected.due_date = 1706745600;
    expected.estimated_hours = 3.5;
    EXPECT_EQ(stored<TaskView>("00s1"), expected);

    // Without the form's list the page members are written as given; the
    // fields no task page record carries are still kept.
    ASSERT_TRUE(save_task(*store_, form, kContext));
    // These five are exactly the names in the task form's list. The title, type, swimlane and
    // reporter stay in the expected record, as the page cannot carry them.
    expected.story_sid = std::nullopt;
    expected.estimate = std::nullopt;
    expected.actual_hours = std::nullopt;
    expected.depends_on = {};
    expected.links = {};
    EXPECT_EQ(stored<TaskView>("00s1"), expected);
}

TEST_F(RecordStoreTest, ProjectAndMilestoneUpdatesKeepTheStoredFieldsTheirFormsLack) {
    // The end date, progress, swimlanes and links return through the keep list; the owner,
    // members, files, policy and time stamps return because the page lacks them.
    const Project project{
        .sid = *parse_sid("00j1"),
        .name = "Old",
        .created_at = 1,
        .updated_at = 2,
        .security_policy = 4,
        .swimlanes = {{.name = "Doing", .order = 2}, {.name = "Done", .is_done = true}},
        .fs_files = {3},
        .end_date = 1705276800,
        .owner_id = 8,
        .member_ids = {8, 9},
        .progress = 60,
        .links = {"tasks/00s1"}};
    ASSERT_EQ(put_record(project), "00j1");
    const ProjectView project_form{.sid = "00j1",
                                   .name = "New",
                                   .status = ProjectStatus::Active,
                                   .priority = Priority::Medium,
                                   .start_date = "2024-01-01"};
    ASSERT_TRUE(save_project(*store_, project_form, kContext, {.keep_stored = kProjectFormOmits}));
    Project expected_project = project;
    // Only what the form sets changes. Everything else has to equal the stored project, so a new
    // field that the update loses fails here once it is given a value above.
    expected_project.name = "New";
    expected_project.status = ProjectStatus::Active;
    expected_project.priority = Priority::Medium;
    expected_project.start_date = 1704067200;
    EXPECT_EQ(stored<ProjectView>("00j1"), expected_project);

    // The completion time is 01:00 on 2024-01-15, 3600 seconds past midnight. Had it been rebuilt
    // from a date text, that hour would be lost.
    const Milestone milestone{.sid = *parse_sid("00m1"),
                              .name = "Old",
                              .created_at = 5,
                              .project_sid = "00j1",
                              .target_date = 1705276800,
                              .completed_at = 1705280400,
                              .progress = 100,
                              .links = {"projects/00j1"}};
    ASSERT_EQ(put_record(milestone), "00m1");
    // The posted completed_date contradicts the stored time and must have no effect: that member
    // is only derived for display, and completed_at is what the list keeps.
    const MilestoneView milestone_form{.sid = "00m1",
                                       .name = "New",
                                       .project_sid = "00j1",
                                       .deliverables = {"docs"},
                                       .completed_date = "1999-01-01"};
    ASSERT_TRUE(
        save_milestone(*store_, milestone_form, kContext, {.keep_stored = kMilestoneFormOmits}));
    Milestone expected_milestone = milestone;
    expected_milestone.name = "New";
    expected_milestone.deliverables = {"docs"};
    EXPECT_EQ(stored<MilestoneView>("00m1"), expected_milestone);
}

TEST_F(RecordStoreTest, BusinessUpdateKeepsOnlyWhatItIsToldToKeep) {
    const ContactView stored_contact = sample_page_record<ContactView>();
    // The sample brings its own sid, which the store does not hold yet. A business record with
    // nothing to keep is written without a read, so this works as a first save.
    ASSERT_TRUE(save_contact(*store_, stored_contact, kContext));
    const ContactView form{.sid = stored_contact.sid,
                           .person_sid = "00p9",
                           .contact_type = ContactType::Call,
                           .contact_date = "2024-05-05"};
    ASSERT_TRUE(save_contact(*store_, form, kContext, {.keep_stored = kContactFormOmits}));
    // Starting from the form, not from the stored contact, states that every other member is
    // replaced, including those the form leaves empty.
    ContactView expected = form;
    expected.contract_sid = stored_contact.contract_sid;
    expected.opportunity_sid = stored_contact.opportunity_sid;
    expected.deal_sid = stored_contact.deal_sid;
    EXPECT_EQ(*get_contact(*store_, form.sid, kContext), expected);
}

TEST_F(RecordStoreTest, UpdateWhoseStoredRecordCannotBeReadWritesNothing) {
    // A projects record always needs its stored fields; a business record only
    // when told to keep some.
    // Its read fails as any read by sid does: the store does not hold it.
    auto task = save_task(*store_, TaskView{.sid = "00zz", .name = "x"}, kContext);
    ASSERT_FALSE(task);
    EXPECT_EQ(task.error().text(), "Not found: Task with id '00zz'");
    EXPECT_EQ(list<TaskView>(), "");

    const std::string_view keep[] = {"links"};
    // The keep list alone makes this update depend on a read; the last save in this test has the
    // same sid but no list, and succeeds.
    auto deal = save_deal(*store_, DealView{.sid = "00zz"}, kContext, {.keep_stored = keep});
    ASSERT_FALSE(deal);
    EXPECT_EQ(deal.error().text(), "Not found: Deal with id '00zz'");
    EXPECT_EQ(list<DealView>(), "");

    // Without anything to keep, a business update of an unknown sid stores it.
    EXPECT_EQ(*save_deal(*store_, DealView{.sid = "00zz"}, kContext), "00zz");
}

TEST_F(RecordStoreTest, KeepingAMemberThatIsNoPageFieldIsRefused) {
    // The title is a stored field of a task but no page member, so it cannot be asked for by name.
    // The check also applies to a new record, as here, where there is nothing stored to keep.
    const std::string_view keep[] = {"title"};
    auto saved = save_task(*store_, TaskView{}, kContext, {.keep_stored = keep});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), AppError::Kind::Internal);
    EXPECT_EQ(saved.error().message(),
              "Failed to save task: no page member `title` to keep as stored");
    EXPECT_EQ(list<TaskView>(), "");
}

// --- Failures --------------------------------------------------------------------------

TEST_F(RecordStoreTest, EveryReadFailureButTheStoresOwnIsNotFound) {
    // Capturing has to start before the reads, since the test counts and orders the messages they
    // cause.
    LogCapture log;
    // Texts that the service holds but that are no readable company.
    const std::string texts[] = {
        "P:\nsid = \"00b1\"\n",                                    // no name
        "P:\nsid = \"00b2\"\nname = 5\n",                          // wrong type
        "P:\nsid = \"00b3\"\nname = \"x\"\ntypes = [\"shop\"]\n",  // no such word
    };
    // The service takes these texts without decoding them, so they only fail on this side, when a
    // read turns them into a company.
    for (const auto& text : texts) put_text<CompanyView>(text);
    // The first three sids exist but cannot be decoded, the fourth is unknown, and the last is
    // empty. The caller gets the same kind of answer for all of them; only the log tells them
    // apart.
    for (std::string sid : {"00b1", "00b2", "00b3", "zzzz", ""}) {
        auto read = get_company(*store_, sid, kContext);
        ASSERT_FALSE(read) << sid;
        EXPECT_EQ(read.error().kind(), AppError::Kind::NotFound);
        EXPECT_EQ(read.error().text(), "Not found: Company with id '" + sid + "'");
    }
    auto events = log.events();
    // One message per read, in the order of the loop, so index 0 is the record without a name and
    // index 3 the unknown sid.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].target, "zorv_biz_ui::services");
    EXPECT_EQ(events[0].level, spdlog::level::err);
    EXPECT_TRUE(events[0].message.starts_with(
        "company_get(00b1) SDK error: Deserialization error: TOML parse error: "))
        << events[0].message;
    EXPECT_NE(events[0].message.find("missing field `name`"), std::string::npos);
    EXPECT_TRUE(events[3].message.starts_with("company_get(zzzz) SDK error: RPC error ["));

    // The person read of the same situation logs nothing.
    put_text<PersonView>("P:\nsid = \"00b1\"\n");
    EXPECT_EQ(get_person(*store_, "00b1", kContext).error().text(),
              "Not found: Person with id '00b1'");
    // The count is still the five company messages. Someone looking for a failed person read will
    // not find it in the log of the read itself.
    EXPECT_EQ(log.events().size(), 5u);

    // The service gone: no record is missing, the store is.
    service_.stop();
    // This is the same sid that was just reported as not found. With the service stopped the kind
    // changes, so an outage is not shown as a missing record.
    auto read = get_person(*store_, "00b1", kContext);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), AppError::Kind::StoreUnavailable);
    EXPECT_TRUE(read.error().log_text().starts_with("Record store unavailable: Network error: "))
        << read.error().log_text();
}

TEST_F(RecordStoreTest, SaveFailuresAreInternalWithTheSaveTextButTheStoresOwn) {
    ContractView contract = sample_page_record<ContractView>();
    contract.sid = "";
    // TOML integers are signed 64-bit numbers, so this value is about twice the largest one that
    // fits. Encoding fails before anything is sent, and the list stays empty.
    contract.shares = std::numeric_limits<std::uint64_t>::max();
    auto too_large = save_contract(*store_, contract, kContext);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().text(),
              "Internal error: Failed to save contract: Serialization error: TOML serialization "
              "error: u64 value was too large");
    EXPECT_EQ(list<ContractView>(), "");

    // A call the transport could not complete is the store's failure, its
    // cause (with the store's address) logged, never in the error's text.
    service_.stop();
    // Created after the failed contract save, so the count below covers only the two saves that
    // follow.
    LogCapture log;
    PersonView person = sample_page_record<PersonView>();
    person.sid = "";
    auto unreachable = save_person(*store_, person, kContext);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind(), AppError::Kind::StoreUnavailable);
    // The visitor's text is the general one for an unavailable store; the network cause appears
    // only in the log checked below.
    EXPECT_EQ(unreachable.error().text(), store_unavailable_text(false));
    // An update of a projects record fails on its read of the stored record.
    const ProjectView stored_project = sample_page_record<ProjectView>();
    // This page record keeps its sid, so the save is an update and fails already on reading the
    // stored record. It is still logged as a failed save, under that sid and not as "new".
    auto project = save_project(*store_, stored_project, kContext);
    ASSERT_FALSE(project);
    EXPECT_EQ(project.error().kind(), AppError::Kind::StoreUnavailable);
    const auto events = log.events();
    // One message for each failed save: the read inside the project update must not add one of its
    // own.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, spdlog::level::err);
    EXPECT_TRUE(events[0].message.starts_with(
        "save_person(new, larkmoor) failed: Record store unavailable: Network error: "))
        << events[0].message;
    EXPECT_TRUE(events[1].message.starts_with("save_project(" + stored_project.sid +
                                              ", larkmoor) failed: Record store unavailable: "
                                              "Network error: request to " +
                                              service_.base_url()))
        << events[1].message;
}

// A save is sent once, and once it went out only the store's JSON-RPC answer
// to it settles it. When nothing did (the connection broke, the time limit
// passed, any status outside 2xx but a 4xx, a 2xx that is no answer to the
// call; or the store could not confirm it), it is an unknown outcome: the
// visitor is told to look (the list for a new record, the record for an
// update) and the log says so. Where nothing can have been kept (no
// connection, a refusal before the store, a write refused unrun or not
// kept), it is not.
TEST(SaveOutcome, AnswersThatLeaveOpenWhetherASaveWasKeptAreAnUnknownOutcome) {
    // Both kinds of store refusal arrive as a JSON-RPC error in an HTTP success, so only the code
    // and message can tell an unconfirmed write from one that was not kept.
    auto rpc_error = [](int code, const char* message) {
        return FakeReply::json(
            json{{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}}.dump());
    };
    // This reply would count as a success if it came in time. It is held until released, so the
    // client's time limit passes first.
    FakeReply held = FakeReply::json(R"({"result":"late"})");
    held.hold = true;
    FakeReply html = FakeReply::with_status(200, "<html><body>Saved</body></html>");
    html.content_type = "text/html";
    // The flag says whether the save must be reported as an unknown outcome. It is a property of
    // the answer alone, so the same value holds for a new record and for an update.
    struct Case {
        const char* name;
        FakeReply reply;
        bool unknown;
    };
    // The rule errs towards unknown: a status of 500 or 503 may come after the write, so it counts
    // as open, while a 404 and the store's own refusals settle that nothing was kept. An answer
    // whose id belongs to another call does not count either, even with a result in it.
    const Case cases[] = {
        {"answer lost", FakeReply::close(), true},
        {"held past the time limit", held, true},
        {"gateway failure", FakeReply::with_status(502), true},
        {"not confirmed",
         rpc_error(-32003,
                   "Write not confirmed: the write could not be confirmed; it may have been kept"),
         true},
        {"refused unrun",
         rpc_error(-32004, "Busy: too many writes are waiting; the write was not kept"), false},
        {"not kept", rpc_error(-32603, "Internal error: storage failure"), false},
        {"server error", FakeReply::with_status(500), true},
        {"unavailable", FakeReply::with_status(503), true},
        {"a page instead of an answer", html, true},
        {"an empty answer", FakeReply::with_status(200), true},
        {"neither result nor error", FakeReply::json(R"({"jsonrpc":"2.0"})"), true},
        {"another call's answer", FakeReply::json(R"({"id":"17","result":"00zz"})"), true},
        {"refused before the store", FakeReply::with_status(404), false},
    };
    FakeHttpServer server;
    HttpTransportOptions options;
    // Short, because the held reply uses up the whole limit twice, once for a new record and once
    // for an update.
    options.total_timeout = std::chrono::milliseconds(300);
    auto store = Store::with_base_url("db", server.base_url(), options);
    for (const Case& c : cases) {
        // Each answer is tried for both kinds of save, as the log line and the advice to the
        // visitor differ between them.
        for (const bool is_new : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (is_new ? " (new)" : " (update)"));
            // An answer without any id is accepted, as this read shows; only an id that differs
            // from the call's makes an answer foreign.
            server.reply_with(FakeReply::json(R"({"result":""})"));
            // A kept-alive connection that the save may go out on.
            ASSERT_TRUE(client_for<PersonView>(*store, kContext)
                            ->read(ReadCall::list("person"), json::object()));
            // Changed only after the read has succeeded, so the answer under test meets the save
            // and not the read before it.
            server.reply_with(c.reply);
            // Requests of earlier rounds and of the read above are counted here, which leaves
            // exactly the save's own requests for the comparison below.
            const std::size_t before = server.requests().size();
            LogCapture log;
            // A person update without a keep list does not read the stored record first. That is
            // why one request is expected for the update as well as for the new record.
            auto saved = save_person(*store, PersonView{.sid = is_new ? "" : "00ab", .name = "Ada"},
                                     kContext);
            // Lets go of a reply that is still held, so that it does not linger into the next
            // round.
            server.release_held();
            ASSERT_FALSE(saved);
            // When a reused connection breaks, a client may be tempted to send again. For a save
            // that could store a new record twice, so a single request is required whatever the
            // answer was.
            EXPECT_EQ(server.requests().size(), before + 1) << "sent again";
            const auto events = log.events();
            ASSERT_EQ(events.size(), 1u);
            const std::string logged_prefix =
                fmt::format("save_person({}, larkmoor) failed: ", is_new ? "new" : "00ab");
            EXPECT_TRUE(events[0].message.starts_with(logged_prefix)) << events[0].message;
            // The error's details are printed on a mismatch, since the outcome flag alone does not
            // say which answer was misjudged.
            EXPECT_EQ(saved.error().outcome_unknown(), c.unknown) << saved.error().debug();
            if (c.unknown) {
                EXPECT_EQ(saved.error().kind(), AppError::Kind::SaveOutcomeUnknown);
                // The text depends on whether a record was new, because a new one has no sid to
                // open and has to be looked for in the list.
                EXPECT_EQ(saved.error().text(),
                          save_outcome_unknown_text(is_new ? AppError::SavedRecord::New
                                                           : AppError::SavedRecord::Existing));
                EXPECT_TRUE(events[0].message.starts_with(
                    logged_prefix + "Outcome unknown, the save may have been kept: "))
                    << events[0].message;
            } else {
                // A settled failure must not hint that the save may have been kept, or the visitor
                // would go looking for a record that cannot be there.
                EXPECT_EQ(saved.error().text().find("may have been kept"), std::string::npos)
                    << saved.error().text();
            }
        }
    }
    // No connection at all: nothing can have been kept.
    server.stop();
    // In contrast to the lost answer in the table, the request never goes out here. So this is the
    // plain failure of an unavailable store, with its usual text.
    auto unreachable = save_person(*store, PersonView{.name = "Ada"}, kContext);
    ASSERT_FALSE(unreachable);
    EXPECT_FALSE(unreachable.error().outcome_unknown());
    EXPECT_EQ(unreachable.error().text(), store_unavailable_text(false));
}

// --- List loaders ----------------------------------------------------------------------

TEST_F(RecordStoreTest, ListLoaderSkipsAndLogsAnUnreadableRecord) {
    // Started before the first save, so the comparison at the end also shows that the two good
    // saves log nothing.
    LogCapture log;
    ASSERT_TRUE(save_person(*store_, PersonView{.name = "First"}, kContext));
    // The role is no known word, so the text is stored but cannot be decoded. It sits between two
    // good records to show that loading goes on after it.
    put_text<PersonView>("P:\nsid = \"00x1\"\nname = \"Broken\"\nroles = [\"chef\"]\n");
    std::string last = *save_person(*store_, PersonView{.name = "Last"}, kContext);

    auto all = load_all_persons(*store_, kContext);
    ASSERT_TRUE(all) << all.error().text();
    // The good records keep their order around the gap. A caller cannot see from the result that
    // one was left out; the log is the only trace.
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].name, "First");
    EXPECT_EQ((*all)[1].sid, last);
    // Comparing the whole log allows exactly one message. It is a warning and not an error, and it
    // names the sid and context needed to find the record.
    EXPECT_EQ(
        log.events(),
        (std::vector<LogEvent>{{spdlog::level::warn, "zorv_biz_ui::services",
                                "load_person(00x1, larkmoor) failed: Not found: Person with id "
                                "'00x1'"}}));
}

TEST_F(RecordStoreTest, ListLoaderFailsAsTheStoresFailureWhenTheListCallFails) {
    // With the service running, an empty store gives an empty list. The second call must not look
    // the same, or an outage would pass for a store without tasks.
    EXPECT_EQ(load_all_tasks(*store_, kContext)->size(), 0u);
    service_.stop();
    auto all = load_all_tasks(*store_, kContext);
    ASSERT_FALSE(all);
    // One record that cannot be read is skipped, but without the list itself there is nothing to
    // go through, so the whole load fails.
    EXPECT_EQ(all.error().kind(), AppError::Kind::StoreUnavailable);
    EXPECT_TRUE(all.error().log_text().starts_with("Record store unavailable: Network error: "))
        << all.error().log_text();
}

TEST_F(RecordStoreTest, RelatedRecordQueriesAnswerEmptyListsWithoutACall) {
    // Stopped before the first query, so an answer cannot come from the service. These functions
    // return plain lists without an error, and empty is the answer for any sid asked here.
    service_.stop();  // nothing may reach the record store
    EXPECT_TRUE(get_person_contracts(*store_, "00p1", kContext).empty());
    EXPECT_TRUE(get_person_milestones(*store_, "00p1", kContext).empty());
    EXPECT_TRUE(get_company_instruments(*store_, "00c1", kContext).empty());
    EXPECT_TRUE(get_opportunity_contacts(*store_, "00o1", kContext).empty());
    // From here on the context comes before the sid, while the get_ functions above take it last.
    // Both are texts, so a swapped pair is easy to overlook.
    EXPECT_TRUE(contract_transactions(*store_, kContext, "00n1").empty());
    EXPECT_TRUE(milestone_tasks(*store_, kContext, "00m1").empty());
    EXPECT_TRUE(instrument_comments(*store_, kContext, "00i1").empty());
}

}  // namespace
}  // namespace zorv::record_ops_test
