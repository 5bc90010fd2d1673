#include "http/server.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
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
#include "base/os_error.h"
#include "base/service_manager.h"
#include "http/connection.h"
#include "http/drain.h"
#include "http/listener.h"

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

// One I/O thread's loop and the public connections idle on it. The list is
// declared first so that it outlives the connections the context destroys.
struct Worker {
  IdleSockets idle;
  asio::io_context context{1};
};

struct Listener {
  std::unique_ptr<tcp::acceptor> acceptor;  // on the first worker's context
  Dispatcher dispatch;
  Role role;
  std::string local;
  base::Error result;                 // why its accepting ended
  std::vector<ConnectionSite> sites;  // one per worker, in the workers' order
};

// Most connections taken at once after an awaited accept: as many as a
// full accept queue holds (net.core.somaxconn's default).
constexpr int kAcceptBatch = 4096;

// The peer is named here, as accept gave it: a client that resets right
// after its request leaves a socket that can no longer name its peer by the
// time the connection's task runs.
void startConnection(Worker& target, const ConnectionSite* site, tcp::socket socket,
                     const tcp::endpoint& peer) {
  // A connection that fails unexpectedly ends alone; serving goes on.
  asio::co_spawn(target.context,
                 serveConnection(std::move(socket), base::peerAddressOf(peer.data()), site),
                 [](std::exception_ptr) {});
}

