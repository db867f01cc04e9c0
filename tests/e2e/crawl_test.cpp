// The whole application behind nginx under /crm, walked as a visitor would:
// one record of every type is stored, linked to the others, then every
// same-application link of every HTML answer is followed, breadth-first,
// each URL once. Subsystems built apart meet here: a sidebar entry for a
// path nobody serves, a link that forgets the base path, a page that fails
// on a record of another subsystem, markup that does not close.
// ZORV_CRAWL_TRACE=1 prints every URL as it is fetched.
//
// For a change that must leave every page as it was (a refactoring of the
// builders), ZORV_CRAWL_SAVE={dir} writes each answer to a file of its own,
// and ZORV_CRAWL_COMPARE={dir} reports every answer that differs from the
// one saved there, and every page that is missing or new. The store draws
// random sids, so each stored record's sid is written as "{sid N}", N its
// place in the seeding order, in the URLs and in the answers; and each page
// draws a fresh nonce for its scripts, written as "{nonce}".
//
// Every page's scripts carry the nonce its policy names, and no other.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/url.hpp>
#include <charconv>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "app_process.hpp"
#include "server/http_client.hpp"
#include "store/record_saves.hpp"
#include "store/store.hpp"
#include "support/child_process.hpp"
#include "support/front_proxy.hpp"
#include "support/vadu_local_process.hpp"
#include "ui/external_checks.hpp"

