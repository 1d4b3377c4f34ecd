// The file-transfer messages: the documented bytes (docs/protocol-v2.md, "File transfer") built
// and read back, one of them sealed and checked against Node as well; a table of malformed
// messages, each of which reads as nothing; the hello's features byte as old and new peers send
// it; and the safe names a receiver saves offered files under.
#include "crypto/envelope.h"
#include "crypto/secret_key.h"
#include "protocol/file_transfer.h"
#include "protocol/file_transfer_name.h"
#include "protocol/little_endian.h"
#include "support/hex.h"
#include "support/node_e2e_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane_viewer_lib::protocol {
namespace {

using testing::from_hex;
using testing::to_hex;
using Bytes = std::vector<std::uint8_t>;

// SHA-256 of "hello" and of nothing.
constexpr char kHelloSha[] = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
constexpr char kEmptySha[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Kept as hex because the Node peer takes the key in that form, while the C++ side decodes it into
// a SecretKey.
constexpr char kViewerToAgentKey[] = "ce7fb7d7e7e3e64bf9026977fc41a9ad6c91cdca0dfb629e4083496d5ffe59a5";
// 46 bytes for an 18-byte chunk message, so the envelope adds 28. It can be compared byte for byte
// because the key, the number 0 passed with it and the plaintext are all fixed.
constexpr char kSealedChunk[] =
    "00000000000000000000000026cd3118d35dbba6db926f008a415a7c6dbfb5c69113f2866bf882837fefad9abec3";

// The copy has no length check, so the hex must decode to no more bytes than a Sha256 holds. A
// shorter one would leave zeros at the end.
Sha256 sha(std::string_view hex) {
  const Bytes bytes = from_hex(hex);
  Sha256 digest{};
  std::copy(bytes.begin(), bytes.end(), digest.begin());
  return digest;
}

// The five bytes that kHelloSha is the digest of, so the offer and chunk vectors describe the same
// file.
Bytes hello_bytes() { return {'h', 'e', 'l', 'l', 'o'}; }

// One message in two forms: built is what the builders produce now, hex is what the documentation
// says. Neither is derived from the other, so a changed layout shows up as a difference.
struct Vector {
  const char* what;
  Bytes built;
  const char* hex;
};

// The vectors of the protocol note, with the values they were computed from.
std::vector<Vector> documented_vectors() {
  return {
      {"hello with features", build_protocol_hello_with_features(2, kFeatureFileTransfer), "20020001"},
      {"offer",
       build_file_offer({.id = 1, .size = 5, .sha256 = sha(kHelloSha), .name = "Gr\xC3\xBC\xC3\x9F" "e.txt"}),
       "300100000005000000000000002cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"
       "0b004772c3bcc39f652e747874"},
      {"answer, accepted", build_file_answer({.id = 1, .code = FileCode::ok, .limit = 4 << 20}),
       "3101000000000000400000000000"},
      {"chunk", build_file_chunk(1, 0, hello_bytes()), "3201000000000000000000000068656c6c6f"},
      {"window", build_file_window({.id = 1, .received = 5, .limit = (4 << 20) + 5}),
       "330100000005000000000000000500400000000000"},
      {"end", build_file_end({.id = 1}), "3401000000"},
      {"result, saved", build_file_result({.id = 1, .code = FileCode::ok}), "360100000000"},
      {"empty offer",
       build_file_offer({.id = 0x80000001, .size = 0, .sha256 = sha(kEmptySha), .name = "empty"}),
       "30010000800000000000000000e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
       "0500656d707479"},
      {"answer, too large", build_file_answer({.id = 0x80000001, .code = FileCode::too_large, .limit = 0}),
       "3101000080020000000000000000"},
      {"cancel", build_file_cancel({.id = 0x80000002, .code = FileCode::cancelled}), "350200008005"},
      {"result, hash mismatch", build_file_result({.id = 3, .code = FileCode::hash_mismatch}), "360300000007"},
  };
}

TEST(FileTransferVectors, BuildersWriteTheDocumentedBytes) {
  for (const auto& vector : documented_vectors()) EXPECT_EQ(to_hex(vector.built), vector.hex) << vector.what;
}

TEST(FileTransferVectors, ReadersReadTheDocumentedBytesBack) {
  // Index 1 is the "offer" row, and MalformedMessagesReadAsNothing relies on it too, so a row
  // added above it shifts both. The name is 11 bytes (0b00, low byte first) though it has 9
  // characters, because the length counts UTF-8 bytes.
  const auto offer = parse_file_offer(from_hex(documented_vectors()[1].hex));
  ASSERT_TRUE(offer);
  EXPECT_EQ(*offer, (FileOffer{.id = 1, .size = 5, .sha256 = sha(kHelloSha), .name = "Gr\xC3\xBC\xC3\x9F" "e.txt"}));

  // Type byte, four bytes of id, eight of offset, then data from byte 13 to the end with no length
  // field. The message stays in a named vector while chunk->data is read, so the test holds even
  // if data only points into it.
  const Bytes chunk_bytes = from_hex("3201000000000000000000000068656c6c6f");
  const auto chunk = parse_file_chunk(chunk_bytes);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->id, 1u);
  EXPECT_EQ(chunk->offset, 0u);
  EXPECT_EQ(Bytes(chunk->data.begin(), chunk->data.end()), hello_bytes());

  // The id is at byte 1, the code at byte 5 and the limit at byte 6, 14 bytes in all. 4 << 20 is
  // 0x400000, which low byte first is 00 00 40 and five zeros.
  EXPECT_EQ(parse_file_answer(from_hex("3101000000000000400000000000")),
            (FileAnswer{.id = 1, .code = FileCode::ok, .limit = 4 << 20}));
  EXPECT_EQ(parse_file_answer(from_hex("3101000080020000000000000000")),
            (FileAnswer{.id = 0x80000001, .code = FileCode::too_large, .limit = 0}));
  EXPECT_EQ(parse_file_window(from_hex("330100000005000000000000000500400000000000")),
            (FileWindow{.id = 1, .received = 5, .limit = (4 << 20) + 5}));
  EXPECT_EQ(parse_file_end(from_hex("3401000000")), FileEnd{.id = 1});
  EXPECT_EQ(parse_file_cancel(from_hex("350200008005")), (FileCancel{.id = 0x80000002, .code = FileCode::cancelled}));
  EXPECT_EQ(parse_file_result(from_hex("360300000007")), (FileResult{.id = 3, .code = FileCode::hash_mismatch}));

  // The one reader by type byte agrees with each, and names the transfer.
  for (const auto& vector : documented_vectors()) {
    // The hello is in the table for its bytes but is not a file-transfer message, so the reader
    // below has no alternative for it.
    if (vector.built[0] == kProtocolHello) continue;
    const auto message = parse_file_message(vector.built);
    ASSERT_TRUE(message) << vector.what;
    // The alternatives of the message variant stand in the order of the type bytes, starting at
    // kFileOffer. A result, for example, has type 0x36 and index 0x36 - 0x30 = 6. Reordering the
    // variant without the type bytes would break this.
    EXPECT_EQ(message->index(), static_cast<std::size_t>(vector.built[0] - kFileOffer)) << vector.what;
    // The id sits right after the type byte in every kind of file message, so it can be read
    // without knowing the rest of the layout.
    EXPECT_EQ(transfer_id_of(*message), *read_le<std::uint32_t>(vector.built, 1)) << vector.what;
    EXPECT_TRUE(is_file_transfer_message(vector.built)) << vector.what;
  }
}

TEST(FileTransferVectors, SealedChunkMatchesOurCodeAndNode) {
  crypto::SecretKey key;
  const Bytes key_bytes = from_hex(kViewerToAgentKey);
  std::copy(key_bytes.begin(), key_bytes.end(), key.bytes.begin());
  const Bytes chunk = build_file_chunk(1, 0, hello_bytes());
  const auto sealed = crypto::seal_envelope(key, 0, chunk);
  ASSERT_TRUE(sealed);
  // Compared with fixed bytes before opening: a round trip alone would still pass if sealing and
  // opening shared the same mistake.
  EXPECT_EQ(to_hex(*sealed), kSealedChunk);
  const auto opened = crypto::open_envelope(key, from_hex(kSealedChunk));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, chunk);

