#include "http/server.h"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/duration.h"
#include "base/local_time.h"
#include "base/service_manager.h"
#include "http/connection.h"
#include "http/drain.h"
#include "http/listener.h"
#include "http/os_error.h"

namespace http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

bool endsServing(const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) return true;
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EFAULT:
      return true;
    default:
      return false;
  }
}

struct AcceptLoop {
  tcp::acceptor* acceptor;
  std::vector<asio::io_context*> contexts;
  const Dispatcher* dispatch;
  std::string local;
  bool counted;  // whether its connections' own answers go into the request metrics
  base::Error result;
};

// The listeners listenAlso() opened, waiting for serve().
struct FurtherListener {
  Listening listening;
  const Dispatcher* dispatch;  // lives as long as the process
};
std::vector<FurtherListener>& furtherListeners() {
  static std::vector<FurtherListener> listeners;
  return listeners;
}

// Most connections taken at once after an awaited accept: as many as a
// full accept queue holds (net.core.somaxconn's default).
constexpr int kAcceptBatch = 4096;

// The peer is named here, as accept gave it: a client that resets right
// after its request leaves a socket that can no longer name its peer by the
// time the connection's task runs.
void startConnection(asio::io_context& target, tcp::socket socket, const tcp::endpoint& peer,
                     const AcceptLoop& loop) {
  // A connection that fails unexpectedly ends alone; serving goes on.
  asio::co_spawn(target,
                 serveConnection(std::move(socket), base::peerAddressOf(peer.data()), loop.dispatch,
                                 loop.counted),
                 [](std::exception_ptr) {});
}

asio::awaitable<void> acceptConnections(AcceptLoop* loop) {
  using namespace std::chrono_literals;
  size_t next = 0;
  std::chrono::milliseconds delay{0};
  asio::steady_timer timer(loop->acceptor->get_executor());
  tcp::endpoint peer;
  for (;;) {
    asio::io_context& target = *loop->contexts[next];
    auto [ec, socket] = co_await loop->acceptor->async_accept(target, peer, kTuple);
    if (ec && draining() && loop->counted) co_return;  // closed for the drain
    if (ec) {
      std::string text = "accept tcp " + loop->local + ": accept4: " + osErrorText(ec);
      if (endsServing(ec)) {
        loop->result = base::Error::make(std::move(text));
        co_return;
      }
      delay = delay.count() == 0 ? 5ms : std::min<std::chrono::milliseconds>(delay * 2, 1s);
      std::string line = base::logStamp(std::chrono::system_clock::now());
      line += " http: Accept error: ";
      line += text;
      line += "; retrying in ";
      base::appendDuration(line, delay);
      line += '\n';
      base::writeStderr(line);
      timer.expires_after(delay);
      auto [waited] = co_await timer.async_wait(kTuple);
      (void)waited;
      continue;
    }
    delay = std::chrono::milliseconds{0};
    next = (next + 1) % loop->contexts.size();
    startConnection(target, std::move(socket), peer, *loop);
    // Each awaited accept resumes only after every handler already queued on
    // this busy thread, so take what else the kernel holds now; else its
    // accept queue overflows under a burst and clients see resets. An error
    // here is left for the awaited accept above to report.
    for (int i = 0; i < kAcceptBatch; ++i) {
      asio::io_context& more = *loop->contexts[next];
      boost::system::error_code moreEc;
      tcp::socket extra = loop->acceptor->accept(more, peer, moreEc);
      if (moreEc) break;
      next = (next + 1) % loop->contexts.size();
      startConnection(more, std::move(extra), peer, *loop);
    }
  }
}

// The acceptor for a listening socket, on the given context.
std::unique_ptr<tcp::acceptor> adopt(asio::io_context& context, int fd, std::string& local) {
  auto acceptor = std::make_unique<tcp::acceptor>(context);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  acceptor->assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd);
  acceptor->non_blocking(true);  // the batch accepts never wait
  local = socketAddressText(&ss);
  return acceptor;
}

}  // namespace

base::Error listenAlso(std::string_view addr, Dispatcher dispatch) {
  base::Result<Listening> listening = listenTcp(addr);
  if (!listening.ok()) return listening.error;
  furtherListeners().push_back({listening.value, new Dispatcher(std::move(dispatch))});
  return base::Error();
}

