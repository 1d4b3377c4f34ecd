// The command bodies the catalogue refers to, for fuzz targets that only match names and decode
// arguments: they link the catalogue without the network clients behind it, and stop the run if
// anything ever calls them.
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

#include <cstdlib>

namespace kelvane_viewer_lib::commands {

using Result = boost::asio::awaitable<Outcome>;
using session::SessionState;

namespace auth {
// The body has no co_await or co_return, so this is a plain function returning an awaitable, not a
// coroutine. It aborts at the call itself; a Boost.Asio coroutine starts suspended, so one that
// was called but not awaited would abort nothing. std::abort does not return, so no Result has to
// be made.
Result login(std::string, std::string, std::string) { std::abort(); }
Result register_account(std::string, std::string, std::string, std::string) { std::abort(); }
}  // namespace auth

namespace machines {
Result list_machines(std::string, std::string) { std::abort(); }
Result create_session(std::string, std::string, std::string) { std::abort(); }
}  // namespace machines

namespace stream {
// The parameter list must match the declaration in the command header type for type. A definition
// that differs there is a new overload, which compiles here and leaves the declared function
// without a body when the catalogue is linked.
Result start_stream(SessionState, std::string, std::string, std::string) { std::abort(); }
Result stop_stream(SessionState) { std::abort(); }
Result send_input(SessionState, std::vector<std::uint8_t>) { std::abort(); }
Result get_frame(SessionState) { std::abort(); }
Result get_remote_stats(SessionState) { std::abort(); }
Result get_connection_stats(SessionState) { std::abort(); }
Result request_key_frame(SessionState, std::uint8_t) { std::abort(); }
}  // namespace stream

namespace picture {
// A command without arguments needs its stub as well: the linker wants a body for a function the
// catalogue refers to, whether or not a run reaches the call.
Result get_picture_path() { std::abort(); }
Result set_picture_area(bool, nlohmann::json, nlohmann::json, double, bool, nlohmann::json) { std::abort(); }
Result get_picture_figures() { std::abort(); }
Result report_decoder_failed(std::string) { std::abort(); }
Result report_decoder_backlog(double, double) { std::abort(); }
Result get_picture_state() { std::abort(); }
}  // namespace picture

namespace clipboard {
Result send_clipboard(SessionState, std::string) { std::abort(); }
Result get_remote_clipboard(SessionState) { std::abort(); }
}  // namespace clipboard

namespace channel_trust {
Result get_verification_code(SessionState) { std::abort(); }
Result get_protocol_version(SessionState) { std::abort(); }
}  // namespace channel_trust

namespace sound {
Result set_sound(bool, double) { std::abort(); }
Result get_sound_state() { std::abort(); }
}  // namespace sound

namespace file_transfer {
Result send_files(SessionState, nlohmann::json) { std::abort(); }
Result get_transfers(SessionState) { std::abort(); }
// Parameters stay unnamed because the body reads none of them. A changed type in the header has to
// be repeated here, a changed parameter name does not.
Result answer_file_offer(SessionState, double, bool, std::string) { std::abort(); }
Result cancel_transfer(SessionState, double) { std::abort(); }
Result set_file_size_limit(double) { std::abort(); }
}  // namespace file_transfer

namespace recording {
Result start_recording(SessionState, std::string) { std::abort(); }
Result stop_recording() { std::abort(); }
Result get_recording_state() { std::abort(); }
Result choose_folder(std::string) { std::abort(); }
}  // namespace recording

}  // namespace kelvane_viewer_lib::commands
