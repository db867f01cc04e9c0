#pragma once
// Checks that run outside programs on rendered pages and page scripts: the
// HTML checker tidy and Node.js. Each is empty/nullopt when the program is
// not installed, and the test then skips.

#include <optional>
#include <string>
#include <vector>

namespace zorv::test {

struct ProgramResult {
    int exit_code = 0;
    std::string output;  // standard output and standard error together
};

bool have_tidy();
bool have_node();

// tidy's errors on the page, and its warnings other than those about what
// the pages do on purpose (see the .cpp). Empty: well-formed.
std::vector<std::string> tidy_problems(const std::string& html);

// Runs `program` with Node.js.
ProgramResult run_node(const std::string& program);

// A JavaScript string literal holding `text` (JSON's, which Node reads).
std::string js_literal(const std::string& text);

}  // namespace zorv::test
