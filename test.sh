#!/usr/bin/env bash
# Installs what is missing, checks the include order of the layers
# (tools/check-layers.sh) and the formatting (tools/check-format.sh), builds,
# and runs every test (the interface tests on Qt's offscreen platform); then
# builds every layer without Qt with AddressSanitizer +
# UndefinedBehaviorSanitizer and runs their tests (labels core and upper) again
# under them, and runs the loading tests (pipeline, parallel loads, stops) under
# ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/install-deps.sh"
"$top/tools/check-layers.sh"
"$top/tools/check-format.sh"
"$top/tools/build.sh" "$top/build" -DZV_WERROR=ON
ctest --test-dir "$top/build" --output-on-failure -j "$(nproc)"
# The sanitizer builds hold only what their tests run, at -O1 with line tables:
# half the compile time of -O2 -g, the same checks, and reports that still name
# the file and line of every frame.
# The core goes in a few large units there (ZV_UNITY_CORE): on 2 cores the
# AddressSanitizer build takes 7 minutes instead of 11.
checked=(-DZV_BENCH=OFF -DZV_QT=OFF -DZV_UNITY_CORE=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
# Both the core's tests and those of the layers above it (labels core and upper).
ZV_TARGETS="zv_core_tests zv_upper_tests" "$top/tools/build.sh" "$top/build-asan" -DZV_SANITIZE=ON "${checked[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$top/build-asan" --output-on-failure -j "$(nproc)" -L '^(core|upper)$'
# ThreadSanitizer: the load controller, and the thread pool every parallel part runs on.
ZV_TARGETS="test_loading test_kvlib" "$top/tools/build.sh" "$top/build-tsan" -DZV_TSAN=ON "${checked[@]}"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$top/build-tsan" --output-on-failure -R '^(loading\.|kvlib\.Pool\.)'
