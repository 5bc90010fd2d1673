#!/usr/bin/env python3
"""The service over the Galera cluster of examples/cluster/, under faults.

A bounded load of lookups and lists goes through nginx while, one at a
time, a database node is killed with SIGKILL and brought back (it rejoins
through state transfer), a node is cut off from the other two and let back,
and a service instance is killed. For each fault it prints the answers,
those that were not right and what they were, and the time from the fault
until every answer was right again. Every answer
must be the right body or a 500 envelope carrying the error's text; the
instances are never restarted for a database fault; a row written on one
node is served through both instances; `cluster.sh stop` leaves nothing
running.

Last, two instances of the test's own, alike but for db.max_lifetime (2 s
in one, none in the other), with pools that keep their connections, run
under load while a node is killed and rejoins: the one with the lifetime
must have connections on the rejoined node again within three lifetimes,
counting the connections it retired as expired; the other must keep the
same connections on the surviving nodes all that time.

    cluster_fault_test.py [BINARY]

Without BINARY the cluster script builds the release binary. Runs as root
(the script installs packages and runs the nodes as mysql), on loopback;
the cluster lives in .test/cluster and everything is stopped by pid.
"""

import http.client
import json
import os
import secrets
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_service  # noqa: E402

check = live_service.check
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "examples", "cluster", "cluster.sh")
STATE = os.path.join(ROOT, ".test", "cluster")
LOOKUP = "/api/v1/endpoints/edge-02"
LIST = "/api/v1/endpoints"
OVERALL_SECONDS = 900  # the whole run, start-up included
LOAD_THREADS = 4
MAX_ANSWERS = 200_000  # per phase, whatever the speed
LIFETIME_SECONDS = 2.0  # db.max_lifetime of the instance that renews its connections
# CLUSTER_QUIET_SECONDS=600: instead of the faults, a quiet run that long
QUIET_SECONDS = float(os.environ.get("CLUSTER_QUIET_SECONDS", "0"))


ENV = dict(os.environ)  # with ENDPOINTS_API_BINARY when a binary is given


def cluster(*args):
    subprocess.run(["bash", SCRIPT, *args, STATE], check=True, timeout=600, env=ENV,
                   stdin=subprocess.DEVNULL)


def read_env():
    with open(os.path.join(STATE, "cluster.env")) as f:
        return dict(line.strip().split("=", 1) for line in f if "=" in line)


def pid_in(path):
    try:
        with open(path) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def identity(pid):
    """(pid, start time) of a running process, else None: pids come round
    again quickly here, the pair does not."""
    if pid is None:
        return None
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    # a killed process that nobody reaped yet is not running
    return None if fields[0] == "Z" else (pid, fields[19])


def running(ident):
    return ident is not None and identity(ident[0]) == ident


class Cluster:
    def __init__(self):
        self.env = read_env()
        self.nginx = int(self.env["NGINX_PORT"])

    def node_dir(self, n):
        return os.path.join(self.env["NODES_DIR"], f"node{n}")

    def node_pid(self, n):
        return pid_in(os.path.join(self.node_dir(n), "mysqld.pid"))

    def part_pid(self, name):
        return pid_in(os.path.join(STATE, f"{name}.pid"))

    def instance_port(self, n):
        return int(self.env[f"INSTANCE{n}_PORT"])

    def node_sql(self, n, sql):
        sock = os.path.join(self.node_dir(n), "mysqld.sock")
        out = subprocess.run(["mariadb", "--no-defaults", "--protocol=socket", f"--socket={sock}",
                              "-uroot", "-N", "-B", "-e", sql],
                             check=True, capture_output=True, text=True, timeout=30)
        return out.stdout.strip()

    def sessions_per_node(self):
        """HAProxy's current sessions per node."""
        return {n: int(r["scur"] or 0) for n, r in self.haproxy_stats().items()}

    def in_service(self):
        """Whether HAProxy has each node in service ("UP 1/2" is one failed
        check short of out; "DOWN 1/2" one passed check short of in)."""
        return {n: r["status"].startswith("UP") for n, r in self.haproxy_stats().items()}

    def haproxy_stats(self):
        """HAProxy's row for each node, from its stats socket."""
        s = socket.socket(socket.AF_UNIX)
        s.settimeout(5)
        s.connect(os.path.join(STATE, "haproxy.sock"))
        s.sendall(b"show stat\n")
        data = b""
        while chunk := s.recv(65536):
            data += chunk
        s.close()
        lines = data.decode().splitlines()
        head = lines[0].lstrip("# ").split(",")
        rows = [dict(zip(head, l.split(","))) for l in lines[1:] if l.startswith("galera,node")]
        return {int(r["svname"][4:]): r for r in rows}

    def all_processes(self):
        """Every process the cluster runs now, the parts and their children,
        as identity() pairs."""
        pids = {self.node_pid(n) for n in (1, 2, 3)}
        pids |= {self.part_pid(p) for p in ("haproxy", "instance1", "instance2", "nginx")}
        pids.discard(None)
        children = set()
        for p in pids:
            out = subprocess.run(["pgrep", "-P", str(p)], capture_output=True, text=True)
            children |= {int(x) for x in out.stdout.split()}
        return {identity(p) for p in pids | children} - {None}


