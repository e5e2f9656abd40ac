#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks what desktops, AppStream and man read
# there: exactly the expected files, each one valid, named alike, and a man page that lists the
# options of --help.
# With the Python package built, also the package, which Debian's python3 imports from there.
#   test_install.sh BUILD_DIR PREFIX APP_ID VERSION [PYTHON_PACKAGE_DIR MODULE_FILE]
set -euo pipefail
build=$1 prefix=$2 id=$3 version=$4 python_dir=${5:-} module=${6:-}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" >/dev/null
p=$root$prefix

# Exactly these files: nothing missing, nothing that should not be installed.
expected=(
    bin/bytedist
    "share/applications/$id.desktop"
    "share/metainfo/$id.metainfo.xml"
    share/man/man1/bytedist.1
    share/doc/bytedist/LICENSE
)
for size in 16 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
if [[ -n $python_dir ]]; then
    expected+=("$python_dir/__init__.py" "$python_dir/corpus.py" "$python_dir/$module")
fi
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$p" && find . -type f | sed 's|^\./||' | sort) ||
    fail "installed files differ from the expected ones (< expected, > installed)"

# Each icon is a PNG of its folder's size.
for size in 16 32 48 64 128 256; do
    icon=$p/share/icons/hicolor/${size}x${size}/apps/$id.png
    [[ $(od -An -tx1 -N8 "$icon" | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "$icon: not a PNG"
    read -r width height < <(od -An -tu4 --endian=big -j16 -N8 "$icon")
    [[ $width == "$size" && $height == "$size" ]] || fail "$icon: ${width}x$height"
done

# The desktop entry: valid without even a hint, starting the window with the files it is given
# (--window: without it, files would start the headless command), offered for any file, with the
# installed icon.
desktop=$p/share/applications/$id.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[[ -z $out ]] || fail "desktop-file-validate: $out"
grep -qx 'Exec=bytedist --window %F' "$desktop" || fail "Exec is not 'bytedist --window %F'"
grep -qE '^MimeType=(.*;)?application/octet-stream;' "$desktop" ||
    fail "MimeType does not offer it for application/octet-stream"
grep -qx "Icon=$id" "$desktop" || fail "Icon is not $id"

# The metainfo alone, and with the tree it describes (its desktop entry must be there); any
# issue above pedantic fails.
appstreamcli validate --strict --no-net "$p/share/metainfo/$id.metainfo.xml" ||
    fail "appstreamcli validate"
appstreamcli validate-tree --strict --no-net "$p" || fail "appstreamcli validate-tree"

# The man page renders without a warning, names this version, and lists the options --help
# lists, short and long.
man_page=$p/share/man/man1/bytedist.1
warnings=$(MANWIDTH=80 man --warnings -l "$man_page" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man: $warnings"
MANWIDTH=80 man -l "$man_page" 2>/dev/null | grep -q "bytedist $version" ||
    fail "the man page does not name version $version"
options_of_help=$("$p/bin/bytedist" --help |
    sed -n '/^Options:/,/^$/p' | grep '^  -' | sed -E 's/^  (.*[^ ]) {2,}.*/\1/' |
    grep -oE -- '--?[a-z][a-z-]*' | sort)
options_of_man=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$man_page" | grep -A1 '^\.TP' |
    grep '^\.B' | sed 's/\\-/-/g' | grep -oE -- '--?[a-z][a-z-]*' | sort)
[[ -n $options_of_help ]] || fail "no options found in --help"
diff <(echo "$options_of_help") <(echo "$options_of_man") ||
    fail "options of --help (<) and of the man page (>) differ"

# The installed package imports from its folder and counts a file.
if [[ -n $python_dir ]]; then
    PYTHONPATH=$(dirname "$p/$python_dir") /usr/bin/python3 -c '
import sys, bytedist
assert bytedist.__file__.startswith(sys.argv[1]), bytedist.__file__
assert bytedist.count(sys.argv[2]).size == int(sys.argv[3])
' "$p/$python_dir" "$p/bin/bytedist" "$(stat -c %s "$p/bin/bytedist")" || fail "the installed Python package"
fi

"$p/bin/bytedist" --version | grep -qx "bytedist $version" || fail "bytedist --version"
echo "installed files, icons, desktop entry, metainfo and man page: OK"
