// The engine record's text form, which both systems' backends write and read.

#include "privileged/engine_host.h"

#include <gtest/gtest.h>

namespace hl {
namespace {

// Only two decimal fields joined by one space, with an optional trailing newline, read as a
// record: the PID must be 1 to 4294967295 and the second field must fit 64 bits. A sign, an extra
// field, a doubled or trailing space, a trailing letter or empty text all read as no record.
TEST(EngineRecord, OnlyTheWrittenFormNamesAnEngine) {
  EXPECT_EQ(format_engine_record({4242, 133000000000000000}), "4242 133000000000000000\n");
  struct Row {
    const char* text;
    std::optional<EngineRecord> read;
  };
  const Row rows[] = {
      {"4242 133000000000000000\n", EngineRecord{4242, 133000000000000000}},
      {"7 0", EngineRecord{7, 0}},
      {"4294967295 18446744073709551615", EngineRecord{4294967295u, 18446744073709551615u}},
      {"0 5\n", std::nullopt},  // no process has PID 0
      {"4294967296 5", std::nullopt},
      {"5 18446744073709551616", std::nullopt},
      {"-5 5", std::nullopt},
      {"5 -5", std::nullopt},
      {"5", std::nullopt},
      {"5 ", std::nullopt},
      {"5  6", std::nullopt},
      {"5 6 7", std::nullopt},
      {"5 6x", std::nullopt},
      {"", std::nullopt},
  };
  // The quotes around the text make an empty row or a row with trailing spaces visible in the
  // failure message.
  for (const auto& row : rows)
    EXPECT_EQ(parse_engine_record(row.text), row.read) << '"' << row.text << '"';
}

}  // namespace
}  // namespace hl
