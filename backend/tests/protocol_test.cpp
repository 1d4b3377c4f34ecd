/*
 * Pins the byte layout of the protocol's messages and the rules for reading them. A typical test
 * compares a built message with literal hex, so that a mistake shared by builder and reader cannot
 * cancel out, then reads it back and feeds the reader short, oversized or invalid input. The type
 * byte sits at offset 0 and multi-byte numbers follow it in little-endian order. A refused message
 * comes back as std::nullopt, except that the key exchange reader returns no key bytes and a bad
 * cursor shape is dropped while its position is kept. A later sweep runs the readers over
 * truncated messages of other types as well as their own. The tests share no state and can run in
 * any order.
 */
#include "crypto/e2e_crypto.h"
#include "protocol/input_messages.h"
#include "protocol/key_frame_request.h"
#include "protocol/little_endian.h"
#include "protocol/media_messages.h"
#include "protocol/messages.h"
#include "support/hex.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::protocol {
namespace {

using testing::from_hex;
using testing::to_hex;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Joins the parts in order, and an empty part adds nothing. The cases use it to put a handwritten
// header in front of a body, so the header stays independent of the builders under test.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// --- key exchange -----------------------------------------------------------------------------

TEST(KeyExchangeMessage, IsTypeByteAndTheWholePublicKey) {
  crypto::E2ECrypto cipher;
  const Bytes message = build_key_exchange(cipher.public_key());
  // 1 type byte + 32 key bytes. This has to be an ASSERT: the std::equal below takes its length
  // from the key and would read past a shorter message.
  ASSERT_EQ(message.size(), 33u);
  EXPECT_EQ(message[0], 0x06);
  EXPECT_TRUE(std::equal(cipher.public_key().begin(), cipher.public_key().end(), message.begin() + 1));
  EXPECT_TRUE(is_key_exchange(message));
  EXPECT_EQ(to_hex(key_exchange_public_key(message)), to_hex(cipher.public_key()));
}

// Neither function vouches for a 32-byte key: 31 or 33 bytes after 0x06 are recognised and handed
// back as they are. A 0x06 in second place does not count.
TEST(KeyExchangeMessage, RecognisedByItsFirstByteAlone) {
  struct Case {
    Bytes message;
    bool key_exchange;
    std::size_t key_bytes;
  };
  const Case cases[] = {
      {{}, false, 0},
      {{0x06}, true, 0},
      {Bytes(32, 0x06), true, 31},
      {concat({{0x06}, Bytes(33, 0)}), true, 33},
      {{0x00, 0x06}, false, 0},
      {{0x0A, 0, 0, 0, 0, 0}, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_key_exchange(c.message), c.key_exchange) << to_hex(c.message);
    // A size of 0 is ambiguous: a lone type byte and a message of another type both give it, and
    // only is_key_exchange tells them apart.
    EXPECT_EQ(key_exchange_public_key(c.message).size(), c.key_bytes) << to_hex(c.message);
  }
}

TEST(KeyExchangeMessage, SealedMessagesAreNeverTakenForOne) {
  crypto::E2ECrypto viewer;
  crypto::E2ECrypto agent;
  // Must succeed before the encrypt below, whose result is dereferenced unchecked. Only the viewer
  // derives a key, because nothing is decrypted here.
  ASSERT_TRUE(viewer.derive_shared_key(agent.public_key()));
  // Even a sealed message whose plaintext is a key message starts with the nonce's zero bytes.
  EXPECT_FALSE(is_key_exchange(*viewer.encrypt(build_key_exchange(agent.public_key()))));
}

// --- clipboard --------------------------------------------------------------------------------

TEST(ClipboardMessage, BuildsByteLengthThenText) {
  const std::string text = "h\xC3\xA9llo \xE4\xB8\x96\xF0\x9F\x8E\x89";  // "héllo 世🎉"
  const Bytes message = build_clipboard(text);
  EXPECT_EQ(message[0], 0x0A);
  EXPECT_EQ(*read_le<std::uint32_t>(message, 1), text.size());
  // 1 + 2 + 3 + 1 + 3 + 4 bytes for 8 characters. The length field counts bytes; the character
  // count in its place would end the text after "h\xC3\xA9llo ".
  EXPECT_EQ(text.size(), 14u);
  EXPECT_EQ(utf8_length(text), 8u);
  EXPECT_EQ(message.size(), 5 + text.size());
  EXPECT_EQ(std::string(message.begin() + 5, message.end()), text);

  // An empty text builds to the bare five-byte header, which parse_clipboard refuses unless at
  // least one more byte follows.
  EXPECT_EQ(to_hex(build_clipboard("")), "0a00000000");
  EXPECT_EQ(to_hex(build_clipboard("ab")), "0a020000006162");
}

// A text is accepted when the message has at least six bytes, the n bytes named by the length
// field are all present, and those n bytes are valid UTF-8 on their own. What lies beyond n is
// neither checked nor returned.
TEST(ClipboardMessage, ReadingRules) {
  struct Case {
    const char* name;
    Bytes message;
    std::optional<std::string> text;
  };
  // Two cases need care. With n = 0xffffffff, 5 + n wraps to 4 in 32-bit arithmetic and would seem
  // to fit the 8-byte message, so the bounds check must not wrap. With n = 2 over e2 82 ac, the
  // character is refused although its last byte is there, because validation stops at n. The NUL
  // case gives std::string an explicit length, as the literal would otherwise end at the NUL.
  const Case cases[] = {
      {"n = 0 with only 5 bytes", from_hex("0a00000000"), std::nullopt},
      {"n = 0 with 6 bytes", from_hex("0a00000000ff"), ""},
      {"exact", from_hex("0a03000000616263"), "abc"},
      {"extra bytes after the text are ignored", from_hex("0a03000000616263ffc0"), "abc"},
      {"n beyond the message", from_hex("0a04000000616263"), std::nullopt},
      {"n near 2^32", from_hex("0affffffff616263"), std::nullopt},
      {"length field cut short", from_hex("0a030000"), std::nullopt},
      {"type byte only", from_hex("0a"), std::nullopt},
      {"empty", {}, std::nullopt},
      {"another type", from_hex("0b03000000616263"), std::nullopt},
      {"multi-byte text", concat({from_hex("0a06000000"), bytes_of("\xC3\xA9t\xC3\xA9!")}),
       "\xC3\xA9t\xC3\xA9!"},
      {"four-byte character", from_hex("0a04000000f09f8e89"), "\xF0\x9F\x8E\x89"},
      {"invalid byte", from_hex("0a0300000061ff63"), std::nullopt},
      {"lone continuation byte", from_hex("0a0100000080"), std::nullopt},
      {"overlong slash", from_hex("0a02000000c0af"), std::nullopt},
      {"overlong three-byte", from_hex("0a03000000e08080"), std::nullopt},
      {"surrogate", from_hex("0a03000000eda080"), std::nullopt},
      {"above U+10FFFF", from_hex("0a04000000f4908080"), std::nullopt},
      {"character cut by n", from_hex("0a02000000e282ac"), std::nullopt},
      {"NUL is text", from_hex("0a0300000061006200"), std::string("a\0b", 3)},
  };
  // Compares optionals, so a refusal (nullopt) and an accepted empty text ("") stay different
  // results.
  for (const auto& c : cases) EXPECT_EQ(parse_clipboard(c.message), c.text) << c.name;
}

TEST(ClipboardMessage, RoundTripsAnyValidText) {
  // 70000 bytes do not fit in 16 bits: a reader using just two bytes of the length field would
  // return 4464 characters.
  for (const std::string& text : std::vector<std::string>{"", "x", "line one\nline two", "\xE2\x82\xAC 5", std::string(70000, 'q')}) {
    Bytes message = build_clipboard(text);
    if (text.empty()) message.push_back(0);  // an empty text needs one byte after it
    EXPECT_EQ(parse_clipboard(message), text);
  }
}

// Covers characters of one to four bytes: the two three-byte characters are 6 bytes and count as
// 2, and the four-byte one with "!" is 5 bytes and also counts as 2.
TEST(Utf8Length, CountsCharactersNotBytes) {
  EXPECT_EQ(utf8_length(""), 0u);
  EXPECT_EQ(utf8_length("abc"), 3u);
  EXPECT_EQ(utf8_length("\xC3\xA9"), 1u);
  EXPECT_EQ(utf8_length("\xE4\xB8\x96\xE7\x95\x8C"), 2u);
  EXPECT_EQ(utf8_length("\xF0\x9F\x8E\x89!"), 2u);
}

// --- statistics -------------------------------------------------------------------------------

TEST(SystemStatsMessage, ReadsLittleEndianFieldsAndHundredths) {
  // 1234 hundredths, 0x0102030405060708 MB used, 16384 MB installed, 321 processes.
  const Bytes message = from_hex("0fd2040000" "0807060504030201" "0040000000000000" "41010000");
  // 1 type byte + 4 for the load + 8 + 8 for the memory sizes + 4 for the process count.
  ASSERT_EQ(message.size(), 25u);
  const auto stats = parse_system_stats(message);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->cpu_percent, 12.34f);
  // All eight bytes differ, so a swapped, dropped or truncated byte changes the value.
  EXPECT_EQ(stats->mem_used_mb, 0x0102030405060708ull);
  EXPECT_EQ(stats->mem_total_mb, 16384u);
  EXPECT_EQ(stats->process_count, 321u);
  EXPECT_EQ(build_system_stats(1234, 0x0102030405060708ull, 16384, 321), message);
}

