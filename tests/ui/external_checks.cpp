#include "ui/external_checks.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace zorv::test {

namespace {

constexpr std::string_view kTidy = ZORV_TIDY_PROGRAM;
constexpr std::string_view kNode = ZORV_NODE_PROGRAM;

// A file under the temporary directory that is removed with the object.
class TempFile {
  public:
    TempFile(const std::string& suffix, const std::string& content) {
        std::string pattern = "/tmp/zorv-ui-test-XXXXXX" + suffix;
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
        if (fd < 0) throw std::runtime_error("mkstemps failed");
        ::close(fd);
        path_ = name.data();
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

ProgramResult run(const std::string& command) {
    ProgramResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed: " + command);
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), n);
    }
    int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Warnings about what the pages write on purpose: Bootstrap's empty icon
// elements and close buttons (<i class="bi ...">, <button class="btn-close">),
// the empty containers that scripts fill, the empty bodies of tables without
// rows, the empty link list of a contract without links, aria-current and
// the scripts' nonce, which this tidy version does not know yet, and the page-local style block that
// the home page and the kanban board carry in their content (browsers apply a
// <style> in the body as in the head).
bool is_accepted_warning(std::string_view line) {
    constexpr std::string_view kAccepted[] = {
        "trimming empty <i>",     "trimming empty <span>",
        "trimming empty <div>",   "trimming empty <button>",
        "trimming empty <pre>",   "trimming empty <h5>",
        "trimming empty <p>",     "proprietary attribute \"aria-current\"",
        "trimming empty <tbody>", "moved <style> tag to <head>",
        "trimming empty <ul>",    "<script> proprietary attribute \"nonce\"",
    };
    for (std::string_view accepted : kAccepted) {
        if (line.find(accepted) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

bool have_tidy() {
    return !kTidy.empty();
}
bool have_node() {
    return !kNode.empty();
}

std::vector<std::string> tidy_problems(const std::string& html) {
    TempFile page(".html", html);
    // -e: report only; -q: no summary; errors and warnings one a line.
    ProgramResult result = run(std::string(kTidy) + " -q -e --gnu-emacs yes " + page.path());
    std::vector<std::string> problems;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || is_accepted_warning(line)) continue;
        problems.push_back(line);
    }
    return problems;
}

ProgramResult run_node(const std::string& program) {
    TempFile script(".js", program);
    return run(std::string(kNode) + " " + script.path());
}

std::string js_literal(const std::string& text) {
    return nlohmann::json(text).dump();
}

}  // namespace zorv::test
