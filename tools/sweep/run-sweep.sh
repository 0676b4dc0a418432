#!/usr/bin/env bash
# The corruption sweep: makes N damaged copies of the fixture volumes (zv_sweep
# damage, seeds SEED+1 .. SEED+N, the fixtures in turn), loads and lists each with
# `zorvik -R2 --list` (and `--list --deleted`) and dumps a few of its records with `zorvik -M`, each run
# under `timeout` and /usr/bin/time, then checks:
#   - no signal, no run over the time limit, exit status 0 or 1 (or, for --list,
#     3: the list misses records that could not be read, and says so);
#   - peak resident memory at most the limit (an address-space limit of 4 GiB
#     keeps a runaway allocation from taking the machine down);
#   - a refused volume (status 1) comes with a message;
#   - no silent loss (zv_sweep check): every record of the undamaged image's
#     catalogue dump (-R2) is in the damaged copy's dump, or the debug log or a
#     message names it (or one of its extension records), or the damage took it
#     out of use by the image's own marks.
# Read errors are injected with failread.so (LD_PRELOAD), see failread.c.
# Every fifth copy is listed inside a disk image container (qemu-img: vhdx, vpc,
# vmdk, qcow2; ewfacquire: E01), the formats in turn, with the same checks; every
# tenth then has the container's own bytes damaged as well (cut short, or bytes of
# its first 256 KiB changed): that copy must only load, or be refused with a
# message, within the limits (a damaged container may serve other bytes without
# knowing it, so the no-silent-loss check does not apply to it). Copies 3, 8, 13,
# ... are the fixture's $MFT as a bare extract (sleuthkit's icat), cut short or
# with 16 of its bytes changed, with the same limits.
# Then VSS_COPIES damaged versions of the shadow copies of the Windows disk in
# windows-samples/ntfs.tgz (bytes of its header, catalog, store headers and lists
# changed, chain pointers sent back into the chain or out of the volume; applied
# as the image is read, by failread.so's ZV_FAILREAD_PATCH) are listed with
# `zorvik --drives`, `--list img@1#vss1`, `--list img@1#vss2` and `--list img@1`
# under the same limits: status 0, 1 or 3, a refusal with a message, and the live
# volume's list exactly as without the damage.
# Then SCAN_COPIES damaged copies of saved scans of the fixtures (zv_sweep
# scan-damage: bytes flipped, the file cut, hostile sizes with the checksums made
# good again) are listed with `zorvik --list` under the same limits: no signal, no
# timeout, status 0 or 1, a refusal with a message.
#
#   tools/sweep/run-sweep.sh [-n COPIES] [-c SCAN_COPIES] [-v VSS_COPIES] [-s SEED] [-j JOBS] [-b BUILD_DIR] [-k KEEP_DIR] [-o RESULTS]
#
# Prints one line per failing copy and a summary; exit status 1 when any copy
# failed. RESULTS receives one line per copy: index, seed, fixture, kinds of
# damage, --list status, peak RSS in KiB, verdict. Failing copies (image, plan, outputs) are kept under KEEP_DIR
# (default BUILD_DIR/sweep-failures).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
copies=1000
scan_copies=""
vss_copies=""
seed=20240501
jobs=$(nproc)
build="$top/build"
keep=""
limit_s=5
limit_kib=$((256 * 1024))
results=""
while getopts "n:c:v:s:j:b:k:o:" opt; do
  case $opt in
    n) copies=$OPTARG ;;
    c) scan_copies=$OPTARG ;;
    v) vss_copies=$OPTARG ;;
    s) seed=$OPTARG ;;
    j) jobs=$OPTARG ;;
    b) build=$OPTARG ;;
    k) keep=$OPTARG ;;
    o) results=$OPTARG ;;
    *) exit 2 ;;
  esac
done
scan_copies=${scan_copies:-$((copies / 5))}
vss_copies=${vss_copies:-$((copies / 20))}
build=$(cd "$build" && pwd)
keep=${keep:-"$build/sweep-failures"}
zorvik="$build/zorvik"
sweep="$build/tools/zv_sweep"
shim="$build/tools/libzv_failread.so"
for f in "$zorvik" "$sweep" "$shim" /usr/bin/time; do
  [ -e "$f" ] || { echo "run-sweep: missing $f (build the targets zorvik zv_sweep zv_failread; apt-get install time)" >&2; exit 2; }