  // A second implementation given the same key, number and plaintext must produce identical bytes.
  testing::NodeE2EPeer node;
  EXPECT_EQ(to_hex(node.seal_with(kViewerToAgentKey, 0, chunk)), kSealedChunk);
}

TEST(FileTransferMessages, LimitsAreInclusiveAtTheirEdges) {
  // The longest name, the largest chunk, the largest size and offset, unknown codes: all travel.
  const std::string longest_name(kLongestFileName, 'n');
  const FileOffer big{.id = 0xFFFFFFFF, .size = kLargestFileSize, .sha256 = sha(kEmptySha), .name = longest_name};
  EXPECT_EQ(parse_file_offer(build_file_offer(big)), big);

  const Bytes largest(kLargestFileChunk, 0xAB);
  // The offset is chosen so that the chunk ends exactly at kLargestFileSize, since the bound
  // applies to offset plus length and not to the offset alone. 0x7FFFFFFF is the highest id
  // without the agent bit.
  const Bytes chunk_message = build_file_chunk(0x7FFFFFFF, kLargestFileSize - largest.size(), largest);
  const auto chunk = parse_file_chunk(chunk_message);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->data.size(), kLargestFileChunk);
  EXPECT_EQ(chunk->offset, kLargestFileSize - largest.size());

  const FileCancel unknown_code{.id = 0x80000001, .code = static_cast<FileCode>(200)};
  // A code without a name here is passed through unchanged instead of making the message
  // malformed, so a peer may send codes this side does not know. describe then falls back to the
  // number.
  EXPECT_EQ(parse_file_cancel(build_file_cancel(unknown_code)), unknown_code);
  EXPECT_EQ(describe(unknown_code.code), "code 200");
  EXPECT_EQ(describe(FileCode::window_exceeded), "window exceeded");

  // A window may be shut (limit equal to what was received).
  const FileWindow shut{.id = 1, .received = 4096, .limit = 4096};
  // Here limit minus received is 0, which is a valid window. A limit below received is malformed.
  EXPECT_EQ(parse_file_window(build_file_window(shut)), shut);

  // Bytes after a fixed layout are left for later and not read.
  Bytes longer_end = build_file_end({.id = 7});
  longer_end.push_back(0xEE);
  // An end is five bytes, the type and the id, and the sixth is ignored.
  EXPECT_EQ(parse_file_end(longer_end), FileEnd{.id = 7});
  Bytes longer_offer = build_file_offer({.id = 2, .size = 5, .sha256 = sha(kHelloSha), .name = "a.txt"});
  longer_offer.push_back(0x00);
  // The name's length field says 5, so the extra byte is not taken into the name.
  EXPECT_EQ(parse_file_offer(longer_offer)->name, "a.txt");
}

