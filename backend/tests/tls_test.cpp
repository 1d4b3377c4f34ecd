// Real TLS end to end: the demo server serves https/wss with a certificate from a throw-away
// certificate authority. With that authority trusted (SSL_CERT_FILE) the account calls and the
// stream work; a self-signed certificate or one for another host name is refused by both the
// HTTP client and the WebSocket client.

// Runs against the demo server started by the shared test support.
#include "commands/auth.h"
#include "commands/machines.h"
#include "commands/stream.h"
#include "session/session_state.h"
#include "support/command_runner.h"
#include "support/demo_server_process.h"
#include "support/stream_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <unistd.h>

namespace kelvane_viewer_lib {
namespace {

namespace fs = std::filesystem;
using test_support::run_command;
using testing::DemoServerProcess;

// Certificates made with the openssl command-line tool in a temporary directory.
class Certificates {
 public:
  // The process id in the directory name keeps test runs in parallel apart, for example
  // kv-tls-4711. The steps below depend on their order: the authority's key must exist before it
  // can sign, and server.ext before it is read.
  Certificates() : dir_(fs::temp_directory_path() / ("kv-tls-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    // The leading space matters, since this is glued to the subcommand words. -nodes leaves the
    // private keys unencrypted, so that a server can load them without a passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    // The host name is given in this file because signing a request with x509 does not take over
    // the extensions asked for in the request by default.
    write("server.ext",
          "basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n"
          "subjectAltName=DNS:localhost\n");
    // An authority, a server certificate it signs for "localhost" only, a self-signed one.
    openssl("req -x509" + ec + " -days 1 -subj /CN=kv-test-ca -keyout ca.key -out ca.pem"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
    openssl("req" + ec + " -subj /CN=localhost -keyout server.key -out server.csr");
    // -CAcreateserial makes the serial number file that signing needs, as the new authority has
    // none yet.
    openssl("x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1"
            " -extfile server.ext -out server.pem");
    // It names localhost too, so a client that refuses it does so for lack of trust and not for
    // the name.
    openssl("req -x509" + ec + " -days 1 -subj /CN=localhost -keyout self.key -out self.pem"
            " -addext subjectAltName=DNS:localhost");
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Certificates() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }

 private:
  // The temporary stream is closed at the end of the statement, so the text is on disk before
  // openssl reads the file.
  void write(const char* name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  // Runs in a shell inside the directory, which is why the arguments can use bare file names. A
  // non-zero status, from cd or from openssl, throws and so stops the setup; openssl's own
  // messages are discarded.
  void openssl(const std::string& arguments) {
    const std::string command = "cd '" + dir_.string() + "' && openssl " + arguments + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed: " + arguments);
  }
  fs::path dir_;
};

// Points SSL_CERT_FILE, which OpenSSL reads for its default authorities, at one file for the
// length of a scope. The variable belongs to the whole process, so scopes must nest and not
// overlap between threads.
class ScopedCertFile {
 public:
  explicit ScopedCertFile(const std::string& path) {
    // Copied into a string at once, because setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
    ::setenv("SSL_CERT_FILE", path.c_str(), 1);
  }
  ~ScopedCertFile() {
    if (old_) ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
  }

 private:
  // Empty means the variable was not set, which is restored by unsetting it; a variable set to an
  // empty text is kept apart from that.
  std::optional<std::string> old_;
};

std::vector<std::string> tls_flags(const Certificates& certificates, const char* cert,
                                   const char* key) {
  auto flags = DemoServerProcess::test_flags();
  // Port 0 lets the system pick a free port, so two servers can run side by side; https() asks the
  // server for the real one.
  for (const char* flag : {"--listen", "localhost:0", "--tls-cert"}) flags.push_back(flag);
  flags.push_back(certificates.path(cert));
  flags.push_back("--tls-key");
  flags.push_back(certificates.path(key));
  return flags;
}

class Tls : public ::testing::Test {
 protected:
  // The certificates come first, since the flags of both servers name files in their directory.
  // Both servers then stay up for all tests of the suite.
  static void SetUpTestSuite() {
    test_support::StreamLog::instance();
    certificates_ = new Certificates();
    trusted_ = new DemoServerProcess(tls_flags(*certificates_, "server.pem", "server.key"));
    self_signed_ = new DemoServerProcess(tls_flags(*certificates_, "self.pem", "self.key"));
  }
  // Reverse order of the setup, so the servers are gone before the directory with their keys is
  // removed.
  static void TearDownTestSuite() {
    delete self_signed_;
    delete trusted_;
    delete certificates_;
  }

  // The host can be chosen apart from the port, which lets a test reach the same server under a
  // name its certificate does not carry.
  static std::string https(const DemoServerProcess& server, const char* host = "localhost") {
    return std::string("https://") + host + ":" + std::to_string(server.port());
  }

  static Certificates* certificates_;
  static DemoServerProcess* trusted_;
  static DemoServerProcess* self_signed_;
};

Certificates* Tls::certificates_ = nullptr;
DemoServerProcess* Tls::trusted_ = nullptr;
DemoServerProcess* Tls::self_signed_ = nullptr;

TEST_F(Tls, TrustedAuthorityCarriesTheAccountCallsAndTheStream) {
  ScopedCertFile trust(certificates_->path("ca.pem"));
  const std::string url = https(*trusted_);

  auto login = run_command(commands::auth::login(url, "demo", "kelvane-demo"));
  ASSERT_TRUE(login.ok) << login.error;
  const auto token = login.value["token"].get<std::string>();
  // The built-in agent connects shortly after the server starts; wait until it is online.
  bool online = false;
  // At most 500 rounds with 20 ms between them, so about 10 seconds plus the time of the requests.
  // A failed request ends the test at once instead of being retried.
  for (int i = 0; i < 500 && !online; ++i) {
    auto machines = run_command(commands::machines::list_machines(url, token));
    ASSERT_TRUE(machines.ok) << machines.error;
    for (const auto& machine : machines.value) online |= machine["id"] == "demo-desktop" && machine["is_online"] == true;
    if (!online) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(online);
  auto created = run_command(commands::machines::create_session(url, token, "demo-desktop"));
  ASSERT_TRUE(created.ok) << created.error;

  session::SessionState state;
  auto started = run_command(commands::stream::start_stream(
      state, url, token, created.value["session_id"].get<std::string>()));
  ASSERT_TRUE(started.ok) << started.error;
  // The input below is sent after this line is logged, so it is not sent before the keys are
  // agreed.
  EXPECT_TRUE(test_support::StreamLog::instance().wait_for(
      "E2E: Key exchange complete - all traffic is now encrypted"));
  EXPECT_TRUE(run_command(commands::stream::send_input(state, {0x10, 1})).ok);
  run_command(commands::stream::stop_stream(state));
}

TEST_F(Tls, SelfSignedAndWrongHostCertificatesAreRefused) {
  // With the authority trusted, the second row below has a valid chain and can fail on the host
  // name alone.
  ScopedCertFile trust(certificates_->path("ca.pem"));
  struct Row {
    const char* what;
    std::string url;
  } rows[] = {{"self-signed", https(*self_signed_)},
              {"certificate for another host", https(*trusted_, "127.0.0.1")}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The whole text is compared, so it is fixed that the message names the request's address and
    // adds no detail of the TLS failure.
    EXPECT_EQ(run_command(commands::auth::login(row.url, "demo", "kelvane-demo")).error,
              "Connection failed: error sending request for url (" + row.url + "/api/auth/login)");
    EXPECT_EQ(run_command(commands::machines::list_machines(row.url, "t")).error,
              "Request failed: error sending request for url (" + row.url + "/api/machines)");
    session::SessionState state;
    // The token and the session id are made up: the handshake fails before they could be judged.
    // The token is distinctive so that the last check can search the error for it.
    auto started = run_command(commands::stream::start_stream(state, row.url, "secret-token", "s"));
    EXPECT_TRUE(started.error.starts_with("WebSocket connection failed: ")) << started.error;
    EXPECT_EQ(started.error.find("secret-token"), std::string::npos);
  }
}

TEST_F(Tls, WithoutTheAuthorityTheSystemStoreDoesNotTrustTheServer) {
  ScopedCertFile trust(certificates_->path("self.pem"));  // trusts only the other server
  const std::string url = https(*trusted_);
  EXPECT_EQ(run_command(commands::auth::login(url, "demo", "kelvane-demo")).error,
            "Connection failed: error sending request for url (" + url + "/api/auth/login)");
  // ...while the self-signed server, now trusted directly, answers.
  EXPECT_TRUE(run_command(commands::auth::login(https(*self_signed_), "demo", "kelvane-demo")).ok);
}

}  // namespace
}  // namespace kelvane_viewer_lib
