#!/usr/bin/env bash
# The rooms of the source tree and what each may include (ARCHITECTURE.md draws them).
# An include runs up when a file in one room includes a header of a room it may not
# reach; each such line is named (file:line and the header) and the check exits 1.
#
#   room       may include
#   engine     engine
#   platform   engine platform
#   wm         engine platform wm
#   modnet     engine platform modnet
#   song       engine platform modnet song
#   app        engine platform wm modnet song app
#
# tools/, tests/, bench/ and fuzz/ sit on top and may include any room. A relative
# include ("../x.h") is refused in the rooms, since it would hide the room it reaches;
# an include without a folder names a file beside the includer. Reads the sources
# only: no build needed.
# Usage: layers.sh [ROOT] (default: this checkout). Before the tree, the check runs on a
# small tree of its own with includes running up, and fails if it lets one through.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)

# Prints every include running up under ROOT; exit status 1 when there is one.
check_tree() {
    local root=$1
    (cd "$root" && find engine platform wm modnet song app -type f \
        \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.inc' \) 2>/dev/null | LC_ALL=C sort |
        xargs -r awk '
            BEGIN {
                allowed["engine"] = " engine "
                allowed["platform"] = " engine platform "
                allowed["wm"] = " engine platform wm "
                allowed["modnet"] = " engine platform modnet "
                allowed["song"] = " engine platform modnet song "
                allowed["app"] = " engine platform wm modnet song app "
                bad = 0
            }
            FNR == 1 { split(FILENAME, parts, "/"); room = parts[1] }
            /^[ \t]*#[ \t]*include[ \t]*["<]/ {
                line = $0
                sub(/^[ \t]*#[ \t]*include[ \t]*["<]/, "", line)
                sub(/[">].*$/, "", line)
                if (line ~ /^\.\.?\//) {
                    printf "%s:%d: relative include \"%s\" (name the room: room/header.h)\n", FILENAME, FNR, line
                    bad = 1
                    next
                }
                if (line !~ /\//)
                    next # a file beside the includer, or a system header such as <cstdio>
                target = line
                sub(/\/.*$/, "", target)
                if (!(target in allowed))
                    next # a system header such as <sys/stat.h>
                if (index(allowed[room], " " target " ") == 0) {
                    printf "%s:%d: %s/ may not include %s (runs up from %s/ into %s/)\n", FILENAME, FNR, room, line, room, target
                    bad = 1
                }
            }
            END { exit bad }')
}

# The check must catch an include running up, or its silence on the tree means nothing.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
mkdir -p "$probe/engine" "$probe/platform/sdl" "$probe/wm" "$probe/song" "$probe/app"
printf '#include "wm/wm.h"\n#include <sys/stat.h>\n#include "song/song.h"\n' >"$probe/app/ok.cpp"
printf '// a comment\n#include "engine/engine.h"\n  #  include "app/app.h"\n' >"$probe/wm/up.cpp"
printf '#include "platform/platform.h"\n#include "wm/wm.h"\n' >"$probe/platform/sdl/display.cpp"
printf '#include "modnet/modnet.h"\n#include "../wm/wm.h"\n' >"$probe/song/model.cpp"
printf '#include <cstdio>\n#include "platform/platform.h"\n' >"$probe/engine/entry.cpp"
expected='engine/entry.cpp:2: engine/ may not include platform/platform.h (runs up from engine/ into platform/)
platform/sdl/display.cpp:2: platform/ may not include wm/wm.h (runs up from platform/ into wm/)
song/model.cpp:2: relative include "../wm/wm.h" (name the room: room/header.h)
wm/up.cpp:3: wm/ may not include app/app.h (runs up from wm/ into app/)'
if out=$(check_tree "$probe"); then
    echo "layers: FAILED: the check let an include running up through"
    exit 1
fi
if [ "$out" != "$expected" ]; then
    echo "layers: FAILED: the check named the wrong lines on its probe tree:"
    echo "$out"
    exit 1
fi

root=${1:-$here}
if ! out=$(check_tree "$root"); then
    echo "$out"
    echo "layers: FAILED: includes running up (the rooms and what each may include are in ARCHITECTURE.md)"
    exit 1
fi
echo "layers: every include runs down or stays in its room"