TEST(SystemStatsMessage, LengthRules) {
  const Bytes full = build_system_stats(5000, 1, 2, 3);
  // One byte short of the full 25. The length is a minimum, not an exact match: the longer message
  // below is accepted.
  EXPECT_EQ(parse_system_stats(std::span(full).first(24)), std::nullopt);
  EXPECT_EQ(parse_system_stats({}), std::nullopt);
  Bytes longer = full;
  longer.insert(longer.end(), {0xFF, 0xFF, 0xFF});
  EXPECT_EQ(parse_system_stats(longer), parse_system_stats(full));
  // The comparison above would also pass if both messages were refused. The value 5000 / 100 shows
  // that the longer one was really read.
  EXPECT_EQ(parse_system_stats(longer)->cpu_percent, 50.0f);
  Bytes other_type = full;
  other_type[0] = 0x0E;
  EXPECT_EQ(parse_system_stats(other_type), std::nullopt);
}

TEST(SystemStatsMessage, ProcessorLoadIsFloatDividedByHundred) {
  // The load is not clamped to 100: 0xFFFFFFFF comes out at about 42.9 million. The large inputs
  // have more than a float's 24 significant bits, so the cast already rounds (123456789 becomes
  // 123456792); the expected value casts first and divides second to be exactly equal.
  for (const std::uint32_t hundredths : {0u, 1u, 7u, 999u, 10000u, 123456789u, 0xFFFFFFFFu}) {
    const auto stats = parse_system_stats(build_system_stats(hundredths, 0, 0, 0));
    EXPECT_EQ(stats->cpu_percent, static_cast<float>(hundredths) / 100.0f) << hundredths;
  }
}

