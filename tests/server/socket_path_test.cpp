/*
 * Checks how the path of the application's Unix socket follows from the environment, using made-up
 * environments in place of the process's own.
 */
#include "server/socket_path.hpp"

#include <gtest/gtest.h>

#include "server/test_app.hpp"

namespace zorv::testing {
namespace {

TEST(SocketPathTest, ResolvesFromSocketDirElseHome) {
    struct Case {
        EnvLookup env;
        std::optional<std::string> expected;
    };
    // A variable that is set but empty still counts as set: an empty ZORV_SOCKET_DIR gives a
    // relative path even though HOME is there. Only when both are missing is there no path.
    const std::vector<Case> cases = {
        {fake_env({{"ZORV_SOCKET_DIR", "/tmp/s"}}), "/tmp/s/zorv_biz/ui.sock"},
        {fake_env({{"ZORV_SOCKET_DIR", "/tmp/s/"}}), "/tmp/s/zorv_biz/ui.sock"},
        {fake_env({{"ZORV_SOCKET_DIR", ""}, {"HOME", "/home/u"}}), "zorv_biz/ui.sock"},
        {fake_env({{"ZORV_SOCKET_DIR", "rel/dir"}}), "rel/dir/zorv_biz/ui.sock"},
        {fake_env({{"HOME", "/home/u"}}), "/home/u/zorv/var/sockets/zorv_biz/ui.sock"},
        {fake_env({{"HOME", ""}}), "/zorv/var/sockets/zorv_biz/ui.sock"},
        {fake_env({}), std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(socket_path(cases[i].env), cases[i].expected);
    }
}

}  // namespace
}  // namespace zorv::testing
