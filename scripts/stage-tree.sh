#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Completes an installed zarn prefix (from `cmake --install`) with the parts a
# real compiler installation would bring: the linker plugin, placed as
# libquarl_plugin.so in the versioned libexec directory, and copies of GNU ar,
# nm and ranlib in <triple>/bin/.
#
# The tools are copied, not linked: binutils loads every plugin it finds in
# ../lib/bfd-plugins beside its own (resolved) binary, and /usr/bin has
# /usr/lib/bfd-plugins full of them. A copy in <prefix>/<triple>/bin finds no
# such directory, so only a --plugin on its command line can make it read
# compiler IR.
#
# Usage: scripts/stage-tree.sh [options] PREFIX
#   --plugin FILE     the linker plugin to stage (default: the LLVMgold.so
#                     that belongs to the clang in PATH)
#   --tools-dir DIR   take ar, nm and ranlib from DIR (default: from PATH)
#   --tool-prefix P   take them under the names Par, Pnm and Pranlib, e.g.
#                     riscv64-linux-gnu- for a cross binutils; staged as
#                     ar, nm and ranlib all the same
#   --plugin-only     stage the plugin and no tools: the programs then find
#                     the cross-prefixed tools (<triple>-ar ...) in PATH
#   --link-plugin     symlink the plugin instead of copying it
#   --toolchain       also require what building against the tree needs:
#                     clang and the GNU linker ld.bfd
#   --check           only report what is missing or unusable (zarn-config
#                     --check on the parts); change nothing
#   -q                print nothing but errors
# A tree that holds the programs of several targets (installed with their
# names prefixed, TRIPLE-zarn-ar ...) has the parts staged for each, in turn.
# Once staged, the tree's zarn-config --check must pass (with --plugin-only,
# its plugin line), and its report is printed.
# Exit status: 0 when staged (or, with --check, when nothing is missing),
# 1 when a part is missing, the prefix is not an installed tree, or the
# staged tree fails the check.
set -euo pipefail
# No process substitution (<(...)) here: it needs /dev/fd, which a root
# without /proc lacks.

usage() { sed -n '/^# Usage:/,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 1; }

plugin=""
tools_dir=""
tool_prefix=""
plugin_only=0
link_plugin=0
want_toolchain=0
check_only=0
quiet=0
prefix=""
while [ $# -gt 0 ]; do
    case "$1" in
        --plugin) [ $# -ge 2 ] || usage; plugin=$2; shift 2 ;;
        --tools-dir) [ $# -ge 2 ] || usage; tools_dir=$2; shift 2 ;;
        --tool-prefix) [ $# -ge 2 ] || usage; tool_prefix=$2; shift 2 ;;
        --plugin-only) plugin_only=1; shift ;;
        --link-plugin) link_plugin=1; shift ;;
        --toolchain) want_toolchain=1; shift ;;
        --check) check_only=1; shift ;;
        -q) quiet=1; shift ;;
        -h|--help) usage ;;
        -*) echo "stage-tree: unknown option $1" >&2; usage ;;
        *) [ -z "$prefix" ] || usage; prefix=$1; shift ;;
    esac
done
[ -n "$prefix" ] || usage

say() { [ "$quiet" = 1 ] || printf '%s\n' "$*"; }

# The name the programs look the plugin up by.
plugin_name=libquarl_plugin.so

missing=()      # one line per missing part
packages=()     # Debian packages that bring them
need() { missing+=("$1"); packages+=("$2"); }

# The linker plugin must be the one of the clang that makes the IR: an older
# plugin cannot read newer bitcode.
default_plugin() {
    local resource major
    if command -v clang >/dev/null 2>&1; then
        resource=$(clang -print-resource-dir 2>/dev/null || true)
        if [ -n "$resource" ] && [ -f "$resource/../../LLVMgold.so" ]; then
            (cd "$resource/../.." && printf '%s/LLVMgold.so\n' "$(pwd -P)")
            return
        fi
        major=$(clang -dumpversion 2>/dev/null | cut -d. -f1)
        printf '/usr/lib/llvm-%s/lib/LLVMgold.so\n' "${major:-14}"
        return
    fi
    printf '/usr/lib/llvm-14/lib/LLVMgold.so\n'
}

plugin_package() {
    local major
    major=$(printf '%s\n' "$1" | sed -n 's|.*/llvm-\([0-9][0-9]*\)/.*|\1|p')
    printf 'llvm-%s-linker-tools\n' "${major:-14}"
}

[ -n "$plugin" ] || plugin=$(default_plugin)
if [ ! -r "$plugin" ]; then
    need "linker plugin $plugin" "$(plugin_package "$plugin")"
fi

declare -A tool_src=()
tools=(ar nm ranlib)
[ "$plugin_only" = 0 ] || tools=()
# binutils-<triple> brings a cross binutils with the prefix <triple>-.
tool_package=binutils${tool_prefix:+-${tool_prefix%-}}
for tool in "${tools[@]}"; do
    name=$tool_prefix$tool
    if [ -n "$tools_dir" ]; then
        src="$tools_dir/$name"
        [ -x "$src" ] || src=""
    else
        src=$(command -v "$name" 2>/dev/null || true)
    fi
    if [ -z "$src" ]; then
        need "GNU $name${tools_dir:+ in $tools_dir}" "$tool_package"
        continue
    fi
    # Only GNU binutils take --plugin; another ar would quietly make no index.
    if ! "$src" --help 2>&1 | grep -q -- '--plugin'; then
        need "GNU $name with --plugin support ($src has none)" "$tool_package"
        continue
    fi
    tool_src[$tool]=$(readlink -f "$src")
done

