-- The line database as packaging/sql/pelko_records.sql made it before the
-- day's start, the drift flag and the simulated STARTs: scripts/line_check.sh
-- upgrades a database of this form by running the current file over it.

-- The line database of pelko_tstr's records: every record of every station,
-- its typed fields in columns and its JSON line beside them, and views with
-- the figures of `pelko_tstr --summary`. PostgreSQL 13 or later.
--
--   psql -d DB -f pelko_records.sql              (again at any time: keeps the records)
--
-- Records arrive through the program only (`pelko_tstr --database CONNINFO`
-- at the stations, `pelko_tstr --upload FILE... --database CONNINFO`): the
-- program reads each line with the same reader as --summary, decides whether
-- it is a START record and fills the columns, so that the SQL below never
-- interprets the JSON again. A record is stored once by its "id": sending it
-- again changes nothing.

set client_min_messages = warning;

-- The first form of this database kept only the JSON (a column "rec"); it is
-- set aside under another name, and the stations' files are uploaded again.
do $$
begin
    if exists (select 1 from information_schema.columns
               where table_schema = current_schema() and table_name = 'pelko_records' and column_name = 'rec') then
        drop view if exists pelko_starts, pelko_read, pelko_yields, pelko_pareto, pelko_scan_times, pelko_never_passed cascade;
        alter table pelko_records rename to pelko_records_json_only;
        drop table if exists pelko_staging;
    end if;
end $$;

create table if not exists pelko_records (
    rid        bigserial primary key,     -- arrival order: breaks ties of equal times
    id         text not null unique,      -- the record's "id" (a line without one: "line:" and a hash of it)
    is_start   boolean not null,          -- a START record by --summary's rules; the columns below are null otherwise
    seq        bigint,                    -- the station's record number
    station    text,                      -- "station", else "host"
    unit       text,                      -- null: a START of no unit
    operator   text,
    step       text,                      -- "step", else "test" with a unit, "self-check" without
    utc        timestamptz,               -- "time"
    local_time text,                      -- "time" as written: the station's clock and offset
    day        date,                      -- the station's local date
    speed      smallint,
    clean      boolean,
    kind       text,                      -- the outcome's kind
    diagnosis_kind text,                  -- the failure analysis's kind, when there is one
    cause      text,                      -- diagnosis_kind, else kind
    station_fault boolean,                -- the cause is the station's, not the unit's
    duration_ms bigint,
    source     text not null,             -- the file it was sent from
    line       bigint not null,           -- its line there, from 1 (0: sent by the station, from its outbox)
    loaded     timestamptz not null default now(),
    json       text not null              -- the record exactly as written (cast to jsonb for other questions)
);

-- Every iteration's timed scan of a START, with the START's grouping copied
-- in so that the percentiles read this table alone.
create table if not exists pelko_scans (
    rid       bigint not null references pelko_records (rid) on delete cascade,
    iteration integer not null,           -- position in "iterations", from 1
    ms        double precision not null,
    speed     smallint not null,
    station   text not null,
    day       date not null,
    primary key (rid, iteration)
);

-- A unit's STARTs in its order, step by step: the walk of pelko_attempts and
-- pelko_groups (the first form, by step and then unit, is replaced).
drop index if exists pelko_records_step_unit;
create index if not exists pelko_records_unit_step on pelko_records (unit, step, utc, rid)
    include (clean, station, day, speed, operator) where is_start;
create index if not exists pelko_records_station_seq on pelko_records (station, seq) where seq is not null;
create index if not exists pelko_scans_speed on pelko_scans (speed, ms);
create index if not exists pelko_scans_station_day on pelko_scans (station, day, ms);

-- The product of numbers, for the rolled throughput yield.
create or replace function pelko_mul(a double precision, b double precision) returns double precision
language sql immutable as 'select a * b';
do $$
begin
    if not exists (select 1 from pg_proc where proname = 'pelko_product') then
        create aggregate pelko_product(double precision) (sfunc = pelko_mul, stype = double precision, initcond = '1');
    end if;
end $$;