namespace {

// Ends the process as an unhandled SIGTERM does, with the same status.
[[noreturn]] void endAsTerminated() {
  base::flushStdout();
  std::signal(SIGTERM, SIG_DFL);
  ::raise(SIGTERM);
  ::_exit(128 + SIGTERM);
}

// The stop: once SIGTERM comes, /ready turns 503 and the service goes on
// serving for the wait, so that load balancers take it out; then the public
// listener closes, and the process ends when no public connection is open
// or the drain time has passed. A second SIGTERM ends it at once.
// signals: taking SIGTERM already, so that one sent as soon as the service
// is ready is not missed.
asio::awaitable<void> drainOnSignal(std::unique_ptr<asio::signal_set> signals,
                                    tcp::acceptor* publicAcceptor,
                                    std::vector<asio::io_context*> contexts, Drain drain) {
  using namespace std::chrono_literals;
  auto executor = co_await asio::this_coro::executor;
  co_await signals->async_wait(asio::use_awaitable);
  base::notifyServiceManager("STOPPING=1");
  beginStopping();
  signals->async_wait([](const boost::system::error_code& ec, int) {
    if (!ec) endAsTerminated();
  });
  asio::steady_timer timer(executor);
  if (drain.wait.count() > 0) {
    timer.expires_after(drain.wait);
    co_await timer.async_wait(asio::use_awaitable);
  }
  beginDrain(contexts);
  boost::system::error_code ignored;
  publicAcceptor->close(ignored);
  auto deadline = std::chrono::steady_clock::now() + drain.time;
  while (openConnections() > 0 && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(10ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  endAsTerminated();
}

}  // namespace

base::Error serve(std::string_view addr, Dispatcher dispatch, Drain drain) {
  base::Result<Listening> listening = listenTcp(addr);
  if (!listening.ok()) return listening.error;

  unsigned cores = std::thread::hardware_concurrency();
  if (cores == 0) cores = 1;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (unsigned i = 0; i < cores; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
  asio::io_context& main = *contexts[0];

  // The public listener first, counted; then the further ones.
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::unique_ptr<AcceptLoop>> loops;
  auto addLoop = [&](int fd, const Dispatcher* shared, bool counted) {
    std::string local;
    acceptors.push_back(adopt(main, fd, local));
    loops.push_back(std::make_unique<AcceptLoop>(
        AcceptLoop{acceptors.back().get(), {}, shared, std::move(local), counted, base::Error()}));
    for (auto& c : contexts) loops.back()->contexts.push_back(c.get());
  };
  // Lives as long as the process: detached threads may use it to the end.
  addLoop(listening.value.fd, new Dispatcher(std::move(dispatch)), true);
  for (const FurtherListener& further : furtherListeners()) {
    addLoop(further.listening.fd, further.dispatch, false);
  }
  furtherListeners().clear();
  if (drain.time.count() > 0 || drain.wait.count() > 0) {
    enableDrain();
    std::vector<asio::io_context*> all;
    for (auto& c : contexts) all.push_back(c.get());
    auto signals = std::make_unique<asio::signal_set>(main, SIGTERM);
    asio::co_spawn(
        main, drainOnSignal(std::move(signals), acceptors.front().get(), std::move(all), drain),
        asio::detached);
  }
  // Every listener is bound: connections queue from now on, so units
  // ordered after this one may start.
  base::notifyServiceManager("READY=1");

  // The other threads serve until the process ends; nothing joins them.
  for (unsigned i = 1; i < cores; ++i) {
    asio::io_context* ctx = contexts[i].get();
    std::thread([ctx] {
      auto guard = asio::make_work_guard(*ctx);
      ctx->run();
    }).detach();
  }

  // The first loop to end ends serving.
  for (auto& loop : loops) {
    asio::co_spawn(main, acceptConnections(loop.get()), [&main](std::exception_ptr) {
      if (!draining()) main.stop();
    });
  }
  main.run();
  base::Error result = base::Error::make("accept loop ended");
  for (auto& loop : loops) {
    if (!loop->result.ok()) {
      result = loop->result;
      break;
    }
  }
  // The contexts must outlive the detached threads: the process ends next.
  for (auto& c : contexts) (void)c.release();
  return result;
}

}  // namespace http
