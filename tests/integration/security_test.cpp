// What must never leak or be forged, through the real binary: the database
// password on the console under any failure, credentials in request headers,
// line breaks and escape sequences from requests on the console, request data
// in statement text, and a split redirect header block.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/database.h"
#include "support/http_client.h"
#include "support/http_service.h"
#include "support/process.h"
#include "support/scratch_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Any fragment of this in the console means the password leaked. It holds
// the separators of a connection string, so a parse of one would cut it.
const std::string kSecretMark = "Qx7distinctive";
// The mark sits between separators, so a message that quotes only a cut piece, such as the text
// after ':' or before '/', still contains it whole.
const std::string kSecret = "p@ss:" + kSecretMark + "/x?y=(z)";

// A user of the schema whose password is kSecret.
std::string addSecretUser(testdb::Schema& schema) {
  // An account in MySQL is a pair of user and host, and a loopback client may be matched under
  // either host name, so both are created with the same password. The "s" prefix keeps the name
  // apart from the schema's own user.
  std::string user = "s" + schema.user();
  for (const char* host : {"127.0.0.1", "localhost"}) {
    std::string account = "'" + user + "'@'" + host + "'";
    // The password goes through literal() because it is SQL text here. The grant is SELECT only,
    // on this one schema, which is enough for a lookup to reach the server and fail there.
    schema.root().exec("CREATE USER " + account + " IDENTIFIED BY " +
                       schema.root().literal(kSecret) + "; GRANT SELECT ON `" + schema.name() +
                       "`.* TO " + account);
  }
  // Accounts belong to the server and not to the schema, so the caller has to remove them with
  // dropUser.
  return user;
}

// The two hosts must match the list in addSecretUser. IF EXISTS makes a call for a missing account
// harmless.
void dropUser(testdb::Schema& schema, const std::string& user) {
  schema.root().exec("DROP USER IF EXISTS '" + user + "'@'127.0.0.1', '" + user + "'@'localhost'");
}

// The target goes in unchanged, so callers do their own percent-encoding. The extra text must
// consist of whole header lines, each ending in \r\n, because only the final blank line is added
// here.
std::string get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Covers two stages with the same secret: start-ups that must fail, then a running service whose
// queries fail.
TEST(Security, ThePasswordNeverReachesTheConsole) {
  if (!testdb::available()) GTEST_SKIP() << "TEST_DB_PORT is not set";
  testdb::Schema missingTable("");
  std::string user = addSecretUser(missingTable);
  ScratchDir dir("security_test");

  // Start-up failures: each must fail loudly, and without the password.
  struct Case {
    // The label appears in failure messages, the extension of the file name selects the
    // configuration format, and the text is the whole file.
    std::string what, file, text;
  };
  // Ends in a newline and is indented by two spaces, so a case can append its "pass" line as one
  // more key of the same map.
  const std::string db = "  host: 127.0.0.1\n  port: \"" + testdb::port() + "\"\n  user: " + user +
                         "\n  name: " + missingTable.name() + "\n";
  // The first two rows are well-formed and fail on connecting; "-wrong" is appended so that the
  // rejected password still holds the mark. The others break syntax or type right at the password,
  // where a parser's message is most likely to quote its input.
  const Case cases[] = {
      {"wrong password", "wrong.yaml", "db:\n" + db + "  pass: \"" + kSecret + "-wrong\"\n"},
      {"server down", "down.yaml",
       "db:\n  host: 127.0.0.1\n  port: \"" + std::to_string(freePort()) +
           "\"\n  user: u\n  pass: \"" + kSecret + "\"\n"},
      {"unterminated YAML quote", "a.yaml", "db:\n  pass: \"" + kSecret + "\n  user: [\n"},
      {"password of the wrong type", "b.yaml", "db:\n  pass: [\"" + kSecret + "\"]\n"},
      {"password as a map", "c.yaml", "db:\n  pass: {" + kSecret + ": 1}\n"},
      {"JSON", "d.json", "{\"db\": {\"pass\": \"" + kSecret + "}}"},
      {"JSON type", "e.json", "{\"db\": {\"pass\": {\"" + kSecret + "\": 1}}}"},
      {"TOML", "f.toml", "[db]\npass = \"" + kSecret + "\nuser = 1\n"},
      {"TOML bare", "g.toml", "[db]\npass = " + kSecret + "\n"},
      {"INI", "h.ini", "[db]\npass = " + kSecret + "\n[broken\n"},
      {"HCL", "i.hcl", "db {\n  pass = \"" + kSecret + "\n}\n"},
      {"properties", "j.properties", "db.pass=" + kSecret + "${db.pass}\n"},
      {"dotenv", "k.env", "DB_PASS=\"" + kSecret + "\n"},
  };
  for (const Case& c : cases) {
    std::string path = dir.write(c.file, c.text);
    ProcessResult r = runProcess({apiBinary(), "-config", path});
    // A binary that accepted the file would have no error to print, and the leak check below would
    // pass without proving anything.
    EXPECT_NE(r.exitCode, 0) << c.what << "\n" << r.err;
    // Both streams are searched, and for the mark instead of the whole secret, so a truncated or
    // partly escaped copy is caught too.
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(kSecretMark))) << c.what;
  }

  // A working login whose table is missing: every route fails at the server.
  uint16_t port = freePort();
  // The login is valid, so start-up succeeds and the error arises only when a request runs its
  // query.
  HttpService service(testdb::writeServiceConfig(port, "127.0.0.1", testdb::port(), user, kSecret,
                                                 missingTable.name()),
                      port, {"-debug"});
  ASSERT_TRUE(service.ready()) << service.process().errSoFar();
  HttpClient c(port);
  // Status 500 on both the list and the single lookup shows that each request got as far as the
  // failing query.
  EXPECT_EQ(c.roundTrip(get("/api/v1/endpoints")).status, 500);
  EXPECT_EQ(c.roundTrip(get("/api/v1/endpoints/x")).status, 500);
  // Stopping first collects the output up to the end of the process, so lines written during
  // shutdown are checked as well.
  ProcessResult r = service.process().stop();
  EXPECT_THAT(r.out, HasSubstr("ps_endpoints"));  // the failures were logged
  EXPECT_THAT(r.out + r.err, Not(HasSubstr(kSecretMark)));
  dropUser(missingTable, user);
}