// Coroutine arguments, not references: the frame keeps them.
asio::awaitable<void> acceptConnections(Listener* listener, std::vector<Worker*> workers,
                                        DrainState* drain) {
  using namespace std::chrono_literals;
  tcp::acceptor& acceptor = *listener->acceptor;
  size_t next = 0;
  std::chrono::milliseconds delay{0};
  asio::steady_timer timer(acceptor.get_executor());
  tcp::endpoint peer;
  for (;;) {
    Worker& target = *workers[next];
    auto [ec, socket] = co_await acceptor.async_accept(target.context, peer, kTuple);
    // Closed for the drain.
    if (ec && drain->draining() && listener->role == Role::Public) co_return;
    if (ec) {
      std::string text = "accept tcp " + listener->local + ": accept4: " + base::osErrorText(ec);
      if (endsServing(ec)) {
        listener->result = base::Error::make(std::move(text));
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
    startConnection(target, &listener->sites[next], std::move(socket), peer);
    next = (next + 1) % workers.size();
    // Each awaited accept resumes only after every handler already queued on
    // this busy thread, so take what else the kernel holds now; else its
    // accept queue overflows under a burst and clients see resets. An error
    // here is left for the awaited accept above to report.
    for (int i = 0; i < kAcceptBatch; ++i) {
      Worker& more = *workers[next];
      boost::system::error_code moreEc;
      tcp::socket extra = acceptor.accept(more.context, peer, moreEc);
      if (moreEc) break;
      startConnection(more, &listener->sites[next], std::move(extra), peer);
      next = (next + 1) % workers.size();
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

// Ends the process as an unhandled SIGTERM does, with the same status.
[[noreturn]] void endAsTerminated() {
  base::flushStdout();
  std::signal(SIGTERM, SIG_DFL);
  ::raise(SIGTERM);
  ::_exit(128 + SIGTERM);
}

// The stop: once SIGTERM comes, /ready turns 503 and the service goes on
// serving for the wait, so that load balancers take it out; then the public
// listeners close, and the process ends when no public connection is open
// or the drain time has passed. A second SIGTERM ends it at once.
// signals: taking SIGTERM already, so that one sent as soon as the service
// is ready is not missed.
asio::awaitable<void> drainOnSignal(std::unique_ptr<asio::signal_set> signals,
                                    std::vector<tcp::acceptor*> publicAcceptors,
                                    std::vector<Worker*> workers, DrainState* state, Drain drain) {
  using namespace std::chrono_literals;
  auto executor = co_await asio::this_coro::executor;
  co_await signals->async_wait(asio::use_awaitable);
  base::notifyServiceManager("STOPPING=1");
  state->beginStopping();
  signals->async_wait([](const boost::system::error_code& ec, int) {
    if (!ec) endAsTerminated();
  });
  asio::steady_timer timer(executor);
  if (drain.wait.count() > 0) {
    timer.expires_after(drain.wait);
    co_await timer.async_wait(asio::use_awaitable);
  }
  state->beginDrain();
  for (Worker* worker : workers) {
    asio::post(worker->context, [worker] { worker->idle.cancelAll(); });
  }
  boost::system::error_code ignored;
  for (tcp::acceptor* acceptor : publicAcceptors) acceptor->close(ignored);
  auto deadline = std::chrono::steady_clock::now() + drain.time;
  while (state->openConnections() > 0 && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(10ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  endAsTerminated();
}

}  // namespace

struct Server::State {
  State(Drain d, unsigned threads)
      : drain(d), drainState(d.time.count() > 0 || d.wait.count() > 0) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) workers.push_back(std::make_unique<Worker>());
  }
  // The acceptors go before the context they are on; the listeners'
  // dispatchers and the drain state after every context, whose destruction
  // ends the connections that use them.
  ~State() {
    for (auto& listener : listeners) listener->acceptor.reset();
    workers.clear();
  }

  std::vector<Worker*> workerList() const {
    std::vector<Worker*> list;
    for (const auto& w : workers) list.push_back(w.get());
    return list;
  }
  void stopAll() {
    for (auto& w : workers) w->context.stop();
  }

  const Drain drain;
  DrainState drainState;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::unique_ptr<Worker>> workers;  // the first runs on run()'s thread
  std::atomic<bool> stopped{false};
};

Server::Server(Drain drain, unsigned threads) : state_(std::make_unique<State>(drain, threads)) {}

Server::~Server() = default;

base::Error Server::listen(std::string_view addr, Role role, Dispatcher dispatch) {
  base::Result<Listening> listening = listenTcp(addr);
  if (!listening.ok()) return listening.error;
  auto listener = std::make_unique<Listener>();
  listener->acceptor = adopt(state_->workers.front()->context, listening.value.fd, listener->local);
  listener->dispatch = std::move(dispatch);
  listener->role = role;
  for (auto& worker : state_->workers) {
    listener->sites.push_back({&listener->dispatch, role, &state_->drainState, &worker->idle});
  }
  state_->listeners.push_back(std::move(listener));
  return base::Error();
}

base::Error Server::run() {
  State& s = *state_;
  asio::io_context& main = s.workers.front()->context;
  if (s.drainState.enabled()) {
    std::vector<tcp::acceptor*> publicAcceptors;
    for (auto& listener : s.listeners) {
      if (listener->role == Role::Public) publicAcceptors.push_back(listener->acceptor.get());
    }
    auto signals = std::make_unique<asio::signal_set>(main, SIGTERM);
    asio::co_spawn(main,
                   drainOnSignal(std::move(signals), std::move(publicAcceptors), s.workerList(),
                                 &s.drainState, s.drain),
                   asio::detached);
  }
  // Every listener is bound: connections queue from now on, so units
  // ordered after this one may start.
  base::notifyServiceManager("READY=1");

  std::vector<std::thread> threads;
  for (size_t i = 1; i < s.workers.size(); ++i) {
    asio::io_context* ctx = &s.workers[i]->context;
    threads.emplace_back([ctx] {
      auto guard = asio::make_work_guard(*ctx);
      ctx->run();
    });
  }
  // The first loop to end ends serving, unless a drain closed it.
  for (auto& listener : s.listeners) {
    asio::co_spawn(main, acceptConnections(listener.get(), s.workerList(), &s.drainState),
                   [&s](std::exception_ptr) {
                     if (!s.drainState.draining()) s.stopAll();
                   });
  }
  main.run();
  s.stopAll();
  for (std::thread& t : threads) t.join();

  for (auto& listener : s.listeners) {
    if (!listener->result.ok()) return listener->result;
  }
  if (s.stopped.load()) return base::Error();
  return base::Error::make("accept loop ended");
}

void Server::stop() {
  state_->stopped.store(true);
  state_->stopAll();
}

bool Server::stopping() const {
  return state_->drainState.stopping();
}

}  // namespace http
