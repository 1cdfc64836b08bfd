#!/usr/bin/env bash
# Several machines on one network share, for real. A server (a network namespace of its own)
# serves a folder over SFTP through an sshd of its own, listening on addresses inside its
# namespaces only. Three machines A, B and C (each its own network, UTS and mount namespace, with
# its own host name) mount the share through sshfs, each with a local work folder and program
# folder, and run `fenlowctl run`. A producer writes files into the share at RATE a second.
#
# Checked, for each of three runs (no fault; one machine killed with SIGKILL and started again;
# one machine's network down for 10 s): every file's program ran exactly once, on the whole
# file, on one machine; no failure was told that was not one; no hidden file is left in the
# share. Then the throughput of the three machines on the share against one machine on a local
# folder, both over files already there.
#
# Needs root, network namespaces and /dev/fuse; where they are missing it says so and exits 0.
# Not a test of ctest. Run: bash bench/machines.sh [FILES [RATE]]   (.ci/run: 300 files)
set -euo pipefail
cd "$(dirname "$0")/.."
files="${1:-3000}"
rate="${2:-50}"
fenlowctl="${FENLOWCTL:-$PWD/build/src/app/fenlowctl}"

skip() {
  echo "machines: skipped: $*"
  exit 0
}
[ "$(id -u)" = 0 ] || skip "needs root"
[ -c /dev/fuse ] || skip "no /dev/fuse"
[ -x "$fenlowctl" ] || { echo "machines: no $fenlowctl: build first"; exit 2; }
source scripts/packages.sh
FENLOW_PACKAGES=(openssh-server openssh-client sshfs iproute2 util-linux hostname sqlite3 procps)
fenlow_install_packages
if ! { ip netns add fenlow-probe && ip netns exec fenlow-probe true; } 2>/dev/null; then
  ip netns del fenlow-probe 2>/dev/null || true
  skip "network namespaces cannot be made or entered here"
fi
ip netns del fenlow-probe

root="$(mktemp -d /tmp/fenlow-machines.XXXXXX)"
machines=(A B C)
declare -A holder # machine -> pid of the process that holds its namespaces
declare -A runner # machine -> pid of its fenlowctl run

cleanup() {
  set +e
  for m in "${machines[@]}"; do
    [ -n "${runner[$m]:-}" ] && kill -9 "${runner[$m]}" 2>/dev/null && wait "${runner[$m]}" 2>/dev/null
    if [ -n "${holder[$m]:-}" ]; then
      nsenter -t "${holder[$m]}" -m -r -- fusermount -u "$root/mnt/$m" 2>/dev/null
      kill "${holder[$m]}" 2>/dev/null
    fi
  done
  [ -s "$root/sshd.pid" ] && kill "$(cat "$root/sshd.pid")" 2>/dev/null
  for m in srv "${machines[@]}"; do ip netns del "fenlow-$m" 2>/dev/null; done
  [ -n "${KEEP:-}" ] || rm -rf "$root"
}
trap cleanup EXIT
# Whatever this machine cannot do while the machines are being built is a skip, not a fault.
building=1
trap '[ -n "$building" ] && skip "building the machines failed here (line $LINENO)"' ERR

# ---- The server and its network.
mkdir -p "$root/share" "$root/mnt" /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$root/hostkey"
ssh-keygen -q -t ed25519 -N '' -f "$root/userkey"
cp "$root/userkey.pub" "$root/authorized_keys"
ip netns add fenlow-srv
ip -n fenlow-srv link set lo up
listen=""
n=0
for m in "${machines[@]}"; do
  n=$((n + 1))
  ip netns add "fenlow-$m"
  ip -n "fenlow-$m" link set lo up
  ip link add "fl$m-m" netns "fenlow-$m" type veth peer name "fl$m-s" netns fenlow-srv
  ip -n fenlow-srv addr add "10.77.$n.1/24" dev "fl$m-s"
  ip -n "fenlow-$m" addr add "10.77.$n.2/24" dev "fl$m-m"
  ip -n fenlow-srv link set "fl$m-s" up
  ip -n "fenlow-$m" link set "fl$m-m" up
  listen+="ListenAddress 10.77.$n.1"$'\n'
done
cat > "$root/sshd_config" <<EOF
Port 22
$listen
HostKey $root/hostkey
AuthorizedKeysFile $root/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
StrictModes no
UsePAM no
Subsystem sftp internal-sftp
PidFile $root/sshd.pid
MaxStartups 100
EOF
ip netns exec fenlow-srv /usr/sbin/sshd -f "$root/sshd_config" || skip "sshd cannot start here"

