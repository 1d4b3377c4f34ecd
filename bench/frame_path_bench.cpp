/*
 * Compares the viewer's path for a video frame, from encrypted envelope to base64 answer, with the
 * bare OpenSSL cost of the same work, in microseconds per frame. On the path side a producer
 * decrypts and queues frames while a consumer fetches them with get_frame, both on the runtime's
 * pool and held in step by credits. The floor opens and encodes on the calling thread with reused
 * buffers. Each round times floor and path in turn, and the medians over the rounds form one row
 * per envelope size.
 */
#include "frame_path_bench.h"

#include "commands/base64.h"
#include "commands/stream.h"
#include "crypto/e2e_crypto.h"
#include "measure.h"
#include "runtime/thread_pool.h"
#include "session/session_state.h"
#include "session/spare_frames.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace kelvane_viewer_lib::bench {

namespace asio = boost::asio;
using session::Bytes;

namespace {

constexpr std::size_t kQueueCapacity = 5;  // the frame queue start_stream installs
// These two shape the floor's own envelope: 1000 bytes of plaintext become 1028.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

Bytes random_bytes(std::size_t size) {
  Bytes bytes(size);
  if (size > 0 && RAND_bytes(bytes.data(), static_cast<int>(size)) != 1) {
    throw std::runtime_error("RAND_bytes failed");
  }
  return bytes;
}

// Blocks the caller until the task ends and rethrows what it threw. Call it from outside the pool,
// since it would otherwise hold a thread the task may need.
template <typename T>
T run_on_pool(asio::awaitable<T> task) {
  return asio::co_spawn(runtime::pool(), std::move(task), asio::use_future).get();
}

// The floor: what opening and encoding one envelope costs with nothing around it. One cipher
// context and two buffers, reused for every frame.
class EvpFloor {
 public:
  // The text buffer has four characters for each started group of three bytes, plus the
  // terminating zero EVP_EncodeBlock writes: 1000 bytes need 334 groups, so 1337 characters.
  explicit EvpFloor(std::size_t plaintext_size)
      : ctx_(EVP_CIPHER_CTX_new()),
        cipher_(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)),
        key_(random_bytes(32)),
        plaintext_(plaintext_size),
        text_(4 * ((plaintext_size + 2) / 3) + 1) {
    if (!ctx_ || !cipher_) throw std::runtime_error("no AES-256-GCM");
  }
  ~EvpFloor() {
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_free(cipher_);
  }
  // The context and the cipher are raw owning pointers, so a copy would free them twice.
  EvpFloor(const EvpFloor&) = delete;
  EvpFloor& operator=(const EvpFloor&) = delete;

  // nonce (4 zero bytes + counter 0) | ciphertext | tag, under this floor's own key.
  Bytes seal(const Bytes& plaintext) {
    Bytes envelope(kNonceSize + plaintext.size() + kTagSize, 0);
    int written = 0;
    // The tag can be read only after the final step. GCM writes no further bytes there, so the
    // ciphertext is exactly as long as the plaintext and the tag fits behind it.
    if (EVP_EncryptInit_ex2(ctx_, cipher_, key_.data(), envelope.data(), nullptr) <= 0 ||
        EVP_EncryptUpdate(ctx_, envelope.data() + kNonceSize, &written, plaintext.data(),
                          static_cast<int>(plaintext.size())) <= 0 ||
        EVP_EncryptFinal_ex(ctx_, envelope.data() + kNonceSize + written, &written) <= 0 ||
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, kTagSize,
                            envelope.data() + envelope.size() - kTagSize) <= 0) {
      throw std::runtime_error("floor seal failed");
    }
    return envelope;
  }

  // Expects an envelope from seal whose plaintext has the size given to the constructor, because
  // the result is written into the fixed plaintext_ buffer.
  void open(const Bytes& envelope) {
    const int length = static_cast<int>(envelope.size() - kNonceSize - kTagSize);
    int written = 0;
    std::array<std::uint8_t, kTagSize> tag;
    // OpenSSL takes the tag through a non-const pointer, and the envelope is const, hence the
    // copy.
    std::copy(envelope.end() - kTagSize, envelope.end(), tag.begin());
    // The expected tag must be set before the final step, which compares it and fails on a
    // mismatch.
    if (EVP_DecryptInit_ex2(ctx_, cipher_, key_.data(), envelope.data(), nullptr) <= 0 ||
        EVP_DecryptUpdate(ctx_, plaintext_.data(), &written, envelope.data() + kNonceSize,
                          length) <= 0 ||
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) <= 0 ||
        EVP_DecryptFinal_ex(ctx_, plaintext_.data() + written, &written) <= 0) {
      throw std::runtime_error("floor open failed");
    }
    benchmark::DoNotOptimize(plaintext_.data());
  }

  // Encodes whatever plaintext_ holds, normally the result of the last open. The length is fixed,
  // so the amount of work is the same for each call.
  void encode() {
    const int chars = EVP_EncodeBlock(text_.data(), plaintext_.data(),
                                      static_cast<int>(plaintext_.size()));
    benchmark::DoNotOptimize(chars);
    benchmark::DoNotOptimize(text_.data());
  }

  const Bytes& plaintext() const { return plaintext_; }

 private:
  EVP_CIPHER_CTX* ctx_;
  EVP_CIPHER* cipher_;
  Bytes key_;
  Bytes plaintext_;
  std::vector<unsigned char> text_;
};

