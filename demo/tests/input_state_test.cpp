// The media agent's record of the input it received, which its picture shows.
#include "agent/media/input_state.h"
#include "protocol/input_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane_demo::agent::media {
namespace {

namespace protocol = kelvane_viewer_lib::protocol;

// Built with the protocol's own message builder, so apply() is fed encoded key events. The scan
// code is fixed at 0, which leaves the virtual key and the extended flag as the only things that
// tell two keys apart here.
protocol::Bytes key(std::uint16_t vk, bool release, bool extended = false) {
  return protocol::build_key_event({.virtual_key = vk, .scan_code = 0, .release = release, .extended = extended});
}

// Keeps the snapshot's order, so comparing against a vector also checks the order in which the
// keys are listed.
std::vector<std::string> held_labels(const InputState& state) {
  std::vector<std::string> labels;
  for (const auto& held : state.snapshot().held_keys) labels.push_back(held_key_label(held));
  return labels;
}

TEST(InputStateTest, NamesHeldKeysByTheirWindowsNamesWithTheExtendedFlag) {
  struct Case {
    std::uint16_t vk;
    bool extended;
    std::string label;
  };
  // Extended keys get an (E) suffix. The last row is a code without a name, which is shown as its
  // hex value.
  const Case cases[] = {
      {0x41, false, "A"},          {0x12, true, "MENU(E)"},        {0x0D, true, "RETURN(E)"},
      {0x65, false, "NUMPAD5"},    {0x6E, false, "DECIMAL"},       {0xE2, false, "OEM_102"},
      {0x5D, false, "APPS"},       {0x87, false, "F24"},           {0x2E, true, "DELETE(E)"},
      {0xB3, false, "MEDIA_PLAY_PAUSE"}, {0x0C, false, "CLEAR"},   {0xE5, false, "0xE5"},
  };
  InputState state(1280, 720);
  std::vector<std::string> expected;
  // Nothing is released in this loop, so all twelve keys must be held at once and listed in the
  // order they were pressed.
  for (const auto& c : cases) {
    state.apply(key(c.vk, false, c.extended));
    expected.push_back(c.label);
  }
  EXPECT_EQ(held_labels(state), expected);
}

TEST(InputStateTest, ReleasesTheKeyItNamesAmongTwinsThatShareACode) {
  InputState state(1280, 720);
  state.apply(key(0x12, false));        // left Alt
  state.apply(key(0x12, false, true));  // right Alt
  // Code 0x12 is held twice here, and only the extended flag says which one goes up: the right Alt
  // leaves and plain MENU stays.
  state.apply(key(0x12, true, true));
  EXPECT_EQ(held_labels(state), std::vector<std::string>{"MENU"});
  state.apply(key(0x12, false, true));
  state.apply(key(0x12, true));
  EXPECT_EQ(held_labels(state), std::vector<std::string>{"MENU(E)"});
  // An auto-repeated press holds it once.
  state.apply(key(0x12, false, true));
  EXPECT_EQ(held_labels(state), std::vector<std::string>{"MENU(E)"});
}

TEST(InputStateTest, TypesKeypadCharactersAndKeepsButtonsUntilReleased) {
  InputState state(1280, 720);
  // Presses alone produce the text, as no release is sent: 0x61 gives 1, 0x6B gives +, 0x62 gives
  // 2, 0x6E gives the point and 0x6A gives *.
  for (std::uint16_t vk : {0x61, 0x6B, 0x62, 0x6E, 0x6A}) state.apply(key(vk, false));
  EXPECT_EQ(state.snapshot().typed, "1+2.*");

  const auto press = protocol::build_mouse_event({.x = 65535, .y = 0, .button = protocol::MouseButton::secondary,
                                                   .action = protocol::MouseAction::press});
  // The event carries a position as well, yet the reported effect must be the button change.
  EXPECT_EQ(state.apply(press), InputState::Effect::kButtons);
  EXPECT_EQ(state.snapshot().buttons, (std::array<bool, 5>{false, false, true, false, false}));
  // The release comes at another position than the press and must still clear the button.
  state.apply(protocol::build_mouse_event({.x = 0, .y = 0, .button = protocol::MouseButton::secondary,
                                           .action = protocol::MouseAction::release}));
  EXPECT_EQ(state.snapshot().buttons, (std::array<bool, 5>{}));
}

}  // namespace
}  // namespace kelvane_demo::agent::media
