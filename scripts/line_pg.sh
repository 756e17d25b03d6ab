# shellcheck shell=bash disable=SC2154,SC2034  # $work is the caller's; psql and pg_* are for it
# A scratch PostgreSQL server for the line scripts, sourced by
# scripts/line_check.sh and scripts/line_week.sh: its own data folder in
# $work/db, a Unix socket in $work only, no TCP. The caller sets $work (a
# folder of its own, removed at the end) and calls pg_cleanup on exit.
# As root the server runs as "postgres"; otherwise as the caller.
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
pg_user=$(id -un)
if [[ $(id -u) == 0 ]]; then pg_user=postgres; fi
as_pg() { if [[ $(id -u) == 0 ]]; then runuser -u "$pg_user" -- "$@"; else "$@"; fi; }
# A new cluster; the superuser "pelko" connects without a password, the role
# "station" with one (scram-sha-256).
pg_init() {
    chmod 755 "$work"
    chown "$pg_user" "$work"
    as_pg "$pgbin/initdb" -D "$work/db" -A trust -U pelko -E UTF8 --locale=C.UTF-8 >/dev/null
    printf 'local all station scram-sha-256\nlocal all all trust\n' >"$work/db/pg_hba.conf"
}
pg_start() {
    as_pg "$pgbin/pg_ctl" -D "$work/db" -l "$work/db.log" -w \
        -o "-k $work -c listen_addresses='' -c fsync=off" start >/dev/null
}
pg_stop() { as_pg "$pgbin/pg_ctl" -D "$work/db" -m fast -w stop >/dev/null; }
pg_cleanup() {
    if [[ -f $work/db/postmaster.pid ]]; then
        as_pg "$pgbin/pg_ctl" -D "$work/db" -m immediate stop >/dev/null 2>&1 || true
    fi
}
# psql as the superuser on the scratch server: "${psql[@]}" -d DB ...
psql=(psql -X -q -v ON_ERROR_STOP=1 -h "$work" -U pelko -d postgres)
