# Sourced by the check scripts: free_loopback_port prints a TCP port on 127.0.0.1 that
# nothing listens on (tried at random above 20000), or fails.
free_loopback_port() {
  local candidate
  for _ in $(seq 200); do
    candidate=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}
