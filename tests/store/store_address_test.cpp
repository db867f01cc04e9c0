// The store's address as failures and logs write it: built from the URL's
// parsed parts, never holding its user information, whatever the URL's form;
// a URL that cannot be parsed, or may have been read wrongly, not at all.

#include "store/store_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorv {
namespace {

TEST(StoreAddress, IsWrittenOnlyInAFormThatHoldsNoUserInformation) {
    const std::string hidden(kAddressNotShown);
    struct Case {
        const char* url;
        std::string shown;
    };
    const Case cases[] = {
        {"http://user:pw@127.0.0.1:8080/zorv_vadu_business/rpc",
         "http://127.0.0.1:8080/zorv_vadu_business/rpc"},
        {"https://user@store.example/zorv_vadu_projects/rpc?x=1",
         "https://store.example/zorv_vadu_projects/rpc"},
        {"http://us%40er:p%3Aw@[::1]:9/rpc", "http://[::1]:9/rpc"},
        {"http://:pw@host/rpc", "http://host/rpc"},
        {"HTTP://u:pw@Host:80/rpc", "http://Host:80/rpc"},
        {"http://127.0.0.1:8080/zorv_vadu_business/rpc",
         "http://127.0.0.1:8080/zorv_vadu_business/rpc"},
        // One or three slashes: libcurl reads the user and sends it.
        {"http:/u:pw@host/zorv_vadu_business/rpc", "http://host/zorv_vadu_business/rpc"},
        {"http:///u:pw@host/zorv_vadu_business/rpc", "http://host/zorv_vadu_business/rpc"},
        // A raw "/", "?" or "#" in the user information: refused, or read
        // with the user as the host and the password in the path or query.
        {"http://u:p/w@host/rpc", hidden},
        {"http://u:p?w@host/rpc", hidden},
        {"http://u:p#w@host/rpc", hidden},
        {"http://u/x:pw@host/rpc", hidden},
        {"http://u?x:pw@host/rpc", hidden},
        {"http://u#x:pw@host/rpc", hidden},
        {"http://host/path@with-at", hidden},
        // Not parsed at all.
        {"http://user:pw@bad host:1/rpc", hidden},
        {"http://us@er:p@w@host/rpc", hidden},
        {"user:pw@host:1/zorv_vadu_business/rpc", hidden},
        {"http:u:pw@host/rpc", hidden},
        {"", hidden},
    };
    for (const Case& c : cases) EXPECT_EQ(StoreAddress(c.url).shown(), c.shown) << c.url;
}

TEST(StoreAddress, AClientsFailureTextIsKeptOnlyWhenItHoldsNoPartOfTheUserInformation) {
    const std::string fallback = "Could not resolve hostname";
    struct Case {
        const char* url;
        const char* text;
        bool kept;
    };
    const Case cases[] = {
        {"http://storeuser:S3cret@127.0.0.1:1/rpc", "Failed to connect to 127.0.0.1 port 1", true},
        {"http://storeuser:S3cret@127.0.0.1:1/rpc", "bad S3cret", false},
        {"http://storeuser:S3cret@127.0.0.1:1/rpc", "user storeuser refused", false},
        {"http://st%6Freuser:p%3Aw@h/rpc", "as storeuser", false},
        {"http://st%6Freuser:p%3Aw@h/rpc", "with p:w", false},
        {"http://st%6Freuser:p%3Aw@h/rpc", "with p%3Aw", false},
        // The user read as the host: the host is not written either.
        {"http://storeuser/x:pw@host/rpc", "Could not resolve host: storeuser", false},
        {"http://u:p/w@host/rpc", "URL http://u:p/w@host/rpc refused", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StoreAddress(c.url).clean(c.text, fallback), c.kept ? c.text : fallback)
            << c.url << " " << c.text;
    }
}

}  // namespace
}  // namespace zorv
