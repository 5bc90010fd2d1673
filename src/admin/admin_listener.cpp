/*
 * Answers admin requests through one callable that shares a constant record of database handle,
 * version and server. Method and path are compared literally, then the readiness or metrics
 * coroutine takes over, and every answer leaves through one helper. Nothing is cached between
 * requests: the stop flag, the ping and the figures are read anew for each one.
 */
#include "admin/admin_listener.h"

#include "admin/exposition.h"
#include "admin/process_stats.h"
#include "base/json_writer.h"

namespace admin {

namespace asio = boost::asio;

namespace {

// Shares ownership of the database but only points to the server, which therefore has to outlive
// it.
struct Admin {
  std::shared_ptr<db::Database> db;
  std::string version;
  const http::Server* server;
};

constexpr std::string_view kJson = "application/json; charset=utf-8";

// Status and type are set before the write, because the head has to be settled when the body goes
// out.
asio::awaitable<void> send(http::Response& resp, int status, std::string_view type,
                           std::string_view body) {
  resp.setStatus(status);
  resp.setHeader("Content-Type", type);
  base::Error err = co_await resp.write(body);
  (void)err;  // the connection sees the failure and ends
}

asio::awaitable<void> ready(const Admin* admin, http::Response& resp) {
  // A draining service takes no new work: the balancer should look elsewhere.
  base::Error error;
  // Checked before the pool, so a stopping service answers 503 without taking a connection for a
  // ping. An error left empty means ready.
  if (admin->server->stopping()) {
    error = base::Error::make("the service is stopping");
  } else {
    error = co_await admin->db->pool().withConnection([](db::Connection& c) { return c.ping(); });
  }
  std::string body;
  base::JsonWriter w(body);
  w.beginObject();
  if (!error.ok()) w.key("error").value(error.text());
  w.key("status").value(error.ok() ? "ok" : "unavailable");
  w.endObject();
  co_await send(resp, error.ok() ? 200 : 503, kJson, body);
}

// Reads the pool's figures without borrowing a connection, so the page can be served while the
// database is down.
asio::awaitable<void> page(const Admin* admin, http::Response& resp) {
  metrics::Totals totals = metrics::totals();
  const db::Pool& pool = admin->db->pool();
  db::Pool::Stats stats = pool.stats();
  PoolFigures figures{stats.idle, stats.waiting, pool.limits().maxIdle, pool.limits().maxOpen};
  std::string body = metricsPage({totals, figures, readProcessStats(), admin->version});
  co_await send(resp, 200, kMetricsContentType, body);
}

asio::awaitable<void> dispatch(const Admin* admin, const http::Request& req, http::Response& resp) {
  // HEAD is not treated as GET here and falls through to the 404.
  if (req.method == "GET") {
    if (req.path == "/live") {
      co_await send(resp, 200, kJson, R"({"status":"ok"})");
      co_return;
    }
    if (req.path == "/ready") {
      co_await ready(admin, resp);
      co_return;
    }
    if (req.path == "/metrics") {
      co_await page(admin, resp);
      co_return;
    }
  }
  co_await send(resp, 404, "text/plain", "404 page not found");
}

}  // namespace

http::Dispatcher adminDispatcher(std::shared_ptr<db::Database> db, std::string version,
                                 const http::Server& server) {
  auto admin = std::make_shared<const Admin>(Admin{std::move(db), std::move(version), &server});
  // The lambda's shared pointer keeps the record alive, while the coroutine gets a bare pointer;
  // the dispatcher must therefore live until its running requests have finished.
  return [admin](const http::Request& req, http::Response& resp) {
    return dispatch(admin.get(), req, resp);
  };
}

}  // namespace admin
