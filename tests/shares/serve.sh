#!/usr/bin/env bash
# A home NAS on this machine, for the tests: an SFTP server (OpenSSH's sshd, run as the
# ordinary user `nobody`) mounted with sshfs -o reconnect, or an SMB server (Samba's smbd)
# mounted with smbnetfs. Every file of the servers (keys, configuration, logs, state) lives in
# WORK; nothing system-wide is changed or left running.
# Without RATE, sshd listens on a free port of 127.0.0.1, and smbd in a network namespace of its
# own, so that it may take port 445 of its own 127.0.0.1. With RATE (tc's form: 100mbit, 1gbit),
# the NAS sits behind a link as people have one at home: the server in a network namespace of
# its own, the client (sshfs, smbnetfs) in another, the two joined by a veth pair shaped with
# tbf at RATE on both ends (full duplex: RATE each way), addresses only inside the pair.
#   serve.sh start sftp|smb WORK EXPORT [RATE]   serve EXPORT (a folder) and mount it; prints
#                                                 the share's folder as the mount shows it
#   serve.sh stop WORK                            unmount, stop the server, take the link down
#   serve.sh outage WORK SECONDS                  stop the server, wait, start it again
# SFTP_CONNECTIONS=N has sshfs open N connections to the server (its max_conns; 1 unless said).
# Exits 77, with the reason, where this machine cannot serve (not root, a package missing, no
# network namespaces or no tbf for the link).
set -euo pipefail
what=$1
if [ "$what" = start ]; then kind=$2 work=$3 export=$4 rate=${5:-}; else work=$2; fi
nobody=65534
server_address=10.213.0.1 client_address=10.213.0.2

skip() { echo "$*"; exit 77; }

# A command in the server's network namespace, or in the client's (the machine's own where
# there is none).
in_namespace() {
  local holder=$1
  shift
  if [ -f "$holder" ]; then nsenter --net="/proc/$(<"$holder")/ns/net" "$@"; else "$@"; fi
}
in_server() { in_namespace "$work/holder.pid" "$@"; }
in_client() { in_namespace "$work/client.pid" "$@"; }

# A network namespace held open by a sleeping process, whose pid goes to FILE.
new_namespace() {
  unshare --net sleep infinity </dev/null >/dev/null 2>&1 &
  echo $! >"$1"
  for _ in $(seq 50); do
    [ "$(readlink "/proc/$(<"$1")/ns/net" 2>/dev/null)" != "$(readlink /proc/self/ns/net)" ] && return 0
    kill -0 "$(<"$1")" 2>/dev/null || break
    sleep 0.05
  done
  return 1
}

# tc's rate (100mbit, 1gbit, 500kbit) in bytes a second.
rate_bytes() {
  local number=${1%%[a-zA-Z]*} unit=${1##*[0-9.]}
  case "${unit,,}" in
  kbit) awk -v n="$number" 'BEGIN{printf "%d", n * 125}' ;;
  mbit) awk -v n="$number" 'BEGIN{printf "%d", n * 125000}' ;;
  gbit) awk -v n="$number" 'BEGIN{printf "%d", n * 125000000}' ;;
  *) echo "unknown rate: $1 (say 100mbit or 1gbit)" >&2; exit 2 ;;
  esac
}

# The server's namespace and the client's, joined by a veth pair shaped at RATE both ways.
make_link() {
  new_namespace "$work/holder.pid" && new_namespace "$work/client.pid" ||
    skip "no network namespace for the link: unshare --net failed"
  in_server ip link set lo up
  in_client ip link set lo up
  in_server ip link add vlirn-nas type veth peer name vlirn-pc netns "$(<"$work/client.pid")" 2>"$work/link.log" ||
    skip "no veth pair for the link: $(<"$work/link.log")"
  in_server ip addr add "$server_address/30" dev vlirn-nas
  in_client ip addr add "$client_address/30" dev vlirn-pc
  in_server ip link set vlirn-nas up
  in_client ip link set vlirn-pc up
  # A token bucket of 10 ms at the rate (at least 32 KiB, so that it holds a whole segment the
  # veth hands over at once), and at most 20 ms of queue before packets are dropped.
  local bytes burst
  bytes=$(rate_bytes "$rate")
  burst=$(( bytes / 100 > 32768 ? bytes / 100 : 32768 ))
  for end in "in_server vlirn-nas" "in_client vlirn-pc"; do
    set -- $end
    if ! $1 tc qdisc add dev "$2" root tbf rate "$rate" burst "$burst" latency 20ms 2>>"$work/link.log"; then
      modprobe sch_tbf 2>/dev/null || true
      $1 tc qdisc add dev "$2" root tbf rate "$rate" burst "$burst" latency 20ms 2>>"$work/link.log" ||
        skip "no tbf to shape the link (sch_tbf not loadable): $(tail -1 "$work/link.log")"
    fi
  done
  echo "$server_address" >"$work/address"
}

start_sftp_server() {
  local port
  port=$(<"$work/port")
  in_server setpriv --reuid=$nobody --regid=$nobody --clear-groups /usr/sbin/sshd -f "$work/sshd_config" -E "$work/sshd.log" \
    -o "Port=$port"
  for _ in $(seq 50); do
    in_server ss -ltn "sport = :$port" | grep -q LISTEN && return 0
    sleep 0.1
  done
  echo "sshd did not start: $(tail -3 "$work/sshd.log")" >&2
  return 1
}

