#pragma once
// Create/edit pages of the investment records. Their page shell title is
// fixed ("Contract Form", ...) for both modes, and their currency field
// shows the stored text unchanged ("eur" only on the new form).

#include <optional>
#include <string>
#include <vector>

#include "store/page_records.hpp"

namespace zorv {

struct ContractFormParams {
    std::optional<ContractView> contract{};
    std::string context{};
    std::string user_name{};
    std::vector<CompanyView> companies{};
    std::vector<PersonView> persons{};
    std::vector<InstrumentView> instruments{};
    std::string base_path{};
    std::optional<std::string> error{};
};

struct InstrumentFormParams {
    std::optional<InstrumentView> instrument{};
    std::string context{};
    std::string user_name{};
    std::vector<CompanyView> companies{};
    std::string base_path{};
    std::optional<std::string> error{};
};

struct TransactionFormParams {
    std::optional<TransactionView> transaction{};
    std::string context{};
    std::string user_name{};
    std::vector<ContractView> contracts{};
    std::string base_path{};
    std::optional<std::string> error{};
};

std::string render_contract_form(const ContractFormParams& params);
std::string render_instrument_form(const InstrumentFormParams& params);
std::string render_transaction_form(const TransactionFormParams& params);

// Option texts of the record selects: "{name or sid} ({type word})" and
// "Contract {sid} - {amount} {currency} ({status word})", or
// "Contract {sid} ({status word})" without an amount.
std::string instrument_option_label(const InstrumentView& instrument);
std::string contract_option_label(const ContractView& contract);

}  // namespace zorv
