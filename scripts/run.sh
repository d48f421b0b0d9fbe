#!/usr/bin/env bash
# Sets the machine up, builds the program folder and starts the client (ostrelo). Arguments
# go to the program (for example --home DIR for another program folder).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# A build folder of its own: reconfiguring build/ without tests would take them from test.sh.
BUILD=build-run
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVANE_BUILD_TESTS=OFF -DTALVANE_BUILD_BENCH=OFF
cmake --build "$BUILD" -j "$(nproc)"

# The shipped ServerConfig.XML names a login server on 127.0.0.1:17000. Unless one already
# listens there, the loopback login server plays it (any login name and password).
server_pid=""
if ! (exec 3<>/dev/tcp/127.0.0.1/17000) 2>/dev/null; then
  "$BUILD"/bin/talvane-loopback-server --port 17000 >"$BUILD"/loopback-server.log 2>&1 &
  server_pid=$!
  trap 'kill "$server_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    (exec 3<>/dev/tcp/127.0.0.1/17000) 2>/dev/null && break
    sleep 0.1
  done
fi

# The program runs from its build folder, which is a program folder.
"$BUILD"/bin/ostrelo "$@"
