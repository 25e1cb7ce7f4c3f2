# Sourced, not run. start_xvfb GEOMETRY FIRST: starts a private Xvfb on the
# first free display number from FIRST, exports DISPLAY, waits until it
# answers and stops it when the calling shell exits.
start_xvfb() {
  local n
  for n in $(seq "$2" $(($2 + 40))); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
  Xvfb ":$n" -screen 0 "$1" -nolisten tcp -noreset >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill $XVFB_PID 2>/dev/null' EXIT
  export DISPLAY=":$n"
  local _
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  return 0
}
