#pragma once
// Shared by the record-operation tests: one fully filled page record of each
// type (every optional member present, dates as "YYYY-MM-DD", values at the
// edges of their types), and a capture of the services' log events.

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/list_loaders.hpp"
#include "store/page_records.hpp"
#include "store/record_reads.hpp"
#include "store/record_saves.hpp"

namespace zorv::testing {

template <class V>
V sample_page_record();

template <>
inline PersonView sample_page_record<PersonView>() {
    return {.sid = "00p1",
            .name = "Ada Lovelace",
            .description = "Analyst \"engine\"\nsecond line",
            .tags = {"b", "a", "b"},
            .emails = {"ada@example.org"},
            .phones = {"+44 20 1234", "555"},
            .roles = {PersonRole::BoardMember, PersonRole::Investor},
            .country = "GB",
            .company_sid = "",  // present and empty stays present
            .active = true};
}

template <>
inline CompanyView sample_page_record<CompanyView>() {
    return {.sid = "00c1",
            .name = "Engines Ltd",
            .description = " ",
            .tags = {"x"},
            .country = "DE",
            .website = "https://engines.example",
            .founded = 65535,
            .types = {CompanyType::ServiceProvider, CompanyType::Fund},
            .stage = "seed",
            .sector = "",
            .active = true};
}

template <>
inline ContactView sample_page_record<ContactView>() {
    return {.sid = "00k1",
            .tags = {"call"},
            .person_sid = "00p1",
            .company_sid = "00c1",
            .contract_sid = "00n1",
            .opportunity_sid = "00o1",
            .deal_sid = "00d1",
            .contact_type = ContactType::Whatsapp,
            .direction = Direction::Outbound,
            .subject = "Intro",
            .summary = "Talked",
            .contact_date = "2024-01-15",
            .follow_up_date = "2024-02-29",
            .follow_up_done = true,
            .author = "me"};
}

template <>
inline ContractView sample_page_record<ContractView>() {
    return {.sid = "00n1",
            .name = "Loan agreement",
            .description = "d",
            .tags = {"t"},
            .company_sid = "00c1",
            .person_sid = "00p1",
            .fund_sid = "00f1",
            .instrument_sid = "00i1",
            .amount = 250000.5,
            .currency = "eur",
            .shares = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
            .purpose = "growth",
            .signed_date = "1969-12-31",
            .links = {"persons/00p1"},
            .fee_monthly = 0.25,
            .fee_success = 2.5,
            .status = ContractStatus::Disputed};
}

template <>
inline InstrumentView sample_page_record<InstrumentView>() {
    return {.sid = "00i1",
            .name = "SAFE 1",
            .description = "d",
            .tags = {"safe"},
            .company_sid = "00c1",
            .instrument_type = InstrumentType::Safe,
            .amount = 1e6,
            .currency = "usd",
            .interest = 5.0,
            .start_date = "2000-02-29",
            .end_date = "2100-02-28",
            .maturity_date = "1900-01-01",
            .valuation_pre = 1.5e7,
            .valuation_post = 1.6e7,
            .valuation_cap = 2e7,
            .discount = 20.0,
            .shares_pre = 0,
            .shares_post = 10,
            .shares_issued = 1000000,
            .share_price = 0.125,
            .repayment = "bullet",
            .status = InstrumentStatus::Converted};
}

template <>
inline OpportunityView sample_page_record<OpportunityView>() {
    return {.sid = "00o1",
            .name = "Series A",
            .description = "d",
            .tags = {"a"},
            .company_sid = "00c1",
            .person_sid = "00p1",
            .opportunity_type = OpportunityType::Partnership,
            .stage = OpportunityStage::Negotiation,
            .amount = -12.5,
            .currency = "chf",
            .probability = 255,
            .expected_close = "2024-12-31",
            .source = "referral",
            .owner = "bob",
            .created_date = "2023-01-01",
            .closed_date = "2024-06-30",
            .lost_reason = "timing"};
}

template <>
inline TransactionView sample_page_record<TransactionView>() {
    return {.sid = "00t1",
            .description = "first tranche",
            .tags = {"q1"},
            .contract_sid = "00n1",
            .transaction_type = TransactionType::Repayment,
            .amount = 1234.5,
            .currency = "eur",
            .transaction_date = "2024-03-01",
            .reference = "REF-1",
            .bank_account = "DE00 1234",
            .direction = "inbound",
            .confirmed = true};
}

template <>
inline DealView sample_page_record<DealView>() {
    return {.sid = "00d1",
            .name = "Deal",
            .description = "d",
            .tags = {"x", "y"},
            .opportunity_sid = "00o1",
            .company_sid = "00c1",
            .person_sid = "00p1",
            .instrument_sid = "00i1",
            .contract_sid = "00n1",
            .deal_type = DealType::Exit,
            .amount = 99.0,
            .currency = "gbp",
            .close_date = "2024-01-15",
            .owner = "carol",
            .links = {"companies/00c1"}};
}

template <>
inline ProjectView sample_page_record<ProjectView>() {
    return {.sid = "00j1",
            .name = "Launch",
            .description = "d",
            .tags = {"p"},
            .swimlanes = {{.name = "Doing", .description = "now", .order = 3, .color = "#f00"},
                          {.name = "Done", .order = 1, .is_done = true}},
            .status = ProjectStatus::OnHold,
            .priority = Priority::Critical,
            .start_date = "2024-01-01",
            .end_date = "2024-12-31",
            .target_date = "2025-01-31",
            .owner_sid = "00p1",
            .company_sid = "00c1",
            .budget = 5000.75,
            .currency = "eur",
            .progress = 200,
            .links = {"tasks/00s1"}};
}

template <>
inline MilestoneView sample_page_record<MilestoneView>() {
    return {.sid = "00m1",
            .name = "Beta",
            .description = "d",
            .tags = {"m"},
            .project_sid = "00j1",
            .owner_sid = "00p1",
            .status = MilestoneStatus::Completed,
            .priority = Priority::High,
            .due_date = "2024-05-01",
            .completed_at = 1705276800 + 3600,  // not a midnight: the time is kept as stored
            .progress = 100,
            .deliverables = {"docs", "binaries"},
            .links = {"projects/00j1"},
            .completed_date = "2024-01-15"};
}

template <>
inline TaskView sample_page_record<TaskView>() {
    return {.sid = "00s1",
            .name = "Write docs",
            .description = "d",
            .tags = {"docs"},
            .project_sid = "00j1",
            .priority = TaskPriority::Highest,
            .status = TaskStatus::Review,
            .assignee_sid = "00p1",
            .milestone_sid = "00m1",
            .story_sid = "00y1",
            .due_date = "2024-04-30",
            .estimate = -3,
            .estimated_hours = 7.5,
            .actual_hours = 8.25,
            .depends_on = {"00s0"},
            .links = {"milestones/00m1"}};
}

using AllPageRecords = ::testing::Types<PersonView, CompanyView, ContactView, ContractView,
                                        InstrumentView, OpportunityView, TransactionView, DealView,
                                        ProjectView, MilestoneView, TaskView>;

// One logged event.
struct LogEvent {
    spdlog::level::level_enum level;
    std::string target;
    std::string message;
    friend bool operator==(const LogEvent&, const LogEvent&) = default;
};

inline void PrintTo(const LogEvent& event, std::ostream* out) {
    *out << spdlog::level::to_string_view(event.level).data() << " " << event.target << ": "
         << event.message;
}

// Replaces the default spdlog logger while it lives and keeps what it receives.
class LogCapture {
  public:
    LogCapture() : previous_(spdlog::default_logger()), sink_(std::make_shared<Sink>()) {
        auto logger = std::make_shared<spdlog::logger>("test", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEvent> events() const {
        std::lock_guard lock(sink_->events_mutex);
        return sink_->events;
    }

  private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(events_mutex);
            events.push_back({msg.level,
                              std::string(msg.logger_name.data(), msg.logger_name.size()),
                              std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}
        mutable std::mutex events_mutex;
        std::vector<LogEvent> events;
    };

    std::shared_ptr<spdlog::logger> previous_;
    std::shared_ptr<Sink> sink_;
};

}  // namespace zorv::testing
