/*
 * Times what it costs to send one small input message through the viewer's session, set against a
 * bare Beast write of an envelope of the same size. Both clients connect to one in-process
 * loopback server and run their coroutines on the same pool, while the calling thread blocks on
 * each round, so the two sides never send at the same time. The session must get its sender and
 * finish the key exchange before the first timed send. Samples from the counted rounds are pooled
 * per side, and percentiles are taken only after the server has confirmed that the messages
 * arrived.
 */
#include "input_path_bench.h"

#include "commands/stream.h"
#include "crypto/e2e_crypto.h"
#include "measure.h"
#include "net/websocket_client.h"
#include "runtime/thread_pool.h"
#include "session/session_state.h"
#include "support/ws_test_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/websocket.hpp>

#include <stdexcept>
#include <string>
#include <variant>

namespace kelvane_viewer_lib::bench {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using session::Bytes;
using tcp = asio::ip::tcp;

namespace {

// A mouse move at (0x1234, 0x5678): type, x, y, buttons, wheel.
const Bytes kMouseMove{0x04, 0x34, 0x12, 0x78, 0x56, 0x00, 0x00, 0x00, 0x00};

using BareStream = websocket::stream<tcp::socket>;

// Blocks the calling thread until the coroutine ends, then returns its result; an exception thrown
// inside comes out of get() here. It must not be called from a thread the executor needs to finish
// the task, or the wait would never end.
template <typename T>
T run_on(auto executor, asio::awaitable<T> task) {
  return asio::co_spawn(executor, std::move(task), asio::use_future).get();
}

double microseconds_since(Clock::time_point start) { return seconds_since(start) * 1e6; }

// As the command bridge runs it: a task on the pool calling the command function.
asio::awaitable<std::vector<double>> send_through_command(session::SessionState state,
                                                          std::size_t count) {
  std::vector<double> samples;
  samples.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // send_input consumes its buffer, so every send needs a new copy, made before the clock
    // starts.
    Bytes event_data = kMouseMove;
    const auto start = Clock::now();
    auto outcome = co_await commands::stream::send_input(state, std::move(event_data));
    // The sample is taken before the outcome is checked, so the check costs no measured time. A
    // failed send throws and ends the whole benchmark through run_on.
    samples.push_back(microseconds_since(start));
    if (!outcome.ok) throw std::runtime_error("send_input failed: " + outcome.error);
  }
  co_return samples;
}

// The floor: the same number of bytes written by Beast from a task already on the stream's strand.
asio::awaitable<std::vector<double>> send_bare(BareStream& stream, const Bytes& envelope,
                                               std::size_t count) {
  // Both references stay valid for the whole coroutine because the caller waits in run_on until it
  // has finished.
  std::vector<double> samples;
  samples.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto start = Clock::now();
    co_await stream.async_write(asio::buffer(envelope), asio::use_awaitable);
    samples.push_back(microseconds_since(start));
  }
  co_return samples;
}

}  // namespace

InputPathRow run_input_path(const InputPathSettings& settings) {
  test_support::WsTestServer server;

  // The viewer's own connection, keyed as after the key exchange.
  auto connected = run_on(runtime::pool().get_executor(), net::websocket::connect(server.url("/ws/viewer")));
  // This points into `connected`, which therefore has to outlive each use of `halves`.
  auto* halves = std::get_if<net::websocket::Halves>(&connected);
  if (!halves) throw std::runtime_error("connect failed");
  // Taken before the bare client connects, so this peer belongs to the session's connection and
  // the later one to the bare stream.
  auto path_peer = server.next_peer();
  session::SessionState state;
  run_on(runtime::pool().get_executor(), state.set_sender(halves->sender));
  crypto::E2ECrypto agent;
  const auto viewer_key = run_on(runtime::pool().get_executor(), state.init_crypto());
  if (run_on(runtime::pool().get_executor(), state.derive_shared_key(agent.public_key())) !=
          session::KeyExchange::completed ||
      !agent.derive_shared_key(viewer_key)) {
    throw std::runtime_error("key exchange failed");
  }
  // Sealed once, outside the timing: the floor resends these same bytes and pays for no
  // encryption.
  const Bytes envelope = *agent.encrypt(kMouseMove);

  // A bare Beast client on a strand of the same pool, set up as the viewer's client is.
  BareStream bare(asio::make_strand(runtime::pool()));
  bare.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), server.port()));
  bare.handshake("127.0.0.1:" + std::to_string(server.port()), "/ws/viewer");
  bare.binary(true);
  bare.auto_fragment(false);
  auto bare_peer = server.next_peer();

  std::vector<double> path_samples, bare_samples;
  // Round 0 warms up and is not counted.
  for (std::size_t round = 0; round <= settings.rounds; ++round) {
    auto bare_round =
        run_on(bare.get_executor(), send_bare(bare, envelope, settings.sends_per_round));
    auto path_round =
        run_on(runtime::pool().get_executor(), send_through_command(state, settings.sends_per_round));
    // Warm-up messages still reach the server, so they count in the total below: by default 250 *
    // (8 + 1) = 2250 arrive per connection, while 250 * 8 = 2000 are reported.
    if (round == 0) continue;
    bare_samples.insert(bare_samples.end(), bare_round.begin(), bare_round.end());
    path_samples.insert(path_samples.end(), path_round.begin(), path_round.end());
  }

  // Everything written must have arrived whole.
  const std::size_t total = settings.sends_per_round * (settings.rounds + 1);
  const auto path_received = path_peer->wait_for_binary(total);
  const auto bare_received = bare_peer->wait_for_binary(total);
  if (path_received.size() != total || bare_received.size() != total ||
      path_received.back().size() != envelope.size()) {
    throw std::runtime_error("the server did not receive every message");
  }
  run_on(runtime::pool().get_executor(), state.close());
  bare.close(websocket::close_code::normal);

  return InputPathRow{kMouseMove.size(),          envelope.size(),
                      bare_samples.size(),        percentile(bare_samples, 0.5),
                      percentile(bare_samples, 0.99), percentile(path_samples, 0.5),
                      percentile(path_samples, 0.99)};
}

}  // namespace kelvane_viewer_lib::bench
