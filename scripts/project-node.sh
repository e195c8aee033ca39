# project-node.sh — sourced by install-deps.sh, run.sh and test.sh (and the CI check of a fresh
# machine): puts the project's own Node.js first on the PATH when there is one. install-deps.sh
# installs it into .node/ where the machine's Node.js is older than the front end needs (Debian
# 12's own is 18.20.4); the CMake build finds it there too. Expects `root`, the repository's root.
project_node_bin="$root/.node/node_modules/.bin"
if [[ -x "$project_node_bin/node" && ":$PATH:" != *":$project_node_bin:"* ]]; then
  export PATH="$project_node_bin:$PATH"
fi
