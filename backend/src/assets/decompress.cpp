#include "assets/decompress.h"

#include <brotli/decode.h>

namespace kelvane_viewer_lib::assets {

std::optional<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  std::size_t decoded_size = out.size();
  // One call suffices: the decoded size is known. A larger stream fails with "needs more output".
  const auto result = BrotliDecoderDecompress(file.compressed_size, file.compressed, &decoded_size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file.size) return std::nullopt;
  return out;
}

}  // namespace kelvane_viewer_lib::assets
