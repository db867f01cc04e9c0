/*
 * Pins the exact JSON text sent to a chat model and how its replies and error bodies are read
 * back. The request builder is compared byte for byte, so member order, number text and escaping
 * all count. The reply decoder runs over a table of bodies that end in either the answer or one of
 * two error texts, and the API error decoder gives a message or nothing. The tests share no state
 * and pass every input as an argument, so they can run in any order.
 */
#include "ai/chat_wire.hpp"

#include <gtest/gtest.h>

namespace zorv::testing {
namespace {

TEST(ChatRequestBodyTest, OnlyTheGivenMembersInTheirOrder) {
    std::vector<PromptMessage> messages = {{MessageRole::System, "be brief"},
                                           {MessageRole::User, "h\u00e9llo \"q\""},
                                           {MessageRole::Assistant, "ok"}};
    // 0.7f widened to double is about 0.699999988, so the expected 0.7 needs the shortest text
    // that still identifies the float.
    EXPECT_EQ(chat_request_body("m-1", messages, 0.7f, std::nullopt),
              R"({"model":"m-1","messages":[{"role":"system","content":"be brief"},)"
              "{\"role\":\"user\",\"content\":\"h\u00e9llo \\\"q\\\"\"},"
              R"({"role":"assistant","content":"ok"}],)"
              R"("temperature":0.7})");
    // An unset optional leaves its member out instead of sending null, but an empty message list
    // is still sent as [].
    EXPECT_EQ(chat_request_body("m", {}, std::nullopt, std::nullopt),
              R"({"model":"m","messages":[]})");
    EXPECT_EQ(chat_request_body("m", {}, 0.3f, 4096u),
              R"({"model":"m","messages":[],"temperature":0.3,"max_tokens":4096})");
    // Zero counts as set. Testing the number instead of the optional would drop this member.
    EXPECT_EQ(chat_request_body("m", {}, std::nullopt, 0u),
              R"({"model":"m","messages":[],"max_tokens":0})");
    // Invalid UTF-8 is sent as U+FFFD rather than failing the call.
    EXPECT_EQ(chat_request_body("m", {{MessageRole::User, "a\xff"}}, std::nullopt, std::nullopt),
              "{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":\"a\xEF\xBF\xBD\"}]}");
}

TEST(ChatReplyDecodeTest, StrictDecodingAndTheFirstChoicesContent) {
    // Two failures are told apart: a body of the wrong shape gives kDecodeError, and a well-formed
    // one with no first choice, or no text in it, gives the other string.
    const std::string decode = std::string(kDecodeError);
    const std::string none = "No content in response";
    const std::string choice = R"({"index":0,"message":{"role":"assistant","content":"hi"}})";
    struct Case {
        std::string name;
        std::string body;
        std::string expected;  // the answer, or the error text
        bool ok;
    };
    // Every choice is checked though only the first supplies the answer: a broken second one fails
    // a reply whose first says "hi". An index must fit 32 unsigned bits, so 4294967296 is one too
    // many. usage may be absent or null, but as an object it needs total_tokens. Empty content is
    // an answer; null content is not, and later choices are no fallback.
    const std::vector<Case> cases = {
        {"minimal", R"({"id":"x","choices":[)" + choice + "]}", "hi", true},
        {"extra members everywhere",
         R"({"id":"x","object":"o","choices":[{"index":0,"logprobs":null,"message":)"
         R"({"role":"assistant","content":"hi","refusal":null},"finish_reason":"stop"}],)"
         R"("usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3,"extra":{}}})",
         "hi", true},
        {"usage null", R"({"id":"x","choices":[)" + choice + R"(],"usage":null})", "hi", true},
        {"empty content",
         R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":""}}]})", "",
         true},
        {"first by position, not index",
         R"({"id":"x","choices":[{"index":1,"message":{"role":"a","content":"one"}},)"
         R"({"index":0,"message":{"role":"a","content":"zero"}}]})",
         "one", true},
        {"empty choices", R"({"id":"x","choices":[]})", none, false},
        {"null content, later choice with text",
         R"({"id":"x","choices":[{"index":0,"message":{"role":"a","content":null}},)"
         R"({"index":1,"message":{"role":"a","content":"later"}}]})",
         none, false},
        {"absent content", R"({"id":"x","choices":[{"index":0,"message":{"role":"a"}}]})", none,
         false},
        {"missing id", R"({"choices":[)" + choice + "]}", decode, false},
        {"id not a text", R"({"id":7,"choices":[)" + choice + "]}", decode, false},
        {"missing choices", R"({"id":"x"})", decode, false},
        {"usage without total_tokens",
         R"({"id":"x","choices":[)" + choice +
             R"(],"usage":{"prompt_tokens":1,"completion_tokens":2}})",
         decode, false},
        {"negative index",
         R"({"id":"x","choices":[{"index":-1,"message":{"role":"a","content":"c"}}]})", decode,
         false},
        {"index beyond 32 bits",
         R"({"id":"x","choices":[{"index":4294967296,"message":{"role":"a","content":"c"}}]})",
         decode, false},
        {"message without role", R"({"id":"x","choices":[{"index":0,"message":{"content":"c"}}]})",
         decode, false},
        {"content not a text",
         R"({"id":"x","choices":[{"index":0,"message":{"role":"a","content":5}}]})", decode, false},
        {"a later choice broken", R"({"id":"x","choices":[)" + choice + R"(,{"index":1}]})", decode,
         false},
        {"not an object", R"([1,2])", decode, false},
        {"plain text", "Internal Server Error", decode, false},
        {"empty body", "", decode, false},
        {"trailing garbage", R"({"id":"x","choices":[]} x)", decode, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = decode_chat_reply(c.body);
        // This has to be an ASSERT: the next line reads either the value or the error, and each
        // exists only in the matching state.
        ASSERT_EQ(result.has_value(), c.ok);
        EXPECT_EQ(c.ok ? *result : result.error(), c.expected);
    }
}

TEST(ChatReplyDecodeTest, ApiErrorsNeedAnErrorObjectWithAMessage) {
    EXPECT_EQ(decode_api_error(R"({"error":{"message":"Invalid API Key","type":"auth"}})"),
              "Invalid API Key");
    EXPECT_EQ(decode_api_error(R"({"error":{"message":"m","type":null,"code":"x"},"x":1})"), "m");
    EXPECT_EQ(decode_api_error(R"({"error":{"type":"t"}})"), std::nullopt);
    EXPECT_EQ(decode_api_error(R"({"error":"text"})"), std::nullopt);
    // The message is fine here, yet a numeric type rejects the whole body; the null type above
    // does not.
    EXPECT_EQ(decode_api_error(R"({"error":{"message":"m","type":3}})"), std::nullopt);
    // Bodies that are not JSON must come back as nullopt, not as a parse exception.
    EXPECT_EQ(decode_api_error("<html>Bad Gateway</html>"), std::nullopt);
    EXPECT_EQ(decode_api_error(""), std::nullopt);
}

}  // namespace
}  // namespace zorv::testing
