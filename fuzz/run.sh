#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), replays every committed corpus and finding, then
# fuzzes each target for SECONDS (default 60) starting from its corpus.
#
#   fuzz/run.sh [SECONDS] [TARGET...]     replay, then fuzz (all targets in parallel, or
#                                         ZV_FUZZ_JOBS at a time)
#   fuzz/run.sh --budget SECONDS [TARGET...]
#                                         the same in a wall-clock budget: one target a core,
#                                         in rounds that share the budget equally
#   fuzz/run.sh 0                         replay only
#   fuzz/run.sh seeds                     rebuild fuzz/corpus/ from the fixture volumes
#
# New inputs go to build-fuzz/work/<target>/ (the committed corpus is not touched);
# crashes, leaks, timeouts and out-of-memory inputs to build-fuzz/artifacts/<target>/.
# The exit status is non-zero when any replay or fuzzing run failed.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${ZV_FUZZ_BUILD:-$root/build-fuzz}
all=(fuzz_boot fuzz_fixups fuzz_record_catalogue fuzz_record_dump fuzz_attr_values fuzz_attrlist fuzz_runlist
     fuzz_volume fuzz_partitions fuzz_containers fuzz_shadow_copies fuzz_saved_scan fuzz_query)

cxx=${CXX:-}
if [ -z "$cxx" ]; then
  for c in clang++ clang++-14 clang++-15 clang++-16; do command -v "$c" >/dev/null && { cxx=$c; break; }; done
fi
[ -n "$cxx" ] || { echo "run.sh: clang++ not found (apt-get install clang libclang-rt-14-dev)" >&2; exit 2; }
# Line tables only: the reports name file and line, and the build takes less time.
cmake -S "$root" -B "$build" -G Ninja -DZV_FUZZ=ON -DZV_TESTS=OFF -DZV_BENCH=OFF -DZV_QT=OFF -DZV_UNITY_CORE=ON \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" >"$build.cmake.log" 2>&1 \
  || { cat "$build.cmake.log"; exit 2; }
# The seed maker only for "seeds".
fuzz_targets=("${all[@]}")
[ "${1:-}" = seeds ] && fuzz_targets+=(fuzz_make_seeds)
ninja -C "$build" "${fuzz_targets[@]}" >"$build.ninja.log" 2>&1 || { cat "$build.ninja.log"; exit 2; }
bin=$build/fuzz