def body_of(ids):
    return json.dumps({"code": 0, "data": [{"id": i} for i in ids], "msg": "success"},
                      separators=(",", ":")).encode()


def lookup_body(i):
    return json.dumps({"code": 0, "data": {"id": i}, "msg": "success"}, separators=(",", ":")).encode()


def classify(status, body, want):
    """'right', '500' (an error envelope with its text), '502', or 'other'."""
    if status == 200 and body == want:
        return "right", ""
    if status == 500:
        try:
            doc = json.loads(body)
        except ValueError:
            doc = None
        if isinstance(doc, dict) and set(doc) == {"code", "msg"} and doc["code"] == 1 \
                and isinstance(doc["msg"], str) and doc["msg"]:
            return "500", doc["msg"]
        return "other", f"500 {body[:80]!r}"
    if status == 502:
        return "502", ""
    return "other", f"{status} {body[:80]!r}"


class Load:
    """Lookups and lists through nginx from a few keep-alive clients, each
    answer recorded with its end time and kind, until the with block ends
    or MAX_ANSWERS."""

    def __init__(self, port, ids):
        self.port = port
        self.want = {LOOKUP: lookup_body("edge-02"), LIST: body_of(ids)}
        self.answers = []  # (end time, kind, detail)
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.threads = [threading.Thread(target=self.client, args=(k,)) for k in range(LOAD_THREADS)]

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        for t in self.threads:
            t.join()

    def client(self, k):
        conn = None
        paths = (LOOKUP, LIST) if k % 2 else (LIST, LOOKUP)
        n = 0
        while not self.done.is_set():
            path = paths[n % 2]
            n += 1
            try:
                if conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
                conn.request("GET", path)
                resp = conn.getresponse()
                kind, detail = classify(resp.status, resp.read(), self.want[path])
            except (OSError, http.client.HTTPException) as e:
                kind, detail = "lost", repr(e)
                if conn is not None:
                    conn.close()
                conn = None
            with self.lock:
                self.answers.append((time.monotonic(), kind, detail))
                if len(self.answers) >= MAX_ANSWERS:
                    self.done.set()
            time.sleep(0.002)
        if conn is not None:
            conn.close()

    def window(self, start, end=float("inf")):
        with self.lock:
            return [a for a in self.answers if start <= a[0] < end]


def report(name, answers, since, most_error_seconds=None):
    """Prints one fault's figures and checks that nothing was lost and that
    the answers came right again; with most_error_seconds, that the answers
    not right came within that span."""
    wrong = [a for a in answers if a[1] != "right"]
    kinds = {}
    for _, kind, detail in wrong:
        key = f"{kind} {detail}".strip()
        kinds[key] = kinds.get(key, 0) + 1
    until_right = (max(a[0] for a in wrong) - since) if wrong else 0.0
    what = ", ".join(f"{n} x {k}" for k, n in sorted(kinds.items())) or "none"
    span = (max(a[0] for a in wrong) - min(a[0] for a in wrong)) if wrong else 0.0
    print(f"{name}: {len(answers)} answers, {len(wrong)} not right ({what}) within {span:.2f} s; "
          f"every answer right again {until_right:.2f} s after it")
    if most_error_seconds is not None:
        check(span <= most_error_seconds,
              f"{name}: answers not right for {span:.2f} s, more than {most_error_seconds} s")
    check(len(answers) > 0, f"{name}: no answers")
    lost = [a for a in wrong if a[1] != "500"]
    check(not lost, f"{name}: answers neither right nor a 500 with the error's text: {lost[:5]}")
    last = answers[-LOAD_THREADS * 10:]
    check(all(a[1] == "right" for a in last), f"{name}: the last answers were not all right: {last[-5:]}")


