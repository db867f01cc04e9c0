// vadu-local's check of a request against its reference check
// (RpcDispatcher::prepare vs. prepare_reference): the same reply, and for a
// write the same stored text, whether the body is read as a small one or as
// one over kKeptParserBytes (compare_checks reads it both ways). Each input
// is tried as a whole request body, as a body after a first byte (the
// vadu_rpc corpus's shape), and as the record text of a create, with and
// without its marker line (after a first byte: the record_text corpus's
// shape).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/pelm.hpp"
#include "core/utf8.hpp"
#include "fuzz_check.hpp"
#include "support/check_compare.hpp"

namespace {

// A fresh database now and then, so the records created do not pile up.
class Databases {
  public:
    zorv::vadu::RecordDb& next() {
        if (!db_ || ++uses_ % 512 == 0) {
            auto opened = zorv::vadu::RecordDb::open(":memory:");
            FUZZ_CHECK(opened.has_value());
            db_ = std::move(*opened);
        }
        return *db_;
    }

  private:
    std::unique_ptr<zorv::vadu::RecordDb> db_;
    unsigned uses_ = 0;
};

std::string create_body(std::string_view text) {
    return nlohmann::json{{"jsonrpc", "2.0"},
                          {"id", 1},
                          {"method", "business.person.set"},
                          {"params", {{"obj", zorv::utf8_lossy(text)}}}}
        .dump();
}

void same_verdict(zorv::vadu::RecordDb& db, std::string_view body) {
    const std::optional<std::string> context = "larkmoor";
    std::string differs = zorv::testing::compare_checks(db, "business", context, body);
    if (!differs.empty()) std::fprintf(stderr, "%s\n", differs.c_str());
    FUZZ_CHECK(differs.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Databases databases;
    zorv::vadu::RecordDb& db = databases.next();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    same_verdict(db, input);
    same_verdict(db, create_body(input));
    if (size == 0) return 0;
    std::string_view rest = input.substr(1);
    same_verdict(db, rest);
    same_verdict(db, create_body(rest.starts_with(zorv::kPelmMarker)
                                     ? std::string(rest)
                                     : std::string(zorv::kPelmMarker) + std::string(rest)));
    return 0;
}