// --- input messages ---------------------------------------------------------------------------

TEST(MouseEventMessage, NineBytesLittleEndian) {
  const MouseEvent wheel{.x = 0x1234, .y = 65535, .button = MouseButton::main,
                         .action = MouseAction::wheel, .wheel_delta = -120};
  // Type, x, y, button, action, wheel delta: 1 + 2 + 2 + 1 + 1 + 2 bytes. The delta is signed, so
  // -120 is 0xff88 and goes out as 88 ff.
  EXPECT_EQ(to_hex(build_mouse_event(wheel)), "04" "3412" "ffff" "00" "03" "88ff");
  const MouseEvent press{.x = 0, .y = 1, .button = MouseButton::forward,
                         .action = MouseAction::press, .wheel_delta = 0};
  EXPECT_EQ(to_hex(build_mouse_event(press)), "04" "0000" "0100" "04" "01" "0000");

  for (const auto& event : {wheel, press}) {
    EXPECT_EQ(parse_mouse_event(build_mouse_event(event)), event);
  }
  EXPECT_EQ(parse_mouse_event(from_hex("0400000000000000")), std::nullopt) << "8 bytes";
  // The button is at offset 5 and the action at offset 6. The refused values, action 4 here and
  // button 5 below, are one above the wheel action (3) and forward button (4) that round-trip
  // above. An added enum value has to move these limits.
  EXPECT_EQ(parse_mouse_event(from_hex("040000000000040000")), std::nullopt) << "action 4";
  EXPECT_EQ(parse_mouse_event(from_hex("040000000005000000")), std::nullopt) << "button 5";
  EXPECT_EQ(parse_mouse_event(from_hex("050000000000000000")), std::nullopt) << "type";
}