// Sends all hostile requests first and examines the console once at the end. The closing check for
// "FORGED" keeps the negative checks from passing on an empty log.
TEST(Security, RequestsCannotForgeConsoleLinesOrLeakCredentials) {
  if (!testdb::available()) GTEST_SKIP() << "TEST_DB_PORT is not set";
  testdb::Schema schema;
  schema.insertIds({"known"});
  uint16_t port = freePort();
  HttpService service(testdb::writeServiceConfig(port, schema), port, {"-debug"});
  ASSERT_TRUE(service.ready()) << service.process().errSoFar();

  // Three different values, so a failure names the header that leaked. Each line ends in \r\n,
  // which lets further headers be appended directly.
  const std::string credentials =
      "Authorization: Bearer auth-secret-1\r\n"
      "Proxy-Authorization: Basic proxy-secret-2\r\n"
      "Cookie: session=cookie-secret-3\r\n";
  // Each target or header carries a line break, an escape sequence or a C1
  // control, percent-encoded or as UTF-8, aimed at starting a line "FORGED".
  const std::string evil = "%0AFORGED%0D%0AFORGED%1B]0;pwned%07%1B[2J%C2%9B6n%C2%85FORGED";
  // The literals are split after bytes such as \x9b and \x85 because a hex escape takes in every
  // hex digit that follows: "\x85FORGED" would swallow the F. Unlike the encoded targets, the
  // header values carry their control bytes raw.
  const std::vector<std::string> requests = {
      get("/api/v1/endpoints/" + evil, credentials),        // not found: query log and access log
      get("/api/v1/endpoints/" + evil + "/", credentials),  // redirect: debug line
      get("/" + evil + "?q=" + evil, credentials),          // not-found route
      get("/health?" + evil, credentials + "User-Agent: a\xc2\x9b"
                                           "2J\xc2\x85"
                                           "FORGED\r\n"
                                           "X-Forwarded-For: 10.0.0.1\xc2\x85"
                                           "FORGED\r\n"
                                           "X-Real-IP: \xe2\x80\xa8"
                                           "FORGED\r\n"
                                           "Referer: \xe2\x80\xae"
                                           "FORGED\r\n"),
      get("/health", credentials + "X-Forwarded-For: 1.2.3.4\x1b[2J\r\n"),  // refused: 400
      get("/health", credentials + "X-Real-IP: 1.2.3.4\rFORGED\r\n"),
  };
  // Each request gets its own connection, so one that is refused cannot disturb the next. Only
  // completeness is checked, since the statuses differ from row to row.
  for (const std::string& request : requests) {
    HttpClient c(port);
    HttpResponse resp = c.roundTrip(request);
    EXPECT_TRUE(resp.complete) << request;
  }
  // A harmless request goes last as a marker. Waiting for its line lets the output catch up before
  // the process is stopped.
  HttpClient last(port);
  ASSERT_EQ(last.roundTrip(get("/health?done")).status, 200);
  ASSERT_TRUE(service.process().waitForOutput("/health?done", std::chrono::seconds(5)));
  ProcessResult r = service.process().stop();
  std::string console = r.out + r.err;

  for (const char* secret : {"auth-secret-1", "proxy-secret-2", "cookie-secret-3"}) {
    EXPECT_THAT(console, Not(HasSubstr(secret)));
  }
  // Only raw bytes count as a failure; an escaped rendering may appear. Besides ESC, BEL and CR,
  // the list holds the UTF-8 forms of U+009B (a one-character escape introducer), U+0085 and
  // U+2028 (line breaks) and U+202E (right-to-left override).
  for (const char* raw : {"\x1b]0;pwned", "\x1b[2J", "\xc2\x9b", "\xc2\x85", "\xe2\x80\xa8",
                          "\xe2\x80\xae", "\x07", "\rFORGED"}) {
    EXPECT_THAT(console, Not(HasSubstr(raw))) << "raw bytes reached the console";
  }
  // Cuts at CR as well as LF, because either can move a terminal to the start of a line. For
  // "a\r\nb" the pieces are "a", an empty one and "b".
  size_t start = 0;
  while (start < console.size()) {
    size_t end = console.find_first_of("\r\n", start);
    // A last line without a terminator runs to the end of the text; start then becomes size + 1
    // and the loop ends.
    if (end == std::string::npos) end = console.size();
    // Looks only at the start of a line, since the escaped text may stand in the middle of one.
    // With fewer than six characters left, compare() uses what remains and reports a difference.
    EXPECT_NE(console.compare(start, 6, "FORGED"), 0) << console.substr(start, 200);
    start = end + 1;
  }
  // The requests were seen, escaped: the id reached the query log.
  EXPECT_THAT(r.out, HasSubstr("FORGED"));
}

