// Encoding and strict decoding of the helper's two wire records.
#include <gtest/gtest.h>

#include "privileged/ipc/helper_transport.h"
#include "privileged/ipc/wire.h"

namespace hl::ipc {
namespace {

TEST(Wire, RecordsAreWrittenCompactWithKeysInOrder) {
  EXPECT_EQ(encode_request({"openvpn", {"--config", "/a b/\"c\""}, true}),
            R"({"program":"openvpn","args":["--config","/a b/\"c\""],"detach":true})");
  EXPECT_EQ(encode_response({-1, "x\n", "y"}), R"({"code":-1,"stdout":"x\n","stderr":"y"})");
  EXPECT_EQ(encode_request({"__ping", {}, false}).find('\n'), std::string::npos);
}

TEST(Wire, RequestDecodeTable) {
  struct Case {
    const char* line;
    std::optional<Request> expected;  // none: malformed
    const char* fault = "";           // part of the reader's description
  };
  const Case cases[] = {
      {R"({"program":"__ping","args":[]})", Request{"__ping", {}, false}},
      {R"(  {"program":"openvpn","args":["a"],"detach":true}  )", Request{"openvpn", {"a"}, true}},
      {"{\"program\":\"__ping\",\"args\":[]}\r", Request{"__ping", {}, false}},
      {R"({"program":"__kill","args":["5","1"],"extra":{"deep":[1,2]}})",
       Request{"__kill", {"5", "1"}, false}},
      {R"({"program":"__ping"})", std::nullopt, "missing field `args`"},
      {R"({"args":[]})", std::nullopt, "missing field `program`"},
      {R"({"program":"a","program":"b","args":[]})", std::nullopt, "duplicate field `program`"},
      {R"({"program":"a","args":"x"})", std::nullopt, "invalid type"},
      {R"({"program":"a","args":[1]})", std::nullopt, "invalid type"},
      {R"({"program":"a","args":[],"detach":"yes"})", std::nullopt, "invalid type"},
      {R"({"program":"a","args":[],"detach":null})", std::nullopt, "invalid type"},
      {R"({"program":"a","args":[]} x)", std::nullopt, "trailing characters"},
      {"not json", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto decoded = decode_request(c.line);
    if (c.expected) {
      ASSERT_TRUE(decoded.ok()) << decoded.error().text();
      EXPECT_EQ(*decoded, *c.expected);
    } else {
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.error().kind(), ErrorKind::Decode);
      EXPECT_NE(decoded.error().text().find(c.fault), std::string::npos) << decoded.error().text();
      EXPECT_FALSE(decoded.error().text().empty());
    }
  }
}

TEST(Wire, ResponseDecodeTable) {
  struct Case {
    const char* line;
    std::optional<Response> expected;
    const char* fault = "";
  };
  const Case cases[] = {
      {R"({"code":0,"stdout":"pong\n","stderr":""})", Response{0, "pong\n", ""}},
      {R"({"code":-1,"stdout":"o","stderr":"e","more":true})", Response{-1, "o", "e"}},
      {R"({"code":-2147483648,"stdout":"","stderr":""})", Response{INT32_MIN, "", ""}},
      {R"({"code":2147483648,"stdout":"","stderr":""})", std::nullopt, "invalid value"},
      {R"({"code":1.0,"stdout":"","stderr":""})", std::nullopt, "invalid type"},
      {R"({"code":0,"stdout":""})", std::nullopt, "missing field `stderr`"},
      {R"({"code":0,"code":1,"stdout":"","stderr":""})", std::nullopt, "duplicate field `code`"},
      {"   ", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto decoded = decode_response(c.line);
    if (c.expected) {
      ASSERT_TRUE(decoded.ok()) << decoded.error().text();
      EXPECT_EQ(*decoded, *c.expected);
    } else {
      ASSERT_FALSE(decoded.ok());
      EXPECT_NE(decoded.error().text().find(c.fault), std::string::npos) << decoded.error().text();
    }
  }
}

TEST(Wire, DetachedStartCarriesPidAndRunFolder) {
  const DetachedStart start{4242, "/run/harrowlyne/1000"};
  EXPECT_EQ(format_detached_start(start), "4242\n/run/harrowlyne/1000\n");
  EXPECT_EQ(parse_detached_start(format_detached_start(start)), start);
  EXPECT_EQ(parse_detached_start(""), std::nullopt);
  EXPECT_EQ(parse_detached_start("0\n/run\n"), std::nullopt);
  EXPECT_EQ(parse_detached_start("12x\n/run\n"), std::nullopt);
  EXPECT_EQ(parse_detached_start("12\n"), std::nullopt);
}

TEST(HelperPipeName, FreshNamesMatchThePatternAndDiffer) {
  const std::string a = new_helper_pipe_name();
  const std::string b = new_helper_pipe_name();
  EXPECT_NE(a, b);
  EXPECT_TRUE(is_helper_pipe_name(a)) << a;
  const std::string prefix(kHelperPipePrefix);
  EXPECT_EQ(
      format_helper_pipe_name({0x00, 0x01, 0xab, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}),
      prefix + "0001abff000000000000000000000010");
  for (const std::string& bad :
       {prefix + "0001abff00000000000000000000001", prefix + "0001ABFF000000000000000000000010",
        prefix + "0001abff000000000000000000000010x",
        "../" + prefix + "0001abff00000000000000000000001",
        prefix + "0001abff00000000000000000000/010", std::string()}) {
    EXPECT_FALSE(is_helper_pipe_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace hl::ipc