done

base=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/zv-sweep.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$keep"

# The fixtures, and the catalogue dump of each undamaged one.
fixtures=(basic attrlist fragmented-mft rec4k)
for f in "${fixtures[@]}"; do
  mkdir -p "$work/pristine-$f"
  xz -dc "$top/tests/fixtures/$f.img.xz" >"$work/$f.img"
  (cd "$work/pristine-$f" && "$zorvik" -R2 --list --save "$work/$f.zvscan" "$work/$f.img" >/dev/null 2>&1) ||
    { echo "run-sweep: the undamaged $f does not load and save" >&2; exit 1; }
  command -v icat >/dev/null && icat "$work/$f.img" 0 >"$work/$f.mft"
done

# The disk with shadow copies, and the list of its live volume.
vss="$work/vss.raw"
if [ "$vss_copies" -gt 0 ]; then
  tar -xSzf "$top/tests/fixtures/ntfs-images/windows-samples/ntfs.tgz" -C "$work" ntfs.raw
  mv "$work/ntfs.raw" "$vss"
  "$zorvik" --list "$vss@1" >"$work/vss-live.out" 2>/dev/null ||
    { echo "run-sweep: the undamaged shadow-copy sample does not load" >&2; exit 1; }
fi
# Its shadow-copy structures as volume offset:bytes (the header, the catalog's
# blocks, each store's header, block list, range list and bitmap heads), and the
# blocks whose next pointer (at +40) chains them.
vss_regions="0x1E00:128 0x2678000:1024 0x267c000:128 0x2680000:128 0x2684000:128 0x2a678000:1024 0x2a67c000:2016
0x2a680000:256 0x2a68c000:256 0x66678000:1024 0x6667c000:2240 0x66680000:256 0x66694000:256 0x66718000:256"
vss_blocks="0x2678000 0x267c000 0x2680000 0x2684000 0x2a67c000 0x2a680000 0x2a68c000 0x6667c000 0x66680000 0x66694000
0x66718000"

# run NAME ARGS...: one zorvik run in $d with the limits, preceded by the caller's
# pre (environment); sets st and rss and adds what went wrong to fail.
run() {
  local name=$1
  shift
  set +e
  (cd "$d" && timeout -s KILL "$limit_s" /usr/bin/time -f '%M' -o "$d/$name.time" \
      prlimit --as=$((4 << 30)) env "${pre[@]}" ZORVIK_DEBUG_LOG="$d/$name.log" "$zorvik" "$@" \
      </dev/null >"$d/$name.out" 2>"$d/$name.err")
  st=$?
  set -e
  rss=$(grep -Eo '^[0-9]+$' "$d/$name.time" 2>/dev/null | tail -1 || true)
  rss=${rss:-0}
  if [ "$st" -eq 124 ] || [ "$st" -eq 137 ]; then
    fail+=" $name:timeout"
  elif grep -q 'terminated by signal' "$d/$name.time" 2>/dev/null || [ "$st" -gt 128 ]; then
    fail+=" $name:signal($st)"
  elif [ "$st" -ne 0 ] && [ "$st" -ne 1 ]; then
    case $name in list* | usage | deleted) [ "$st" -eq 3 ] || fail+=" $name:status($st)" ;; *) fail+=" $name:status($st)" ;; esac
  fi
  [ "$rss" -gt "$limit_kib" ] && fail+=" $name:rss($rss)"
  [ "$rss" -gt "$maxrss" ] && maxrss=$rss
  return 0
}

