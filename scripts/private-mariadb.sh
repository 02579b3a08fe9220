# The private MariaDB server of the service-log tests, for the scripts that run the tests (test.sh,
# tsan.sh), which source this file with db_dir set to a folder of their build: its own data folder
# there, its own socket, no network, a user with a password made at set-up. start_mariadb starts it
# and exports where the tests find it; stop_mariadb (the EXIT trap) stops it. Tests that find no
# server (ORVENDAL_TEST_MYSQL_SOCKET unset) skip.
db_pid=""
stop_mariadb() {
  if [ -n "$db_pid" ] && kill -0 "$db_pid" 2>/dev/null; then
    kill "$db_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$db_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  [ -n "${db_sock_dir:-}" ] && rm -rf "$db_sock_dir"
  true
}
start_mariadb() {
  command -v mariadbd >/dev/null 2>&1 || [ -x /usr/sbin/mariadbd ] || { echo "MariaDB server not installed: database tests skip"; return 0; }
  local mariadbd; mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)
  local me; me=$(id -un)
  rm -rf "$db_dir"
  mkdir -p "$db_dir/data"
  # Socket paths are limited to about 100 bytes; a short private folder holds it.
  db_sock_dir=$(mktemp -d /tmp/orvendal-db.XXXXXX)
  local sock="$db_sock_dir/mysqld.sock"
  if ! mariadb-install-db --no-defaults --auth-root-authentication-method=normal --skip-test-db \
       --user="$me" --datadir="$db_dir/data" >"$db_dir/install.log" 2>&1; then
    echo "mariadb-install-db failed (see $db_dir/install.log): database tests skip"; return 0
  fi
  "$mariadbd" --no-defaults --datadir="$db_dir/data" --socket="$sock" --skip-networking \
    --pid-file="$db_dir/mariadbd.pid" --log-error="$db_dir/error.log" --user="$me" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --innodb-buffer-pool-size=16M --skip-log-bin >/dev/null 2>&1 &
  db_pid=$!
  for _ in $(seq 1 300); do
    mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1 && break
    kill -0 "$db_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1; then
    echo "MariaDB did not start (see $db_dir/error.log): database tests skip"; stop_mariadb; db_pid=""; return 0
  fi
  local password; password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  # The statement goes through stdin: a command line is readable by every user of the machine.
  printf "CREATE USER 'orvendal'@'localhost' IDENTIFIED BY '%s'; GRANT ALL ON *.* TO 'orvendal'@'localhost';\n" \
    "$password" | mariadb --no-defaults --socket="$sock" -uroot
  export ORVENDAL_TEST_MYSQL_SOCKET="$sock" ORVENDAL_TEST_MYSQL_USER=orvendal ORVENDAL_TEST_MYSQL_PASSWORD="$password"
}