drop view if exists pelko_starts, pelko_attempts, pelko_start_flags, pelko_read, pelko_steps, pelko_yields, pelko_groups, pelko_rty, pelko_operators,
    pelko_causes, pelko_pareto, pelko_scan_times, pelko_drift, pelko_never_passed, pelko_gaps cascade;

-- One row per START record.
create view pelko_starts as
select rid, id, seq, station, unit, operator, step, utc, local_time, day, speed, clean, kind, diagnosis_kind, cause,
       station_fault, duration_ms, source, line
from pelko_records
where is_start;

-- Each START of a unit at its step, in the unit's order there (by time,
-- equal times in arrival order): whether it is the unit's first START at
-- the step, whether a START of the unit at the step that was not clean came
-- before it (then it is a retest: it comes after the first that was not
-- clean), and whether the unit's last START at the step was clean. One walk
-- of pelko_records_unit_step and one window frame for all three (the order
-- as one number: the time's second and the arrival number below it).
create view pelko_attempts as
select s.rid, s.step, s.unit, s.station, s.day, s.speed, s.operator, s.clean, s.utc,
       row_number() over w = 1 as first,
       coalesce(extract(epoch from s.utc)::bigint::numeric * 10000000000 + s.rid
                > min(case when not s.clean then extract(epoch from s.utc)::bigint::numeric * 10000000000 + s.rid end)
                  over w, false) as retest,
       last_value(s.clean) over w as last_clean
from pelko_records s
where s.is_start and s.unit is not null
window w as (partition by s.unit, s.step order by s.utc, s.rid rows between unbounded preceding and unbounded following);

-- Every START with those flags; a START of no unit is neither a unit's
-- first nor a retest.
create view pelko_start_flags as
select step, unit, station, day, speed, operator, clean, utc, first, retest, last_clean from pelko_attempts
union all
select step, unit, station, day, speed, operator, clean, utc, false, false, false
from pelko_records where is_start and unit is null;

-- Per step and station, day or speed: STARTs, clean STARTs, STARTs of no
-- unit and retests where they ran; a unit counts in the group of its first
-- START at the step (which ran there), with its first-pass result (that
-- START's) and its final result (its last START's at the step). Grouping
-- 'step' (name '') is the step as a whole.
create view pelko_yields as
select case when grouping(station) = 0 then 'station' when grouping(day) = 0 then 'day'
            when grouping(speed) = 0 then 'speed' else 'step' end as grouping,
       step,
       coalesce(station, day::text, speed::text, '') as name,
       count(*) as starts, count(*) filter (where clean) as clean_starts,
       count(*) filter (where unit is null) as no_unit,
       count(*) filter (where first) as units,
       count(*) filter (where first and clean) as first_pass,
       count(*) filter (where first and last_clean) as final_pass,
       count(*) filter (where retest) as retests,
       round(100.0 * count(*) filter (where first and clean) / nullif(count(*) filter (where first), 0), 1)
           as first_pass_yield,
       round(100.0 * count(*) filter (where first and last_clean) / nullif(count(*) filter (where first), 0), 1)
           as final_yield
from pelko_start_flags
group by grouping sets ((step), (step, station), (step, day), (step, speed));

-- Per station, day, speed and station and day over all steps (--summary's
-- "Per station", "Per day", "Per speed" and "Station trend"): STARTs and
-- retests where they ran; a unit counts once in a group, in the group of its
-- first START at each step it had, and passes first there when each of those
-- first STARTs was clean, finally when each of its steps' last STARTs was.
-- (Summing pelko_yields over the steps would count a unit once per step.)
-- One walk of the STARTs in the unit's order, no (group, unit) pairs hashed:
-- a window over each unit's STARTs gathers the stations, days, speeds and
-- station-days of its first STARTs at the steps before (all of them, those
-- not clean, those whose step's last START was not clean). A first START
-- whose group the unit's earlier first STARTs do not share counts the unit
-- there; one not clean (or of a last START not clean) whose group no earlier
-- such START shares counts the unit as failing there. The passes are the
-- units less those failing.
create view pelko_groups as
with a as (
    select s.step, s.unit, s.station, s.day, s.speed, s.clean, s.utc, s.rid,
           row_number() over w = 1 as first, last_value(s.clean) over w as last_clean
    from pelko_records s
    where s.is_start and s.unit is not null
    window w as (partition by s.unit, s.step order by s.utc, s.rid rows between unbounded preceding and unbounded following)
), f as (
    select station, day, speed, step, false as no_unit, first, clean, last_clean,
           array_agg(station) filter (where first) over p as st,
           array_agg(station) filter (where first and not clean) over p as st_f,
           array_agg(station) filter (where first and not last_clean) over p as st_l,
           array_agg(day) filter (where first) over p as dy,
           array_agg(day) filter (where first and not clean) over p as dy_f,
           array_agg(day) filter (where first and not last_clean) over p as dy_l,
           array_agg(speed) filter (where first) over p as sp,
           array_agg(speed) filter (where first and not clean) over p as sp_f,
           array_agg(speed) filter (where first and not last_clean) over p as sp_l,
           array_agg(row(station, day)) filter (where first) over p as sd,
           array_agg(row(station, day)) filter (where first and not clean) over p as sd_f,
           array_agg(row(station, day)) filter (where first and not last_clean) over p as sd_l,
           array_agg(step) filter (where not clean) over p as fails
    from a
    window p as (partition by unit order by step, utc, rid rows between unbounded preceding and 1 preceding)
    union all
    select station, day, speed, step, true, false, clean, false, null, null, null, null, null, null, null, null, null,
           null, null, null, null
    from pelko_records where is_start and unit is null
), c as (
    -- array_position finds a null as well: a group of no station is a group too.
    select grouping(station, day, speed) as g, station, day, speed, count(*) as starts,
           count(*) filter (where no_unit) as no_unit,
           count(*) filter (where array_position(fails, step) is not null) as retests,
           count(*) filter (where first and array_position(st, station) is null) as u_st,
           count(*) filter (where first and not clean and array_position(st_f, station) is null) as f_st,
           count(*) filter (where first and not last_clean and array_position(st_l, station) is null) as l_st,
           count(*) filter (where first and array_position(dy, day) is null) as u_dy,
           count(*) filter (where first and not clean and array_position(dy_f, day) is null) as f_dy,
           count(*) filter (where first and not last_clean and array_position(dy_l, day) is null) as l_dy,
           count(*) filter (where first and array_position(sp, speed) is null) as u_sp,
           count(*) filter (where first and not clean and array_position(sp_f, speed) is null) as f_sp,
           count(*) filter (where first and not last_clean and array_position(sp_l, speed) is null) as l_sp,
           count(*) filter (where first and array_position(sd, row(station, day)) is null) as u_sd,
           count(*) filter (where first and not clean and array_position(sd_f, row(station, day)) is null) as f_sd,
           count(*) filter (where first and not last_clean and array_position(sd_l, row(station, day)) is null) as l_sd
    from f
    group by grouping sets ((station), (day), (speed), (station, day))
), u as (
    select g, station, day, speed, starts, no_unit, retests,
           case g when 3 then u_st when 5 then u_dy when 6 then u_sp else u_sd end as units,
           case g when 3 then u_st - f_st when 5 then u_dy - f_dy when 6 then u_sp - f_sp else u_sd - f_sd end
               as first_pass,
           case g when 3 then u_st - l_st when 5 then u_dy - l_dy when 6 then u_sp - l_sp else u_sd - l_sd end
               as final_pass
    from c
)
select case g when 3 then 'station' when 5 then 'day' when 6 then 'speed' else 'station-day' end as grouping,
       station, day, speed,
       case g when 3 then coalesce(station, '') when 5 then day::text when 6 then speed::text
              else coalesce(station, '') || ' ' || day::text end as name,
       starts, no_unit, units, first_pass, final_pass, retests,
       round(100.0 * first_pass / nullif(units, 0), 1) as first_pass_yield,
       round(100.0 * final_pass / nullif(units, 0), 1) as final_yield
from u;

-- Per step, in the order of its first START: the figures of pelko_yields'
-- grouping 'step', in one pass of their own.
create view pelko_steps as
select step, min(utc) as began,
       count(*) as starts, count(*) filter (where clean) as clean_starts,
       count(*) filter (where unit is null) as no_unit,
       count(*) filter (where first) as units,
       count(*) filter (where first and clean) as first_pass,
       count(*) filter (where first and last_clean) as final_pass,
       count(*) filter (where retest) as retests,
       round(100.0 * count(*) filter (where first and clean) / nullif(count(*) filter (where first), 0), 1)
           as first_pass_yield,
       round(100.0 * count(*) filter (where first and last_clean) / nullif(count(*) filter (where first), 0), 1)
           as final_yield
from pelko_start_flags
group by step
order by began, step collate "C";

-- The rolled throughput yield: the product of the first-pass yields of the
-- steps that tested units, in the order of their first START.
create view pelko_rty as
select string_agg(step, ',' order by began, step collate "C") as steps,
       round((100 * pelko_product(first_pass::double precision / units))::numeric, 1) as rolled_throughput_yield
from pelko_steps where units > 0;

-- Per operator (null: STARTs that name none): STARTs, units, retests and
-- their share of the STARTs.
create view pelko_operators as
with s as (
    select operator, count(*) as starts, count(*) filter (where retest) as retests from pelko_start_flags
    group by operator
), u as (
    select operator, count(*) as units
    from (select distinct operator, unit from pelko_records where is_start and unit is not null) d
    group by operator
)
select s.operator, s.starts, coalesce(u.units, 0) as units, s.retests,
       round(100.0 * s.retests / s.starts, 1) as retest_rate
from s left join u on u.operator is not distinct from s.operator
order by s.operator collate "C" nulls last;

-- The causes of the STARTs that were not clean (the failure analysis's kind,
-- else the outcome's), with the outcome's kind beside, by STARTs and units;
-- station_fault tells the station's own faults apart.
create view pelko_causes as
select station_fault, cause, kind, count(*) as starts, count(distinct unit) as units,
       round(100.0 * count(*) / sum(count(*)) over (partition by station_fault), 1) as share
from pelko_starts
where not clean
group by station_fault, cause, kind
order by station_fault, starts desc, cause collate "C", kind collate "C";

-- The outcome kinds of the STARTs that were not clean, most first.
create view pelko_pareto as
select kind, count(*) as starts,
       round(100.0 * count(*) / sum(count(*)) over (), 1) as share,
       round(100.0 * sum(count(*)) over (order by count(*) desc, kind collate "C")
             / sum(count(*)) over (), 1) as cumulative
from pelko_starts
where not clean
group by kind
order by starts desc, kind collate "C";

-- Scan times per speed: nearest-rank percentiles (percentile_disc).
create view pelko_scan_times as
select speed, count(*) as scans, min(ms) as min,
       percentile_disc(0.5) within group (order by ms) as p50,
       percentile_disc(0.9) within group (order by ms) as p90,
       percentile_disc(0.99) within group (order by ms) as p99,
       max(ms) as max
from pelko_scans
group by speed
order by speed;

-- Scan times per station and local day: the median and 90th percentile.
create view pelko_drift as
select station, day, count(*) as scans,
       percentile_disc(0.5) within group (order by ms) as p50,
       percentile_disc(0.9) within group (order by ms) as p90
from pelko_scans
group by station, day
order by station collate "C", day;

-- Units with no clean START, and the kind of their last.
create view pelko_never_passed as
select unit, count(*) as starts, (array_agg(kind order by utc desc, rid desc))[1] as last_kind
from pelko_starts
where unit is not null
group by unit
having not bool_or(clean)
order by unit collate "C";

-- Numbers of a station that no stored record carries, between two that are.
create view pelko_gaps as
select station, after, before, before - after - 1 as missing
from (
    select station, seq as before, lag(seq) over (partition by station order by seq) as after
    from (select distinct station, seq from pelko_records where seq is not null and station is not null) d
) g
where before - after > 1
order by station collate "C", after;

-- What was stored from each file: records, START records among them.
create view pelko_read as
select source, count(*) as records, count(*) filter (where is_start) as starts,
       count(*) filter (where not is_start) as other_records
from pelko_records
group by source;