# One copy: damage, list, dump, check. Prints one result line:
# index seed fixture kinds status rss-kib verdict...
one_copy() {
  local i=$1
  local s=$((seed + i))
  local f=${fixtures[$((i % ${#fixtures[@]}))]}
  local d="$work/c$i"
  mkdir -p "$d"
  if ! "$sweep" damage "$work/$f.img" "$s" "$d/img" 2>"$d/damage.err"; then
    echo "$i $s $f - - - FAIL damage: $(head -c 200 "$d/damage.err")"
    return
  fi
  local kinds failread="" fail=""
  kinds=$(sed -n 's/^kinds //p' "$d/img.plan" | tr ' ' '+')
  failread=$(sed -n 's/^failread //p' "$d/img.plan" | tr ' ' ',')
  local pre=()
  [ -n "$failread" ] && pre=(LD_PRELOAD="$shim" ZV_FAILREAD_FILE="$d/img" ZV_FAILREAD_AT="$failread")
  local target="$d/img" container="" hurt=""
  if [ $((i % 5)) -eq 3 ] && [ -s "$work/$f.mft" ]; then
    # The volume's $MFT as a bare extract, cut short or with bytes of it changed.
    pre=()
    hurt=1
    target="$d/mft"
    cp "$work/$f.mft" "$target"
    RANDOM=$s
    local size k at
    size=$(stat -c %s "$target")
    if [ $((RANDOM % 3)) -eq 0 ]; then
      truncate -s $((size * (RANDOM % 100) / 100)) "$target"
      kinds="extract+cut"
    else
      for k in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do
        at=$(((RANDOM * 32768 + RANDOM) % size))
        printf "\\x$(printf %02x $((RANDOM % 256)))" | dd of="$target" bs=1 seek="$at" conv=notrunc status=none
      done
      kinds="extract+bytes"
    fi
  fi
  if [ -z "$hurt" ] && [ $((i % 5)) -eq 0 ] && command -v qemu-img >/dev/null && command -v ewfacquire >/dev/null; then
    local formats=(vhdx vpc vmdk qcow2 e01)
    container=${formats[$(((i / 5) % 5))]}
    pre=()  # the read errors name offsets of the volume, not of the container
    if [ "$container" = e01 ]; then
      ewfacquire -u -q -t "$d/cont" -c fast -S 1MiB "$d/img" >/dev/null 2>&1 && target="$d/cont.E01"
    else
      qemu-img convert -q -f raw -O "$container" "$d/img" "$d/cont" 2>/dev/null && target="$d/cont"
    fi
    if [ "$target" = "$d/img" ]; then
      echo "$i $s $f - - - FAIL container: $container not made"
      return
    fi
    kinds+="+$container"
    if [ $((i % 10)) -eq 0 ]; then
      hurt=1
      RANDOM=$s
      local size
      size=$(stat -c %s "$target")
      if [ $((RANDOM % 2)) -eq 0 ]; then
        truncate -s $((size * (RANDOM % 100) / 100)) "$target"
        kinds+="+cut"
      else
        local k at
        for k in 1 2 3 4 5 6 7 8; do
          at=$(((RANDOM * 32768 + RANDOM) % (size < 262144 ? size : 262144)))
          printf "\\x$(printf %02x $((RANDOM % 256)))" | dd of="$target" bs=1 seek="$at" conv=notrunc status=none
        done
        kinds+="+bytes"
      fi
    fi
  fi

  local st=0 rss=0 maxrss=0
  run list -R2 --list "$target"
  local list_status=$st
  # The table by extension reads every file entry of the same catalogue.
  run usage --usage ext "$target"
  # The records not in use too: every free record of the damaged copy is read.
  run deleted --list --deleted "$target"
  local n
  for n in $(sed -n 's/^dump //p' "$d/img.plan"); do
    run "dump$n" -M"$n" -S"$d/trace$n.txt" "$target"
  done
  local verdict
  if [ -n "$hurt" ]; then
    verdict="ok ${container:-extract}-damaged"
    [ "$list_status" -eq 1 ] && [ ! -s "$d/list.err" ] && fail+=" refused-without-message"
  elif [ "$list_status" -eq 0 ] || [ "$list_status" -eq 1 ] || [ "$list_status" -eq 3 ]; then
    verdict=$("$sweep" check "$d/img.plan" "$work/pristine-$f/result2.txt" "$list_status" "$d/result2.txt" \
      "$d/list.log" "$d/list.err" 2>&1) || fail+=" check:$verdict"
  else
    verdict="-"
  fi
  if [ -n "$fail" ]; then
    echo "$i $s $f $kinds $list_status $maxrss FAIL$fail"
    rm -rf "$keep/c$i"
    mv "$d" "$keep/c$i"
  else
    echo "$i $s $f $kinds $list_status $maxrss $verdict"
    rm -rf "$d"
  fi
}
# One damaged version of the shadow-copy sample: --drives, both snapshots and the
# live volume listed. Prints a result line as one_copy does.
one_vss() {
  local i=$1
  local s=$((seed + 700000 + i))
  local d="$work/v$i"
  mkdir -p "$d"
  RANDOM=$s
  local regions=($vss_regions) blocks=($vss_blocks) patch="" kinds="" k n r at len hex j
  for ((k = 0; k < 1 + RANDOM % 6; ++k)); do
    case $((RANDOM % 4)) in
      0 | 1)  # bytes of a structure changed
        r=${regions[$((RANDOM % ${#regions[@]}))]}
        at=$((${r%%:*} + (RANDOM * 32768 + RANDOM) % ${r##*:}))
        hex=""
        for ((j = 0; j < 1 + RANDOM % 4; ++j)); do hex+=$(printf %02x $((RANDOM % 256))); done
        kinds+="+bytes" ;;
      2)  # a chain pointer sent to another block of the structures (a loop, or a skip)
        at=$((${blocks[$((RANDOM % ${#blocks[@]}))]} + 40))
        n=${blocks[$((RANDOM % ${#blocks[@]}))]}
        hex=$(printf %016x "$n" | sed 's/\(..\)/\1 /g' | awk '{for (i = NF; i > 0; i--) printf "%s", $i}')
        kinds+="+loop" ;;
      *)  # a chain pointer or offset out of the volume, or unaligned
        at=$((${blocks[$((RANDOM % ${#blocks[@]}))]} + 40))
        hex=$(printf %04x%04x $RANDOM $RANDOM)ffff0000
        kinds+="+far" ;;
    esac
    patch+="${patch:+,}$((at + 1048576)):$hex"
  done
  local pre=(LD_PRELOAD="$shim" ZV_FAILREAD_FILE="$vss" ZV_FAILREAD_PATCH="$patch")
  local fail="" st=0 rss=0 maxrss=0 statuses=""
  run drives --drives "$vss"
  [ "$st" -eq 0 ] || fail+=" drives:status($st)"
  grep -q "	$vss@1\$" "$d/drives.out" || fail+=" drives:live-volume-missing"
  run list1 --list "$vss@1#vss1"
  statuses+="$st/"
  [ "$st" -eq 1 ] && ! grep -q . "$d/list1.err" && fail+=" list1:refused-silently"
  run list2 --list "$vss@1#vss2"
  statuses+="$st/"
  [ "$st" -eq 1 ] && ! grep -q . "$d/list2.err" && fail+=" list2:refused-silently"
  run live --list "$vss@1"
  statuses+="$st"
  cmp -s "$d/live.out" "$work/vss-live.out" || fail+=" live:list-changed"
  if [ -n "$fail" ]; then
    echo "v$i $s vss ${kinds#+} $statuses $maxrss FAIL$fail ($patch)"
    rm -rf "$keep/v$i"
    mv "$d" "$keep/v$i"
  else
    echo "v$i $s vss ${kinds#+} $statuses $maxrss vss-$(grep -c '#vss' "$d/drives.out")-listed"
    rm -rf "$d"
  fi
}
# One damaged saved scan: damage, list, check. Prints a result line as one_copy does.
one_scan() {
  local i=$1
  local s=$((seed + 500000 + i))
  local f=${fixtures[$((i % ${#fixtures[@]}))]}
  local d="$work/s$i"
  mkdir -p "$d"
  local kind
  if ! kind=$("$sweep" scan-damage "$work/$f.zvscan" "$s" "$d/scan" 2>"$d/damage.err"); then
    echo "s$i $s $f.zvscan - - - FAIL damage: $(head -c 200 "$d/damage.err")"
    return
  fi
  local fail="" st rss
  set +e
  (cd "$d" && timeout -s KILL "$limit_s" /usr/bin/time -f '%M' -o "$d/list.time" \
      prlimit --as=$((4 << 30)) env ZORVIK_DEBUG_LOG="$d/list.log" "$zorvik" --list "$d/scan" \
      </dev/null >"$d/list.out" 2>"$d/list.err")
  st=$?
  set -e
  rss=$(grep -Eo '^[0-9]+$' "$d/list.time" 2>/dev/null | tail -1 || true)
  rss=${rss:-0}
  if [ "$st" -eq 124 ] || [ "$st" -eq 137 ]; then
    fail+=" list:timeout"
  elif grep -q 'terminated by signal' "$d/list.time" 2>/dev/null || [ "$st" -gt 128 ]; then
    fail+=" list:signal($st)"
  elif [ "$st" -ne 0 ] && [ "$st" -ne 1 ]; then
    fail+=" list:status($st)"
  elif [ "$st" -eq 1 ] && ! grep -q . "$d/list.err"; then
    fail+=" list:refused-silently"
  fi
  [ "$rss" -gt "$limit_kib" ] && fail+=" list:rss($rss)"
  if [ -n "$fail" ]; then
    echo "s$i $s $f.zvscan $kind $st $rss FAIL$fail"
    rm -rf "$keep/s$i"
    mv "$d" "$keep/s$i"
  else
    echo "s$i $s $f.zvscan $kind $st $rss scan-$([ "$st" -eq 0 ] && echo listed || echo refused)"
    rm -rf "$d"
  fi
}
export -f run one_copy one_scan one_vss
export work seed zorvik sweep shim keep limit_s limit_kib vss vss_regions vss_blocks
export fixtures_list="${fixtures[*]}"

start=$(date +%s)
seq 1 "$copies" | xargs -P "$jobs" -I{} bash -c 'fixtures=($fixtures_list); one_copy {}' >"$work/results.txt"
if [ "$scan_copies" -gt 0 ]; then
  seq 1 "$scan_copies" | xargs -P "$jobs" -I{} bash -c 'fixtures=($fixtures_list); one_scan {}' >>"$work/results.txt"
fi
if [ "$vss_copies" -gt 0 ]; then
  seq 1 "$vss_copies" | xargs -P "$jobs" -I{} bash -c 'one_vss {}' >>"$work/results.txt"
fi
elapsed=$(( $(date +%s) - start ))
[ -n "$results" ] && cp "$work/results.txt" "$results"

awk -v elapsed="$elapsed" -v keep="$keep" '
  { total++; status[$5]++; if ($6 > max) max = $6 }
  / FAIL/ { failed++; print; if ($0 ~ /timeout/) timeouts++; if ($0 ~ /signal/) signals++; if ($0 ~ /lost/) lost++ }
  / scan-listed$/ { scans++; scanListed++ }
  / scan-refused$/ { scans++; scanRefused++ }
  / vss-[0-9]+-listed$/ { vssCopies++; if ($NF != "vss-2-listed") vssHidden++ }
  / ok refused/ { refused++; if ($9 == "mft=0") { other++; why[$10]++ } }
  END {
    printf "sweep: %d copies in %d s: %d failed (signals %d, timeouts %d, copies with lost records %d)\n",
      total, elapsed, failed, signals, timeouts, lost
    printf "sweep: --list exit status:"; for (s in status) printf " %s=%d", s, status[s]; printf "\n"
    printf "sweep: %d volumes refused with a message, %d of them with $MFT'"'"'s own records intact:\n", refused, other
    for (w in why) printf "sweep:   %d x %s\n", why[w], w
    printf "sweep: %d damaged saved scans: %d listed, %d refused with a message\n", scans, scanListed, scanRefused
    printf "sweep: %d damaged shadow-copy samples: %d with a snapshot hidden, the live volume listed unchanged\n", vssCopies, vssHidden
    printf "sweep: peak resident memory of a run: %.1f MiB\n", max / 1024
    if (failed) printf "sweep: failing copies kept under %s\n", keep
    exit failed > 0
  }' "$work/results.txt"
