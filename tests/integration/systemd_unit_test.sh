#!/usr/bin/env bash
# The package under a real systemd: a Debian 12 root with systemd booted by
# systemd-nspawn (sharing this machine's network), the package installed in
# it, and the unit checked as an operator runs it against the throwaway
# MariaDB on this machine's loopback:
#   - `systemctl start` returns once the service is ready (Type=notify):
#     /health, a lookup and /ready answer at once after it;
#   - the configuration comes through the credential, the admin listener
#     answers on loopback, the sandbox lets /metrics read its figures;
#   - `systemctl stop` drains (an idle keep-alive connection is closed) and
#     ends with result "success";
#   - a start that cannot reach the database is a failed start;
#   - the maintainer scripts: the install leaves the service disabled and
#     stopped; an upgrade restarts a running service on the new binary and
#     leaves a stopped one stopped, keeping it enabled; a removal stops it;
#     a purge removes the enable links and deb-systemd-helper's records.
#
#   systemd_unit_test.sh PACKAGE.deb      (run by scripts/test.sh --long)
#
# The upgrade's package is a second cpack run of the build that made
# PACKAGE.deb (the folder it is in), with the Debian revision one higher.
#
# Needs TEST_DB_PORT and TEST_DB_DIR (scripts/test.sh). The root
# (SYSTEMD_ROOT, by default build/systemd-root) is built once with
# debootstrap (Debian's registry). The container is ended by its own
# poweroff, or its nspawn process by pid.
set -euo pipefail
cd "$(dirname "$0")/../.."
deb=$(realpath "$1")
root=${SYSTEMD_ROOT:-$(pwd)/build/systemd-root}
: "${TEST_DB_PORT:?run through scripts/test.sh}" "${TEST_DB_DIR:?run through scripts/test.sh}"

if [[ ! -x $root/lib/systemd/systemd ]]; then
  rm -rf "$root"
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null
  chroot "$root" /bin/bash -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq systemd systemd-sysv dbus >/dev/null'
fi
command -v systemd-nspawn >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq systemd-container >/dev/null