# The limits every run uses: decoders 2 s an input, the whole volume 5 s, and a
# container 10 s (libvmdk alone takes 4.5 s to map the largest grain directory a
# sparse extent may have).
limits() {
  local t=2
  [ "$1" = fuzz_volume ] && t=5
  [ "$1" = fuzz_containers ] && t=10
  echo "-rss_limit_mb=512 -malloc_limit_mb=512 -timeout=$t"
}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
# AddressSanitizer keeps 256 MB of freed memory in quarantine by default, and
# with redzones and size-class rounding the blocks held take far more than that:
# every target that frees per run crept towards the 512 MB limit within the 120 s
# of CI (fuzz_boot 459 MB, fuzz_fixups 429 MB; fuzz_partitions and fuzz_containers
# crossed it), so whether a run ended out of memory depended on the machine's
# speed. 64 MB still catches a use after free.
asan() {
  case "$1" in
    # fuzz_query: its live heap stays under 30 MB, but every query compiles its
    # regexes once per list thread, and RE2 frees them as hundreds of thousands of
    # small blocks: 64 MB of them kept 250-500 MB resident (one input repeated:
    # 231 MB after 5 s, 300 MB after 30 s, against 49 MB steady without a
    # quarantine); 8 MB keeps a 150 s run under 300 MB.
    fuzz_query) echo "$ASAN_OPTIONS:quarantine_size_mb=8" ;;
    *) echo "$ASAN_OPTIONS:quarantine_size_mb=64" ;;
  esac
}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ "${1:-}" = seeds ]; then
  # Records, values, lists and run lists cut out of the fixture volumes, plus small
  # built volumes; then reduced to the inputs that add coverage.
  img=$build/seed-images raw=$build/seed-raw
  rm -rf "$img" "$raw"
  mkdir -p "$img"
  for f in "$root"/tests/fixtures/*.img.xz; do xz -dc "$f" >"$img/$(basename "$f" .xz)"; done
  gzip -dc "$root/tests/fixtures/ntfs-images/windows-samples/ntfs-lastaccess.raw.gz" >"$img/ntfs-lastaccess.raw"
  bzip2 -dc "$root/tests/fixtures/ntfs-images/charlie/charlie.dd.bz2" >"$img/charlie.dd"
  for f in MFT_simplefs MFT_singlefileads stress_filename; do
    gzip -dc "$root/tests/fixtures/ntfs-images/mft-fragments/libmft/$f.bin.gz" >"$img/mft-$f.bin"
  done
  gzip -dc "$root/tests/fixtures/ntfs-images/mft-fragments/nist-dfr-16/MFT.gz" >"$img/mft-nist"
  ASAN_OPTIONS=detect_leaks=0 "$bin/fuzz_make_seeds" "$raw" "$img"/* || exit 1
  # A real volume cut after its first 40 records: the truncated-image path.
  head -c 57344 "$img/basic.img" >"$raw/fuzz_volume/basic-prefix"
  # Containers of a 1 MiB disk that holds an MBR (qemu-utils, ewf-tools): small
  # clusters keep the files small; a VHDX is 8 MiB at least, so only its first
  # 320 KiB (headers and region tables) go in.
  c=$raw/fuzz_containers
  mkdir -p "$c"
  truncate -s 1M "$c/disk.raw"
  head -c 446 "$root/README.md" | dd of="$c/disk.raw" conv=notrunc status=none
  printf '\x55\xaa' | dd of="$c/disk.raw" bs=1 seek=510 conv=notrunc status=none
  truncate -s 1M "$c/zero.raw"
  qemu-img convert -q -f raw -O qcow2 -o cluster_size=512 "$c/disk.raw" "$c/qcow2"
  qemu-img convert -q -f raw -O vmdk "$c/disk.raw" "$c/vmdk"
  qemu-img convert -q -f raw -O vmdk -o subformat=streamOptimized "$c/disk.raw" "$c/vmdk-stream"
  qemu-img convert -q -f raw -O vpc "$c/zero.raw" "$c/vhd"
  qemu-img convert -q -f raw -O vhdx -o block_size=1M,log_size=1M "$c/zero.raw" "$c/vhdx.full"
  head -c 327680 "$c/vhdx.full" >"$c/vhdx-head"
  ewfacquire -u -q -t "$c/e01" -c best "$c/disk.raw" >/dev/null 2>&1
  rm -f "$c/disk.raw" "$c/zero.raw" "$c/vhdx.full"
  # Pieces of the sample disk's volume (NTFS at sector 2048) that hold its shadow
  # copies, as fuzz_shadow_copies reads them: the boot sectors, the header, the
  # catalog, each store's header and lists, the first KiB of each bitmap block.
  # Seeds: both snapshots, the older alone, an empty catalog.
  s=$raw/fuzz_shadow_copies
  mkdir -p "$s"
  tar -xSzf "$root/tests/fixtures/ntfs-images/windows-samples/ntfs.tgz" -C "$img" ntfs.raw
  python3 - "$img/ntfs.raw" "$s" <<'PY' || exit 1
import struct, sys
image, out = open(sys.argv[1], 'rb'), sys.argv[2]
base, size, block = 2048 * 512, 134211584 * 512, 0x4000
def read(offset, n):
    image.seek(base + offset)
    return image.read(n)
def chain(offset):
    while offset:
        yield offset
        offset = struct.unpack_from('<Q', read(offset, 128), 40)[0]
catalog = struct.unpack_from('<Q', read(0x1E00, 512), 48)[0]
stores = []  # the blocks of each store: (offset, bytes kept)
for c in chain(catalog):
    data = read(c, block)
    for e in range(128, block, 128):
        if struct.unpack_from('<Q', data, e)[0] != 3:
            continue
        first, = struct.unpack_from('<Q', data, e + 8)
        header, ranges, bitmap, _, _, previous = struct.unpack_from('<QQQQQQ', data, e + 32)
        lists = list(chain(first)) + list(chain(ranges))
        maps = list(chain(bitmap)) + (list(chain(previous)) if previous else [])
        stores.append([(header, block)] + [(b, block) for b in lists] + [(b, 1024) for b in maps])
def seed(name, pieces):
    with open(out + '/' + name, 'wb') as f:
        for offset, n in pieces:
            data = read(offset, n).rstrip(b'\0')
            if data:
                f.write(struct.pack('<QH', offset, len(data)) + data)
volume = [(0, 512), (size - 512, 512), (0x1E00, 512)]
catalogs = [(c, block) for c in chain(catalog)]
seed('two-snapshots', volume + catalogs + stores[0] + stores[1])
seed('older-snapshot', volume + catalogs + stores[0])
seed('empty-catalog', [(0x1E00, 48)])
PY
  rm -f "$img/ntfs.raw"
  for t in "${all[@]}"; do
    mkdir -p "$here/corpus/$t"
    [ -d "$raw/$t" ] || continue  # seeds written by hand (fuzz_query)
    # shellcheck disable=SC2046
    ASAN_OPTIONS=$(asan "$t") "$bin/$t" -merge=1 $(limits "$t") "$here/corpus/$t" "$raw/$t" >"$build/merge-$t.log" 2>&1 \
      || { tail -20 "$build/merge-$t.log"; exit 1; }
  done
  rm -rf "$img" "$raw"
  exit 0
fi

budget=""
if [ "${1:-}" = --budget ]; then
  budget=${2:?--budget needs SECONDS}
  shift 2
  seconds=0
else
  seconds=${1:-60}
  shift || true
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
status=0
if [ -n "$budget" ]; then
  cores=$(nproc)
  ZV_FUZZ_JOBS=$(( cores < ${#targets[@]} ? cores : ${#targets[@]} ))
  rounds=$(( (${#targets[@]} + ZV_FUZZ_JOBS - 1) / ZV_FUZZ_JOBS ))
  seconds=$(( budget / rounds ))
  [ "$seconds" -ge 10 ] || seconds=10
  echo "fuzzing: ${#targets[@]} targets, $ZV_FUZZ_JOBS at a time, $seconds s each"
fi

for t in "${targets[@]}"; do
  # Replay: every corpus input and every committed finding runs once.
  mkdir -p "$here/corpus/$t"
  # shellcheck disable=SC2046
  if ! ASAN_OPTIONS=$(asan "$t") "$bin/$t" -runs=0 $(limits "$t") "$here/corpus/$t" >"$build/replay-$t.log" 2>&1; then
    echo "$t: corpus replay FAILED"; tail -40 "$build/replay-$t.log"; status=1
  fi
  if [ -d "$here/findings/$t" ] && [ -n "$(ls -A "$here/findings/$t")" ]; then
    # shellcheck disable=SC2046
    if ! ASAN_OPTIONS=$(asan "$t") "$bin/$t" $(limits "$t") "$here/findings/$t"/* >"$build/findings-$t.log" 2>&1; then
      echo "$t: findings replay FAILED"; tail -40 "$build/findings-$t.log"; status=1
    fi
  fi
done
[ "$status" = 0 ] && echo "replay: ${#targets[@]} targets, corpora and findings pass"
[ "$seconds" -gt 0 ] 2>/dev/null || exit $status

jobs=${ZV_FUZZ_JOBS:-${#targets[@]}}
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=${#targets[@]}
for ((b = 0; b < ${#targets[@]}; b += jobs)); do
  batch=("${targets[@]:b:jobs}")
  pids=()
  for t in "${batch[@]}"; do
    work=$build/work/$t art=$build/artifacts/$t
    mkdir -p "$work" "$art"
    # shellcheck disable=SC2046
    ASAN_OPTIONS=$(asan "$t") "$bin/$t" -max_total_time="$seconds" $(limits "$t") -artifact_prefix="$art/" -print_final_stats=1 \
      "$work" "$here/corpus/$t" >"$build/fuzz-$t.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    t=${batch[$i]}
    if wait "${pids[$i]}"; then
      echo "$t: ok, $(grep -E '^#[0-9]+' "$build/fuzz-$t.log" | tail -1)"
    else
      echo "$t: FAILED (artifacts in $build/artifacts/$t)"; grep -E "ERROR|SUMMARY" "$build/fuzz-$t.log" | head -5
      status=1
    fi
  done
done
exit $status
