// The verification code and protocol version 2 of the end-to-end cipher: known answers (checked
// again by an independent implementation under Node), the version offer's nonce, the switch to a
// key per direction, and the receiver's refusal of replayed and reordered envelopes.
#include "crypto/e2e_crypto.h"
#include "crypto/envelope.h"
#include "crypto/session_keys.h"
#include "crypto/verification_code.h"
#include "crypto/x25519.h"
#include "protocol/key_frame_request.h"
#include "support/hex.h"
#include "support/node_e2e_peer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::crypto {
namespace {

using testing::from_hex;
using testing::to_hex;
using Bytes = std::vector<std::uint8_t>;

// RFC 7748 section 6.1: the viewer is Alice, the agent Bob.
constexpr char kViewerPrivate[] = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr char kViewerPublic[] = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr char kAgentPublic[] = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr char kSharedSecret[] = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
// Computed once with Python's hmac/hashlib and written into docs/protocol-v2.md.
constexpr char kSharedKey[] = "06a3dca34343dece244c32cdd3809f1f83035ada4e5ddb71ab82b77e638ab31d";
constexpr char kViewerToAgentKey[] = "ce7fb7d7e7e3e64bf9026977fc41a9ad6c91cdca0dfb629e4083496d5ffe59a5";
constexpr char kAgentToViewerKey[] = "8eb5edb5706ade273dc73fda305191d0e5805143bf68e5edd15af6c4bccd0d16";
constexpr char kCode[] = "0891 4736 9328 9596";
constexpr char kCodeKeysSwapped[] = "5416 1787 7438 4775";
// The key-frame request (reason 3) sealed under the viewer-to-agent key with counter 0.
constexpr char kKeyFrameRequestPlain[] = "2103";
constexpr char kKeyFrameRequestEnvelope[] =
    "00000000000000000000000035cf4d61b1102d8f7a341a0d992f368f11cc";

std::array<std::uint8_t, 32> key32(std::string_view hex) {
  const Bytes bytes = from_hex(hex);
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

std::uint64_t counter_of(const Bytes& envelope) {
  std::uint64_t counter = 0;
  for (int i = 0; i < 8; ++i) counter |= std::uint64_t{envelope.at(4 + i)} << (8 * i);
  return counter;
}

// Viewer and agent keyed with each other and both moved to version 2.
struct DirectionalPair {
  E2ECrypto viewer{E2ECrypto::Role::viewer};
  E2ECrypto agent{E2ECrypto::Role::agent};
  DirectionalPair() {
    EXPECT_TRUE(viewer.derive_shared_key(agent.public_key()));
    EXPECT_TRUE(agent.derive_shared_key(viewer.public_key()));
    EXPECT_TRUE(agent.use_directional_keys());
    EXPECT_TRUE(viewer.use_directional_keys());
  }
};

TEST(SessionKeys, KnownAnswersForEachInfo) {
  // The X25519 step of the chain is RFC 7748's own example.
  const auto viewer_key = X25519PrivateKey::from_bytes(from_hex(kViewerPrivate));
  ASSERT_TRUE(viewer_key);
  const auto agreement = viewer_key->agree(from_hex(kAgentPublic));
  ASSERT_TRUE(std::holds_alternative<SecretKey>(agreement));
  EXPECT_EQ(to_hex(std::get<SecretKey>(agreement).bytes), kSharedSecret);

  const auto keys = derive_session_keys(key32(kSharedSecret));
  ASSERT_TRUE(keys);
  EXPECT_EQ(to_hex(keys->shared.bytes), kSharedKey);
  EXPECT_EQ(to_hex(keys->viewer_to_agent.bytes), kViewerToAgentKey);
  EXPECT_EQ(to_hex(keys->agent_to_viewer.bytes), kAgentToViewerKey);
}

TEST(VerificationCode, KnownAnswersAndKeyOrder) {
  EXPECT_EQ(verification_code(key32(kViewerPublic), key32(kAgentPublic)), kCode);
  // The order of the keys counts: each end puts the viewer's first.
  EXPECT_EQ(verification_code(key32(kAgentPublic), key32(kViewerPublic)), kCodeKeysSwapped);
}

TEST(KeyFrameRequestVector, OurCodeAndNodeSealTheDocumentedBytes) {
  const Bytes request =
      protocol::build_key_frame_request(protocol::KeyFrameReason::queue_dropped_video);
  EXPECT_EQ(to_hex(request), kKeyFrameRequestPlain);
  const auto keys = derive_session_keys(key32(kSharedSecret));
  ASSERT_TRUE(keys);
  const auto sealed = seal_envelope(keys->viewer_to_agent, 0, request);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(to_hex(*sealed), kKeyFrameRequestEnvelope);
  const auto opened = open_envelope(keys->viewer_to_agent, from_hex(kKeyFrameRequestEnvelope));
  ASSERT_TRUE(opened);
  EXPECT_EQ(protocol::parse_key_frame_request(*opened), 3);

  testing::NodeE2EPeer node;
  EXPECT_EQ(to_hex(node.seal_with(kViewerToAgentKey, 0, request)), kKeyFrameRequestEnvelope);
}

TEST(VerificationCode, IsSixteenDigitsInFourGroupsForManyKeys) {
  // Zero-padded whatever the number: leading zeros are kept, never a shorter code.
  bool saw_leading_zero = false;
  for (int i = 0; i < 200; ++i) {
    E2ECrypto viewer;
    const std::string code = verification_code(viewer.public_key(), key32(kAgentPublic));
    ASSERT_EQ(code.size(), 19u) << code;
    for (std::size_t c = 0; c < code.size(); ++c) {
      if (c % 5 == 4) ASSERT_EQ(code[c], ' ') << code;
      else ASSERT_TRUE(code[c] >= '0' && code[c] <= '9') << code;
    }
    saw_leading_zero |= code[0] == '0';
  }
  EXPECT_TRUE(saw_leading_zero) << "200 codes and none began with 0 (expected about 20)";
}

TEST(ChannelTrustWithNodePeer, NodeComputesTheSameKnownAnswers) {
  testing::NodeE2EPeer node;
  const auto keys = node.derive_keys(from_hex(kSharedSecret));
  EXPECT_EQ(keys, (std::vector<std::string>{kSharedKey, kViewerToAgentKey, kAgentToViewerKey}));
  EXPECT_EQ(node.verification_code(from_hex(kViewerPublic), from_hex(kAgentPublic)), kCode);
  // And for a fresh pair, the code our cipher shows.
  E2ECrypto viewer;
  ASSERT_TRUE(viewer.derive_shared_key(node.public_key()));
  EXPECT_EQ(node.verification_code(viewer.public_key(), node.public_key()), viewer.verification_code());
}

TEST(ChannelTrustWithNodePeer, VersionTwoEnvelopesInteroperateWithNode) {
  testing::NodeE2EPeer node;  // plays the agent
  E2ECrypto viewer;
  ASSERT_TRUE(node.agree(viewer.public_key()));
  ASSERT_TRUE(viewer.derive_shared_key(node.public_key()));
  const auto offer = viewer.seal_version_offer(Bytes{0x20, 2, 0});
  ASSERT_TRUE(offer);
  EXPECT_EQ(node.open(*offer), (Bytes{0x20, 2, 0}));
  const Bytes answer = node.seal(0, Bytes{0x20, 2, 0});
  EXPECT_EQ(viewer.decrypt(answer), (Bytes{0x20, 2, 0}));

  ASSERT_TRUE(node.use_directional_keys());
  ASSERT_TRUE(viewer.use_directional_keys());
  const Bytes input{0x05, 0x41, 0x00, 0x00, 0x00, 0x01};
  const auto sealed = viewer.encrypt(input);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(counter_of(*sealed), 0u);
  EXPECT_EQ(node.open(*sealed), input);
  EXPECT_EQ(viewer.decrypt(node.seal(0, Bytes{0x01, 0x02})), (Bytes{0x01, 0x02}));
}

TEST(E2ECryptoVersions, CodeIsTheSameOnBothEndsOnlyOnceKeyed) {
  E2ECrypto viewer{E2ECrypto::Role::viewer};
  E2ECrypto agent{E2ECrypto::Role::agent};
  EXPECT_EQ(viewer.verification_code(), std::nullopt);
  EXPECT_EQ(viewer.protocol_version(), 0);
  ASSERT_TRUE(viewer.derive_shared_key(agent.public_key()));
  ASSERT_TRUE(agent.derive_shared_key(viewer.public_key()));
  ASSERT_TRUE(viewer.verification_code());
  EXPECT_EQ(viewer.verification_code(), agent.verification_code());
  EXPECT_EQ(viewer.verification_code(), verification_code(viewer.public_key(), agent.public_key()));
  EXPECT_EQ(viewer.protocol_version(), 1);

  // A failed agreement leaves no code.
  E2ECrypto spent;
  EXPECT_FALSE(spent.derive_shared_key(Bytes(31, 1)));
  EXPECT_EQ(spent.verification_code(), std::nullopt);
}

TEST(E2ECryptoVersions, OfferUsesTheReservedCounterOnceAndLeavesTheOwnCounter) {
  E2ECrypto viewer;
  E2ECrypto agent{E2ECrypto::Role::agent};
  EXPECT_EQ(viewer.seal_version_offer(Bytes{0x20, 2, 0}), std::nullopt);  // not keyed
  ASSERT_TRUE(viewer.derive_shared_key(agent.public_key()));
  ASSERT_TRUE(agent.derive_shared_key(viewer.public_key()));

  const auto offer = viewer.seal_version_offer(Bytes{0x20, 2, 0});
  ASSERT_TRUE(offer);
  EXPECT_EQ(to_hex(std::span(*offer).first(12)), "000000000000000000000080");
  EXPECT_EQ(agent.decrypt(*offer), (Bytes{0x20, 2, 0}));
  EXPECT_EQ(viewer.seal_version_offer(Bytes{0x20, 2, 0}), std::nullopt);  // one offer per key
  const auto next = viewer.encrypt(Bytes{0x10, 0});
  ASSERT_TRUE(next);
  EXPECT_EQ(counter_of(*next), 0u);
}

TEST(E2ECryptoVersions, SwitchGivesEachDirectionItsOwnKeyAndCountersFromZero) {
  E2ECrypto viewer;
  E2ECrypto agent{E2ECrypto::Role::agent};
  EXPECT_FALSE(viewer.use_directional_keys());  // not keyed
  ASSERT_TRUE(viewer.derive_shared_key(agent.public_key()));
  ASSERT_TRUE(agent.derive_shared_key(viewer.public_key()));
  ASSERT_TRUE(agent.encrypt(Bytes{1}));  // the agent's counter is past 0 on the shared key
  const auto before = viewer.encrypt(Bytes{0x04});

  ASSERT_TRUE(agent.use_directional_keys());
  ASSERT_TRUE(viewer.use_directional_keys());
  EXPECT_FALSE(viewer.use_directional_keys());  // once
  EXPECT_EQ(viewer.protocol_version(), 2);

  const auto from_viewer = viewer.encrypt(Bytes{0x04, 9});
  const auto from_agent = agent.encrypt(Bytes{0x01, 9});
  ASSERT_TRUE(from_viewer && from_agent);
  EXPECT_EQ(counter_of(*from_viewer), 0u);
  EXPECT_EQ(counter_of(*from_agent), 0u);
  // The same nonce, but not the same key: each end opens only the other's direction.
  EXPECT_EQ(agent.decrypt(*from_viewer), (Bytes{0x04, 9}));
  EXPECT_EQ(viewer.decrypt(*from_agent), (Bytes{0x01, 9}));
  EXPECT_EQ(viewer.decrypt(*from_viewer), std::nullopt);
  EXPECT_EQ(agent.decrypt(*from_agent), std::nullopt);
  // Nothing sealed under the shared key opens any more.
  EXPECT_EQ(agent.decrypt(*before), std::nullopt);
}

TEST(E2ECryptoVersions, VersionTwoRefusesReplayedAndReorderedEnvelopesAndGoesOn) {
  DirectionalPair pair;
  std::vector<Bytes> sent;
  for (std::uint8_t i = 0; i < 4; ++i) sent.push_back(*pair.agent.encrypt(Bytes{0x21, i}));

  EXPECT_EQ(pair.viewer.decrypt(sent[0]), (Bytes{0x21, 0}));
  EXPECT_EQ(pair.viewer.decrypt(sent[0]), std::nullopt);  // replayed
  EXPECT_EQ(pair.viewer.decrypt(sent[2]), (Bytes{0x21, 2}));  // a gap is fine
  EXPECT_EQ(pair.viewer.decrypt(sent[1]), std::nullopt);  // reordered: older than the last
  EXPECT_EQ(pair.viewer.decrypt(sent[3]), (Bytes{0x21, 3}));  // the session goes on
}

TEST(E2ECryptoVersions, AForgedHighCounterDoesNotMoveTheMark) {
  DirectionalPair pair;
  const auto genuine = *pair.agent.encrypt(Bytes{0x21, 1});
  Bytes forged = genuine;
  forged[11] = 0x7f;  // counter far ahead, tag no longer matches
  EXPECT_EQ(pair.viewer.decrypt(forged), std::nullopt);
  EXPECT_EQ(pair.viewer.decrypt(genuine), (Bytes{0x21, 1}));
}

TEST(E2ECryptoVersions, VersionOneStillOpensAReplayedEnvelope) {
  E2ECrypto viewer;
  E2ECrypto agent{E2ECrypto::Role::agent};
  ASSERT_TRUE(viewer.derive_shared_key(agent.public_key()));
  ASSERT_TRUE(agent.derive_shared_key(viewer.public_key()));
  const auto envelope = *agent.encrypt(Bytes{0x21});
  EXPECT_TRUE(viewer.decrypt(envelope));
  EXPECT_TRUE(viewer.decrypt(envelope));
}

}  // namespace
}  // namespace kelvane_viewer_lib::crypto