start_smb_server() {
  in_server setsid smbd -F --no-process-group -s "$work/smb.conf" \
    </dev/null >>"$work/smbd.log" 2>&1 &
  for _ in $(seq 100); do
    in_server ss -ltn "sport = :445" | grep -q LISTEN && return 0
    sleep 0.1
  done
  echo "smbd did not start: $(tail -3 "$work/smbd.log")" >&2
  return 1
}

stop_server() {
  local pid
  for file in "$work/sshd.pid" "$work/run/smbd.pid"; do
    [ -f "$file" ] || continue
    pid=$(<"$file")
    # Its sessions first (sshd and smbd serve each client from a child of their own), so that
    # the client finds the server gone rather than a session still open.
    pkill -KILL -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$file"
  done
}

# Unmounts, stops the server and lets the namespaces (and with them the link) go.
teardown() {
  if mountpoint -q "$work/mnt" 2>/dev/null; then
    fusermount3 -u "$work/mnt" 2>/dev/null || fusermount -u "$work/mnt" 2>/dev/null || umount -l "$work/mnt" || true
  fi
  stop_server
  for holder in "$work/client.pid" "$work/holder.pid"; do
    [ -f "$holder" ] || continue
    kill "$(<"$holder")" 2>/dev/null || true
    rm -f "$holder"
  done
}

case "$what" in
start)
  [ "$(id -u)" -eq 0 ] || skip "serving a share and mounting it needs root"
  # A start that fails or is skipped part way leaves nothing running.
  trap 'status=$?; [ $status -eq 0 ] || teardown; exit $status' EXIT
  mkdir -p "$work/mnt"
  chown $nobody "$export"
  if [ "$kind" = sftp ]; then
    command -v sshfs >/dev/null && [ -x /usr/sbin/sshd ] || skip "sshfs or openssh-server is not installed"
  elif [ "$kind" = smb ]; then
    command -v smbnetfs >/dev/null && command -v smbd >/dev/null || skip "smbnetfs or samba is not installed"
  else
    echo "unknown kind: $kind" >&2; exit 2
  fi
  if [ -n "$rate" ]; then
    make_link
  elif [ "$kind" = smb ]; then
    # The server's own 127.0.0.1, in a network namespace of its own, which the client joins.
    new_namespace "$work/holder.pid" || skip "no network namespace for the server: unshare --net failed"
    cp "$work/holder.pid" "$work/client.pid"
    in_server ip link set lo up
    echo 127.0.0.1 >"$work/address"
  else
    echo 127.0.0.1 >"$work/address"
  fi
  address=$(<"$work/address")
  if [ "$kind" = sftp ]; then
    chown $nobody "$work"
    ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" && chown $nobody "$work/host_key"
    ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
    cp "$work/client_key.pub" "$work/authorized_keys"
    if [ -n "$rate" ]; then
      echo 2222 >"$work/port" # the namespace's own ports are all free
    else
      python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' >"$work/port"
    fi
    touch "$work/sshd.log" && chown $nobody "$work/sshd.log"
    # UsePAM lets `nobody`, whose password is locked, in with the key; sshd runs as nobody, so
    # that is the only user it can serve, and the user every file on the share belongs to.
    cat >"$work/sshd_config" <<CONF
ListenAddress $address
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
UsePAM yes
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
Subsystem sftp internal-sftp
ForceCommand internal-sftp
CONF
    start_sftp_server
    in_client sshfs -o reconnect,max_conns="${SFTP_CONNECTIONS:-1}",ServerAliveInterval=1,ServerAliveCountMax=3,IdentityFile="$work/client_key" \
      -o StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR,port="$(<"$work/port")" \
      "nobody@$address:$export" "$work/mnt"
    echo "$work/mnt"
  else
    mkdir -p "$work"/{run,lock,state,cache,private,ncalrpc,home/.smb}
    cat >"$work/smb.conf" <<CONF
[global]
  smb ports = 445
  interfaces = $address
  bind interfaces only = yes
  pid directory = $work/run
  lock directory = $work/lock
  state directory = $work/state
  cache directory = $work/cache
  private dir = $work/private
  ncalrpc dir = $work/ncalrpc
  log file = $work/smbd.log
  server role = standalone server
  disable netbios = yes
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
[photos]
  path = $export
  read only = no
  force user = nobody
CONF
    printf 'vlirn-share\nvlirn-share\n' | smbpasswd -c "$work/smb.conf" -s -a nobody >/dev/null
    start_smb_server
    cat >"$work/home/.smb/smbnetfs.conf" <<CONF
smb_query_browsers false
use_libsecret false
auth "nobody" "vlirn-share"
host $address visible=true
log_file "$work/smbnetfs.log"
CONF
    : >"$work/home/.smb/smb.conf"
    chmod 600 "$work/home/.smb/"*
    HOME="$work/home" in_client smbnetfs "$work/mnt"
    for _ in $(seq 100); do ls "$work/mnt/$address/photos" >/dev/null 2>&1 && break; sleep 0.1; done
    ls "$work/mnt/$address/photos" >/dev/null
    echo "$work/mnt/$address/photos"
  fi
  ;;
stop)
  teardown
  ;;
outage)
  seconds=$3
  stop_server
  sleep "$seconds"
  if [ -f "$work/sshd_config" ]; then start_sftp_server; else start_smb_server; fi
  ;;
*)
  echo "usage: serve.sh start sftp|smb WORK EXPORT [RATE] | stop WORK | outage WORK SECONDS" >&2; exit 2
  ;;
esac
