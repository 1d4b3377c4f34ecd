/*
 * Checks the crypto layer from the bottom up. X25519, HKDF-SHA256 and AES-256-GCM are first held
 * to published known answers, then E2ECrypto, the cipher that takes a peer's public key and seals
 * and opens envelopes, is tested as a whole. Most of those tests key two ciphers with each other
 * and pass envelopes between them; the last group puts Node's crypto on the other end, so a
 * mistake shared by both of our ends would still show. Where the order or wording of log lines
 * matters, a LogCapture has to exist before the call that logs.
 */
#include "crypto/aes_gcm.h"
#include "crypto/e2e_crypto.h"
#include "crypto/envelope.h"
#include "crypto/hkdf.h"
#include "crypto/x25519.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "support/node_e2e_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <variant>
#include <vector>

namespace kelvane_viewer_lib::crypto {
namespace {

using testing::from_hex;
using testing::LogCapture;
using testing::to_hex;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;
using Level = spdlog::level::level_enum;

// Logger name handed to LogCapture, so the line lists in these tests hold the crypto module's
// output.
constexpr char kTarget[] = "kelvane_viewer_lib::crypto";
// Compared by level and full text, so rewording either message in the cipher breaks the tests that
// list them.
const LogCapture::Line kKeyDerived{Level::info, "E2E: Shared key derived successfully"};
const LogCapture::Line kAlreadyConsumed{Level::err, "E2E: Private key already consumed"};

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Matches by prefix because the rest of the message is the reason, which differs between a wrong
// length and a refused point.
auto agreement_failed_line() {
  return AllOf(Field(&LogCapture::Line::level, Level::err),
               Field(&LogCapture::Line::message, StartsWith("E2E: Key agreement failed: ")));
}

// Two ciphers keyed with each other, as viewer and agent would be.
struct KeyedPair {
  E2ECrypto viewer;
  E2ECrypto agent;
  // The agent is keyed after the viewer has used up its private key, so public_key() must still
  // answer after an agreement. The checks are EXPECT because GoogleTest's ASSERT macros return
  // from the function and cannot be used in a constructor.
  KeyedPair() {
    EXPECT_TRUE(viewer.derive_shared_key(agent.public_key()));
    EXPECT_TRUE(agent.derive_shared_key(viewer.public_key()));
  }
};

// --- X25519 (RFC 7748) ------------------------------------------------------------------------

std::string agree_hex(std::string_view scalar, std::string_view u) {
  const auto key = X25519PrivateKey::from_bytes(from_hex(scalar));
  // Failures come back as text that is not hex, so a comparison with an expected secret fails with
  // the reason printed instead of throwing from std::get.
  if (!key) return "no key";
  const auto result = key->agree(from_hex(u));
  if (const auto* reason = std::get_if<std::string>(&result)) return "failed: " + *reason;
  return to_hex(std::get<SecretKey>(result).bytes);
}

// The second u ends in 0x93, whose top bit is set. X25519 must ignore that bit, so this case also
// fails if the coordinate is used unmasked.
TEST(X25519, MatchesTheKnownAnswersOfRfc7748) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* expected;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) EXPECT_EQ(agree_hex(c.scalar, c.u), c.expected) << c.scalar;
}

