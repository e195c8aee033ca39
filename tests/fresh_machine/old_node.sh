#!/usr/bin/env bash
# old_node.sh — the first set-up step on a machine whose Node.js is too old for the front end, as
# Debian 12's own (Node.js 18.20.4 with npm 9): a fresh clone of this repository's HEAD runs its
# scripts/install-deps.sh, which must end with a Node.js of 20.19 or newer and build the front end
# with it.
#
# In a mount namespace of its own, the machine's `node` is covered by a stand-in that says it is
# 18.20.4 (to `--version` and to `process.version` / `process.versions.node` alike) and runs the
# real one underneath, and the machine's npm by npm 9.2.0, Debian 12's. Nothing outside the
# namespace changes. It needs root (bind mounts); without it, it says so and exits 77 (skipped).
# Exit status 0 when the check passed, 1 when it failed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
debian_npm=9.2.0
# The machine's node and npm, not this checkout's own Node.js in .node/ (test.sh puts it first).
PATH="$(tr ':' '\n' <<<"$PATH" | grep -vxF "$root/.node/node_modules/.bin" | paste -sd:)"

if [[ "${TALLOWICK_IN_OLD_NODE_NAMESPACE:-}" != 1 ]]; then
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "skipped: no mount namespace can be made here (it needs root): the install over an old" \
         "Node.js is not checked"
    exit 77
  fi
  work="$(mktemp -d "${TMPDIR:-/tmp}/tallowick-old-node.XXXXXX")" || exit 1
  trap 'rm -rf "$work"' EXIT
  # Debian 12's npm, fetched once by the machine's npm (the npm cache keeps it for later runs).
  if ! npm install --prefix "$work/debian-npm" --no-audit --no-fund --loglevel=error \
       "npm@$debian_npm" >/dev/null; then
    echo "FAILED: cannot fetch npm $debian_npm"
    exit 1
  fi
  git clone --quiet --no-hardlinks "$root" "$work/clone" || exit 1
  TALLOWICK_IN_OLD_NODE_NAMESPACE=1 OLD_NODE_WORK="$work" \
    unshare --mount --propagation private "${BASH_SOURCE[0]}"
  exit $?
fi

# Inside the namespace.
work="$OLD_NODE_WORK"
machine_node="$(command -v node)" || { echo "FAILED: no node on this machine"; exit 1; }
machine_node="$(readlink -f "$machine_node")"
machine_npm_dir="$(dirname "$(dirname "$(readlink -f "$(command -v npm)")")")"

touch "$work/real-node"
mount --bind "$machine_node" "$work/real-node" || exit 1
cat >"$work/as-node-18.cjs" <<'JS'
Object.defineProperty(process, 'version', { value: 'v18.20.4' });
Object.defineProperty(process, 'versions', { value: { ...process.versions, node: '18.20.4' } });
JS
cat >"$work/old-node" <<SH
#!/bin/sh
case "\$1" in --version | -v) echo v18.20.4; exit 0 ;; esac
exec "$work/real-node" --require "$work/as-node-18.cjs" "\$@"
SH
chmod +x "$work/old-node"
mount --bind "$work/old-node" "$machine_node" || exit 1
mount --bind "$work/debian-npm/node_modules/npm" "$machine_npm_dir" || exit 1

echo "the machine's node: $(node --version), $(node -p process.versions.node); its npm: $(npm --version)"
clone="$work/clone"
if ! (cd "$clone" && ./scripts/install-deps.sh); then
  echo "FAILED: install-deps.sh ended with an error"
  exit 1
fi
root="$clone"
# shellcheck source=../../scripts/project-node.sh
source "$clone/scripts/project-node.sh"
version="$(node -p process.versions.node)"
IFS=. read -r major minor _ <<<"$version"
if ! ((major > 20 || (major == 20 && minor >= 19))); then
  echo "FAILED: after install-deps.sh, node is $(command -v node), version $version"
  exit 1
fi
echo "after install-deps.sh: node $version ($(command -v node)), npm $(npm --version)"
if ! (cd "$clone/frontend" && npm run build --silent >"$work/frontend-build.log" 2>&1) ||
   [[ ! -f "$clone/frontend/build/index.html" ]]; then
  tail -n 30 "$work/frontend-build.log"
  echo "FAILED: the front end did not build"
  exit 1
fi
echo "the front end built with node $version"
