#include "pages/crm/person_pages.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <vector>

#include "core/unicode_text.hpp"
#include "pages/form_values.hpp"
#include "pages/record_pages.hpp"
#include "server/html_escape.hpp"
#include "store/list_loaders.hpp"
#include "store/record_reads.hpp"
#include "store/record_saves.hpp"
#include "store/related_records.hpp"
#include "ui/crm_forms.hpp"
#include "ui/detail_fragments.hpp"

namespace zorv {

namespace {

using pages::DetailContent;
using pages::DetailInputs;
using pages::PageLinks;

struct PersonSelects {
    std::vector<CompanyView> companies;
};

PersonSelects load_person_selects(Store& store, std::string_view context) {
    auto companies = load_all_companies(store, context);
    return {.companies = companies ? std::move(*companies) : std::vector<CompanyView>{}};
}

std::string status_badge(bool active) {
    return active ? R"(<span class="badge bg-success">Active</span>)"
                  : R"(<span class="badge bg-secondary">Inactive</span>)";
}

// One badge a role, each followed by a blank; `colour` is "bg-secondary" or "bg-primary".
std::string role_badges(const std::vector<PersonRole>& roles, std::string_view colour) {
    std::string out;
    for (PersonRole role : roles) {
        out += fmt::format(R"(<span class="badge {}">{}</span> )", colour,
                           html_escape(enum_word(role)));
    }
    return out;
}

std::string escaped_joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += html_escape(items[i]);
    }
    return out;
}

std::string td(std::string_view html) {
    return "<td>" + std::string(html) + "</td>";
}

std::string person_cells(const PersonView& person, const PageLinks&) {
    return td(html_escape(person.name)) + td(role_badges(person.roles, "bg-secondary")) +
           td(person.emails.empty() ? std::string() : html_escape(person.emails.front())) +
           td(html_escape(person.country)) + td(status_badge(person.active));
}

// --- Related sub-grids -----------------------------------------------------------

std::string link_cell(const PageLinks& links, std::string_view plural, std::string_view sid) {
    return td("<a href=\"" + html_escape(links.record(plural, sid)) + "\">" + html_escape(sid) +
              "</a>");
}

std::string amount_text(const std::optional<double>& amount, std::string_view currency) {
    return fmt::format("{:.2f} {}", amount.value_or(0.0), currency);
}

template <class Record, class Cells>
std::string related_table(std::string_view title, std::string_view icon,
                          const std::vector<std::string>& headers,
                          const std::vector<Record>& records, Cells cells) {
    std::string rows;
    for (const Record& record : records) {
        if (!rows.empty()) rows += '\n';
        rows += "<tr>" + cells(record) + "</tr>";
    }
    return render_related_table(title, icon, headers, rows, records.size());
}

DetailContent person_detail_content(const DetailInputs<PersonView>& in) {
    const PersonView& person = in.record;
    Store& store = in.store;
    const PageLinks& links = in.links;
    // Asked in this order, shown in another.
    const auto contracts = get_person_contracts(store, person.sid, in.context);
    const auto contacts = get_person_contacts(store, person.sid, in.context);
    const auto opportunities = get_person_opportunities(store, person.sid, in.context);
    const auto deals = get_person_deals(store, person.sid, in.context);
    const auto projects = get_person_projects(store, person.sid, in.context);
    const auto tasks = get_person_tasks(store, person.sid, in.context);
    const auto milestones = get_person_milestones(store, person.sid, in.context);

    DetailContent content;
    content.title = person.name;
    content.heading_html = "<h2 class=\"mb-0\">" + html_escape(person.name) + " " +
                           status_badge(person.active) + "</h2>";
    content.fields = {
        {"Description", html_escape(person.description)},
        {"Types", role_badges(person.roles, "bg-primary")},
        {"Email", escaped_joined(person.emails)},
        {"Phone", escaped_joined(person.phones)},
        {"Country", html_escape(person.country)},
    };
    content.below_card = {
        related_table("Projects (Owner)", "folder", {"ID", "Name", "Status", "Progress"}, projects,
                      [&](const ProjectView& p) {
                          return link_cell(links, "projects", p.sid) + td(html_escape(p.name)) +
                                 td(enum_word(p.status)) + td(fmt::format("{}%", p.progress));
                      }),
        related_table("Tasks (Assigned)", "check2-square", {"ID", "Name", "Status", "Priority"},
                      tasks,
                      [&](const TaskView& t) {
                          return link_cell(links, "tasks", t.sid) + td(html_escape(t.name)) +
                                 td(enum_word(t.status)) + td(enum_word(t.priority));
                      }),
        related_table("Milestones (Owner)", "flag", {"ID", "Name", "Status", "Progress"},
                      milestones,
                      [&](const MilestoneView& m) {
                          return link_cell(links, "milestones", m.sid) + td(html_escape(m.name)) +
                                 td(enum_word(m.status)) + td(fmt::format("{}%", m.progress));
                      }),
        related_table("Contracts", "file-text", {"ID", "Description", "Amount"}, contracts,
                      [&](const ContractView& c) {
                          return link_cell(links, "contracts", c.sid) +
                                 td(html_escape(c.description)) +
                                 td(html_escape(amount_text(c.amount, c.currency)));
                      }),
        related_table("Contacts", "telephone", {"Date", "Type", "Subject"}, contacts,
                      [&](const ContactView& c) {
                          return td(html_escape(c.contact_date)) + td(enum_word(c.contact_type)) +
                                 td(html_escape(c.subject.value_or("")));
                      }),
        related_table("Opportunities", "lightning", {"ID", "Name", "Stage"}, opportunities,
                      [&](const OpportunityView& o) {
                          return link_cell(links, "opportunities", o.sid) +
                                 td(html_escape(o.name)) + td(enum_word(o.stage));
                      }),
        related_table("Deals", "handshake", {"ID", "Name", "Close Date"}, deals,
                      [&](const DealView& d) {
                          return link_cell(links, "deals", d.sid) + td(html_escape(d.name)) +
                                 td(html_escape(d.close_date));
                      }),
    };
    return content;
}