if [ "$want_toolchain" = 1 ]; then
    command -v clang >/dev/null 2>&1 || need "clang (makes the IR objects)" clang
    command -v ld.bfd >/dev/null 2>&1 || need "ld.bfd (the GNU linker that takes the plugin)" binutils
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "stage-tree: missing on this machine:" >&2
    for m in "${missing[@]}"; do echo "  - $m" >&2; done
    echo "stage-tree: install with: apt-get install -y $(printf '%s\n' "${packages[@]}" | sort -u | paste -sd' ')" >&2
    exit 1
fi

# The installed tree: the programs and the empty versioned directories that
# `cmake --install` lays out. Its zarn-config names the triple, the version
# and the directories the programs search, as they work them out.
# The names may begin with the target (TRIPLE-zarn-ar ...), as
# -DZARN_TARGET_PREFIXED_NAMES=ON installs them.
# A tree may hold several targets' programs side by side: each is staged.
name_prefixes=()
[ ! -x "$prefix/bin/zarn-config" ] || name_prefixes+=("")
for program in "$prefix"/bin/*-zarn-config; do
    [ ! -x "$program" ] || { names=${program##*/}; name_prefixes+=("${names%zarn-config}"); }
done
[ ${#name_prefixes[@]} -gt 0 ] || name_prefixes+=("")
for names in "${name_prefixes[@]}"; do
    for program in zarn-ar zarn-nm zarn-ranlib zarn-config; do
        if [ ! -x "$prefix/bin/$names$program" ]; then
            echo "stage-tree: $prefix is not an installed tree (no bin/$names$program);" >&2
            echo "stage-tree: make one with: cmake --install BUILD_DIR --prefix $prefix" >&2
            exit 1
        fi
    done
done

# stage_target NAMES: stages the parts for the programs named NAMES<program>
# (NAMES empty, or their target and '-'); exits as the script does on a
# failure.
stage_target() {
    config="$prefix/bin/${1}zarn-config"
    about=$("$config" --version)
    triple=$(sed -n 's/^target //p' <<<"$about")
    version=$(sed -n 's/^compiler //p' <<<"$about")
    dirs=$("$config" --print-dirs)
    lib_dir=$(sed -n 's/^lib //p' <<<"$dirs")
    # The installation list: the tools' directory, then the plugin's.
    tool_dir=$(sed -n 's/^install //p' <<<"$dirs" | sed -n 1p)
    tool_dir=${tool_dir%/}
    version_dir=$(sed -n 's/^install //p' <<<"$dirs" | sed -n 2p)
    version_dir=${version_dir%/}
    if [ ! -d "$lib_dir$triple/$version" ]; then
        echo "stage-tree: $lib_dir$triple/$version/ is missing; the tools are reached through it" >&2
        exit 1
    fi
    if [ ! -d "$version_dir" ]; then
        echo "stage-tree: $version_dir/ is missing; the plugin goes there" >&2
        exit 1
    fi

    # A bfd-plugins directory beside the staged tools would let them read IR on
    # their own and hide whether --plugin did the work.
    for d in "$tool_dir/../lib/bfd-plugins" "$tool_dir/../lib/"*/bfd-plugins; do
        if [ -e "$d" ]; then
            echo "stage-tree: $d exists; binutils would load its plugins without --plugin" >&2
            exit 1
        fi
    done

    # The tree's zarn-config --check, which must pass (with --plugin-only, its
    # plugin line: the tools are PATH's, at run time). Arguments go before it.
    check_tree() {
        report=$("$config" "$@" --check 2>&1) ||
            { [ "$plugin_only" = 1 ] && grep -q '^plugin: found at ' <<<"$report"; }
    }

    if [ "$check_only" = 1 ]; then
        # The parts as the staged tree would have them, under their staged names
        # in a scratch directory that -B puts in front of the tree's own: the
        # plugin must be loadable here and each tool must start.
        scratch=$(mktemp -d)
        trap 'rm -rf "$scratch"' EXIT
        ln -s "$(readlink -f "$plugin")" "$scratch/$plugin_name"
        for tool in "${tools[@]}"; do ln -s "${tool_src[$tool]}" "$scratch/$tool"; done
        if ! check_tree -B "$scratch"; then
            echo "stage-tree: the parts fail zarn-config --check:" >&2
            sed "s|$scratch/|(staged) |g; s/^/  /" <<<"$report" >&2
            exit 1
        fi
        rm -rf "$scratch"
        say "stage-tree: nothing missing; would stage $plugin ${tool_src[*]} into $prefix"
        return 0
    fi

    mkdir -p "$tool_dir"
    for tool in "${tools[@]}"; do
        rm -f "$tool_dir/$tool"
        cp "${tool_src[$tool]}" "$tool_dir/$tool"
        chmod 755 "$tool_dir/$tool"
    done
    plugin_dest="$version_dir/$plugin_name"
    rm -f "$plugin_dest"
    if [ "$link_plugin" = 1 ]; then
        ln -s "$(readlink -f "$plugin")" "$plugin_dest"
    else
        cp "$(readlink -f "$plugin")" "$plugin_dest"
    fi

    # The staged tree as the programs will use it: the plugin loadable here and
    # each tool starting.
    if ! check_tree; then
        echo "stage-tree: the staged tree fails zarn-config --check:" >&2
        sed 's/^/  /' <<<"$report" >&2
        exit 1
    fi

    say "staged $prefix (plugin from $(readlink -f "$plugin")${tools[0]:+, tools from ${tool_src[ar]%/*}/$tool_prefix*})"
    say "$(sed 's/^/  /' <<<"$report")"
}

for names in "${name_prefixes[@]}"; do
    [ ${#name_prefixes[@]} -eq 1 ] || say "stage-tree: the programs ${names}zarn-*"
    stage_target "$names"
done