TEST(FileTransferMessages, MalformedMessagesReadAsNothing) {
  const Bytes offer = from_hex(documented_vectors()[1].hex);
  // Overwrites bytes in place and keeps the message length, so only the chosen field becomes
  // wrong. The id starts at byte 1 and the size at byte 5. The replacement must fit inside the
  // offer, as the copy does not grow it.
  const auto offer_with = [&](std::size_t at, Bytes replacement) {
    Bytes changed = offer;
    std::copy(replacement.begin(), replacement.end(), changed.begin() + static_cast<long>(at));
    return changed;
  };
  // Keeps the first 45 bytes (type 1, id 4, size 8, digest 32) and writes a new length and name.
  // The length always matches the name, 256 becoming 00 01, so a rejection is due to the name
  // itself and not to a mismatch.
  const auto offer_named = [&](Bytes name) {
    Bytes changed(offer.begin(), offer.begin() + 45);
    changed.push_back(static_cast<std::uint8_t>(name.size()));
    changed.push_back(static_cast<std::uint8_t>(name.size() >> 8));
    changed.insert(changed.end(), name.begin(), name.end());
    return changed;
  };
  struct Case {
    const char* what;
    Bytes message;
  };
  // Each message breaks one rule and is otherwise well formed. Cutting the offer at 46 bytes
  // leaves one of the two length bytes. In the chunk that ends too far, the offset is 2^63 - 4 and
  // five bytes follow, giving 2^63 + 1, so the sum has to be checked even though the offset alone
  // is in range. ED A0 80 would decode to U+D800, a surrogate, which UTF-8 does not allow.
  const Case cases[] = {
      {"empty message", {}},
      {"offer cut inside the header", Bytes(offer.begin(), offer.begin() + 46)},
      {"offer whose name runs past the end", Bytes(offer.begin(), offer.end() - 1)},
      {"offer with id 0", offer_with(1, {0, 0, 0, 0})},
      {"offer with id 0x80000000", offer_with(1, {0, 0, 0, 0x80})},
      {"offer of 2^63 bytes", offer_with(5, {0, 0, 0, 0, 0, 0, 0, 0x80})},
      {"offer with an empty name", offer_named({})},
      {"offer with a 256-byte name", offer_named(Bytes(256, 'a'))},
      {"offer with a name that is not UTF-8", offer_named({'a', 0xC3, 0x28})},
      {"offer with a UTF-16 surrogate in its name", offer_named({0xED, 0xA0, 0x80})},
      {"answer of 13 bytes", from_hex("31010000000000004000000000")},
      {"answer for id 0", from_hex("3100000000000000400000000000")},
      {"chunk without bytes", from_hex("32010000000000000000000000")},
      {"chunk of 65537 bytes", [] {
         // A valid 13-byte header for id 1 at offset 0, then one byte more than the largest chunk.
         Bytes chunk = from_hex("32010000000000000000000000");
         chunk.resize(chunk.size() + kLargestFileChunk + 1, 0x55);
         return chunk;
       }()},
      {"chunk ending past 2^63 - 1", from_hex("3201000000fcffffffffffff7f68656c6c6f")},
      {"chunk for id 0x80000000", from_hex("3200000080000000000000000068")},
      {"window of 20 bytes", from_hex("3301000000050000000000000005004000000000")},
      {"window whose limit is below what was received", from_hex("330100000005000000000000000400000000000000")},
      {"end of 4 bytes", from_hex("34010000")},
      {"end for id 0", from_hex("3400000000")},
      {"cancel without its code", from_hex("3502000080")},
      {"result without its code", from_hex("3601000000")},
      {"result for id 0x80000000", from_hex("360000008000")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_file_message(c.message)) << c.what;
    if (!c.message.empty()) {
      // The type byte alone decides this, so a malformed message is still recognised as a file
      // message. Callers need the parse result as well to know whether it can be used. The empty
      // case has no type byte and is left out.
      EXPECT_TRUE(is_file_transfer_message(c.message)) << c.what;
    }
  }
  // Other types are not file messages, nor read as any of them.
  for (const char* other : {"2103", "200200", "2f01000000", "3701000000", "0a0300000061"}) {
    // 2f and 37 lie just outside the file range of 0x30 to 0x36, which pins both ends of it.
    EXPECT_FALSE(is_file_transfer_message(from_hex(other))) << other;
    EXPECT_FALSE(parse_file_message(from_hex(other))) << other;
  }
  // Each reader insists on its own type byte.
  EXPECT_FALSE(parse_file_end(from_hex("3501000000")));
  // A cancel and a result have the same six-byte layout, so nothing but the type byte tells them
  // apart.
  EXPECT_FALSE(parse_file_cancel(from_hex("360200008005")));
}