namespace zorv::testing::crawl_test {
namespace {

namespace fs = std::filesystem;
namespace urls = boost::urls;

const fs::path kSourceDir = ZORV_SOURCE_DIR;
constexpr std::string_view kPrefix = "/crm";
constexpr std::string_view kHome = "/crm/c/larkmoor";
// Far above what one record of each type links to; a crawl that reaches it
// is following links that make up new URLs without end.
constexpr std::size_t kMaxUrls = 2000;

// --- the seeded records -----------------------------------------------------

struct Seeded {
    std::string company, person, opportunity, deal, instrument, contract, transaction, contact,
        project, milestone, task;
};

// Every stored sid, in the order of seeding.
std::vector<std::string>& seeded_sids() {
    static std::vector<std::string> sids;
    return sids;
}

template <class V>
std::string save(Store& store, const V& record) {
    auto sid = save_page_record<V>(store, record, "larkmoor", SaveOptions{});
    if (!sid) throw std::runtime_error("seeding failed: " + sid.error().text());
    seeded_sids().push_back(*sid);
    return *sid;
}

// One record of each type, each linked to the ones it can name, so that every
// detail page shows related records of other subsystems.
Seeded seed(const std::string& base_url) {
    auto store = Store::with_base_url("db", base_url);
    Seeded s;
    s.company = save(*store, CompanyView{.name = "Ashgrove Mills",
                                         .description = "Wool & *yarn* <since> 1901",
                                         .tags = {"textile"},
                                         .country = "GB",
                                         .website = "https://ashgrove.example",
                                         .founded = 1901,
                                         .types = {CompanyType::Portfolio},
                                         .active = true});
    s.person = save(*store, PersonView{.name = "Maren Tolley",
                                       .description = "Founder",
                                       .tags = {"founder"},
                                       .emails = {"maren@ashgrove.example"},
                                       .phones = {"+44 20 7946 0000"},
                                       .country = "GB",
                                       .company_sid = s.company,
                                       .active = true});
    s.opportunity = save(*store, OpportunityView{.name = "Ashgrove seed round",
                                                 .company_sid = s.company,
                                                 .person_sid = s.person,
                                                 .amount = 250000,
                                                 .currency = "GBP",
                                                 .probability = 40,
                                                 .expected_close = "2026-03-01"});
    s.instrument = save(*store, InstrumentView{.name = "Ashgrove note",
                                               .company_sid = s.company,
                                               .amount = 250000,
                                               .currency = "GBP",
                                               .interest = 5,
                                               .start_date = "2026-01-01",
                                               .maturity_date = "2028-01-01"});
    s.contract = save(*store, ContractView{.name = "Ashgrove note agreement",
                                           .company_sid = s.company,
                                           .person_sid = s.person,
                                           .instrument_sid = s.instrument,
                                           .amount = 250000,
                                           .currency = "GBP",
                                           .purpose = "Seed",
                                           .signed_date = "2026-01-05"});
    s.deal = save(*store, DealView{.name = "Ashgrove seed",
                                   .opportunity_sid = s.opportunity,
                                   .company_sid = s.company,
                                   .person_sid = s.person,
                                   .instrument_sid = s.instrument,
                                   .contract_sid = s.contract,
                                   .amount = 250000,
                                   .currency = "GBP",
                                   .close_date = "2026-01-05"});
    s.transaction = save(*store, TransactionView{.description = "First tranche",
                                                 .contract_sid = s.contract,
                                                 .amount = 125000,
                                                 .currency = "GBP",
                                                 .transaction_date = "2026-01-10",
                                                 .direction = "outbound",
                                                 .confirmed = true});
    s.contact = save(*store, ContactView{.person_sid = s.person,
                                         .company_sid = s.company,
                                         .contract_sid = s.contract,
                                         .opportunity_sid = s.opportunity,
                                         .deal_sid = s.deal,
                                         .subject = "Term sheet",
                                         .summary = "Sent the term sheet",
                                         .contact_date = "2025-12-01",
                                         .follow_up_date = "2025-12-15"});
    s.project = save(*store, ProjectView{.name = "Ashgrove integration",
                                         .status = ProjectStatus::Active,
                                         .start_date = "2026-01-01",
                                         .target_date = "2026-06-30",
                                         .owner_sid = s.person,
                                         .company_sid = s.company,
                                         .budget = 40000,
                                         .currency = "GBP"});
    s.milestone = save(*store, MilestoneView{.name = "Mill survey",
                                             .project_sid = s.project,
                                             .owner_sid = s.person,
                                             .due_date = "2026-02-15",
                                             .deliverables = {"Survey report"}});
    s.task = save(*store, TaskView{.name = "Book the surveyor",
                                   .project_sid = s.project,
                                   .status = TaskStatus::Todo,
                                   .assignee_sid = s.person,
                                   .milestone_sid = s.milestone,
                                   .due_date = "2026-01-20",
                                   .estimated_hours = 2});
    // And one of each with no more than it must have, so that the pages'
    // branches for missing links and empty members are walked too.
    save(*store, CompanyView{.name = "Bare company"});
    save(*store, PersonView{.name = "Bare person"});
    save(*store, ContactView{.contact_date = "2025-11-01"});
    save(*store, OpportunityView{.name = "Bare opportunity"});
    save(*store, DealView{.name = "Bare deal", .close_date = "2025-11-01"});
    save(*store, InstrumentView{.name = "Bare instrument", .company_sid = s.company});
    save(*store, ContractView{.name = "Bare contract"});
    save(*store, TransactionView{.contract_sid = s.contract, .transaction_date = "2025-11-01"});
    const std::string bare_project = save(*store, ProjectView{.name = "Bare project"});
    save(*store, MilestoneView{.name = "Bare milestone", .project_sid = bare_project});
    save(*store, TaskView{.name = "Bare task", .project_sid = bare_project});
    return s;
}

// --- links in a page ------------------------------------------------------------

// An attribute value as the browser reads it. The pages escape only ASCII
// characters; any other reference is kept as written.
std::string decode_entities(std::string_view text) {
    static const std::map<std::string, char, std::less<>> kNamed = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t end = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
        std::string_view name =
            end == std::string_view::npos ? "" : text.substr(i + 1, end - i - 1);
        std::optional<char> character;
        if (auto it = kNamed.find(name); it != kNamed.end()) {
            character = it->second;
        } else if (name.size() > 1 && name[0] == '#') {
            bool hex = name[1] == 'x' || name[1] == 'X';
            std::string_view digits = name.substr(hex ? 2 : 1);
            unsigned code = 0;
            auto [last, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            if (error == std::errc() && last == digits.data() + digits.size() && code < 0x80)
                character = static_cast<char>(code);
        }
        if (character) {
            out += *character;
            i = end;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The attributes of every start tag outside scripts, styles and comments.
struct Tag {
    std::string name;
    std::map<std::string, std::string> attributes;  // names lower-case, values decoded
};

std::vector<Tag> start_tags(const std::string& html) {
    static const std::regex kTag(R"(<([A-Za-z][A-Za-z0-9]*)((?:[^>"']|"[^"]*"|'[^']*')*)>)");
    static const std::regex kAttribute(
        R"re(([A-Za-z_:][-A-Za-z0-9_:.]*)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?)re");
    std::vector<Tag> tags;
    std::size_t at = 0;
    while (at < html.size()) {
        std::size_t open = html.find('<', at);
        if (open == std::string::npos) break;
        if (html.compare(open, 4, "<!--") == 0) {
            std::size_t close = html.find("-->", open);
            at = close == std::string::npos ? html.size() : close + 3;
            continue;
        }
        std::smatch match;
        if (!std::regex_search(html.cbegin() + static_cast<std::ptrdiff_t>(open), html.cend(),
                               match, kTag, std::regex_constants::match_continuous)) {
            at = open + 1;
            continue;
        }
        Tag tag;
        tag.name = match[1].str();
        for (char& c : tag.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string attributes = match[2].str();
        for (std::sregex_iterator it(attributes.begin(), attributes.end(), kAttribute), end;
             it != end; ++it) {
            std::string name = (*it)[1].str();
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = (*it)[2].matched   ? (*it)[2].str()
                                : (*it)[3].matched ? (*it)[3].str()
                                                   : (*it)[4].str();
            tag.attributes.emplace(std::move(name), decode_entities(value));
        }
        at = open + static_cast<std::size_t>(match.length(0));
        // Script and style bodies are not markup: skip to their end tag.
        if (tag.name == "script" || tag.name == "style") {
            std::size_t close = html.find("</" + tag.name, at);
            at = close == std::string::npos ? html.size() : close;
        }
        tags.push_back(std::move(tag));
    }
    return tags;
}

struct Link {
    std::string target;
    bool get = true;  // false: a form sent with POST, whose target is checked but not fetched
};

// What a browser would GET from the page by itself or on a click (href and
// src of any element, the action of a form sent with GET), and the actions
// of the forms sent with POST.
std::vector<Link> page_links(const std::vector<Tag>& tags) {
    std::vector<Link> links;
    for (const Tag& tag : tags) {
        for (const char* name : {"href", "src"}) {
            if (auto it = tag.attributes.find(name); it != tag.attributes.end())
                links.push_back({it->second});
        }
        auto action = tag.attributes.find("action");
        if (tag.name == "form" && action != tag.attributes.end()) {
            auto method = tag.attributes.find("method");
            std::string verb = method == tag.attributes.end() ? "" : method->second;
            for (char& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            links.push_back({action->second, verb.empty() || verb == "get"});
        }
    }
    return links;
}

// The GET endpoints that the shell's scripts read for the record a page
// shows (chat history, comments and the link selector), named by the page's
// data attributes and its openLinkSelector(...) call. The debug window's
// /api/debug/{type}/{id} is left out: it reads in the session's context,
// "default" for the demo session every request runs as, so it finds none of
// the records of the built-in contexts, and it knows only the CRM and
// investment types.
std::vector<std::string> script_reads(const std::vector<Tag>& tags) {
    std::vector<std::string> reads;
    auto path = [](std::string_view type, std::string_view id) {
        return urls::encode(type, urls::pchars) + "/" + urls::encode(id, urls::pchars);
    };
    for (const Tag& tag : tags) {
        auto type = tag.attributes.find("data-context-type");
        auto id = tag.attributes.find("data-context-id");
        if (tag.name == "body" && type != tag.attributes.end() && id != tag.attributes.end()) {
            reads.push_back(std::string(kPrefix) + "/api/chat/" + path(type->second, id->second));
        }
        type = tag.attributes.find("data-entity-type");
        id = tag.attributes.find("data-entity-id");
        if (type != tag.attributes.end() && id != tag.attributes.end()) {
            reads.push_back(std::string(kPrefix) + "/api/comments/" +
                            path(type->second, id->second));
        }
    }
    static const std::regex kLinkSelector(R"(openLinkSelector\('([^']*)', '([^']*)', '([^']*)'\))");
    for (const Tag& tag : tags) {
        auto onclick = tag.attributes.find("onclick");
        std::smatch call;
        if (onclick == tag.attributes.end() ||
            !std::regex_search(onclick->second, call, kLinkSelector))
            continue;
        reads.push_back(std::string(kPrefix) + "/api/links/" +
                        urls::encode(call[1].str(), urls::pchars) + "/" +
                        path(call[2].str(), call[3].str()));
    }
    return reads;
}

bool is_html(const HttpReply& reply) {
    return reply.header("content-type").starts_with("text/html");
}

// --- saved answers -----------------------------------------------------------------

// Each answer with the stored records' sids replaced by placeholders, kept in
// (or compared with) a folder of files named by the URL.
class Snapshots {
  public:
    explicit Snapshots(std::vector<std::string> sids) : sids_(std::move(sids)) {
        if (const char* dir = std::getenv("ZORV_CRAWL_SAVE")) {
            dir_ = dir;
            fs::remove_all(dir_);
            fs::create_directories(dir_);
        } else if (const char* dir = std::getenv("ZORV_CRAWL_COMPARE")) {
            dir_ = dir;
            compare_ = true;
        }
    }

    void add(const std::string& url, const HttpReply& reply) {
        if (dir_.empty()) return;
        const std::string name = file_name(without_sids(url));
        // Static files hold no record's sid, but a random sid may occur in a
        // minified script by chance: their bodies are kept as they are.
        const bool is_static = url.find("/static/") != std::string::npos;
        const std::string text = without_sids("HTTP " + std::to_string(reply.status) +
                                              "\ncontent-type: " + reply.header("content-type") +
                                              "\nlocation: " + reply.header("location") + "\n\n") +
                                 (is_static ? reply.body : without_nonce(without_sids(reply.body)));
        seen_.insert(name);
        if (!compare_) {
            std::ofstream(dir_ / name, std::ios::binary) << text;
            return;
        }
        std::ifstream in(dir_ / name, std::ios::binary);
        if (!in) {
            faults_.push_back("new answer: " + url);
            return;
        }
        const std::string saved{std::istreambuf_iterator<char>(in), {}};
        if (saved == text) return;
        std::size_t at = 0;
        while (at < saved.size() && at < text.size() && saved[at] == text[at]) ++at;
        const std::size_t from = at < 80 ? 0 : at - 80;
        faults_.push_back("answer of " + url + " differs at byte " + std::to_string(at) +
                          "\n  saved: " + saved.substr(from, 200) +
                          "\n  now:   " + text.substr(from, 200));
    }

    // The faults found, with the saved answers the crawl did not reach.
    std::vector<std::string> faults() const {
        std::vector<std::string> faults = faults_;
        if (compare_) {
            for (const auto& entry : fs::directory_iterator(dir_)) {
                const std::string name = entry.path().filename().string();
                if (!seen_.contains(name)) faults.push_back("answer not reached: " + name);
            }
        }
        return faults;
    }

  private:
    static std::string without_nonce(const std::string& text) {
        static const std::regex nonce(R"re( nonce="[A-Za-z0-9_-]+")re");
        return std::regex_replace(text, nonce, " nonce=\"{nonce}\"");
    }

    std::string without_sids(std::string text) const {
        for (std::size_t i = 0; i < sids_.size(); ++i) {
            const std::string placeholder = "{sid " + std::to_string(i + 1) + "}";
            for (std::size_t at = text.find(sids_[i]); at != std::string::npos;
                 at = text.find(sids_[i], at + placeholder.size()))
                text.replace(at, sids_[i].size(), placeholder);
        }
        return text;
    }

    static std::string file_name(const std::string& url) {
        std::string name;
        for (char c : url) {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')
                name += c;
            else
                name += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
        if (name.size() > 200)
            name = name.substr(0, 180) + "~" + std::to_string(std::hash<std::string>{}(name));
        return name;
    }

    std::vector<std::string> sids_;
    fs::path dir_;
    bool compare_ = false;
    std::set<std::string> seen_;
    std::vector<std::string> faults_;
};

// --- the crawl ------------------------------------------------------------------------

class Crawl {
  public:
    Crawl(std::uint16_t port, Snapshots& snapshots) : port_(port), snapshots_(snapshots) {}

    // Queues `target` as found on `from` (a page URL) unless seen before or
    // `get` is false. Links to other sites are left alone; a link to this
    // site outside the prefix, or with an empty path segment (a missing sid
    // or word), is a fault.
    void add(const std::string& target, const std::string& from, bool get = true) {
        if (target.empty() && from.empty()) return;
        if (target.starts_with("#") || target.starts_with("javascript:") ||
            target.starts_with("data:") || target.starts_with("mailto:") ||
            target.starts_with("tel:"))
            return;
        auto reference = urls::parse_uri_reference(target);
        if (!reference) {
            faults_.push_back("not a URL: \"" + target + "\" on " + from);
            return;
        }
        urls::url base("http://127.0.0.1" + (from.empty() ? std::string(kHome) : from));
        urls::url resolved;
        if (!urls::resolve(base, *reference, resolved)) {
            faults_.push_back("cannot resolve \"" + target + "\" on " + from);
            return;
        }
        if (resolved.host() != "127.0.0.1" && resolved.host() != "localhost") return;
        resolved.remove_fragment();
        std::string path(resolved.encoded_path());
        if (path != kPrefix && !path.starts_with(std::string(kPrefix) + "/")) {
            faults_.push_back("link leaves " + std::string(kPrefix) + ": \"" + target + "\" on " +
                              from);
            return;
        }
        if (path.find("//") != std::string::npos ||
            (path.ends_with("/") && path != std::string(kPrefix) + "/")) {
            faults_.push_back("empty path segment in \"" + target + "\" on " + from);
            return;
        }
        if (!get) return;
        std::string url(resolved.encoded_target());
        if (!seen_.emplace(url, from).second) return;
        if (seen_.size() > kMaxUrls) {
            faults_.push_back("more than " + std::to_string(kMaxUrls) + " URLs; last " + url);
            return;
        }
        queue_.push_back(url);
    }

    void run() {
        while (!queue_.empty()) {
            std::string url = queue_.front();
            queue_.pop_front();
            visit(url);
        }
    }

    const std::vector<std::string>& faults() const { return faults_; }
    std::size_t fetched() const { return fetched_; }
    bool reached(const std::string& url) const { return seen_.contains(url); }
    std::size_t html_pages() const { return html_pages_; }

  private:
    void visit(const std::string& url) {
        if (std::getenv("ZORV_CRAWL_TRACE")) std::printf("GET %s\n", url.c_str());
        const std::string& from = seen_.at(url);
        const std::string where = url + (from.empty() ? "" : " (linked from " + from + ")");
        std::optional<HttpReply> reply;
        try {
            reply = request_over_tcp(port_, "GET", url);
        } catch (const std::exception& e) {
            faults_.push_back("no answer: " + where + ": " + e.what());
            return;
        }
        if (!reply) {
            faults_.push_back("no answer: " + where);
            return;
        }
        ++fetched_;
        snapshots_.add(url, *reply);
        if (reply->status >= 400) {
            faults_.push_back(std::to_string(reply->status) + " from " + where + ": " +
                              reply->body.substr(0, 300));
        }
        if (reply->status >= 300 && reply->status < 400) {
            add(reply->header("location"), url);
            return;
        }
        if (!is_html(*reply)) return;
        ++html_pages_;
        check_script_nonces(*reply, where);
        if (zorv::test::have_tidy()) {
            for (const std::string& problem : zorv::test::tidy_problems(reply->body))
                faults_.push_back("markup of " + where + ": " + problem);
        }
        auto tags = start_tags(reply->body);
        for (const Link& link : page_links(tags)) add(link.target, url, link.get);
        for (const std::string& target : script_reads(tags)) add(target, url);
        // The shell's scripts build their URLs on this constant.
        const std::string expected = "const BASE_PATH = '" + std::string(kPrefix) + "';\n";
        std::size_t constant = reply->body.find("const BASE_PATH = ");
        if (constant != std::string::npos &&
            reply->body.compare(constant, expected.size(), expected) != 0) {
            faults_.push_back("the scripts' BASE_PATH of " + where + " is not '" +
                              std::string(kPrefix) + "'");
        }
    }

    // Every script element names the nonce of the answer's policy.
    void check_script_nonces(const HttpReply& reply, const std::string& where) {
        static const std::regex policy_nonce("script-src 'nonce-([A-Za-z0-9_-]+)'");
        std::smatch match;
        const std::string policy = reply.header("content-security-policy");
        const std::size_t scripts = count_text(reply.body, "<script");
        if (!std::regex_search(policy, match, policy_nonce)) {
            if (scripts > 0) faults_.push_back("no script nonce in the policy of " + where);
            return;
        }
        if (count_text(reply.body, "<script nonce=\"" + match[1].str() + "\"") != scripts)
            faults_.push_back("a script of " + where + " lacks its answer's nonce");
    }

    static std::size_t count_text(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + part.size()))
            ++n;
        return n;
    }

    std::uint16_t port_;
    Snapshots& snapshots_;
    std::map<std::string, std::string> seen_;  // URL, the page it was first found on
    std::deque<std::string> queue_;
    std::vector<std::string> faults_;
    std::size_t fetched_ = 0;
    std::size_t html_pages_ = 0;
};

TEST(CrawlTest, EveryLinkFromTheHomePageUnderAPrefixLeadsToAWellFormedPage) {
    fs::path dir = make_temp_dir("crawl");
    VaduLocalProcess vadu;
    Seeded seeded = seed(vadu.base_url());
    AppProcess app(dir, vadu.base_url(),
                   {{"BASE_PATH", std::nullopt},
                    {"GROQ_API_KEY", std::nullopt},
                    {"OPENROUTER_API_KEY", std::nullopt}});
    ChildProcess& ui = app.process;
    ASSERT_TRUE(app.ready()) << ui.stderr_text();
    FrontProxy proxy(kSourceDir, dir / "nginx", app.socket, std::string(kPrefix));
    ASSERT_TRUE(proxy.ready()) << proxy.error_log();

    Snapshots snapshots(seeded_sids());
    Crawl crawl(proxy.port(), snapshots);
    crawl.add(std::string(kHome), "");
    // Pages no page links to, and the top bar's search form as sent with a
    // word that finds seeded records.
    crawl.add(std::string(kPrefix) + "/", "");
    crawl.add(std::string(kPrefix) + "/login", "");
    crawl.add(std::string(kPrefix) + "/admin", "");
    crawl.add(std::string(kHome) + "/search?q=Ashgrove", "");
    crawl.run();

    std::printf("Crawled %zu URLs under %s (%zu HTML pages)\n", crawl.fetched(),
                std::string(kPrefix).c_str(), crawl.html_pages());
    for (const std::string& fault : crawl.faults()) ADD_FAILURE() << fault;
    for (const std::string& fault : snapshots.faults()) ADD_FAILURE() << fault;
    // Every seeded record's own page was reached through the links of the
    // others.
    for (const std::string& page :
         {"/persons/" + seeded.person, "/companies/" + seeded.company,
          "/contacts/" + seeded.contact, "/projects/" + seeded.project,
          "/milestones/" + seeded.milestone, "/tasks/" + seeded.task,
          "/opportunities/" + seeded.opportunity, "/deals/" + seeded.deal,
          "/instruments/" + seeded.instrument, "/contracts/" + seeded.contract,
          "/transactions/" + seeded.transaction}) {
        const std::string url = std::string(kHome) + page;
        EXPECT_TRUE(crawl.reached(url)) << page;
    }
    EXPECT_GT(crawl.html_pages(), 20u);
    ui.signal(SIGTERM);
    EXPECT_TRUE(ui.wait().has_value());
    // A handler that fails logs an ERROR line; nothing on the crawl may.
    EXPECT_EQ(ui.stdout_text().find(" ERROR "), std::string::npos) << ui.stdout_text();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zorv::testing::crawl_test