# ---- The machines: each mounts the share and has its own program and work folder.
make_machine() {
  local m="$1" n="$2" search="$3"
  local folder="$root/$m"
  mkdir -p "$folder/work" "$root/mnt/$m"
  cat > "$folder/program.sh" <<'EOF'
#!/bin/sh
# Notes which machine ran on which file, with what it read.
echo "$FENLOW_NAME $(hostname) $(sha1sum < "$FENLOW_FILE" | cut -c1-40)" >> "$(dirname "$0")/ran.log"
EOF
  chmod +x "$folder/program.sh"
  printf '[Center]\r\nserch=%s\r\nremove=%s\r\nsettle=1\r\n' "$search" "$folder/work" > "$folder/Fenlow.ini"
  sqlite3 "$folder/AttFile.mdb" "create table FileList (FileName text, BatFile text);
    insert into FileList values ('*.dat', '$folder/program.sh');"
  ip netns exec "fenlow-$m" unshare --mount --uts --propagation private sh -c "
    hostname $m
    sshfs -o IdentityFile=$root/userkey,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null \
      -o reconnect,ServerAliveInterval=2,ServerAliveCountMax=3 root@10.77.$n.1:$root/share $root/mnt/$m
    exec sleep infinity" &
  holder[$m]=$!
  for _ in $(seq 50); do
    nsenter -t "${holder[$m]}" -m -r -- mountpoint -q "$root/mnt/$m" 2>/dev/null && return 0
    sleep 0.1
  done
  skip "$m could not mount the share through sshfs here"
}

start_run() {
  local m="$1"
  nsenter -t "${holder[$m]}" -m -u -n -r -- "$fenlowctl" --folder "$root/$m" run --minute-seconds 1 \
    >> "$root/$m/run.log" 2>&1 &
  runner[$m]=$!
}