// Feeds each result back in: the output becomes the next scalar and the old scalar becomes the
// next u. An error in any of the 1000 rounds spreads to the final value, and the check after round
// 1 tells a basic fault from a rare one.
TEST(X25519, IteratedKnownAnswersOfRfc7748) {
  std::string k = "0900000000000000000000000000000000000000000000000000000000000000";
  std::string u = k;
  for (int i = 1; i <= 1000; ++i) {
    // The result is computed before either input changes, and u takes the old k before k is
    // overwritten. In another order the old scalar would be lost.
    std::string next = agree_hex(k, u);
    u = k;
    k = next;
    if (i == 1) {
      EXPECT_EQ(k, "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(k, "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// Checks both public keys against their private keys, then the agreement from each side, which
// must reach the same secret.
TEST(X25519, DiffieHellmanExampleOfRfc7748) {
  const char* alice = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  const char* bob = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
  const char* alice_public = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
  const char* bob_public = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

  EXPECT_EQ(to_hex(X25519PrivateKey::from_bytes(from_hex(alice))->public_key()), alice_public);
  EXPECT_EQ(to_hex(X25519PrivateKey::from_bytes(from_hex(bob))->public_key()), bob_public);
  EXPECT_EQ(agree_hex(alice, bob_public), shared);
  EXPECT_EQ(agree_hex(bob, alice_public), shared);
}

// Points of small order (and non-canonical encodings of them) give an all-zero secret.
const char* const kLowOrderPoints[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
};

// One key serves every attempt, since agree() leaves an X25519PrivateKey usable after a refusal.
// The single-use rule tested further down belongs to E2ECrypto.
TEST(X25519, RefusesLowOrderPointsAndWrongLengths) {
  const auto key = X25519PrivateKey::generate();
  for (const char* point : kLowOrderPoints) {
    EXPECT_TRUE(std::holds_alternative<std::string>(key.agree(from_hex(point)))) << point;
  }
  // Values on both sides of the valid 32 bytes, plus empty and double length. The error must name
  // the length it got, for example "31 bytes".
  for (const std::size_t length : {0u, 31u, 33u, 64u}) {
    const auto result = key.agree(Bytes(length, 0x42));
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << length;
    EXPECT_THAT(std::get<std::string>(result), HasSubstr(std::to_string(length) + " bytes"));
  }
}

TEST(X25519, GeneratedKeysDiffer) {
  EXPECT_NE(X25519PrivateKey::generate().public_key(), X25519PrivateKey::generate().public_key());
}

// --- HKDF-SHA256 (RFC 5869) -------------------------------------------------------------------

Bytes counting(std::uint8_t first, std::size_t count) {
  // Consecutive byte values, as the RFC's inputs are written. The largest use, counting(0xb0, 80),
  // runs from 0xb0 to exactly 0xff, so nothing wraps.
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// The output length comes from the size of the buffer passed in. SHA-256 yields 32 bytes a block,
// so 42 needs two blocks and 82 needs three, each time with the last one cut short.
TEST(HkdfSha256, MatchesTheTestCasesOfRfc5869) {
  struct Case {
    const char* name;
    Bytes input_key;
    Bytes salt;
    Bytes info;
    std::size_t length;
    const char* expected;
  };
  const Case cases[] = {
      {"basic", Bytes(22, 0x0b), counting(0x00, 13), counting(0xf0, 10), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"long inputs", counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e0"
       "9da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"empty salt and info", Bytes(22, 0x0b), {}, {}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    Bytes out(c.length);
    // The function takes the salt before the input key, the reverse of the order in Case. Both are
    // byte ranges, so swapping them would still compile.
    ASSERT_TRUE(hkdf_sha256(c.salt, c.input_key, c.info, out)) << c.name;
    EXPECT_EQ(to_hex(out), c.expected) << c.name;
  }
}

// --- AES-256-GCM (NIST GCM test cases 13 to 15) -----------------------------------------------

TEST(Aes256Gcm, MatchesKnownAnswersAndRefusesAForgedTag) {
  struct Case {
    const char* key;
    const char* nonce;
    const char* plaintext;
    const char* ciphertext;
    const char* tag;
  };
  // The cases cover no plaintext at all, where the tag is the whole result, then one 16-byte
  // block, then four blocks.
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : cases) {
    const Bytes key = from_hex(c.key);
    const Bytes nonce = from_hex(c.nonce);
    const Bytes plaintext = from_hex(c.plaintext);
    // A fixed-size span built from a pointer does not check the vector's length, so the hex above
    // must decode to exactly 32 and 12 bytes. The vectors must also outlive the spans.
    const std::span<const std::uint8_t, kAes256KeySize> key_span(key.data(), kAes256KeySize);
    const std::span<const std::uint8_t, kGcmNonceSize> nonce_span(nonce.data(), kGcmNonceSize);

    Bytes ciphertext(plaintext.size());
    std::array<std::uint8_t, kGcmTagSize> tag{};
    ASSERT_TRUE(aes_256_gcm_seal(key_span, nonce_span, plaintext, ciphertext, tag));
    EXPECT_EQ(to_hex(ciphertext), c.ciphertext);
    EXPECT_EQ(to_hex(tag), c.tag);

    // Filled with 0xAA so that a match proves open() wrote the bytes; the second case has an
    // all-zero plaintext that a zeroed buffer would match by itself.
    Bytes opened(ciphertext.size(), 0xAA);
    EXPECT_TRUE(aes_256_gcm_open(key_span, nonce_span, ciphertext, tag, opened));
    EXPECT_EQ(opened, plaintext);

    // Changes one bit in the last of the 16 tag bytes, which a comparison of a shortened tag would
    // miss. The buffer is refilled first, so the zeros expected afterwards must come from the
    // refused call.
    tag[15] ^= 0x01;
    std::fill(opened.begin(), opened.end(), 0xAA);
    EXPECT_FALSE(aes_256_gcm_open(key_span, nonce_span, ciphertext, tag, opened));
    // Nothing unauthenticated is left behind in the output.
    EXPECT_EQ(opened, Bytes(opened.size(), 0));
  }
}

// One key set up once serves message after message: each gets its own nonce, a forged one in
// between fails on its own, and the results match a context set up for every message.
TEST(Aes256Gcm, OneKeySealsAndOpensManyMessagesLikeFreshContexts) {
  const Bytes key = from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const std::span<const std::uint8_t, kAes256KeySize> key_span(key.data(), kAes256KeySize);
  const AesGcmKey reused(key_span);
  struct Sealed {
    std::array<std::uint8_t, kGcmNonceSize> nonce;
    Bytes plaintext, ciphertext;
    std::array<std::uint8_t, kGcmTagSize> tag;
  };
  std::vector<Sealed> sealed;
  // Sizes sit on and around the 16-byte block, then go far past it and back to 3, so leftovers of
  // a long message would show in a short one.
  for (const std::size_t size : {0u, 1u, 16u, 17u, 4096u, 70001u, 3u}) {
    // GCM must not repeat a nonce under one key. The count of messages sealed so far gives 0, 977,
    // 1954 and so on, and it moves on because each message is pushed at the end of the loop.
    Sealed s{envelope_nonce(sealed.size() * 977), Bytes(size), Bytes(size), {}};
    for (std::size_t i = 0; i < size; ++i) s.plaintext[i] = static_cast<std::uint8_t>(i * 31 + size);
    ASSERT_TRUE(reused.seal(s.nonce, s.plaintext, s.ciphertext, s.tag)) << size;
    Bytes fresh_ciphertext(size);
    std::array<std::uint8_t, kGcmTagSize> fresh_tag{};
    ASSERT_TRUE(aes_256_gcm_seal(key_span, s.nonce, s.plaintext, fresh_ciphertext, fresh_tag));
    EXPECT_EQ(s.ciphertext, fresh_ciphertext) << size;
    EXPECT_EQ(s.tag, fresh_tag) << size;
    sealed.push_back(std::move(s));
  }
  // Opened newest first, with a forged copy of each opened (and refused) just before it.
  for (auto it = sealed.rbegin(); it != sealed.rend(); ++it) {
    auto forged_tag = it->tag;
    forged_tag[0] ^= 0x40;
    Bytes opened(it->ciphertext.size(), 0xAA);
    EXPECT_FALSE(reused.open(it->nonce, it->ciphertext, forged_tag, opened));
    // A refused open zeroes the buffer but keeps its length, as it writes through a span. The same
    // buffer is therefore still the right size for the genuine open that follows.
    EXPECT_EQ(opened, Bytes(opened.size(), 0));
    EXPECT_TRUE(reused.open(it->nonce, it->ciphertext, it->tag, opened)) << opened.size();
    EXPECT_EQ(opened, it->plaintext);
  }
}

// --- E2ECrypto: key agreement -----------------------------------------------------------------

TEST(E2ECrypto, FreshCiphersHaveDistinctPublicKeysAndNoSharedKey) {
  E2ECrypto first;
  E2ECrypto second;
  EXPECT_NE(first.public_key(), second.public_key());
  EXPECT_FALSE(first.has_shared_key());
  EXPECT_EQ(first.encrypt(bytes_of("hello")), std::nullopt);
  // 40 bytes is more than the 28 an empty envelope needs, so the refusal here is not about length.
  EXPECT_EQ(first.decrypt(Bytes(40, 0)), std::nullopt);
}

TEST(E2ECrypto, AgreementLogsSuccessAndKeysBothSides) {
  // Must come before the pair, because KeyedPair does its agreements in the constructor. One
  // success line is then expected from each side.
  LogCapture log(kTarget);
  KeyedPair pair;
  EXPECT_TRUE(pair.viewer.has_shared_key());
  EXPECT_THAT(log.lines(), ElementsAre(kKeyDerived, kKeyDerived));

  const auto envelope = pair.viewer.encrypt(bytes_of("ping"));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(pair.agent.decrypt(*envelope), bytes_of("ping"));
}

// The private key is spent by the first attempt even when that attempt fails. The two later calls
// pass a good key and are still refused, so a caller must make a new E2ECrypto to try again.
TEST(E2ECrypto, WrongLengthPeerKeysFailAndUseUpThePrivateKey) {
  for (const std::size_t length : {31u, 33u, 0u}) {
    LogCapture log(kTarget);
    E2ECrypto viewer;
    E2ECrypto agent;
    // Takes begin and end from two separate calls, which works only while public_key() refers to
    // the same storage both times. The resize then cuts the key to 31 or 0 bytes, or pads it to
    // 33.
    Bytes peer(agent.public_key().begin(), agent.public_key().end());
    peer.resize(length, 0x01);

    EXPECT_FALSE(viewer.derive_shared_key(peer)) << length;
    EXPECT_FALSE(viewer.derive_shared_key(agent.public_key())) << length;
    EXPECT_FALSE(viewer.derive_shared_key(agent.public_key())) << length;
    EXPECT_FALSE(viewer.has_shared_key());
    EXPECT_EQ(viewer.encrypt(bytes_of("x")), std::nullopt);
    EXPECT_THAT(log.lines(), ElementsAre(agreement_failed_line(), kAlreadyConsumed, kAlreadyConsumed))
        << length;
  }
}

// The points have the right length, so the refusal comes from the agreement itself, and it leaves
// the cipher without a key and with one log line.
TEST(E2ECrypto, LowOrderPeerPointsFail) {
  for (const char* point : kLowOrderPoints) {
    LogCapture log(kTarget);
    E2ECrypto viewer;
    EXPECT_FALSE(viewer.derive_shared_key(from_hex(point))) << point;
    EXPECT_FALSE(viewer.has_shared_key());
    EXPECT_THAT(log.lines(), ElementsAre(agreement_failed_line())) << point;
  }
}

TEST(E2ECrypto, SecondAgreementIsRefusedAndKeepsKeyAndCounter) {
  KeyedPair pair;
  const auto first = pair.viewer.encrypt(bytes_of("one"));
  ASSERT_TRUE(first);

  // Starts after the pair is keyed, so the two success lines are not captured and the refusal
  // stands alone.
  LogCapture log(kTarget);
  E2ECrypto stranger;
  EXPECT_FALSE(pair.viewer.derive_shared_key(stranger.public_key()));
  EXPECT_THAT(log.lines(), ElementsAre(kAlreadyConsumed));

  const auto second = pair.viewer.encrypt(bytes_of("two"));
  ASSERT_TRUE(second);
  // Byte 4 of an envelope is the lowest byte of its counter. The first message used 0, so a 1 here
  // shows that the refused agreement did not reset the count, which would have repeated a nonce.
  EXPECT_EQ((*second)[4], 1) << "the counter went on from 1";
  EXPECT_EQ(pair.agent.decrypt(*second), bytes_of("two")) << "the first key is still in force";
}

// --- E2ECrypto: envelopes ---------------------------------------------------------------------

TEST(E2ECrypto, EmptyPlaintextMakesA28ByteEnvelopeThatOpensToEmpty) {
  KeyedPair pair;
  const auto envelope = pair.viewer.encrypt({});
  ASSERT_TRUE(envelope);
  // 12 bytes of nonce and 16 of tag, with no ciphertext.
  EXPECT_EQ(envelope->size(), 28u);
  const auto opened = pair.agent.decrypt(*envelope);
  // An opened empty message and a refused one must stay distinguishable: the first is an empty
  // vector, the second is nullopt.
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());
}

TEST(E2ECrypto, NoncesCountUpFromZeroAfterKeying) {
  E2ECrypto viewer;
  E2ECrypto agent;
  // Refused for want of a key, and it must not use up a counter: the first envelope after keying
  // still carries 0.
  EXPECT_EQ(viewer.encrypt(bytes_of("early")), std::nullopt);
  ASSERT_TRUE(viewer.derive_shared_key(agent.public_key()));

  for (std::uint8_t counter = 0; counter < 3; ++counter) {
    const auto envelope = viewer.encrypt(bytes_of("hello"));
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->size(), 5u + 28u);
    // The nonce is four zero bytes, then the 64-bit counter with its lowest byte first, so
    // counters below 256 change index 4 alone.
    Bytes expected_nonce(12, 0);
    expected_nonce[4] = counter;
    EXPECT_EQ(Bytes(envelope->begin(), envelope->begin() + 12), expected_nonce);
  }
}

TEST(E2ECrypto, CountersAreLittleEndian64Bit) {
  EXPECT_EQ(to_hex(envelope_nonce(0x0102030405060708ull)), "000000000807060504030201");
  EXPECT_EQ(to_hex(envelope_nonce(~0ull)), "00000000ffffffffffffffff");
}

TEST(E2ECrypto, ShortOrForgedEnvelopesOpenToNothing) {
  KeyedPair pair;
  // One byte below the 28-byte minimum, then nothing at all, then exactly the minimum, which gets
  // as far as the tag check.
  EXPECT_EQ(pair.agent.decrypt(Bytes(27, 0)), std::nullopt);
  EXPECT_EQ(pair.agent.decrypt({}), std::nullopt);
  EXPECT_EQ(pair.agent.decrypt(Bytes(28, 0)), std::nullopt) << "28 bytes with a wrong tag";

  E2ECrypto stranger;
  E2ECrypto other;
  ASSERT_TRUE(stranger.derive_shared_key(other.public_key()));
  const auto foreign = stranger.encrypt(bytes_of("not for you"));
  EXPECT_EQ(pair.agent.decrypt(*foreign), std::nullopt) << "sealed under another key";
}

TEST(E2ECrypto, AnySingleChangedByteMakesTheEnvelopeUnopenable) {
  KeyedPair pair;
  const auto envelope = pair.viewer.encrypt(bytes_of("mouse"));
  ASSERT_TRUE(envelope);
  // A 5-byte message makes 33 bytes, and each one, in nonce, ciphertext and tag alike, is changed
  // in three ways. Every forgery starts from a fresh copy, so changes do not add up.
  for (std::size_t i = 0; i < envelope->size(); ++i) {
    for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes forged = *envelope;
      forged[i] ^= flip;
      EXPECT_EQ(pair.agent.decrypt(forged), std::nullopt) << "byte " << i << " ^ " << int(flip);
    }
  }
  Bytes longer = *envelope;
  longer.push_back(0);
  EXPECT_EQ(pair.agent.decrypt(longer), std::nullopt);
  EXPECT_EQ(pair.agent.decrypt(std::span(*envelope).first(envelope->size() - 1)), std::nullopt);
}

// Opening keeps no record of counters already seen, so the same envelope opens twice. Other tests
// here depend on that when they open one envelope through both decrypt_into and decrypt.
TEST(E2ECrypto, ReplayedEnvelopeOpensAgain) {
  KeyedPair pair;
  const auto envelope = pair.agent.encrypt(bytes_of("frame"));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(pair.viewer.decrypt(*envelope), bytes_of("frame"));
  EXPECT_EQ(pair.viewer.decrypt(*envelope), bytes_of("frame"));
}

TEST(E2ECrypto, EnvelopesNeverLookLikeABareKeyMessage) {
  KeyedPair pair;
  // A key message starts with 0x06, while an envelope starts with the zero bytes of its nonce. 300
  // messages carry the counter past 255 into its second byte, and byte 0 must still be zero.
  for (int i = 0; i < 300; ++i) EXPECT_EQ((*pair.viewer.encrypt(Bytes{0x06}))[0], 0x00);
}

// The frame path opens into one buffer again and again: it must hold exactly the new message
// whether it was longer, shorter or empty before, and be empty after a refused envelope.
TEST(E2ECrypto, DecryptIntoAReusedBufferHoldsExactlyEachMessage) {
  KeyedPair pair;
  Bytes buffer;
  for (const std::size_t size : {1000u, 10u, 0u, 5000u, 5000u, 1u, 65536u}) {
    Bytes plaintext(size);
    for (std::size_t i = 0; i < size; ++i) plaintext[i] = static_cast<std::uint8_t>(i ^ size);
    const auto envelope = pair.agent.encrypt(plaintext);
    ASSERT_TRUE(envelope);
    ASSERT_TRUE(pair.viewer.decrypt_into(*envelope, buffer)) << size;
    EXPECT_EQ(buffer, plaintext) << size;
    EXPECT_EQ(pair.viewer.decrypt(*envelope), plaintext) << size;

    Bytes forged = *envelope;
    // The middle byte falls in different places: with an empty message it is index 28 / 2 = 14,
    // inside the tag.
    forged[forged.size() / 2] ^= 0x01;
    // Starts out holding the right plaintext, so an empty result shows that the refused call
    // cleared it.
    Bytes refused = plaintext;
    EXPECT_FALSE(pair.viewer.decrypt_into(forged, refused)) << size;
    EXPECT_TRUE(refused.empty()) << size;
  }
  E2ECrypto unkeyed;
  Bytes untouched{1, 2, 3};
  // Having no key also empties the buffer, despite the variable's name, so old content cannot pass
  // for a new message.
  EXPECT_FALSE(unkeyed.decrypt_into(*pair.agent.encrypt(bytes_of("x")), untouched));
  EXPECT_TRUE(untouched.empty());
}

// --- E2ECrypto against an independent peer (Node's crypto) ------------------------------------

TEST(E2ECryptoWithNodePeer, BothSidesDeriveTheSameKey) {
  testing::NodeE2EPeer node;
  E2ECrypto viewer;
  ASSERT_EQ(node.public_key().size(), 32u);
  ASSERT_TRUE(viewer.derive_shared_key(node.public_key()));
  ASSERT_TRUE(node.agree(viewer.public_key()));

  // Viewer to agent: Node opens what we seal, counters 0, 1, 2, ...
  const Bytes large(70000, 0x5A);
  // Covers an empty message, a single byte, short text and one longer than 65535 bytes.
  const Bytes messages[] = {{}, {0x04}, bytes_of("key event"), large};
  for (std::size_t i = 0; i < std::size(messages); ++i) {
    const auto envelope = viewer.encrypt(messages[i]);
    ASSERT_TRUE(envelope);
    EXPECT_EQ((*envelope)[4], i);
    EXPECT_EQ(node.open(*envelope), messages[i]) << i;
  }

  // Agent to viewer: we open what Node seals, whatever its counter.
  for (const std::uint64_t counter : {0ull, 1ull, 0xFFFFFFFFFFFFFFFFull}) {
    for (const auto& message : messages) {
      const Bytes envelope = node.seal(counter, message);
      EXPECT_EQ(envelope.size(), message.size() + 28);
      EXPECT_EQ(viewer.decrypt(envelope), message) << counter;
    }
  }

  // And each side refuses what the other has tampered with.
  Bytes forged = node.seal(7, bytes_of("clipboard"));
  // Index 14 lies past the 12-byte nonce, in the encrypted text.
  forged[14] ^= 0x01;
  EXPECT_EQ(viewer.decrypt(forged), std::nullopt);
  auto ours = *viewer.encrypt(bytes_of("clipboard"));
  ours.back() ^= 0x01;
  EXPECT_EQ(node.open(ours), std::nullopt);
}

// Both agreements succeed, but with different partners, so nothing is noticed until an envelope is
// opened. Each direction must then refuse.
TEST(E2ECryptoWithNodePeer, PeersWithDifferentKeysCannotRead) {
  testing::NodeE2EPeer node;
  E2ECrypto viewer;
  E2ECrypto impostor;
  ASSERT_TRUE(viewer.derive_shared_key(node.public_key()));
  ASSERT_TRUE(node.agree(impostor.public_key()));
  EXPECT_EQ(viewer.decrypt(node.seal(0, bytes_of("hello"))), std::nullopt);
  EXPECT_EQ(node.open(*viewer.encrypt(bytes_of("hello"))), std::nullopt);
}

}  // namespace
}  // namespace kelvane_viewer_lib::crypto
