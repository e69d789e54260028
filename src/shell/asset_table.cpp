/*
 * Answers table lookups by decoding a file's stored brotli stream anew on each request, and
 * gathers a page's policy hashes as the global list followed by the page's own. decode_brotli
 * drives the streaming decoder over its input in bounded chunks and appends each batch of output.
 * It accepts only a stream that ends exactly where its input ends.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace hl {

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
  // A key the table does not hold gives none without decoding; a held key whose stream fails to
  // decode also gives none, so callers cannot tell the two apart.
  const std::string_view* stream = files.find(key);
  if (!stream) return std::nullopt;
  return decode_brotli(*stream);
}

std::vector<PolicyHash> AssetTable::policy_hashes(std::string_view page_key) const {
  // Global hashes come first and the page's own are appended after them; a hash in both lists
  // appears twice.
  std::vector<PolicyHash> out(global_hashes.begin(), global_hashes.end());
  if (const auto* page = page_hashes.find(page_key))
    out.insert(out.end(), page->begin(), page->end());
  return out;
}

std::optional<std::string> decode_brotli(std::string_view stream) {
  // The destroy function acts as deleter, so the decoder state is freed on every return path
  // below.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string out;
  out.reserve(stream.size());
  // The stream is read in 4 KiB steps and the output written through a 4 KiB buffer.
  constexpr std::size_t kStep = 4096;
  std::array<std::uint8_t, kStep> buffer;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t remaining = stream.size();
  for (;;) {
    // Example: a 10000-byte stream taken whole each pass is offered 4096, 4096, then 1808 bytes.
    std::size_t avail_in = std::min(remaining, kStep);
    const std::uint8_t* chunk = next_in;
    std::size_t avail_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &avail_in, &chunk, &avail_out, &next_out, nullptr);
    // The decoder advances chunk past what it read, which may be less than offered when the output
    // buffer filled first.
    const std::size_t consumed = static_cast<std::size_t>(chunk - next_in);
    next_in = chunk;
    remaining -= consumed;
    // Output is appended before the result is examined, so the last batch is kept on success.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream make it something other than the stored file.
        if (remaining != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The decoder wants more, but the stream is exhausted: the stored file was cut short.
        if (remaining == 0) return std::nullopt;
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The buffer filled; the next pass starts with an empty buffer and the input not yet
        // consumed.
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace hl
