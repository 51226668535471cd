#!/bin/sh
# Runs the README's install and build commands as they stand: each indented block below a line
# "<!-- readme-test: KIND -->", in order, in a fresh folder that holds the sample's source as
# app.cpp. KIND "sh" runs the block there, "sh in SRC" in the source folder, "file NAME" writes it
# to NAME. DIR stands for the install folder, SRC for the source folder; the install installs
# this build folder instead of building one (W5_INSTALL_BUILD). The last block runs the programs
# under simcam: each must print the sample's ten images and "Done".
#   check_readme.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -eu
src=$1
build=$2
work=$3
rm -rf "$work"
mkdir -p "$work/blocks"
cp "$src/sample/qvSample.cpp" "$work/app.cpp"
unset PKG_CONFIG_PATH PKG_CONFIG_LIBDIR LD_LIBRARY_PATH CMAKE_PREFIX_PATH
export W5_INSTALL_BUILD="$build"

awk -v out="$work/blocks/" '
  /^<!-- readme-test: .* -->$/ {
    n++; kind = $0
    sub(/^<!-- readme-test: /, "", kind); sub(/ -->$/, "", kind)
    print kind > (out n ".kind"); close(out n ".kind")
    inblock = 1; next
  }
  inblock && /^    / { print substr($0, 5) > (out n ".txt"); next }
  inblock { close(out n ".txt"); inblock = 0 }
' "$src/README.md"

blocks=$(ls "$work/blocks" | grep -c '\.kind$' || true)
[ "$blocks" -ge 2 ] || { echo "no readme-test blocks found in $src/README.md" >&2; exit 1; }
i=1
while [ "$i" -le "$blocks" ]; do
  kind=$(cat "$work/blocks/$i.kind")
  text=$(sed -e "s|SRC/build/release|$build|g" -e "s|\bSRC\b|$src|g" -e "s|\bDIR\b|$work/prefix|g" \
    "$work/blocks/$i.txt")
  echo "--- block $i ($kind):"
  echo "$text"
  case "$kind" in
    "sh") (cd "$work" && sh -eu -c "$text") > "$work/blocks/$i.out" 2>&1 ;;
    "sh in SRC") (cd "$src" && sh -eu -c "$text") > "$work/blocks/$i.out" 2>&1 ;;
    "file "*) printf '%s\n' "$text" > "$work/${kind#file }"; : > "$work/blocks/$i.out" ;;
    *) echo "unknown block kind: $kind" >&2; exit 1 ;;
  esac || { cat "$work/blocks/$i.out"; echo "block $i failed" >&2; exit 1; }
  i=$((i + 1))
done

# The last block ran each program under simcam.
last="$work/blocks/$blocks"
programs=$(grep -c . "$last.txt")
images=$(grep -c '^Image 9 (1280x1024) received from camera$' "$last.out" || true)
done=$(grep -c '^Done$' "$last.out" || true)
if [ "$images" -ne "$programs" ] || [ "$done" -ne "$programs" ]; then
  cat "$last.out"
  echo "expected ten images and Done from each of the $programs programs" >&2
  exit 1
fi
echo "the README's install and build commands work as written"
