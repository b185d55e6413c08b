#!/usr/bin/env bash
# Records or compares the signal chain's output over a table of configurations (see
# bench/golden/EngineGolden.cpp): record before a speed change, compare after.
#   bash scripts/engine-golden.sh record DIR [FILTER]
#   bash scripts/engine-golden.sh compare DIR [FILTER] [TOLERANCE]
# The tool is compiled with the flags of an existing build of the shared code
# (NIMBRA_BUILD_DIR, default build/release) and linked with its library, so record with one
# build and compare with another, or rebuild that build in between.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(cd "${NIMBRA_BUILD_DIR:-$root/build/release}" && pwd)"
[ $# -ge 2 ] || { sed -n '2,8p' "$0"; exit 2; }
mkdir -p "$2"

library=$(find "$build_dir/NimbraVeskMini_artefacts" -name 'lib*SharedCode.a' | head -1)
[ -n "$library" ] || { echo "no shared-code library in $build_dir: build it first" >&2; exit 2; }

# The compile command of the engine benchmark, pointed at the golden tool.
flags=$(/usr/bin/python3 - "$build_dir" <<'EOF'
import json, shlex, sys
for entry in json.load(open(sys.argv[1] + "/compile_commands.json")):
    if entry["file"].endswith("bench/EngineBench.cpp"):
        args = shlex.split(entry["command"])[1:]
        kept, skip = [], False
        for a in args:
            if skip:
                skip = False
                continue
            if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
                skip = True
                continue
            if a == "-MD" or a.endswith("EngineBench.cpp"):
                continue
            kept.append(a)
        print(" ".join(shlex.quote(a) for a in kept))
        break
EOF
)
[ -n "$flags" ] || { echo "no compile command for bench/EngineBench.cpp in $build_dir" >&2; exit 2; }

tool="$build_dir/engine_golden"
(cd "$build_dir" && eval c++ "$flags" "$root/bench/golden/EngineGolden.cpp" "\"$library\"" -lz -ldl -lpthread -o "$tool")
"$tool" "$@"