TEST(KeyEventMessage, SixBytesWithReleaseAndExtendedFlags) {
  EXPECT_EQ(to_hex(build_key_event({.virtual_key = 0x41})), "05" "4100" "0000" "00");
  // Bit 0 of the last byte is release and bit 1 is extended, so both together give 03.
  EXPECT_EQ(to_hex(build_key_event({.virtual_key = 0x25, .release = true, .extended = true})),
            "05" "2500" "0000" "03");
  EXPECT_EQ(to_hex(build_key_event({.virtual_key = 0x0D, .release = true})), "05" "0d00" "0000" "01");

  EXPECT_EQ(parse_key_event(from_hex("05a000" "0000" "02")),
            (KeyEvent{.virtual_key = 0xA0, .scan_code = 0, .release = false, .extended = true}));
  // 0xfd has bit 0 set, bit 1 clear and the six higher bits set. The higher bits must not make the
  // reader refuse the message.
  EXPECT_EQ(parse_key_event(from_hex("054100" "1e00" "fd"))->release, true) << "reserved bits ignored";
  EXPECT_EQ(parse_key_event(from_hex("0541000000")), std::nullopt) << "5 bytes";
}

TEST(StreamModeMessage, TwoBytes) {
  EXPECT_EQ(to_hex(build_stream_mode(StreamMode::low_latency)), "1000");
  EXPECT_EQ(to_hex(build_stream_mode(StreamMode::quality)), "1001");
  EXPECT_EQ(parse_stream_mode(from_hex("1001")), StreamMode::quality);
  // An unknown mode is refused, unlike an unknown key frame reason, which the next test lets
  // through.
  EXPECT_EQ(parse_stream_mode(from_hex("1002")), std::nullopt);
  EXPECT_EQ(parse_stream_mode(from_hex("10")), std::nullopt);
}

TEST(KeyFrameRequestMessage, TypeThenReasonAndLaterBytesIgnored) {
  EXPECT_EQ(to_hex(build_key_frame_request(KeyFrameReason::unspecified)), "2100");
  EXPECT_EQ(to_hex(build_key_frame_request(KeyFrameReason::stream_start)), "2101");
  EXPECT_EQ(to_hex(build_key_frame_request(KeyFrameReason::size_changed)), "2105");
  struct Case {
    const char* hex;
    std::optional<std::uint8_t> reason;
  };
  // The reader returns the raw reason byte rather than a KeyFrameReason, which is how 0xfe can be
  // passed on. Only a wrong type byte or a missing reason is refused.
  const Case cases[] = {
      {"2102", 2},
      {"2104ffee", 4},  // room for later: bytes after the reason are not read
      {"21fe", 0xfe},   // a reason this side does not know is still a request
      {"21", std::nullopt},
      {"", std::nullopt},
      {"2003", std::nullopt},
      {"0121", std::nullopt},
  };
  for (const auto& [hex, reason] : cases) {
    EXPECT_EQ(parse_key_frame_request(from_hex(hex)), reason) << hex;
  }
}

// --- media messages ---------------------------------------------------------------------------

TEST(VideoFrameMessage, FourteenByteHeaderThenAnnexB) {
  const Bytes access_unit = from_hex("0000000167420c1f");
  const Bytes message = build_video_frame(
      {.timestamp = 0x1122334455667788ull, .key_frame = true, .sequence = 42}, access_unit);
  // 1 type byte + 8 for the timestamp + 1 for the flags + 4 for the sequence make the 14-byte
  // header; the access unit follows unchanged, with no length field.
  EXPECT_EQ(to_hex(message), "01" "8877665544332211" "01" "2a000000" "0000000167420c1f");

  const auto view = parse_video_frame(message);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->header.key_frame);
  EXPECT_EQ(view->header.timestamp, 0x1122334455667788ull);
  EXPECT_EQ(view->header.sequence, 42u);
  EXPECT_EQ(Bytes(view->data.begin(), view->data.end()), access_unit);

  Bytes other_flags = message;
  // Offset 9 is the flags byte, after the type and the timestamp. 0xFE sets every bit except bit
  // 0.
  other_flags[9] = 0xFE;
  EXPECT_FALSE(parse_video_frame(other_flags)->header.key_frame) << "only bit 0 counts";
  EXPECT_EQ(parse_video_frame(std::span(message).first(14)), std::nullopt) << "no data";
  EXPECT_EQ(parse_video_frame(std::span(message).first(13)), std::nullopt);
}

