/*
 * Turns a settled exchange whose result fails the caller's check into one out of step, which lets
 * call_course consider sending the call again.
 */
#include "store/call_course.hpp"

#include <string>

namespace zorv {

void check_answer(Exchanged& ended, const AnswerCheck& check, std::size_t index) {
    if (!check || ended.ending != ExchangeEnding::Settled || !ended.answer) return;
    const nlohmann::json& reply = *ended.answer;
    // An error reply carries no record to check.
    if (reply.contains("error")) return;
    auto result = reply.find("result");
    if (result == reply.end() || !result->is_string()) return;
    if (auto other = check(index, result->get_ref<const std::string&>())) {
        ended.ending = ExchangeEnding::OutOfStep;
        ended.answer = unexpected(std::move(*other));
    }
}

}  // namespace zorv