// --- Form ------------------------------------------------------------------------

PersonView build_person(const PersonForm& form, const pages::BuildInputs<PersonView>& in) {
    return person_from_form(form, in.sid);
}

std::string render_person_form_page(const pages::FormInputs<PersonView, PersonSelects>& in) {
    return render_person_form({
        .person = in.record,
        .context = std::string(in.context),
        .user_name = std::string(in.user_name),
        .companies = in.selects.companies,
        .base_path = std::string(in.base_path),
        .error = in.error,
    });
}

constexpr std::array<std::string_view, 6> kPersonColumns = {"ID",    "Name",    "Types",
                                                            "Email", "Country", "Status"};

constexpr pages::RecordPages<PersonView, PersonForm, PersonSelects> kPersonPages{
    .words =
        {
            .plural = "persons",
            .not_found = "Person not found",
            .create_failed = "Failed to save person: {}",
            .update_failed = "Failed to update person: {}",
        },
    .load_all = &load_all_persons,
    .read = &get_person,
    .save = &save_person,
    .form_carries = pages::FormCarries::every_member(),
    .load_selects = &load_person_selects,
    .list =
        {
            .title = "Persons",
            .new_label = "New Person",
            .columns = kPersonColumns,
            .cells = &person_cells,
        },
    .detail = &person_detail_content,
    .check = &check_person_form,
    .build = &build_person,
    .render_form = &render_person_form_page,
};

}  // namespace

std::optional<std::string> check_person_form(const PersonForm& form) {
    if (pages::is_blank(form.name)) return "Person name is required";
    return std::nullopt;
}

PersonView person_from_form(const PersonForm& form, std::string sid) {
    return PersonView{
        .sid = std::move(sid),
        .name = std::string(trim_unicode(form.name)),
        .description = pages::or_empty(form.description),
        .tags = pages::split_list_field(form.tags),
        .emails = pages::split_list_field(form.emails),
        .phones = pages::split_list_field(form.phones),
        .roles = person_roles_from_list(parse_list_field(form)),
        .country = to_upper_unicode(pages::or_empty(form.country)),
        .company_sid = pages::non_empty(form.company_sid),
        .active = form.active.has_value(),
        .source_file = {},
        .source_line = 0,
    };
}

Response persons_list(RequestContext& ctx) {
    return pages::list_page(kPersonPages, ctx);
}
Response person_detail(RequestContext& ctx) {
    return pages::detail_page(kPersonPages, ctx);
}
Response person_new_form(RequestContext& ctx) {
    return pages::new_form_page(kPersonPages, ctx);
}
Response person_create(RequestContext& ctx) {
    return pages::create_record(kPersonPages, ctx);
}
Response person_edit_form(RequestContext& ctx) {
    return pages::edit_form_page(kPersonPages, ctx);
}
Response person_update(RequestContext& ctx) {
    return pages::update_record(kPersonPages, ctx);
}

void register_person_routes(Router& router) {
    pages::register_record_pages(router, kPersonPages);
}

}  // namespace zorv