def wait_served(port, row, ids, seconds=10):
    """Seconds until the instance on port serves the row by lookup and in
    the list, or None."""
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        s1, _, b1 = live_service.request(port, "GET", f"{LIST}/{row}")
        s2, _, b2 = live_service.request(port, "GET", LIST)
        if (s1, b1) == (200, lookup_body(row)) and (s2, b2) == (200, body_of(ids)):
            return time.monotonic() - start
        time.sleep(0.05)
    return None


def write_row(c, node, row, ids):
    """Inserts row on one node and checks both instances and nginx serve it."""
    c.node_sql(node, f"INSERT INTO endpoints.ps_endpoints (id) VALUES ('{row}')")
    ids.append(row)
    ids.sort()
    for inst in (1, 2):
        took = wait_served(c.instance_port(inst), row, ids)
        if check(took is not None, f"row {row} written on node {node} not served by instance {inst}"):
            print(f"row {row} written on node {node}: served by instance {inst} after {took:.3f} s")
    s, _, b = live_service.request(c.nginx, "GET", f"{LIST}/{row}")
    check((s, b) == (200, lookup_body(row)), f"row {row} through nginx: {s} {b!r}")


def busiest_node(c):
    """The node holding the most of the instances' database sessions."""
    sessions = c.sessions_per_node()
    node = max(sessions, key=lambda n: (sessions[n], -n))
    return node, f"{sessions[node]} of the {sum(sessions.values())} database sessions"


def wait_until(what, test, seconds=60):
    deadline = time.monotonic() + seconds
    while not test():
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what}: not within {seconds} s")
        time.sleep(0.1)
    return time.monotonic()


class Console:
    """What the instances write on standard error from now on."""

    def __init__(self):
        self.paths = {i: os.path.join(STATE, f"instance{i}.err") for i in (1, 2)}
        self.offsets = {i: os.path.getsize(p) for i, p in self.paths.items()}

    def show(self, during):
        for i, path in self.paths.items():
            with open(path, encoding="utf-8", errors="replace") as f:
                f.seek(self.offsets[i])
                lines = [l for l in f.read().splitlines() if l.strip()]
            print(f"instance {i} stderr during {during}: {len(lines)} lines")
            for l in lines[:3]:
                print(f"    {l}")


def under_load(c, ids, name, fault, recover=None, most_error_seconds=None):
    """Two seconds of load, then fault(); five seconds on, recover() if
    given and three seconds more. Reports the answers from the fault on,
    and from recover() on apart."""
    console = Console()
    t_recover = None
    with Load(c.nginx, ids) as load:
        time.sleep(2)
        t_fault = time.monotonic()
        fault()
        time.sleep(5)
        if recover:
            t_recover = time.monotonic()
            recover()
            time.sleep(3)
    before = load.window(0, t_fault)
    check(before and all(a[1] == "right" for a in before), f"{name}: answers before it were not all right")
    report(name, load.window(t_fault, t_recover or float("inf")), t_fault, most_error_seconds)
    if recover:
        report(f"{name}, then back", load.window(t_recover), t_recover)
    console.show(name)


def node_killed(c, ids):
    """SIGKILL on a node; cluster.sh start then has it rejoin."""
    node, held = busiest_node(c)

    def restart():
        start = time.monotonic()
        cluster("start")  # brings back what is not running
        print(f"node {node}: cluster.sh start had it Synced and in HAProxy again after "
              f"{time.monotonic() - start:.1f} s")

    print(f"node {node} ({held}) killed")
    under_load(c, ids, f"node {node} killed", lambda: os.kill(c.node_pid(node), signal.SIGKILL), restart)
    return node


