#pragma once
// Create/edit pages of the investment records. Their page shell title is
// fixed ("Contract Form", ...) for both modes, and their currency field
// shows the stored text unchanged ("eur" only on the new form).

#include <optional>
#include <string>
#include <vector>

#include "store/page_records.hpp"
#include "ui/form_inputs.hpp"

namespace zorv {

struct ContractSelects {
    std::vector<CompanyView> companies{};
    std::vector<PersonView> persons{};
    std::vector<InstrumentView> instruments{};
};
struct InstrumentSelects {
    std::vector<CompanyView> companies{};
};
struct TransactionSelects {
    std::vector<ContractView> contracts{};
};

using ContractFormParams = FormInputs<ContractView, ContractSelects>;
using InstrumentFormParams = FormInputs<InstrumentView, InstrumentSelects>;
using TransactionFormParams = FormInputs<TransactionView, TransactionSelects>;

std::string render_contract_form(const ContractFormParams& params);
std::string render_instrument_form(const InstrumentFormParams& params);
std::string render_transaction_form(const TransactionFormParams& params);

// Option texts of the record selects: "{name or sid} ({type word})" and
// "Contract {sid} - {amount} {currency} ({status word})", or
// "Contract {sid} ({status word})" without an amount.
std::string instrument_option_label(const InstrumentView& instrument);
std::string contract_option_label(const ContractView& contract);

}  // namespace zorv