// Checks the same lookups from two sides: the answers show whether the data was compared as a
// whole, and the server's general log shows the statement text it received.
TEST(Security, RequestDataNeverBecomesStatementText) {
  if (!testdb::available()) GTEST_SKIP() << "TEST_DB_PORT is not set";
  testdb::Schema schema;
  // The stored id is itself an injection. Pasted into a quoted comparison it would read = 'x' OR
  // '1'='1' and match every row; bound as a value it matches just this one.
  const std::string stored = "x' OR '1'='1";
  schema.insertIds({stored, "plain"});
  uint16_t port = freePort();
  HttpService service(testdb::writeServiceConfig(port, schema), port);
  ASSERT_TRUE(service.ready()) << service.process().errSoFar();

  // The server's general log shows what each session sent.
  testdb::RootSession root;
  // These settings are global to the server, so they are read before being changed and put back
  // below.
  std::vector<testdb::Row> saved = root.query("SELECT @@global.general_log, @@global.log_output");
  // The destination is switched to the table before logging is turned on, so the entries go where
  // the query below can read them.
  root.exec("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = ON");

  struct Case {
    std::string target;
    int status;
  };
  // A 404 means the whole decoded string was compared. For example, "plain'%20--%20" becomes
  // plain' -- , which in pasted text would close the quote, comment out the rest and find the row
  // "plain" with status 200.
  const Case cases[] = {
      {"/api/v1/endpoints/x'%20OR%20'1'='1", 200},  // the stored id, compared as data
      {"/api/v1/endpoints/'%20OR%20''='", 404},
      {"/api/v1/endpoints/plain'%20--%20", 404},
      {"/api/v1/endpoints/plain';%20DROP%20TABLE%20ps_endpoints;%20--", 404},
      {"/api/v1/endpoints/%5C'%20OR%201=1%20%23", 404},
      {"/api/v1/endpoints/plain%00", 404},
  };
  HttpClient c(port);
  for (const Case& k : cases) {
    HttpResponse resp = c.roundTrip(get(k.target));
    EXPECT_EQ(resp.status, k.status) << k.target << "\n" << resp.body;
  }
  // Status 200 alone would not tell which row was found; the body shows that it is the stored id
  // and not "plain".
  EXPECT_EQ(c.roundTrip(get("/api/v1/endpoints/x'%20OR%20'1'='1")).body,
            R"({"code":0,"data":{"id":"x' OR '1'='1"},"msg":"success"})");

  // The user_host column begins with the user name followed by '[', so this pattern selects the
  // service's sessions and leaves out the root session's own statements.
  std::vector<testdb::Row> log = root.query(
      "SELECT command_type, CONVERT(argument USING utf8mb4) FROM mysql.general_log "
      "WHERE user_host LIKE " +
      root.literal(schema.user() + "[%"));
  // Logging is set back before the destination. The fallbacks, off and FILE, are the server's
  // defaults.
  root.exec("SET GLOBAL general_log = " + saved[0][0].value_or("0") +
            "; SET GLOBAL log_output = " + root.literal(saved[0][1].value_or("FILE")));
  // The rows needed are already held in log. This empties the whole table, entries of other
  // sessions included.
  root.exec("TRUNCATE TABLE mysql.general_log");

  // Statement texts (prepare and plain query) hold placeholders only. An
  // execute entry is the server's own rendering of the bound values, so it
  // is not text the service sent.
  int prepared = 0;
  for (const testdb::Row& row : log) {
    std::string type = row[0].value_or(""), text = row[1].value_or("");
    if (type != "Prepare" && type != "Query") continue;
    // Counts the prepares that hold a placeholder, as evidence for the check after the loop.
    if (type == "Prepare" && text.find("?") != std::string::npos) ++prepared;
    // Each fragment comes from one of the targets above. A service statement that itself contained
    // "--" or "plain" would fail here too.
    for (const char* data : {"OR '", "OR 1", "DROP", "--", "plain", "\\'"}) {
      EXPECT_THAT(text, Not(HasSubstr(data))) << type << ": " << text;
    }
  }
  // Without this, an empty log would satisfy the loop. Six is one prepare for each row of cases;
  // the repeated lookup for the body comes on top.
  EXPECT_GE(prepared, 6) << "the general log showed no prepared lookups";
  EXPECT_TRUE(service.process().running());
}

