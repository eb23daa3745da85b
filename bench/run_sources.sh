#!/usr/bin/env bash
# Marginal cost of one more sounding voice for every sound source, as a table:
# instructions per voice-frame (callgrind, when valgrind is installed) and ns per
# voice-frame (Google Benchmark, thread CPU time), plus the fixed per-frame cost of the
# 16-bit WAV export path. Instruction counts do not depend on the machine's load; the ns
# figures do, so say how busy the machine was when quoting them.
#
#   bash bench/run_sources.sh [BUILD_DIR]     (default build/bench; builds kvarel_bench)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKVAREL_BENCH=ON -DKVAREL_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target kvarel_bench >/dev/null
build=$(cd "$build" && pwd)
bench=$build/bench/kvarel_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# ns per voice-frame, one line per case: "<case> <ns>". (The program's log lines go to
# standard output, so the figures go through a file.)
"$bench" --benchmark_filter='BM_SourceVoiceFrame/' --benchmark_min_time=0.2 \
    --benchmark_out=ns.json --benchmark_out_format=json >bench.log 2>&1
python3 - ns.json >ns.txt <<'EOF'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    print(b["label"], "%.2f" % b["ns_per_voice_frame"])
EOF

# Instructions: one callgrind dump per run, labelled "<case> voices=<n> frames=<f>".
have_valgrind=0
if command -v valgrind >/dev/null; then
    have_valgrind=1
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
        --dump-instr=no "$bench" --benchmark_filter='BM_SourcesCallgrind' >/dev/null 2>cg.log || {
        cat cg.log >&2
        exit 1
    }
fi

python3 - "$have_valgrind" "$work" <<'EOF'
import glob, re, sys, os
have_vg, work = sys.argv[1] == "1", sys.argv[2]
ns = {}
for line in open(os.path.join(work, "ns.txt")):
    name, v = line.split()
    ns[name] = float(v)
runs = {}     # case -> {voices: (instructions, frames)}
export = {}   # frames -> instructions
if have_vg:
    for f in glob.glob(os.path.join(work, "cg.out*")):
        desc, total = None, None
        for line in open(f):
            if line.startswith("desc: Trigger: Client Request: "):
                desc = line.split("Client Request: ", 1)[1].strip()
            elif line.startswith("totals:") or line.startswith("summary:"):
                total = int(line.split()[1])
        if not desc or total is None:
            continue
        m = re.match(r"(\S+) voices=(\d+) frames=(\d+)", desc)
        if m:
            runs.setdefault(m.group(1), {})[int(m.group(2))] = (total, int(m.group(3)))
        m = re.match(r"export16 frames=(\d+)", desc)
        if m:
            export[int(m.group(1))] = total
print("%-32s %12s %12s" % ("source", "instr/v-frame", "ns/v-frame"))
for name in ns:
    ir = "-"
    r = runs.get(name)
    if r and len(r) == 2:
        (lo, (ilo, frames)), (hi, (ihi, _)) = sorted(r.items())
        ir = "%.1f" % ((ihi - ilo) / ((hi - lo) * frames))
    print("%-32s %12s %12.2f" % (name, ir, ns[name]))
if len(export) == 2:
    (f1, i1), (f2, i2) = sorted(export.items())
    print("16-bit WAV export of a silent song: %.1f instructions per output frame "
          "(sequencer, empty network, conversion, byte order, writing)" % ((i2 - i1) / (f2 - f1)))
if not have_vg:
    print("(valgrind not installed: no instruction counts)")
EOF
