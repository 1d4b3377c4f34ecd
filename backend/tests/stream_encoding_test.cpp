// The pure pieces of the stream commands: the base64 text get_frame hands out and the stream
// address start_stream connects to.
#include "commands/base64.h"
#include "commands/stream_address.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::commands {
namespace {

// Passes the text's bytes with their explicit length, so a zero byte inside the text would not end
// it.
std::string encode(const std::string& text) {
  return encode_base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The lengths run from 0 to 6 and so meet each remainder modulo 3 twice: one byte left over gives
// "==", two give "=", none gives no padding.
TEST(Base64, Rfc4648TestVectors) {
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foo"), "Zm9v");
  EXPECT_EQ(encode("foob"), "Zm9vYg==");
  EXPECT_EQ(encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
}

// 0x01 splits into the six-bit groups 000000 and 010000, which are A and Q; two padding signs fill
// up the four.
TEST(Base64, OneByteMessageIsFourCharactersEndingInPadding) {
  const std::uint8_t video_type[] = {0x01};
  EXPECT_EQ(encode_base64(video_type), "AQ==");
}

TEST(Base64, MatchesOpenSslForEveryLengthAndByteValue) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // Lengths up to 64 go one by one, then in steps of 37: 64, 101, 138. As 37 is not a multiple of
  // 3, the larger lengths still go through each padding case.
  for (std::size_t length = 0; length < 2000; length += (length < 64 ? 1 : 37)) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    if (length == 300) std::iota(bytes.begin(), bytes.begin() + 256, std::uint8_t{0});
    // One character more than the text needs, because EVP_EncodeBlock also writes a closing zero
    // byte. Four bytes make 8 characters and need room for 9.
    std::string expected(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                        bytes.data(), static_cast<int>(length));
    // The returned count leaves out the closing zero, so this cuts it off before the comparison.
    expected.resize(static_cast<std::size_t>(written));
    EXPECT_EQ(encode_base64(bytes), expected) << length;
  }
}

struct AddressCase {
  std::string server_url;
  std::string url;
};

TEST(StreamAddress, RewritesSchemesExactlyAndAppendsTheViewerPath) {
  // The rewriting is plain text replacement: it is case-sensitive, also changes a scheme inside
  // the query, and does not merge a trailing slash with the path.
  const AddressCase cases[] = {
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws/viewer?session_id=S&token=T"},
      {"https://relay.example.com:8443", "wss://relay.example.com:8443/ws/viewer?session_id=S&token=T"},
      {"http://host/", "ws://host//ws/viewer?session_id=S&token=T"},
      {"ws://host", "ws://host/ws/viewer?session_id=S&token=T"},
      {"wss://host", "wss://host/ws/viewer?session_id=S&token=T"},
      {"HTTP://host", "HTTP://host/ws/viewer?session_id=S&token=T"},
      {"http://a/?next=https://b", "ws://a/?next=wss://b/ws/viewer?session_id=S&token=T"},
      {"", "/ws/viewer?session_id=S&token=T"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(stream::stream_address(row.server_url, "S", "T").url, row.url) << row.server_url;
  }
}

TEST(StreamAddress, InsertsValuesUnescapedAndKeepsTheTokenOutOfTheLoggedForm) {
  const auto address = stream::stream_address("http://h:1", "a b&c", "tok&en=x y");
  EXPECT_EQ(address.url, "ws://h:1/ws/viewer?session_id=a b&c&token=tok&en=x y");
  // Differs from the real address in the token alone; the session id stays readable.
  EXPECT_EQ(address.for_logging, "ws://h:1/ws/viewer?session_id=a b&c&token=<redacted>");
  EXPECT_EQ(address.for_logging.find("tok&en"), std::string::npos);
}

}  // namespace
}  // namespace kelvane_viewer_lib::commands
