#!/usr/bin/env bash
# A home NAS on this machine, for the tests: an SFTP server (OpenSSH's sshd, run as the
# ordinary user `nobody`, on a free port of 127.0.0.1) mounted with sshfs -o reconnect, or an
# SMB server (Samba's smbd, in a network namespace of its own so that it may take port 445 of
# its own 127.0.0.1) mounted with smbnetfs. Every file of the servers (keys, configuration,
# logs, state) lives in WORK; nothing system-wide is changed or left running.
#   serve.sh start sftp|smb WORK EXPORT   serve EXPORT (a folder) and mount it; prints the
#                                         share's folder as the mount shows it
#   serve.sh stop WORK                    unmount and stop the server
#   serve.sh outage WORK SECONDS          stop the server, wait, start it again
# Exits 77, with the reason, where this machine cannot serve (not root, a package missing).
set -euo pipefail
what=$1
if [ "$what" = start ]; then kind=$2 work=$3 export=$4; else work=$2; fi
nobody=65534

skip() { echo "$*"; exit 77; }

start_sftp_server() {
  local port
  port=$(<"$work/port")
  setpriv --reuid=$nobody --regid=$nobody --clear-groups /usr/sbin/sshd -f "$work/sshd_config" -E "$work/sshd.log" \
    -o "Port=$port"
  for _ in $(seq 50); do
    ss -ltn "sport = :$port" | grep -q LISTEN && return 0
    sleep 0.1
  done
  echo "sshd did not start: $(tail -3 "$work/sshd.log")" >&2
  return 1
}

start_smb_server() {
  nsenter --net="/proc/$(<"$work/holder.pid")/ns/net" setsid smbd -F --no-process-group -s "$work/smb.conf" \
    </dev/null >>"$work/smbd.log" 2>&1 &
  for _ in $(seq 100); do
    nsenter --net="/proc/$(<"$work/holder.pid")/ns/net" ss -ltn "sport = :445" | grep -q LISTEN && return 0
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

case "$what" in
start)
  [ "$(id -u)" -eq 0 ] || skip "serving a share and mounting it needs root"
  mkdir -p "$work/mnt"
  chown $nobody "$export"
  if [ "$kind" = sftp ]; then
    command -v sshfs >/dev/null && [ -x /usr/sbin/sshd ] || skip "sshfs or openssh-server is not installed"
    chown $nobody "$work"
    ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" && chown $nobody "$work/host_key"
    ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
    cp "$work/client_key.pub" "$work/authorized_keys"
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' >"$work/port"
    touch "$work/sshd.log" && chown $nobody "$work/sshd.log"
    # UsePAM lets `nobody`, whose password is locked, in with the key; sshd runs as nobody, so
    # that is the only user it can serve, and the user every file on the share belongs to.
    cat >"$work/sshd_config" <<CONF
ListenAddress 127.0.0.1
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
    sshfs -o reconnect,ServerAliveInterval=1,ServerAliveCountMax=3,IdentityFile="$work/client_key" \
      -o StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR,port="$(<"$work/port")" \
      "nobody@127.0.0.1:$export" "$work/mnt"
    echo "$work/mnt"
  elif [ "$kind" = smb ]; then
    command -v smbnetfs >/dev/null && command -v smbd >/dev/null || skip "smbnetfs or samba is not installed"
    mkdir -p "$work"/{run,lock,state,cache,private,ncalrpc,home/.smb}
    cat >"$work/smb.conf" <<CONF
[global]
  smb ports = 445
  interfaces = 127.0.0.1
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
    # The server's own 127.0.0.1, in a network namespace held open by a sleeping process.
    unshare --net sleep infinity </dev/null >/dev/null 2>&1 &
    echo $! >"$work/holder.pid"
    for _ in $(seq 50); do [ "$(readlink "/proc/$!/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break; sleep 0.05; done
    nsenter --net="/proc/$(<"$work/holder.pid")/ns/net" ip link set lo up
    start_smb_server
    cat >"$work/home/.smb/smbnetfs.conf" <<CONF
smb_query_browsers false
use_libsecret false
auth "nobody" "vlirn-share"
host 127.0.0.1 visible=true
log_file "$work/smbnetfs.log"
CONF
    : >"$work/home/.smb/smb.conf"
    chmod 600 "$work/home/.smb/"*
    HOME="$work/home" nsenter --net="/proc/$(<"$work/holder.pid")/ns/net" smbnetfs "$work/mnt"
    for _ in $(seq 100); do ls "$work/mnt/127.0.0.1/photos" >/dev/null 2>&1 && break; sleep 0.1; done
    ls "$work/mnt/127.0.0.1/photos" >/dev/null
    echo "$work/mnt/127.0.0.1/photos"
  else
    echo "unknown kind: $kind" >&2; exit 2
  fi
  ;;
stop)
  if mountpoint -q "$work/mnt" 2>/dev/null; then
    fusermount3 -u "$work/mnt" 2>/dev/null || fusermount -u "$work/mnt" 2>/dev/null || umount -l "$work/mnt" || true
  fi
  stop_server
  if [ -f "$work/holder.pid" ]; then
    kill "$(<"$work/holder.pid")" 2>/dev/null || true
    rm -f "$work/holder.pid"
  fi
  ;;
outage)
  seconds=$3
  stop_server
  sleep "$seconds"
  if [ -f "$work/sshd_config" ]; then start_sftp_server; else start_smb_server; fi
  ;;
*)
  echo "usage: serve.sh start sftp|smb WORK EXPORT | stop WORK | outage WORK SECONDS" >&2; exit 2
  ;;
esac