// Readers return nothing for bad input because it comes from the peer. Builders throw for the same
// limits, because there the bad value comes from the calling code.
TEST(FileTransferMessages, BuildersRefuseWhatTheLayoutCannotCarry) {
  const Sha256 digest = sha(kEmptySha);
  EXPECT_THROW(build_file_offer({.id = 1, .size = 0, .sha256 = digest, .name = ""}), std::invalid_argument);
  EXPECT_THROW(build_file_offer({.id = 1, .size = 0, .sha256 = digest, .name = std::string(256, 'a')}),
               std::invalid_argument);
  EXPECT_THROW(build_file_offer({.id = 1, .size = 0, .sha256 = digest, .name = "\xFF"}), std::invalid_argument);
  EXPECT_THROW(build_file_offer({.id = 1, .size = kLargestFileSize + 1, .sha256 = digest, .name = "a"}),
               std::invalid_argument);
  // The agent bit with no number below it, the agent side's counterpart of id 0.
  EXPECT_THROW(build_file_end({.id = kAgentTransferBit}), std::invalid_argument);
  EXPECT_THROW(build_file_chunk(1, 0, {}), std::invalid_argument);
  EXPECT_THROW(build_file_chunk(1, 0, Bytes(kLargestFileChunk + 1, 0)), std::invalid_argument);
  EXPECT_THROW(build_file_window({.id = 1, .received = 10, .limit = 9}), std::invalid_argument);
}

