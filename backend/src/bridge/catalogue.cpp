/*
 * Holds the table of commands and connects each name to the function that carries it out. An
 * entry's argument list tells run_command which keys to read and as what type; its lambda then
 * takes the values out by position and passes them on. List and lambda must therefore agree in
 * order and type. The table is constexpr, so pointers and spans into it stay valid for the whole
 * run, and its names are checked at compile time against the bounds find_command relies on.
 */
#include "bridge/catalogue.h"

#include "commands/auth.h"
#include "commands/channel_trust.h"
#include "commands/clipboard.h"
#include "commands/connection_stats.h"
#include "commands/key_frame_request.h"
#include "commands/machines.h"
#include "commands/picture.h"
#include "commands/picture_state.h"
#include "commands/recording.h"
#include "commands/sound.h"
#include "commands/stream.h"
#include "commands/transfer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace kelvane_viewer_lib::bridge {
namespace {

namespace auth = commands::auth;
namespace channel_trust = commands::channel_trust;
namespace clipboard = commands::clipboard;
namespace machines = commands::machines;
namespace picture = commands::picture;
namespace recording = commands::recording;
namespace sound = commands::sound;
namespace stream = commands::stream;
namespace file_transfer = commands::file_transfer;
using session::SessionState;
using Arguments = std::vector<ArgumentValue>;
using Result = boost::asio::awaitable<Outcome>;

// Short names that let the argument tables below read as key and type.
constexpr auto text = ArgumentType::text;
constexpr auto bytes = ArgumentType::bytes;
constexpr auto byte = ArgumentType::byte;
constexpr auto flag = ArgumentType::flag;
constexpr auto number = ArgumentType::number;
constexpr auto map = ArgumentType::map;
constexpr auto list = ArgumentType::list;

// Moves the value out, so each index is taken only once. An index past the end or a type other
// than the one listed throws, and run_command answers with an internal error. Each call touches
// its own index, so the unspecified evaluation order of function arguments does no harm.
std::string take_text(Arguments& arguments, std::size_t index) {
  return std::get<std::string>(std::move(arguments.at(index)));
}
std::vector<std::uint8_t> take_bytes(Arguments& arguments, std::size_t index) {
  return std::get<std::vector<std::uint8_t>>(std::move(arguments.at(index)));
}
// Bytes, flags and numbers are cheap to copy, so these readers leave the vector untouched.
std::uint8_t take_byte(const Arguments& arguments, std::size_t index) {
  return std::get<std::uint8_t>(arguments.at(index));
}
bool take_flag(const Arguments& arguments, std::size_t index) {
  return std::get<bool>(arguments.at(index));
}
double take_number(const Arguments& arguments, std::size_t index) {
  return std::get<double>(arguments.at(index));
}
// Serves list arguments as well, because decode stores both maps and lists as json.
nlohmann::json take_map(Arguments& arguments, std::size_t index) {
  return std::get<nlohmann::json>(std::move(arguments.at(index)));
}

// The position in a list is the index its lambda uses. It is also the reading order, so it decides
// which error is answered: with no username and a numeric password, login complains about the
// username.
constexpr std::array<ArgumentSpec, 3> login_args{
    {{"serverUrl", text}, {"username", text}, {"password", text}}};
// All four are text, so swapping two rows would still compile and run, with the values exchanged.
// The email is index 2 and the password index 3.
constexpr std::array<ArgumentSpec, 4> register_args{
    {{"serverUrl", text}, {"username", text}, {"email", text}, {"password", text}}};
constexpr std::array<ArgumentSpec, 2> list_machines_args{{{"serverUrl", text}, {"token", text}}};
constexpr std::array<ArgumentSpec, 3> create_session_args{
    {{"serverUrl", text}, {"token", text}, {"machineId", text}}};
constexpr std::array<ArgumentSpec, 3> start_stream_args{
    {{"serverUrl", text}, {"token", text}, {"sessionId", text}}};
// The page sends a JSON array of numbers, which arrives in the command as a byte vector.
constexpr std::array<ArgumentSpec, 1> send_input_args{{{"eventData", bytes}}};
constexpr std::array<ArgumentSpec, 1> send_clipboard_args{{{"text", text}}};
constexpr std::array<ArgumentSpec, 1> request_key_frame_args{{{"reason", byte}}};
// Keys are matched exactly as written, device_scale with its underscore. Only the outer type of
// box, clip and floating is checked before the command gets them; their members and elements are
// not.
constexpr std::array<ArgumentSpec, 6> set_picture_area_args{{{"shown", flag},
                                                             {"box", map},
                                                             {"clip", map},
                                                             {"device_scale", number},
                                                             {"dimmed", flag},
                                                             {"floating", list}}};
constexpr std::array<ArgumentSpec, 1> report_decoder_failed_args{{{"message", text}}};
constexpr std::array<ArgumentSpec, 2> report_decoder_backlog_args{
    {{"waiting", number}, {"oldest_wait_ms", number}}};
constexpr std::array<ArgumentSpec, 2> set_sound_args{{{"muted", flag}, {"volume", number}}};
constexpr std::array<ArgumentSpec, 1> start_recording_args{{{"folder", text}}};
constexpr std::array<ArgumentSpec, 1> choose_folder_args{{{"current", text}}};
// Only the array itself is checked on reading; its elements may still be of any JSON type when the
// command gets them.
constexpr std::array<ArgumentSpec, 1> send_files_args{{{"paths", list}}};
// A number is read as a double, which holds whole ids exactly up to 2^53.
constexpr std::array<ArgumentSpec, 3> answer_file_offer_args{
    {{"id", number}, {"save", flag}, {"folder", text}}};
constexpr std::array<ArgumentSpec, 1> cancel_transfer_args{{{"id", number}}};
constexpr std::array<ArgumentSpec, 1> set_file_size_limit_args{{{"bytes", number}}};

// The arguments are moved into each command's own parameters, which its coroutine frame keeps.
constexpr std::array<CommandSpec, 32> commands{{
    {"login", login_args,
     [](SessionState, Arguments a) -> Result {
       // The session state stays unnamed where a command does not take it, but the parameter must
       // be there for the lambda to convert to Invoke.
       return auth::login(take_text(a, 0), take_text(a, 1), take_text(a, 2));
     }},
    {"register", register_args,
     [](SessionState, Arguments a) -> Result {
       return auth::register_account(take_text(a, 0), take_text(a, 1), take_text(a, 2),
                                     take_text(a, 3));
     }},
    {"list_machines", list_machines_args,
     [](SessionState, Arguments a) -> Result {
       return machines::list_machines(take_text(a, 0), take_text(a, 1));
     }},
    {"create_session", create_session_args,
     [](SessionState, Arguments a) -> Result {
       return machines::create_session(take_text(a, 0), take_text(a, 1), take_text(a, 2));
     }},
    {"start_stream", start_stream_args,
     [](SessionState state, Arguments a) -> Result {
       // The state is this call's own copy, so it can be moved on into the command.
       return stream::start_stream(std::move(state), take_text(a, 0), take_text(a, 1),
                                   take_text(a, 2));
     }},
    {"stop_stream",
     {},
     [](SessionState state, Arguments) -> Result { return stream::stop_stream(std::move(state)); }},
    {"send_input", send_input_args,
     [](SessionState state, Arguments a) -> Result {
       return stream::send_input(std::move(state), take_bytes(a, 0));
     }},
    {"get_frame",
     {},
     [](SessionState state, Arguments) -> Result { return stream::get_frame(std::move(state)); },
     true},
    {"send_clipboard", send_clipboard_args,
     [](SessionState state, Arguments a) -> Result {
       return clipboard::send_clipboard(std::move(state), take_text(a, 0));
     }},
    {"get_remote_clipboard",
     {},
     [](SessionState state, Arguments) -> Result {
       // With an empty argument list run_command passes an empty vector, and whatever the call
       // sent in "args" goes unread.
       return clipboard::get_remote_clipboard(std::move(state));
     }},
    {"get_remote_stats",
     {},
     [](SessionState state, Arguments) -> Result {
       return stream::get_remote_stats(std::move(state));
     }},
    {"get_verification_code",
     {},
     [](SessionState state, Arguments) -> Result {
       return channel_trust::get_verification_code(std::move(state));
     }},
    {"get_protocol_version",
     {},
     [](SessionState state, Arguments) -> Result {
       return channel_trust::get_protocol_version(std::move(state));
     }},
    {"get_connection_stats",
     {},
     [](SessionState state, Arguments) -> Result {
       return stream::get_connection_stats(std::move(state));
     }},
    {"request_key_frame", request_key_frame_args,
     [](SessionState state, Arguments a) -> Result {
       return stream::request_key_frame(std::move(state), take_byte(a, 0));
     }},
    {"get_picture_path",
     {},
     [](SessionState, Arguments) -> Result { return picture::get_picture_path(); }},
    {"set_picture_area", set_picture_area_args,
     [](SessionState, Arguments a) -> Result {
       // Index 5 is the list `floating`, read with take_map because lists are held as json too.
       return picture::set_picture_area(take_flag(a, 0), take_map(a, 1), take_map(a, 2),
                                        take_number(a, 3), take_flag(a, 4), take_map(a, 5));
     }},
    {"get_picture_figures",
     {},
     [](SessionState, Arguments) -> Result { return picture::get_picture_figures(); }},
    {"report_decoder_failed", report_decoder_failed_args,
     [](SessionState, Arguments a) -> Result { return picture::report_decoder_failed(take_text(a, 0)); }},
    {"report_decoder_backlog", report_decoder_backlog_args,
     [](SessionState, Arguments a) -> Result {
       // Both are doubles, so only the order tells the number waiting (0) from the oldest wait
       // (1).
       return picture::report_decoder_backlog(take_number(a, 0), take_number(a, 1));
     }},
    {"get_picture_state",
     {},
     [](SessionState, Arguments) -> Result { return picture::get_picture_state(); }},
    {"set_sound", set_sound_args,
     [](SessionState, Arguments a) -> Result { return sound::set_sound(take_flag(a, 0), take_number(a, 1)); }},
    {"get_sound_state",
     {},
     [](SessionState, Arguments) -> Result { return sound::get_sound_state(); }},
    {"start_recording", start_recording_args,
     [](SessionState state, Arguments a) -> Result {
       // Starting takes the session state; stopping a recording and asking for its state, below,
       // do without it.
       return recording::start_recording(std::move(state), take_text(a, 0));
     }},
    {"stop_recording",
     {},
     [](SessionState, Arguments) -> Result { return recording::stop_recording(); }},
    {"get_recording_state",
     {},
     [](SessionState, Arguments) -> Result { return recording::get_recording_state(); }},
    {"choose_folder", choose_folder_args,
     [](SessionState, Arguments a) -> Result { return recording::choose_folder(take_text(a, 0)); }},
    {"send_files", send_files_args,
     [](SessionState state, Arguments a) -> Result {
       // `paths` is a JSON array, which take_map hands over unchanged.
       return file_transfer::send_files(std::move(state), take_map(a, 0));
     }},
    {"get_transfers",
     {},
     [](SessionState state, Arguments) -> Result {
       return file_transfer::get_transfers(std::move(state));
     }},
    {"answer_file_offer", answer_file_offer_args,
     [](SessionState state, Arguments a) -> Result {
       // Every listed argument is required, so a call must send a folder string even when `save`
       // is false; an empty string is accepted as text.
       return file_transfer::answer_file_offer(std::move(state), take_number(a, 0), take_flag(a, 1),
                                               take_text(a, 2));
     }},
    {"cancel_transfer", cancel_transfer_args,
     [](SessionState state, Arguments a) -> Result {
       return file_transfer::cancel_transfer(std::move(state), take_number(a, 0));
     }},
    {"set_file_size_limit", set_file_size_limit_args,
     [](SessionState, Arguments a) -> Result {
       // Called without the session state, unlike the other transfer commands above.
       return file_transfer::set_file_size_limit(take_number(a, 0));
     }},
}};

// Also catches a wrong table size: if the array is declared larger than its rows, the spare
// entries have empty names, and length 0 is below the minimum of 5.
constexpr bool names_within_bounds() {
  return std::all_of(commands.begin(), commands.end(), [](const CommandSpec& command) {
    return command.name.size() >= shortest_command_name && command.name.size() <= longest_command_name;
  });
}
// Without this, a new command with a 4- or 23-character name would compile but be turned away by
// the length check in find_command.
static_assert(names_within_bounds(), "a command name lies outside the bounds find_command checks");

}  // namespace

std::span<const CommandSpec> catalogue() { return commands; }

// The result points into the static table, so callers may keep it and must not free it.
const CommandSpec* find_command(std::string_view name) {
  // Turns away names of impossible length before the table is scanned: "stop" has 4 characters and
  // is not compared with any entry.
  if (name.size() < shortest_command_name || name.size() > longest_command_name) return nullptr;
  // Scans in table order, so if a name were entered twice, the first entry would win.
  const auto found = std::find_if(commands.begin(), commands.end(),
                                  [&](const CommandSpec& command) { return command.name == name; });
  return found != commands.end() ? &*found : nullptr;
}

}  // namespace kelvane_viewer_lib::bridge