// A session state keyed as after a key exchange, and the agent's side of it.
struct KeyedSession {
  session::SessionState state;
  crypto::E2ECrypto agent;

  // The viewer's key has to exist before the agent can derive, and both sides must have derived
  // before an envelope can be sealed and opened.
  KeyedSession() {
    const auto viewer_key = run_on_pool(state.init_crypto());
    if (run_on_pool(state.derive_shared_key(agent.public_key())) !=
            session::KeyExchange::completed ||
        !agent.derive_shared_key(viewer_key)) {
      throw std::runtime_error("key exchange failed");
    }
    // push_frame and get_frame meet at this queue. produce and consume each take the state by
    // value, so its copies must refer to the same session.
    run_on_pool(state.set_frame_channel(session::make_frame_channel(kQueueCapacity)));
  }
};

// Credits keep the producer from outrunning the page by more than the queue holds, so every
// frame is delivered and none is dropped: a network that is just fast enough.
using Credits = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// What the reader task does with a video envelope once it has it.
asio::awaitable<void> produce(session::SessionState state, const Bytes& envelope,
                              std::size_t frames, Credits& credits) {
  for (std::size_t i = 0; i < frames; ++i) {
    // Takes a credit before the frame is queued. With five credits out, the sixth send waits until
    // the consumer has returned one, so at most five frames are undelivered.
    co_await credits.async_send(boost::system::error_code{}, asio::use_awaitable);
    auto plaintext = co_await state.decrypt_frame(envelope);
    if (!plaintext) throw std::runtime_error("decrypt_frame failed");
    co_await state.push_frame(std::move(*plaintext));
  }
}

// The page's fetch loop, calling the command itself.
asio::awaitable<std::size_t> consume(session::SessionState state, std::size_t frames,
                                     Credits& credits) {
  std::size_t delivered = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    auto outcome = co_await commands::stream::get_frame(state);
    if (!outcome.ok || !outcome.value.is_string()) throw std::runtime_error("get_frame failed");
    benchmark::DoNotOptimize(outcome.value.get_ref<const std::string&>().data());
    ++delivered;
    // The credit was sent before its frame was pushed, so one is there to take without waiting.
    // Returning it only after get_frame keeps the queue within its capacity.
    credits.try_receive([](boost::system::error_code) {});
  }
  co_return delivered;
}

// Both in microseconds per frame. CPU time covers the whole process, so it can exceed wall time
// when several threads work at once.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

template <typename Body>
Timing timed(std::size_t frames, Body body) {
  const double cpu_start = process_cpu_seconds();
  const auto start = Clock::now();
  body();
  const double wall = seconds_since(start);
  const double cpu = process_cpu_seconds() - cpu_start;
  // Scales seconds for the whole run to microseconds per frame: 0.5 s over 1000 frames is 500.
  const double per_frame_us = 1e6 / static_cast<double>(frames);
  return {wall * per_frame_us, cpu * per_frame_us};
}

Timing run_pipeline(KeyedSession& keyed, const Bytes& envelope, std::size_t frames) {
  // Both coroutines hold references to the credits and the envelope, so this function must wait
  // for both before it returns.
  Credits credits(runtime::pool(), kQueueCapacity);
  std::size_t delivered = 0;
  auto timing = timed(frames, [&] {
    auto produced =
        asio::co_spawn(runtime::pool(), produce(keyed.state, envelope, frames, credits),
                       asio::use_future);
    auto consumed =
        asio::co_spawn(runtime::pool(), consume(keyed.state, frames, credits), asio::use_future);
    produced.get();
    delivered = consumed.get();
  });
  if (delivered != frames) throw std::runtime_error("frames were dropped");
  return timing;
}