def node_cut_off(c, ids):
    """A node that runs on but leaves the cluster (it then answers every
    query with error 1047) must be taken out by HAProxy's check; it comes
    back by itself when its links return."""
    node, held = busiest_node(c)

    def isolate(on, what):
        start = time.monotonic()
        c.node_sql(node, f"SET GLOBAL wsrep_provider_options='gmcast.isolate={1 if on else 0}'")
        wait_until(f"HAProxy taking node {node} {what}", lambda: c.in_service()[node] != on)
        print(f"node {node}: HAProxy took it {what} after {time.monotonic() - start:.1f} s")

    print(f"node {node} ({held}) cut off from the other nodes")
    # Its errors last from its leaving the cluster until HAProxy's check
    # takes it out: at most two seconds.
    under_load(c, ids, f"node {node} cut off", lambda: isolate(True, "out"), lambda: isolate(False, "in"),
               most_error_seconds=2.0)


def quiet_run(c, ids, seconds):
    """Load and nothing wrong for the given time: every answer right, and
    HAProxy's checks never took a node out (no flapping)."""
    before = {n: int(r["chkdown"] or 0) for n, r in c.haproxy_stats().items()}
    with Load(c.nginx, ids) as load:
        time.sleep(seconds)
    answers = load.window(0)
    after = {n: int(r["chkdown"] or 0) for n, r in c.haproxy_stats().items()}
    wrong = [a for a in answers if a[1] != "right"]
    print(f"quiet run: {seconds:.0f} s, {len(answers)} answers, {len(wrong)} not right; "
          f"nodes taken out by HAProxy: {sum(after.values()) - sum(before.values())}")
    check(answers and not wrong, f"quiet run: answers not right: {wrong[:5]}")
    check(after == before and all(c.in_service().values()),
          f"quiet run: HAProxy's checks changed a node's state: {before} -> {after}")


def instance_killed(c, ids):
    under_load(c, ids, "instance 1 killed", lambda: os.kill(c.part_pid("instance1"), signal.SIGKILL))


class PooledInstance:
    """An instance of this test's own over HAProxy, signed in as its own
    database user, so that each node's process list tells its connections
    apart; db.max_idle and db.max_open at the load's concurrency, so the
    pool opens no connection once it holds that many, and an admin
    listener."""

    def __init__(self, c, user, password, lifetime=None):
        self.user = user
        self.admin = live_service.free_port()
        config = (f'server:\n  addr: "@ADDR@"\nadmin:\n  addr: "127.0.0.1:{self.admin}"\n'
                  f'db:\n  host: "127.0.0.1"\n  port: "{c.env["HAPROXY_PORT"]}"\n'
                  f'  user: "{user}"\n  pass: "{password}"\n  name: "endpoints"\n'
                  f'  max_idle: {LOAD_THREADS}\n  max_open: {LOAD_THREADS}\n')
        if lifetime:
            config += f"  max_lifetime: {lifetime}\n"
        binary = ENV.get("ENDPOINTS_API_BINARY") or os.path.join(ROOT, "build", "release", "endpoints-api")
        self.service = live_service.Service(binary, config)
        self.port = self.service.port

    def metric(self, series):
        """The value of one series of the admin listener's /metrics."""
        status, _, body = live_service.request(self.admin, "GET", "/metrics")
        if status != 200:
            raise RuntimeError(f"{self.user}'s /metrics: {status}")
        for line in body.decode().splitlines():
            if line.startswith(series + " "):
                return float(line.split()[-1])
        raise RuntimeError(f"{self.user}'s /metrics lacks {series}")

    def expired(self):
        return self.metric('endpoints_api_db_connections_closed_total{reason="expired"}')


def add_user(c, user):
    """A database user with SELECT on the schema, on every node; its
    password."""
    password = secrets.token_hex(12)
    c.node_sql(1, f"CREATE USER '{user}'@'127.0.0.1' IDENTIFIED BY '{password}'; "
                  f"GRANT SELECT ON endpoints.* TO '{user}'@'127.0.0.1'")
    # Galera applies the account on the other nodes just after node 1
    wait_until(f"user {user} on every node", lambda: all(
        c.node_sql(n, f"SELECT COUNT(*) FROM mysql.user WHERE User='{user}'") == "1"
        for n in (1, 2, 3)), seconds=10)
    return password


