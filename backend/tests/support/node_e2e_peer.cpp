/*
 * Talks to a cipher script in a Node child process, one line of text out and one line back for
 * each operation. Byte strings cross as hex, and an answer that carries data starts with a word
 * that after() checks and strips. The constructor takes the peer's public key from the first
 * answer, before any other request can be sent. Each request goes through ask(), which reads the
 * answer before returning, so requests and answers stay paired.
 */
#include "support/node_e2e_peer.h"

#include "support/hex.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace kelvane_viewer_lib::testing {
namespace {

std::string script_path() {
  const char* source_dir = std::getenv("KV_SOURCE_DIR");
  // An empty value counts as unset; otherwise the path would start at the root of the file system.
  if (source_dir == nullptr || *source_dir == '\0') {
    throw std::runtime_error("KV_SOURCE_DIR is not set; run this test through ctest");
  }
  return std::string(source_dir) + "/backend/tests/support/e2e_peer.mjs";
}

// "word rest" -> rest, when the answer starts with `word`.
std::optional<std::string> after(const std::string& answer, const std::string& word) {
  // The space is part of the match: for the word "env", "env 12" gives "12", while "envelope" and
  // a bare "env" give nothing.
  if (answer.rfind(word + " ", 0) != 0) return std::nullopt;
  return answer.substr(word.size() + 1);
}

}  // namespace

// script_path() runs before the child is created, so an unset variable throws without starting
// Node.
NodeE2EPeer::NodeE2EPeer() : node_({"node", script_path()}) {
  const auto key = after(ask("start"), "pub");
  if (!key) throw std::runtime_error("the Node peer did not report its public key");
  public_key_ = from_hex(*key);
}

bool NodeE2EPeer::agree(std::span<const std::uint8_t> our_public_key) {
  return ask("peer " + to_hex(our_public_key)) == "ok";
}

std::vector<std::uint8_t> NodeE2EPeer::seal(std::uint64_t counter,
                                            std::span<const std::uint8_t> plaintext) {
  const std::string answer = ask("seal " + std::to_string(counter) + " " + to_hex(plaintext));
  const auto envelope = after(answer, "env");
  if (!envelope) throw std::runtime_error("the Node peer could not seal: " + answer);
  return from_hex(*envelope);
}

std::vector<std::uint8_t> NodeE2EPeer::seal_with(std::string_view key_hex, std::uint64_t counter,
                                                 std::span<const std::uint8_t> plaintext) {
  const std::string answer = ask("sealwith " + std::string(key_hex) + " " + std::to_string(counter) +
                                 " " + to_hex(plaintext));
  const auto envelope = after(answer, "env");
  if (!envelope) throw std::runtime_error("the Node peer could not seal: " + answer);
  return from_hex(*envelope);
}

std::optional<std::vector<std::uint8_t>> NodeE2EPeer::open(std::span<const std::uint8_t> envelope) {
  // Unlike seal(), a refusal here is a result and not an exception. An answer of "plain" and a
  // space with nothing behind it still yields a value, an empty plaintext.
  const auto plaintext = after(ask("open " + to_hex(envelope)), "plain");
  if (!plaintext) return std::nullopt;
  return from_hex(*plaintext);
}

bool NodeE2EPeer::use_directional_keys() { return ask("v2") == "ok"; }

std::vector<std::string> NodeE2EPeer::derive_keys(std::span<const std::uint8_t> shared_secret) {
  const std::string answer = ask("derive " + to_hex(shared_secret));
  const auto keys = after(answer, "keys");
  if (!keys) throw std::runtime_error("the Node peer could not derive: " + answer);
  std::vector<std::string> split;
  // The last piece has no space after it, so find() gives npos and min() cuts that to the size.
  // For "aa bb cc", start takes 0, 3 and 6, then 9, which is past the size of 8 and ends the loop.
  for (std::size_t start = 0; start <= keys->size();) {
    const std::size_t end = std::min(keys->find(' ', start), keys->size());
    split.push_back(keys->substr(start, end - start));
    start = end + 1;
  }
  return split;
}

std::string NodeE2EPeer::verification_code(std::span<const std::uint8_t> viewer_public_key,
                                           std::span<const std::uint8_t> agent_public_key) {
  const std::string answer = ask("code " + to_hex(viewer_public_key) + " " + to_hex(agent_public_key));
  const auto code = after(answer, "code");
  if (!code) throw std::runtime_error("the Node peer could not compute the code: " + answer);
  return *code;
}

std::string NodeE2EPeer::ask(const std::string& request) {
  if (!node_.send_line(request)) throw std::runtime_error("the Node peer is gone");
  auto answer = node_.read_line();
  if (!answer) throw std::runtime_error("the Node peer ended without answering");
  return *answer;
}

}  // namespace kelvane_viewer_lib::testing
