/*
 * Supplies the contact-specific hooks of the record pages and registers them through
 * kContactPages. The list shows a contact's own members, while the detail page also reads the
 * linked person and company from the store. The form hooks take their choices from the lists
 * loaded by load_contact_selects.
 */
#include "pages/crm/contact_pages.hpp"

#include <string_view>
#include <vector>

#include "pages/crm/crm_form_bodies.hpp"
#include "pages/record_pages.hpp"
#include "store/list_loaders.hpp"
#include "ui/cells.hpp"
#include "ui/crm_forms.hpp"

namespace zorv {

namespace {

using namespace pages;

// Braced initializers are evaluated left to right, so the persons are asked for before the
// companies.
ContactSelects load_contact_selects(SelectLists& lists) {
    return {.persons = lists.all<PersonView>(), .companies = lists.all<CompanyView>()};
}

// The cells follow kContactColumns from Type onwards; ID has none here. A contact without a
// subject gets an empty cell, which keeps the columns aligned.
Html contact_cells(const ListRow<ContactView>& row) {
    const ContactView& contact = row.record;
    return td(enum_word(contact.contact_type)) + td(contact.contact_date) +
           td(text_or(contact.subject, ""));
}

DetailContent contact_detail_content(const DetailInputs<ContactView>& in) {
    const ContactView& contact = in.record;
    // Either link may be absent, because kContactForm turns an empty person_sid or company_sid
    // into none.
    const auto person = read_linked<PersonView>(in.store, contact.person_sid, in.context);
    const auto company = read_linked<CompanyView>(in.store, contact.company_sid, in.context);

    return {
        .title = "Contact " + contact.sid,
        .heading = "<h2 class=\"mb-0\">Contact "_html + Html(contact.sid) + "</h2>"_html,
        .fields =
            {
                {"Type", enum_word(contact.contact_type)},
                {"Date", contact.contact_date},
                {"Person", linked_record(in.links, person)},
                {"Company", linked_record(in.links, company)},
                {"Subject", text_or(contact.subject, "")},
                {"Summary", text_or(contact.summary, "")},
            },
    };
}

constexpr std::string_view kContactColumns[] = {"ID", "Type", "Date", "Subject"};

constexpr auto kContactPages = checked(RecordPages<ContactView, ContactSelects>{
    .load_selects = &load_contact_selects,
    .list =
        {
            .title = "Contacts",
            .new_label = "Log Contact",
            .columns = kContactColumns,
            .cells = &contact_cells,
        },
    .detail = &contact_detail_content,
    // The form carries no contract, opportunity or deal: an update keeps them as stored.
    .form = kContactForm,
    .render_form = &render_contact_form,
});

}  // namespace

void register_contact_routes(Router& router) {
    pages::register_record_pages(router, kContactPages);
}

}  // namespace zorv