# The same build packaged again with a higher version, for the upgrade.
revision=$(dpkg-deb -f "$deb" Version)
revision=${revision##*-}
upgrade_dir=$(mktemp -d)
if ! (cd "$(dirname "$deb")" && cpack -G DEB -D CPACK_DEBIAN_PACKAGE_RELEASE=$((revision + 1)) \
  -B "$upgrade_dir" >"$upgrade_dir/cpack.log" 2>&1); then
  cat "$upgrade_dir/cpack.log"
  exit 1
fi
upgrade=$(ls "$upgrade_dir"/endpoints-api_*.deb)
upgrade_version=$(dpkg-deb -f "$upgrade" Version)

bash scripts/mariadb.sh seed "$TEST_DB_DIR" >/dev/null
pass=$(cat "$TEST_DB_DIR/password")
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
admin=$(free_port)
cp "$deb" "$root/root/endpoints-api.deb"
cp "$upgrade" "$root/root/endpoints-api-upgrade.deb"
rm -rf "$upgrade_dir"
cat >"$root/root/config.yaml" <<YAML
server:
  addr: "127.0.0.1:$port"
  drain_seconds: 5
db:
  host: "127.0.0.1"
  port: "$TEST_DB_PORT"
  user: "endpoints"
  pass: "$pass"
  name: "endpoints"
admin:
  addr: "127.0.0.1:$admin"
YAML

systemd-nspawn -q -D "$root" -b --console=pipe --register=no --keep-unit >"$root.log" 2>&1 &
nspawn=$!
cleanup() { kill "$nspawn" 2>/dev/null || true; wait "$nspawn" 2>/dev/null || true; }
trap cleanup EXIT
init=""
for _ in $(seq 1 100); do
  init=$(pgrep -P "$nspawn" | head -1 || true)
  [[ -n $init ]] && nsenter -t "$init" -a systemctl is-system-running 2>/dev/null | grep -qE 'running|degraded' && break
  sleep 0.2
done
inside() { nsenter -t "$init" -a /bin/bash -c "$1"; }
failures=0
check() {  # WHAT, then the command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

state() {  # the unit's enablement and activity, as "enabled active"
  echo "$(nsenter -t "$init" -a systemctl is-enabled endpoints-api 2>/dev/null) $(nsenter -t "$init" -a systemctl is-active endpoints-api 2>/dev/null)"
}
main_pid() { nsenter -t "$init" -a systemctl show -p MainPID --value endpoints-api; }
wants=/etc/systemd/system/multi-user.target.wants/endpoints-api.service
dsh_state=/var/lib/systemd/deb-systemd-helper-enabled

# The root outlives a run: one that failed part-way may have left the
# package, its configuration or an enable link in it.
inside "dpkg --purge endpoints-api >/dev/null 2>&1; rm -f $wants $dsh_state/endpoints-api.service.dsh-also"
inside 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /root/endpoints-api.deb >/dev/null 2>&1'
check "the install leaves the service disabled and stopped" test "$(state)" = "disabled inactive"
check "the install records the unit's links for a purge" inside "grep -qx $wants $dsh_state/endpoints-api.service.dsh-also"
inside 'install -m 0600 -o root /root/config.yaml /etc/endpoints-api/config.yaml'
check "systemctl start succeeds" inside 'systemctl start endpoints-api'
check "/health answers as soon as start returns" curl -sf "http://127.0.0.1:$port/health" -o /dev/null
check "a lookup answers" bash -c "curl -sf http://127.0.0.1:$port/api/v1/endpoints/edge-01 | grep -q '\"id\":\"edge-01\"'"
check "/ready on the admin listener" bash -c "curl -sf http://127.0.0.1:$admin/ready | grep -q '\"status\":\"ok\"'"
check "/metrics reads the process figures" bash -c "curl -sf http://127.0.0.1:$admin/metrics | grep -q '^process_open_fds [1-9]'"
check "the unit is Type=notify and active" bash -c "[[ \$(nsenter -t $init -a systemctl show -p Type,ActiveState --value endpoints-api | tr '\n' ' ') == 'notify active ' ]]"

python3 - "$port" >"$root.idle" <<'PY' &
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"GET /health HTTP/1.1\r\nHost: t\r\n\r\n")
s.recv(4096)
print("idle", flush=True)
s.settimeout(20)
print("closed" if s.recv(100) == b"" else "open")
PY
idle=$!
for _ in $(seq 1 100); do grep -qx idle "$root.idle" && break; sleep 0.1; done
check "systemctl stop succeeds" inside 'systemctl stop endpoints-api'
wait "$idle" || true
check "the stop closed the idle connection" grep -qx closed "$root.idle"
check "the stop ended with result success" bash -c "[[ \$(nsenter -t $init -a systemctl show -p Result --value endpoints-api) == success ]]"

inside "sed -i 's/port: \"$TEST_DB_PORT\"/port: \"1\"/' /etc/endpoints-api/config.yaml"
check "a start with no database fails" bash -c "! nsenter -t $init -a systemctl start endpoints-api 2>/dev/null"
inside "systemctl stop endpoints-api
        sed -i 's/port: \"1\"/port: \"$TEST_DB_PORT\"/' /etc/endpoints-api/config.yaml"

# Upgrades. The package reinstalled over itself runs the upgrade's scripts
# too: an enabled but stopped service must stay stopped.
inside 'systemctl enable endpoints-api 2>/dev/null'
check "the package reinstalls over itself" inside 'dpkg -i /root/endpoints-api.deb >/dev/null'
check "an upgrade leaves an enabled, stopped service stopped" test "$(state)" = "enabled inactive"
inside 'systemctl start endpoints-api'
old_pid=$(main_pid)
check "the upgrade installs" inside 'dpkg -i /root/endpoints-api-upgrade.deb >/dev/null'
new_pid=$(main_pid)
check "the upgrade installed $upgrade_version" \
  test "$(nsenter -t "$init" -a dpkg-query -W -f '${Version}' endpoints-api)" = "$upgrade_version"
check "the upgrade restarted the running service, and it stays enabled" \
  bash -c "[[ '$(state)' == 'enabled active' && $new_pid != 0 && $new_pid != $old_pid ]]"
# The old process's binary was replaced under it: its executable reads
# "(deleted)"; the restarted one runs the file now installed.
check "the restarted service runs the upgrade's binary" \
  inside "[[ \$(readlink /proc/$new_pid/exe) == /usr/bin/endpoints-api ]]"
check "the upgraded service answers, with the configuration kept" \
  curl -sf "http://127.0.0.1:$port/health" -o /dev/null

check "the package removes" inside 'dpkg -r endpoints-api >/dev/null'
check "a removal stops the service" \
  bash -c "! nsenter -t $init -a kill -0 $new_pid 2>/dev/null && ! curl -s http://127.0.0.1:$port/health -o /dev/null"
check "a removal keeps the configuration" inside 'test -f /etc/endpoints-api/config.yaml'
check "the package purges" inside 'dpkg --purge endpoints-api >/dev/null'
check "a purge removes the enable link" inside "test ! -e $wants && test ! -L $wants"
check "a purge removes deb-systemd-helper's records" \
  inside "! find $dsh_state /var/lib/systemd/deb-systemd-helper-masked -name 'endpoints-api*' 2>/dev/null | grep -q ."
check "a purge removes the configuration" inside 'test ! -e /etc/endpoints-api'
check "systemd no longer knows the unit" \
  inside "[[ \$(systemctl show -p LoadState --value endpoints-api) == not-found ]]"
inside 'systemctl poweroff' || true
wait "$nspawn" 2>/dev/null || true
trap - EXIT
((failures == 0)) || { echo "systemd_unit_test: $failures failure(s)"; exit 1; }
echo "systemd_unit_test: ok"