TEST(AudioFrameMessage, RateChannelsThenInterleavedFloats) {
  // These values are exact in binary, so both the hex and the read-back floats can be compared for
  // equality.
  const float samples[] = {0.5f, -0.25f, 1.0f, -1.0f};
  const Bytes message = build_audio_frame(48000, 2, samples);
  EXPECT_EQ(to_hex(message), "02" "80bb0000" "0200" "0000003f" "000080be" "0000803f" "000080bf");
  const auto frame = parse_audio_frame(message);
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, (AudioFrame{48000, 2, {0.5f, -0.25f, 1.0f, -1.0f}}));

  // The 7-byte header alone (type, rate, channels) is a valid frame with no samples; 6 bytes,
  // below, are not.
  EXPECT_EQ(parse_audio_frame(build_audio_frame(44100, 1, {}))->samples.size(), 0u);
  EXPECT_EQ(parse_audio_frame(std::span(message).first(6)), std::nullopt);
  EXPECT_EQ(parse_audio_frame(std::span(message).first(message.size() - 1)), std::nullopt)
      << "partial float";
  EXPECT_EQ(parse_audio_frame(std::span(message).first(message.size() - 4)), std::nullopt)
      << "three floats for two channels";
  // The builder accepts zero channels, so it is the reader that has to refuse them: samples cannot
  // be split among no channels.
  EXPECT_EQ(parse_audio_frame(build_audio_frame(48000, 0, samples)), std::nullopt);
}

TEST(CursorUpdateMessage, ElevenBytesWithoutShape) {
  const CursorUpdate moved{.visible = true, .x = -5, .y = 1080, .shape = std::nullopt};
  const Bytes message = build_cursor_update(moved);
  // The third byte says whether a shape follows. Positions are signed 32-bit: -5 is 0xfffffffb and
  // goes out as fb ff ff ff.
  EXPECT_EQ(to_hex(message), "03" "01" "00" "fbffffff" "38040000");
  EXPECT_EQ(parse_cursor_update(message), moved);
  Bytes with_extra = message;
  with_extra.push_back(0x99);
  EXPECT_EQ(parse_cursor_update(with_extra), moved);
  // 10 bytes cut into y, so the whole update is refused; without a full position there is nothing
  // to keep.
  EXPECT_EQ(parse_cursor_update(std::span(message).first(10)), std::nullopt);
}

TEST(CursorUpdateMessage, ShapeFollowsWithItsPixels) {
  CursorShape shape{.width = 2, .height = 1, .hotspot_x = 1, .hotspot_y = 0,
                    .rgba = {255, 0, 0, 255, 0, 0, 255, 128}};
  const CursorUpdate update{.visible = false, .x = 10, .y = 20, .shape = shape};
  const Bytes message = build_cursor_update(update);
  // The shape adds five 32-bit fields (width, height, hotspot x and y, pixel byte count) at
  // offsets 11 to 30. Its pixels start at 31, so the 30-byte prefix below lacks the last header
  // byte.
  EXPECT_EQ(to_hex(message), "03" "00" "01" "0a000000" "14000000" "02000000" "01000000" "01000000"
                             "00000000" "08000000" "ff0000ff0000ff80");
  EXPECT_EQ(parse_cursor_update(message), update);

  // A shape that cannot be read is refused alone: the position and visibility before it count.
  const CursorUpdate moved_only{.visible = false, .x = 10, .y = 20, .shape = std::nullopt, .shape_refused = true};
  EXPECT_EQ(parse_cursor_update(std::span(message).first(message.size() - 1)), moved_only)
      << "pixels cut short";
  EXPECT_EQ(parse_cursor_update(std::span(message).first(30)), moved_only) << "shape header cut short";
  Bytes wrong_length = message;
  // Offset 27 = 11 + 4 x 4 is the low byte of the pixel byte count, changed here from 8 to 4.
  wrong_length[27] = 4;
  EXPECT_EQ(parse_cursor_update(wrong_length), moved_only) << "length disagrees with 2 x 1 x 4";
  Bytes huge = message;
  std::fill(huge.begin() + 11, huge.begin() + 19, 0xFF);  // 2^32-1 squared pixels
  // Four bytes for each of that many pixels overflow even 64 bits, so the reader has to refuse
  // such sizes without relying on a wrapped product.
  EXPECT_EQ(parse_cursor_update(huge), moved_only);

  // Leaves 7 bytes for 2 x 1 pixels. The builder throws instead of producing a shape that the
  // reader would refuse.
  shape.rgba.pop_back();
  EXPECT_THROW(build_cursor_update({.visible = true, .x = 0, .y = 0, .shape = shape}),
               std::invalid_argument);
}