// Decryption alone, without queue, credits or get_frame, to set against the floor's open.
asio::awaitable<void> decrypt_loop(session::SessionState state, const Bytes& envelope,
                                   std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) {
    auto plaintext = co_await state.decrypt_frame(envelope);
    if (!plaintext) throw std::runtime_error("decrypt_frame failed");
    benchmark::DoNotOptimize(plaintext->data());
    // As get_frame does once it has encoded a message.
    session::spare_frames::give(std::move(*plaintext));
  }
}

// One value per counted round in each list. floor and path hold wall time; the others hold CPU
// time.
struct Samples {
  std::vector<double> floor, path, floor_cpu, path_cpu, open_floor, open_path, b64_floor, b64_path;
};

FramePathRow measure_size(const FramePathSettings& settings, std::size_t envelope_size) {
  // The envelope must be larger than the overhead: the subtraction is unsigned, and the first
  // plaintext byte is written below.
  const std::size_t plaintext_size = envelope_size - crypto::E2ECrypto::kEnvelopeOverhead;
  // Small envelopes get more frames so that runs handle similar amounts of data: 64,000,000 bytes
  // per run at 64,000 bytes each is 1000 frames, before the limits apply.
  const std::size_t frames = std::clamp(settings.bytes_per_run / envelope_size,
                                        settings.min_frames, settings.max_frames);
  Bytes plaintext = random_bytes(plaintext_size);
  plaintext[0] = 0x01;  // a video message

  KeyedSession keyed;
  const Bytes envelope = *keyed.agent.encrypt(plaintext);
  // The floor has its own key, so it cannot open the agent's envelope and seals the same plaintext
  // for itself.
  EvpFloor floor(plaintext_size);
  const Bytes floor_envelope = floor.seal(plaintext);

  Samples samples;
  // Round 0 warms caches, the allocator and the pool's threads; it is not counted.
  for (std::size_t round = 0; round <= settings.rounds; ++round) {
    // Floor and path alternate within a round, so a change in the machine's speed tends to touch
    // both sides.
    const auto whole_floor = timed(frames, [&] {
      for (std::size_t i = 0; i < frames; ++i) {
        floor.open(floor_envelope);
        floor.encode();
      }
    });
    const auto whole_path = run_pipeline(keyed, envelope, frames);
    const auto open_floor = timed(frames, [&] {
      for (std::size_t i = 0; i < frames; ++i) floor.open(floor_envelope);
    });
    const auto open_path =
        timed(frames, [&] { run_on_pool(decrypt_loop(keyed.state, envelope, frames)); });
    const auto b64_floor = timed(frames, [&] {
      for (std::size_t i = 0; i < frames; ++i) floor.encode();
    });
    const auto b64_path = timed(frames, [&] {
      for (std::size_t i = 0; i < frames; ++i) {
        auto text = commands::encode_base64(plaintext);
        benchmark::DoNotOptimize(text.data());
      }
    });
    if (round == 0) continue;
    samples.floor.push_back(whole_floor.wall);
    samples.floor_cpu.push_back(whole_floor.cpu);
    samples.path.push_back(whole_path.wall);
    samples.path_cpu.push_back(whole_path.cpu);
    samples.open_floor.push_back(open_floor.cpu);
    samples.open_path.push_back(open_path.cpu);
    samples.b64_floor.push_back(b64_floor.cpu);
    samples.b64_path.push_back(b64_path.cpu);
  }
  // Filled by position: the order must follow the fields of FramePathRow, and two swapped medians
  // would still compile.
  return FramePathRow{envelope_size,
                      frames,
                      median(samples.floor),
                      median(samples.path),
                      median(samples.floor_cpu),
                      median(samples.path_cpu),
                      median(samples.open_floor),
                      median(samples.open_path),
                      median(samples.b64_floor),
                      median(samples.b64_path)};
}

}  // namespace

// Each size gets a fresh session and floor, and the rows keep the order of the settings.
std::vector<FramePathRow> run_frame_path(const FramePathSettings& settings) {
  std::vector<FramePathRow> rows;
  for (const auto size : settings.envelope_sizes) rows.push_back(measure_size(settings, size));
  return rows;
}

}  // namespace kelvane_viewer_lib::bench