def user_connections(c, nodes, users):
    """{user: {node: set of connection ids}} from the nodes' own process
    lists, read through each node's socket."""
    found = {u: {n: set() for n in nodes} for u in users}
    names = ",".join(f"'{u}'" for u in users)
    for n in nodes:
        out = c.node_sql(n, f"SELECT USER, ID FROM information_schema.PROCESSLIST WHERE USER IN ({names})")
        for line in out.splitlines():
            user, conn_id = line.split("\t")
            found[user][n].add(conn_id)
    return found


def counts(per_node):
    return {n: len(ids) for n, ids in sorted(per_node.items())}


def lifetime_after_rejoin(c, ids, seen):
    """Two instances, alike but for db.max_lifetime, under load through a
    node's death and rejoin. Without the lifetime, a pool that holds as many
    connections as its load uses at once never opens another, so it stays on
    the nodes that were up. That instance starts once HAProxy has taken the
    node out: an idle connection to the dead node, found bad only when it is
    next taken, would be replaced at some moment after the rejoin."""
    window = 3 * LIFETIME_SECONDS
    renewing = keeping = None
    passwords = {u: add_user(c, u) for u in ("endpoints_lifetime", "endpoints_no_lifetime")}
    try:
        renewing = PooledInstance(c, "endpoints_lifetime", passwords["endpoints_lifetime"],
                                  LIFETIME_SECONDS)
        seen.add(identity(renewing.service.proc.pid))
        with Load(renewing.port, ids) as renewing_load:
            time.sleep(LIFETIME_SECONDS + 1)
            before = user_connections(c, (1, 2, 3), [renewing.user])[renewing.user]
            node = max(before, key=lambda n: (len(before[n]), -n))
            others = tuple(n for n in (1, 2, 3) if n != node)
            print(f"max_lifetime {LIFETIME_SECONDS:g} s: the instance's connections per node "
                  f"{counts(before)}; node {node} killed")
            t_kill = time.monotonic()
            os.kill(c.node_pid(node), signal.SIGKILL)
            wait_until(f"HAProxy taking node {node} out", lambda: not c.in_service()[node], seconds=10)

            keeping = PooledInstance(c, "endpoints_no_lifetime", passwords["endpoints_no_lifetime"])
            seen.add(identity(keeping.service.proc.pid))
            with Load(keeping.port, ids) as keeping_load:
                users = [renewing.user, keeping.user]
                started = time.monotonic()
                full = wait_until(
                    f"the pool without max_lifetime holding {LOAD_THREADS} connections",
                    lambda: keeping.metric("endpoints_api_db_connections_open") == LOAD_THREADS
                    and sum(map(len, user_connections(c, others, [keeping.user])[keeping.user].values()))
                    == LOAD_THREADS, seconds=15)
                pinned = user_connections(c, others, [keeping.user])[keeping.user]
                opened = keeping.metric("endpoints_api_db_connections_opened_total")
                now = user_connections(c, others, users)
                print(f"node {node} down: the instance without max_lifetime started, its pool full "
                      f"after {full - started:.1f} s; connections per node with max_lifetime "
                      f"{counts(now[renewing.user])}, without {counts(now[keeping.user])}")

                cluster("start")
                t_back = time.monotonic()
                print(f"node {node}: Synced and in HAProxy again {t_back - t_kill:.1f} s after the kill")
                expired_back = renewing.expired()
                first = None  # from t_back to the first connection with max_lifetime on the node
                most_keeping = 0
                while time.monotonic() < t_back + window:
                    now = user_connections(c, (1, 2, 3), users)
                    if now[renewing.user][node] and first is None:
                        first = time.monotonic() - t_back
                        print(f"with max_lifetime: {len(now[renewing.user][node])} connection(s) on "
                              f"node {node} {first:.2f} s after it was back; per node "
                              f"{counts(now[renewing.user])}")
                    most_keeping = max(most_keeping, len(now[keeping.user][node]))
                    time.sleep(0.2)
                t_end = time.monotonic()
                expired_end = renewing.expired()
                kept = user_connections(c, (1, 2, 3), [keeping.user])[keeping.user]
                most_keeping = max(most_keeping, len(kept[node]))
                print(f"after {window:g} s: with max_lifetime per node {counts(now[renewing.user])}, "
                      f"{expired_end - expired_back:.0f} closed as expired in that time "
                      f"({expired_end:.0f} since it started); without max_lifetime per node "
                      f"{counts(kept)}, at most {most_keeping} on node {node}, "
                      f"{keeping.expired():.0f} closed as expired")
                check(first is not None,
                      f"with max_lifetime {LIFETIME_SECONDS:g} s: no connection on the rejoined node "
                      f"{node} within {window:g} s")
                check(expired_end > expired_back,
                      f"with max_lifetime: the expired count did not rise ({expired_back} -> {expired_end})")
                check(most_keeping == 0,
                      f"without max_lifetime: {most_keeping} connection(s) on the rejoined node {node}")
                check({n: kept[n] for n in others} == pinned,
                      f"without max_lifetime: its connections changed: {pinned} -> {kept}")
                check(keeping.metric("endpoints_api_db_connections_opened_total") == opened
                      and keeping.expired() == 0,
                      "without max_lifetime: the pool opened or expired connections once it was full")
        report("max_lifetime instance from the kill", renewing_load.window(t_kill, t_back), t_kill)
        report("max_lifetime instance after the rejoin", renewing_load.window(t_back, t_end), t_back)
        keeping_answers = keeping_load.window(0, t_end)
        report("instance without max_lifetime", keeping_answers, t_kill)
        # it started with the node already out: nothing for it to get wrong
        check(all(a[1] == "right" for a in keeping_answers),
              "instance without max_lifetime: answers not right")
    finally:
        for instance in (renewing, keeping):
            if instance is not None:
                instance.service.stop()


