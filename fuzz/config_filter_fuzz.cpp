// The filter over the engine configuration the service delivers. Besides the sanitizers' faults:
// every line it writes is one it keeps, also as a reader that drops a carriage return at the line's
// end cuts it (a last line without a line feed keeps its carriage return, and gains a line feed).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "services/openvpn/config_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string filtered = hl::filter_server_config(text);
  for (std::size_t start = 0; start < filtered.size();) {
    const std::size_t end = filtered.find('\n', start);
    HL_FUZZ_CHECK(end != std::string::npos);
    std::string_view line = std::string_view(filtered).substr(start, end - start);
    HL_FUZZ_CHECK(hl::keep_server_config_line(line));
    if (line.ends_with('\r')) line.remove_suffix(1);
    HL_FUZZ_CHECK(hl::keep_server_config_line(line));
    start = end + 1;
  }
  return 0;
}
