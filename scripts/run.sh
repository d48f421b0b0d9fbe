#!/usr/bin/env bash
# Sets the machine up, builds the program folder and starts the client.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVANE_BUILD_TESTS=OFF -DTALVANE_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)"
# The windows do not exist yet: the console driver is what runs today.
echo "Ostrelo: no window yet; starting the console driver (build/bin/talvane-console)." >&2
exec build/bin/talvane-console "$@"