def main():
    if os.geteuid() != 0:
        print("skipped: needs root (installs packages, runs the nodes as mysql)")
        return live_service.SKIP

    def overdue(*_):
        raise TimeoutError(f"the cluster test ran over {OVERALL_SECONDS} s")

    signal.signal(signal.SIGALRM, overdue)
    signal.alarm(OVERALL_SECONDS)
    if len(sys.argv) > 1:
        ENV["ENDPOINTS_API_BINARY"] = os.path.abspath(sys.argv[1])
    started = time.monotonic()
    c = None
    seen = set()
    folders = {STATE}
    try:
        cluster("stop")  # a cluster left over from an interrupted run
        cluster("start")
        print(f"cluster started in {time.monotonic() - started:.0f} s")
        c = Cluster()
        folders.add(c.env["NODES_DIR"])
        seen |= c.all_processes()
        instances = {i: identity(c.part_pid(f"instance{i}")) for i in (1, 2)}
        ids = ["edge-01", "edge-02", "edge-03"]
        if QUIET_SECONDS:
            quiet_run(c, ids, QUIET_SECONDS)
            return f"ok: quiet run, {time.monotonic() - started:.0f} s in all"
        write_row(c, 3, "written-on-node3", ids)

        node = node_killed(c, ids)
        seen |= c.all_processes()
        write_row(c, node, f"written-on-rejoined-node{node}", ids)
        node_cut_off(c, ids)
        for i in (1, 2):
            check(running(instances[i]), f"instance {i} was restarted or died during the node faults")

        instance_killed(c, ids)
        check(running(instances[2]), "instance 2 was restarted or died when instance 1 was killed")
        cluster("start")  # the killed instance comes back
        seen |= c.all_processes()
        write_row(c, 1, "written-after-instance-fault", ids)

        lifetime_after_rejoin(c, ids, seen)
        seen |= c.all_processes()
    finally:
        signal.alarm(0)
        if c is not None:
            seen |= c.all_processes()
        cluster("stop")
    left = sorted(p for p, _ in filter(running, seen))
    check(not left, f"still running after stop: {left}")
    stray = []
    for d in os.listdir("/proc"):
        try:
            with open(f"/proc/{d}/cmdline", "rb") as f:
                cmdline = f.read()
            if any(x.encode() in cmdline for x in folders):
                stray.append(int(d))
        except (OSError, ValueError):
            pass
    check(not stray, f"processes naming {sorted(folders)} still run after stop: {stray}")
    return f"ok: {time.monotonic() - started:.0f} s in all"


if __name__ == "__main__":
    live_service.run(main)