// The top bit of an id names the side and the lower 31 bits number the transfer, so both sides can
// choose ids without colliding. A number of zero is invalid on either side, which rules out 0 and
// 0x80000000.
TEST(FileTransferMessages, IdsSayWhichSideOffered) {
  EXPECT_FALSE(is_agent_transfer(1));
  EXPECT_FALSE(is_agent_transfer(0x7FFFFFFF));
  EXPECT_TRUE(is_agent_transfer(0x80000001));
  EXPECT_TRUE(is_agent_transfer(0xFFFFFFFF));
  EXPECT_FALSE(is_valid_transfer_id(0));
  EXPECT_FALSE(is_valid_transfer_id(0x80000000));
}

TEST(HelloFeatures, OldAndNewPeersReadAsTheyShould) {
  struct Case {
    const char* what;
    Bytes hello;
    std::uint8_t features;
  };
  // Features are the fourth byte, after type, version and flags, and a missing byte reads as 0.
  // Unknown bits are returned as sent: 0x03 stays 0x03, so a caller must test for its own bit and
  // not compare the whole value. The 0xFF after it is ignored.
  const Case cases[] = {
      {"a version-2 peer that does not know the byte", {0x20, 2, 0}, 0},
      {"a peer that takes part in file transfer", {0x20, 2, 0, 0x01}, kFeatureFileTransfer},
      {"later features beside it", {0x20, 2, 0, 0x03, 0xFF}, 0x03},
      {"a hello cut short", {0x20, 2}, 0},
      {"not a hello", {0x21, 2, 0, 0x01}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol_hello_features(c.hello), c.features) << c.what;
  // An old reader still takes the longer hello as version 2.
  const auto old_reading = parse_protocol_hello(build_protocol_hello_with_features(2, kFeatureFileTransfer));
  ASSERT_TRUE(old_reading);
  EXPECT_EQ(old_reading->version, 2);
  // The features byte must not be mistaken for flags, which is the byte before it.
  EXPECT_EQ(old_reading->flags, 0);
}

// The result is one path component: separators become "_" instead of splitting the name, so an
// offered path cannot lead out of the folder.
TEST(SafeFileName, OfferedNamesBecomeNamesInTheFolder) {
  struct Case {
    std::string offered;
    std::string saved;
  };
  // Replacement comes before trimming: "../../.ssh" turns into ".._.._.ssh", and losing its
  // leading dots leaves "_.._.ssh". A name with nothing left becomes "file". Each unwanted
  // character gives one "_" whatever its byte length, and each invalid byte gives one too. U+202E
  // reverses the text after it, so "fdp.exe" would be displayed as "exe.pdf". Reserved device
  // names are matched without regard to case on the part before the first dot, which is why
  // "Com9.tar.gz" gets a prefix while "console.txt" and "LPT10" do not.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"Gr\xC3\xBC\xC3\x9F" "e.txt", "Gr\xC3\xBC\xC3\x9F" "e.txt"},
      {"../../.ssh/authorized_keys", "_.._.ssh_authorized_keys"},
      {"..\\..\\boot.ini", "_.._boot.ini"},
      {"/etc/passwd", "_etc_passwd"},
      {".bashrc", "bashrc"},
      {"...", "file"},
      {" . ", "file"},
      {"name. . ", "name"},
      {"tab\there\nnew\x7F" "del\xC2\x85" "nel", "tab_here_new_del_nel"},
      {"a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
      {"invoice\xE2\x80\xAE" "fdp.exe", "invoice_fdp.exe"},
      {"\xE2\x81\xA6x\xE2\x81\xA9.txt", "_x_.txt"},
      {"bad\xFF\xC3(utf8.txt", "bad__(utf8.txt"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Com9.tar.gz", "_Com9.tar.gz"},
      {"console.txt", "console.txt"},
      {"LPT10", "LPT10"},
      {"file", "file"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.offered), c.saved) << c.offered;
}

TEST(SafeFileName, LongNamesStayWithin255BytesAndKeepTheirExtension) {
  // 250 two-byte characters (500 bytes, more than an offer carries, as a reader might be given)
  // with a short extension: cut at a character boundary, extension kept.
  std::string long_stem;
  for (int i = 0; i < 250; ++i) long_stem += "\xC3\xA9";
  const std::string saved = safe_file_name(long_stem + ".txt");
  EXPECT_LE(saved.size(), kLongestSavedName);
  EXPECT_TRUE(saved.ends_with("\xC3\xA9.txt")) << saved;
  // The extension takes 4 of the 255 bytes and leaves 251 for the stem. That is odd, so only 125
  // two-byte characters fit and the result is 254 bytes. Filling the last byte would split a
  // character.
  EXPECT_EQ(saved.size(), 4 + 2 * 125u);

  // A reserved name of 255 bytes grows by its "_" and is cut back.
  const std::string reserved = "nul." + std::string(251, 'x');
  // "nul." and 251 letters make 255 bytes, and the prefix makes 256, so one "x" is dropped. The
  // prefix has to count towards the limit.
  EXPECT_EQ(safe_file_name(reserved), "_nul." + std::string(250, 'x'));

  // Numbering: within 255 bytes, the extension kept when short, the stem cut otherwise.
  EXPECT_EQ(numbered_file_name("report.pdf", 1), "report (1).pdf");
  // Only the last extension is kept behind the number, so ".tar" stays in the stem.
  EXPECT_EQ(numbered_file_name("archive.tar.gz", 12), "archive.tar (12).gz");
  EXPECT_EQ(numbered_file_name("README", 9999), "README (9999)");
  const std::string full = std::string(251, 'a') + ".txt";
  // The name is already 255 bytes and " (2)" needs 4, so the stem shrinks from 251 to 247 letters.
  EXPECT_EQ(numbered_file_name(full, 2), std::string(247, 'a') + " (2).txt");
  // An extension longer than 32 bytes is part of the stem.
  const std::string long_extension = "a." + std::string(253, 'b');
  // Keeping this 254-byte extension whole would leave no room for the number. As part of the stem
  // it can be cut: 255 - 4 = 251 bytes remain, "a." and 249 letters.
  EXPECT_EQ(numbered_file_name(long_extension, 3), "a." + std::string(249, 'b') + " (3)");
}

}  // namespace
}  // namespace kelvane_viewer_lib::protocol