// Every reader, on every prefix of every kind of message: none may read past the end (the
// sanitizer build turns such a read into a failure).
TEST(MessageReaders, StayInsideEveryTruncatedMessage) {
  const Bytes messages[] = {
      build_key_exchange(Bytes(32, 7)),
      build_clipboard("hello \xE2\x82\xAC"),
      build_system_stats(1, 2, 3, 4),
      build_mouse_event({.x = 1, .y = 2}),
      build_key_event({.virtual_key = 3}),
      build_stream_mode(StreamMode::quality),
      build_video_frame({.key_frame = true}, Bytes(5, 1)),
      build_audio_frame(8000, 1, std::vector<float>{1.0f, 2.0f}),
      build_cursor_update({.visible = true, .x = 1, .y = 1,
                           .shape = CursorShape{.width = 1, .height = 1, .rgba = {1, 2, 3, 4}}}),
  };
  for (const auto& message : messages) {
    // Runs from the empty prefix up to and including the whole message.
    for (std::size_t length = 0; length <= message.size(); ++length) {
      // Copied so that the sanitizer sees the true end of each prefix.
      const Bytes prefix(message.begin(), message.begin() + length);
      // The results of these calls are dropped on purpose: they only give the sanitizer a chance
      // to catch a bad read. Each prefix goes to readers of other types too.
      is_key_exchange(prefix);
      key_exchange_public_key(prefix);
      parse_clipboard(prefix);
      parse_system_stats(prefix);
      parse_mouse_event(prefix);
      parse_key_event(prefix);
      parse_stream_mode(prefix);
      parse_video_frame(prefix);
      parse_audio_frame(prefix);
      parse_cursor_update(prefix);
      const bool whole = length == message.size();
      if (!whole && message[0] == kCursorUpdate) {
        // A shape cut short is refused alone; the position before it still counts.
        const auto cursor = parse_cursor_update(prefix);
        // Below 11 bytes the update is refused outright; from 11 bytes on it is accepted with
        // shape_refused set and no shape.
        EXPECT_TRUE(!cursor || (!cursor->shape && cursor->shape_refused)) << to_hex(prefix);
      }
      // The excluded types may still be valid when cut. A key exchange is recognised at any
      // length, a video frame needs only one byte of data (15 to 18 of its 19 bytes pass), and
      // this mono audio frame of 15 bytes can end after 7 or 11. A new message type without a
      // fixed or stated length belongs in this list.
      if (!whole && message[0] != kKeyExchange && message[0] != kAudioFrame &&
          message[0] != kVideoFrame && message[0] != kCursorUpdate) {
        // A cut-short message of a fixed or self-described length is never accepted.
        EXPECT_FALSE(parse_clipboard(prefix) || parse_system_stats(prefix) ||
                     parse_mouse_event(prefix) || parse_key_event(prefix) ||
                     parse_stream_mode(prefix) || parse_video_frame(prefix))
            << to_hex(prefix);
      }
    }
  }
}

TEST(LittleEndianFields, ReadOnlyWhatFits) {
  const Bytes bytes = from_hex("0102030405");
  // Offset 1 leaves exactly four bytes, the last place where the field fits; offset 2 leaves
  // three.
  EXPECT_EQ(read_le<std::uint32_t>(bytes, 1), 0x05040302u);
  EXPECT_EQ(read_le<std::uint32_t>(bytes, 2), std::nullopt);
  EXPECT_EQ(read_le<std::uint8_t>(bytes, 5), std::nullopt);
  // Offset + 1 wraps to 0 here, so a check that adds the field size to the offset would wrongly
  // pass.
  EXPECT_EQ(read_le<std::uint8_t>(bytes, std::numeric_limits<std::size_t>::max()), std::nullopt);
  EXPECT_EQ(read_le<std::int16_t>(from_hex("88ff"), 0), -120);
  EXPECT_EQ(read_le<float>(from_hex("0000c03f"), 0), 1.5f);
}

}  // namespace
}  // namespace kelvane_viewer_lib::protocol
