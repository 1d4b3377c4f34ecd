// kelvane-demo-server: the account API, the stream relay and a built-in agent, on one thread.

#include "agent/agent.h"
#include "agent/behaviour_factory.h"
#include "control/test_control.h"
#include "server/server.h"
#include "settings.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>

#include <openssl/ssl.h>

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <iostream>

namespace asio = boost::asio;
using namespace kelvane_demo;

namespace {

struct ListenAddress {
  asio::ip::tcp::endpoint endpoint;
  std::string host;  // as given, for the built-in agent's connection and certificate check
};

// Splits at the last colon, because an IPv6 address has colons of its own: "[::1]:8080" gives host
// "::1" and port 8080. No name is looked up, so apart from "localhost" only literal addresses are
// accepted and other text gives nothing.
std::optional<ListenAddress> parse_listen(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  const std::string port_text = text.substr(colon + 1);
  unsigned port = 0;
  try {
    // stoul stops at the first character that is not a digit, so the count it reports shows
    // whether the whole text was a number: "80x" uses 2 of 3 characters and is refused. Text
    // without digits makes it throw, which ends in the same empty result.
    std::size_t used = 0;
    port = static_cast<unsigned>(std::stoul(port_text, &used));
    if (used != port_text.size() || port > 65535) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Brackets only mark where an IPv6 address ends; make_address wants it bare.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) return std::nullopt;
  return ListenAddress{{address, static_cast<unsigned short>(port)}, host};
}

// Throws when either file cannot be loaded; run() turns that into exit code 1.
std::shared_ptr<asio::ssl::context> server_tls(const Settings& settings) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  context->use_certificate_chain_file(settings.tls_cert);
  context->use_private_key_file(settings.tls_key, asio::ssl::context::pem);
  return context;
}

// The built-in agent trusts exactly the server's own certificate file and checks the host name.
std::shared_ptr<asio::ssl::context> agent_tls(const Settings& settings) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  context->load_verify_file(settings.tls_cert);
  // With this flag a certificate in the trust store may end the chain even if it is not
  // self-signed. Without it, a server certificate issued by some authority would fail here, as its
  // issuer is not in the loaded file.
  X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context->native_handle()), X509_V_FLAG_PARTIAL_CHAIN);
  context->set_verify_mode(asio::ssl::verify_peer);
  return context;
}