TEST(Security, ALineBreakCannotSplitTheRedirectHead) {
  if (!testdb::available()) GTEST_SKIP() << "TEST_DB_PORT is not set";
  testdb::Schema schema;
  uint16_t port = freePort();
  HttpService service(testdb::writeServiceConfig(port, schema), port);
  ASSERT_TRUE(service.ready()) << service.process().errSoFar();

  // The same break is tried percent-encoded, as a bare CR, as a bare LF and as U+0085, in the
  // forwarded prefix and in the query. A redirect and a refusal are both acceptable, as long as
  // the head stays whole.
  const std::string requests[] = {
      get("/api/v1/endpoints/", "X-Forwarded-Prefix: /a%0d%0aSet-Cookie:%20x=1\r\n"),
      get("/api/v1/endpoints/", "X-Forwarded-Prefix: /a\rSet-Cookie: x=1\r\n"),
      get("/api/v1/endpoints/", "X-Forwarded-Prefix: /a\nSet-Cookie: x=1\r\n"),
      get("/api/v1/endpoints/", "X-Forwarded-Prefix: /a\xc2\x85Set-Cookie: x=1\r\n"),
      get("/api/v1/endpoints/?a=%0d%0aSet-Cookie:x=1"),
      "GET /api/v1/endpoints/?a=\rSet-Cookie:x=1 HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /api/v1/endpoints/?a=\nSet-Cookie:x=1 HTTP/1.1\r\nHost: x\r\n\r\n",
      get("/health/", "X-Forwarded-Prefix: /%0aLocation:%20//evil\r\n"),
  };
  // A list of permitted fields catches any injected name, not just Set-Cookie. The value excludes
  // CR and LF because the loop splits at the pair only, so a lone one inside a value fails the
  // match.
  const std::regex allowed("(Location|Content-Type|Date|Content-Length|Connection): [^\r\n]*");
  for (const std::string& request : requests) {
    HttpClient c(port);
    HttpResponse resp = c.roundTrip(request);
    ASSERT_TRUE(resp.complete) << request;
    std::string head = resp.raw.substr(0, resp.raw.find("\r\n\r\n"));
    size_t eol = head.find("\r\n");
    // Drops the status line. A head without a line end has no fields, and the loop is skipped.
    std::string fields = eol == std::string::npos ? "" : head.substr(eol + 2);
    size_t start = 0;
    while (start < fields.size()) {
      size_t end = fields.find("\r\n", start);
      if (end == std::string::npos) end = fields.size();
      std::string field = fields.substr(start, end - start);
      EXPECT_TRUE(std::regex_match(field, allowed)) << "forged field: " << field;
      start = end + 2;
    }
    // An injected second Location would pass the pattern above, so it is caught by counting: one
    // for a 301, none for other statuses.
    EXPECT_EQ(resp.headerCount("Location"), resp.status == 301 ? 1 : 0) << resp.raw;
  }
  EXPECT_TRUE(service.process().running());
}

}  // namespace
