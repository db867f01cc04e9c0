// The store's address as failures and logs write it: without the user
// information of its URL, also when the URL is malformed.

#include "store/store_address.hpp"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(StoreAddress, IsWrittenWithoutTheUserAndPasswordOfItsUrl) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"http://user:pw@127.0.0.1:8080/zorv_vadu_business/rpc",
         "http://127.0.0.1:8080/zorv_vadu_business/rpc"},
        {"https://user@store.example/zorv_vadu_projects/rpc?x=1",
         "https://store.example/zorv_vadu_projects/rpc?x=1"},
        {"http://us%40er:p%3Aw@[::1]:9/rpc", "http://[::1]:9/rpc"},
        {"http://127.0.0.1:8080/zorv_vadu_business/rpc",
         "http://127.0.0.1:8080/zorv_vadu_business/rpc"},
        {"http://host/path@with-at", "http://host/path@with-at"},
        // Malformed: what libcurl refuses is still named without its secret.
        {"http://user:pw@bad host:1/rpc", "http://bad host:1/rpc"},
        {"http://us@er:p@w@host/rpc", "http://host/rpc"},
        {"user:pw@host:1/zorv_vadu_business/rpc", "host:1/zorv_vadu_business/rpc"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(address_without_user(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace zorv