// Returns 2 when the settings do not fit together, 1 when the certificate, state file or listening
// socket fails, and 0 after a signal has stopped the loop. The io context is declared before the
// server, agent and signal set, so it is destroyed after these objects that use its executor.
int run(const Settings& settings) {
  auto listen = parse_listen(settings.listen);
  if (!listen) {
    std::cerr << "invalid --listen address: " << settings.listen << "\n";
    return 2;
  }
  // An empty folder setting skips the check. The overload taking an error code reports a missing
  // or unreadable path as "not a folder" instead of throwing.
  if (std::error_code error; !settings.receive_folder.empty() &&
                             !std::filesystem::is_directory(settings.receive_folder, error)) {
    std::cerr << "--receive-folder " << settings.receive_folder << " is not a folder\n";
    return 2;
  }
  const auto address = listen->endpoint.address();
  if (!address.is_loopback()) {
    if (settings.test_control) {
      std::cerr << "--test-control is only allowed on a loopback address\n";
      return 2;
    }
    std::cerr << "warning: serving on " << settings.listen
              << ", which other machines may reach\n";
  }

  // The hint of 1 tells Asio that a single thread will run this context.
  asio::io_context io(1);
  server::ServerOptions options;
  options.listen = listen->endpoint;
  options.demo_user = settings.demo_user;
  options.demo_email = settings.demo_email;
  options.demo_password = settings.demo_password;
  options.password_iterations = settings.password_iterations;
  options.state_file = settings.state_file;
  options.machine_count = settings.machine_count;
  // Without a certificate options.tls stays null, and the agent setup below reads that as "connect
  // without TLS".
  try {
    if (!settings.tls_cert.empty()) options.tls = server_tls(settings);
  } catch (const std::exception& error) {
    std::cerr << "cannot load the TLS certificate or key: " << error.what() << "\n";
    return 1;
  }

  std::unique_ptr<server::Server> server;
  // The state file has a handler of its own, placed first, so that its errors are not reported as
  // a failure to listen.
  try {
    server = std::make_unique<server::Server>(io, options);
  } catch (const server::StateFileError& error) {
    std::cerr << "cannot use the state file " << error.what() << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "cannot listen on " << settings.listen << ": " << error.what() << "\n";
    return 1;
  }
  server->start();

  std::unique_ptr<agent::Agent> agent;
  std::unique_ptr<control::TestControl> test_control;
  if (settings.agent != AgentMode::kNone) {
    agent::AgentOptions agent_options;
    // The agent reaches the server where it listens; an unspecified address means this machine.
    const bool wildcard = address.is_unspecified();
    agent_options.server.host = wildcard ? (address.is_v6() ? "::1" : "127.0.0.1") : listen->host;
    // Asked of the server rather than taken from the settings: with port 0 the system picks the
    // port, and only the bound socket knows which one.
    agent_options.server.port = std::to_string(server->local_endpoint().port());
    if (options.tls) agent_options.server.tls = agent_tls(settings);
    agent_options.machine_id = std::string(server::Machines::kAgentMachineId);
    agent_options.agent_key = server->machines().find(agent_options.machine_id)->agent_key;
    agent_options.record = settings.test_control;
    agent_options.protocol_version = settings.protocol_version;
    agent_options.file_transfer = settings.file_transfer;
    if (!settings.receive_folder.empty()) agent_options.receive_folder = settings.receive_folder;
    agent = std::make_unique<agent::Agent>(io.get_executor(), agent_options,
                                           agent::make_behaviour_factory(settings));
    agent->start();
  }
  if (settings.test_control) {
    if (!agent) {
      std::cerr << "--test-control needs a built-in agent (--agent test or media)\n";
      return 2;
    }
    test_control = std::make_unique<control::TestControl>(*agent, server->relay());
    // The route refers to the local test_control pointer, which stays in place until io.run()
    // below has returned.
    server->set_extra_routes([&test_control](const net::HttpRequest& request) {
      return test_control->handle(request);
    });
  }

  asio::signal_set signals(io, SIGINT, SIGTERM);
  // Stopping the loop makes io.run() return without waiting for open connections to finish.
  signals.async_wait([&io](boost::system::error_code, int) { io.stop(); });

  // "listening" is announced once the built-in agent's machine is online, so that whoever waits
  // for the line (scripts, tests) finds the demo machine connectable at once.
  const auto announce = [&server, &settings] {
    std::cout << "listening on " << server->base_url() << std::endl;
    std::cout << "demo account: " << settings.demo_user << " / " << settings.demo_password << std::endl;
  };
  if (agent) {
    // Has to be set before io.run() starts handling connections, or the first online change could
    // pass unannounced. The flag lives inside the mutable lambda, so an agent that reconnects
    // later does not print the lines again.
    server->machines().on_online_change = [announce, announced = false](const server::Machine& machine) mutable {
      if (announced || !machine.online || machine.id != server::Machines::kAgentMachineId) return;
      announced = true;
      announce();
    };
  } else {
    announce();
  }
  io.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a connection the peer has closed would otherwise raise SIGPIPE and end the whole
  // process; ignored, it surfaces as an ordinary write error.
  std::signal(SIGPIPE, SIG_IGN);
  auto parsed = parse_settings(std::vector<std::string>(argv + 1, argv + argc));
  // The result holds either an error text or the settings, so the std::get below can only be
  // reached with settings present.
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << *error << "\n" << usage();
    return 2;
  }
  const auto& result = std::get<ParsedSettings>(parsed);
  if (result.show_help) {
    std::cout << usage();
    return 0;
  }
  if (result.show_version) {
    std::cout << version_line() << "\n";
    return 0;
  }
  return run(result.settings);
}
