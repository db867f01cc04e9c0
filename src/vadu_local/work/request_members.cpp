#include "vadu_local/work/request_members.hpp"

#include <simdjson.h>

#include <nlohmann/json.hpp>
#include <utility>

namespace zorv::vadu {

static_assert(kBodyPadding >= simdjson::SIMDJSON_PADDING);

namespace {

using nlohmann::json;

// A request as nlohmann/json reads it: the reference reader, whose verdict
// and error texts the store gives.
class ReferenceMembers final : public RequestMembers {
  public:
    explicit ReferenceMembers(json request) : request_(std::move(request)) {}

    json id() const override {
        auto it = request_.find("id");
        if (it != request_.end() && (it->is_string() || it->is_number())) return *it;
        return nullptr;
    }
    bool names_method() const override {
        auto version = request_.find("jsonrpc");
        auto method = request_.find("method");
        return version != request_.end() && *version == "2.0" && method != request_.end() &&
               method->is_string();
    }
    std::string method() const override { return request_.at("method").get<std::string>(); }
    Params params() const override {
        auto it = request_.find("params");
        if (it == request_.end() || it->is_object()) return Params::Object;
        if (it->is_null()) return Params::Null;
        if (it->is_array() && it->empty()) return Params::EmptyArray;
        return Params::Other;
    }
    std::optional<std::string> params_text(const char* name) override {
        auto params = request_.find("params");
        if (params == request_.end() || !params->is_object()) return std::nullopt;
        auto it = params->find(name);
        if (it == params->end() || !it->is_string()) return std::nullopt;
        return std::move(it->get_ref<std::string&>());
    }
    std::optional<HeldText> params_held_text(const char* name) override {
        auto text = params_text(name);
        if (!text) return std::nullopt;
        return HeldText::of(std::move(*text));
    }

  private:
    json request_;
};

// The last member named `name` of `object`, if any.
std::optional<simdjson::dom::element> last_member(simdjson::dom::object object,
                                                  std::string_view name) {
    std::optional<simdjson::dom::element> found;
    for (simdjson::dom::key_value_pair field : object)
        if (field.key == name) found = field.value;
    return found;
}

// A request as simdjson reads it (a document it accepted, which the
// reference reader reads as the same values).
class FastMembers final : public RequestMembers {
  public:
    // `parser` holds the document read; `held` whether a write may keep its
    // texts where they are (else they are copied out, and the parser is
    // used again).
    FastMembers(std::shared_ptr<simdjson::dom::parser> parser, simdjson::dom::object request,
                bool held)
        : parser_(std::move(parser)), held_(held) {
        id_ = last_member(request, "id");
        version_ = last_member(request, "jsonrpc");
        method_ = last_member(request, "method");
        params_ = last_member(request, "params");
    }

    json id() const override {
        if (!id_) return nullptr;
        switch (id_->type()) {
            case simdjson::dom::element_type::STRING:
                return std::string(id_->get_string().value_unsafe());
            case simdjson::dom::element_type::INT64:
                return id_->get_int64().value_unsafe();
            case simdjson::dom::element_type::UINT64:
                return id_->get_uint64().value_unsafe();
            case simdjson::dom::element_type::DOUBLE:
                return id_->get_double().value_unsafe();
            default:
                return nullptr;
        }
    }
    bool names_method() const override {
        return version_ && version_->is_string() &&
               version_->get_string().value_unsafe() == "2.0" && method_ && method_->is_string();
    }
    std::string method() const override {
        return std::string(method_->get_string().value_unsafe());
    }
    Params params() const override {
        if (!params_ || params_->is_object()) return Params::Object;
        if (params_->is_null()) return Params::Null;
        if (params_->is_array() && params_->get_array().value_unsafe().size() == 0)
            return Params::EmptyArray;
        return Params::Other;
    }
    std::optional<std::string> params_text(const char* name) override {
        auto text = params_text_view(name);
        if (!text) return std::nullopt;
        return std::string(*text);
    }
    std::optional<HeldText> params_held_text(const char* name) override {
        auto text = params_text_view(name);
        if (!text) return std::nullopt;
        if (!held_) return HeldText::of(std::string(*text));
        // The parser's own block of unescaped texts, which nothing reads but
        // this write once the check is over.
        return HeldText{parser_, const_cast<char*>(text->data()), text->size()};
    }

  private:
    std::optional<std::string_view> params_text_view(const char* name) const {
        if (!params_ || !params_->is_object()) return std::nullopt;
        auto member = last_member(params_->get_object().value_unsafe(), name);
        if (!member || !member->is_string()) return std::nullopt;
        return member->get_string().value_unsafe();
    }

    std::shared_ptr<simdjson::dom::parser> parser_;
    bool held_;
    std::optional<simdjson::dom::element> id_, version_, method_, params_;
};

// Reads `body`; `held`: with a parser of its own, whose block a write keeps.
FastRead read_in_place(std::string& body, bool held) {
    // simdjson reads up to kBodyPadding bytes past the text, in the body's
    // own spare room (the bodies the server reads keep it).
    if (body.capacity() - body.size() < kBodyPadding) body.reserve(body.size() + kBodyPadding);
    thread_local auto kept_parser = std::make_shared<simdjson::dom::parser>();
    auto parser = held ? std::make_shared<simdjson::dom::parser>() : kept_parser;
    simdjson::dom::element root;
    if (parser->parse(body.data(), body.size(), false).get(root) != simdjson::SUCCESS) return {};
    if (!root.is_object()) return FastRead{FastRead::Outcome::NotAnObject, nullptr};
    return FastRead{
        FastRead::Outcome::Members,
        std::make_unique<FastMembers>(std::move(parser), root.get_object().value_unsafe(), held)};
}

}  // namespace

std::unique_ptr<RequestMembers> reference_members(json request) {
    return std::make_unique<ReferenceMembers>(std::move(request));
}

FastRead read_request(std::string& body) {
    return read_in_place(body, body.size() > kKeptParserBytes);
}

FastRead read_request_as_large(std::string& body) {
    return read_in_place(body, true);
}

}  // namespace zorv::vadu