# Writes count files into the share at rate a second: each written under a hidden name, then
# renamed, as a producer that never leaves a half file would; its sha1 noted.
produce() {
  local count="$1" per_second="$2" prefix="$3"
  local i pause=0 began
  [ "$per_second" -gt 0 ] && pause=$(awk "BEGIN { print 1 / $per_second }")
  began=$(date +%s%N)
  for i in $(seq -w 1 "$count"); do
    head -c $((RANDOM * 4 % 65536 + 1)) /dev/urandom > "$root/share/.w-$prefix$i"
    echo "$prefix$i.dat $(sha1sum < "$root/share/.w-$prefix$i" | cut -c1-40)" >> "$root/produced.log"
    mv "$root/share/.w-$prefix$i" "$root/share/$prefix$i.dat"
    if [ "$pause" != 0 ]; then
      # Keeps to the rate however long the writing took.
      local due=$((began + 10#$i * 1000000000 / per_second)) now
      now=$(date +%s%N)
      if [ "$now" -lt "$due" ]; then sleep "$(awk "BEGIN { print ($due - $now) / 1e9 }")"; fi
    fi
  done
}

ran_count() {
  cat "$root"/[ABC]/ran.log 2>/dev/null | wc -l
}

wait_until_ran() {
  local expected="$1" limit="$2" waited=0
  while [ "$(ran_count)" -lt "$expected" ] && [ "$waited" -lt "$limit" ]; do
    sleep 1
    waited=$((waited + 1))
  done
  sleep 3 # a second start, were there one, would show now
}

faults=0
# A network that is down is a real failure to tell; elsewhere every failure told is a fault.
check() {
  local name="$1" tolerated="${2:-}" expected
  expected=$(wc -l < "$root/produced.log")
  local ran
  ran=$(cat "$root"/[ABC]/ran.log 2>/dev/null | sort)
  local once twice missing wrong
  once=$(echo "$ran" | awk 'NF { print $1 }' | sort | uniq -c | awk '$1 == 1' | wc -l)
  twice=$(echo "$ran" | awk 'NF { print $1 }' | sort | uniq -d | wc -l)
  missing=$(join -v1 <(awk '{ print $1 }' "$root/produced.log" | sort) <(echo "$ran" | awk 'NF { print $1 }' | sort -u) | wc -l)
  wrong=$(join <(sort "$root/produced.log") <(echo "$ran" | awk 'NF { print $1, $3 }' | sort -u) | awk '$2 != $3' | wc -l)
  local hidden
  hidden=$(find "$root/share" -maxdepth 1 -name '.fenlow-*' | wc -l)
  local failures=0 m count
  for m in "${machines[@]}"; do
    count=$(sqlite3 "$root/$m/FenlowHistory.db" \
      "select count(*) from history where (kind = 'failed' and step is not 'caution') or step = 'unknown'" \
      2>/dev/null || echo 0)
    failures=$((failures + count))
  done
  local by
  by=$(echo "$ran" | awk 'NF { n[$2]++ } END { for (m in n) printf "%s %d  ", m, n[m] }')
  echo "machines, $name: $expected files; once $once, twice $twice, never $missing, content differs $wrong;" \
    "hidden files left $hidden, failures told $failures; by machine: $by"
  # Where each file whose program never ran is now, and what each machine's history says of it.
  local lost where
  for lost in $(join -v1 <(awk '{ print $1 }' "$root/produced.log" | sort) \
    <(echo "$ran" | awk 'NF { print $1 }' | sort -u)); do
    where=$(cd "$root" && ls -d share/"$lost" share/.fenlow-*"$lost"* [ABC]/work/"$lost" 2>/dev/null | tr '\n' ' ' || true)
    echo "  never ran: $lost, found at: ${where:-nowhere}"
    for m in "${machines[@]}"; do
      sqlite3 "$root/$m/FenlowHistory.db" \
        "select '    $m', time, kind, step, reason from history where file = '$lost'" 2>/dev/null || true
    done
  done
  if [ "$once" -ne "$expected" ] || [ "$twice" -ne 0 ] || [ "$missing" -ne 0 ] || [ "$wrong" -ne 0 ] \
    || [ "$hidden" -ne 0 ] || { [ "$failures" -ne 0 ] && [ -z "$tolerated" ]; }; then
    faults=$((faults + 1))
  fi
}

reset_run() {
  local m
  for m in "${machines[@]}"; do
    [ -n "${runner[$m]:-}" ] && kill "${runner[$m]}" 2>/dev/null && wait "${runner[$m]}" 2>/dev/null || true
    rm -rf "$root/$m/work"/* "$root/$m/ran.log" "$root/$m/FenlowHistory.db"* "$root/$m/FenlowStarts"
  done
  rm -f "$root/produced.log" "$root/share"/*.dat
}

n=0
for m in "${machines[@]}"; do
  n=$((n + 1))
  make_machine "$m" "$n" "$root/mnt/$m"
done

building=
third=$((files / 3))
for scenario in "no fault" "a kill -9 and a restart" "a network down for 10 s"; do
  reset_run
  for m in "${machines[@]}"; do start_run "$m"; done
  case "$scenario" in
    "no fault")
      produce "$files" "$rate" f
      ;;
    "a kill -9 and a restart")
      produce "$third" "$rate" k
      kill -9 "${runner[A]}"
      wait "${runner[A]}" 2>/dev/null || true
      produce "$third" "$rate" l
      start_run A
      produce "$((files - 2 * third))" "$rate" m
      ;;
    "a network down for 10 s")
      produce "$third" "$rate" n
      ip -n fenlow-srv link set flB-s down
      produce "$((rate * 10))" "$rate" o
      ip -n fenlow-srv link set flB-s up
      produce "$((files - third - rate * 10 > 0 ? files - third - rate * 10 : 1))" "$rate" p
      ;;
  esac
  wait_until_ran "$(wc -l < "$root/produced.log")" 120
  if [ "$scenario" = "a network down for 10 s" ]; then
    check "$scenario" tolerated
  else
    check "$scenario"
  fi
done

# ---- Throughput over files already there: three machines on the share, one on a local folder.
reset_run
produce "$files" 0 t
began=$(date +%s.%N)
for m in "${machines[@]}"; do start_run "$m"; done
wait_until_ran "$files" 600
shared=$(awk "BEGIN { printf \"%.0f\", $files / ($(date +%s.%N) - $began - 3) }")
check "throughput, three machines"
reset_run
mkdir -p "$root/local"
printf '[Center]\r\nserch=%s\r\nremove=%s\r\nsettle=1\r\n' "$root/local" "$root/A/work" > "$root/A/Fenlow.ini"
for i in $(seq -w 1 "$files"); do head -c 4096 /dev/urandom > "$root/local/u$i.dat"; done
began=$(date +%s.%N)
start_run A
while [ "$(ran_count)" -lt "$files" ]; do sleep 0.2; done
alone=$(awk "BEGIN { printf \"%.0f\", $files / ($(date +%s.%N) - $began) }")
echo "machines, throughput: three machines on the share $shared files/s; one machine on a local folder $alone files/s"
[ "$faults" -eq 0 ] || { echo "machines: FAULTS in $faults runs (KEEP=1 keeps $root)"; exit 1; }
echo "machines: every file once, whole, on one machine, with nothing left over"
