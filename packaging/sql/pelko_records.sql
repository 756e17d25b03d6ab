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
--
-- The reader chooses the day's start, as --summary's --day-starts HH:MM does
-- (a START before that local time counts for the date before), for the
-- session, the role or the database:
--
--   set pelko.day_starts = '06:00';
--   alter database pelko_line set pelko.day_starts = '06:00';   (new sessions)
--
-- Unset or '' is midnight; anything but HH:MM from 00:00 to 23:59 is an
-- error in every view with days (the others do not read it). The stored
-- column "day" stays the plain local date; the views' "day" is the day by
-- that start. In the same way "set pelko.no_simulated = on" leaves the
-- simulated STARTs out, as --summary --no-simulated does.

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
    json       text not null,             -- the record exactly as written (cast to jsonb for other questions)
    simulated  boolean,                   -- a START of the simulator (the reader's "simulated": true)
    -- The local time of day in minutes after midnight, for the day's start the
    -- reader chooses ("time" of a START is always YYYY-MM-DDTHH:MM:SS+hh:mm:
    -- the reader takes no other).
    minute     smallint generated always as
                   (substr(local_time, 12, 2)::smallint * 60 + substr(local_time, 15, 2)::smallint) stored
);

-- "simulated" of a START stored by a program from before the column: read
-- from its JSON by the reader's rule (a top-level "simulated" that is true;
-- of repeated keys the last counts, in the reader as in PostgreSQL's json
-- functions). The program fills the column itself for what it stores.
create or replace function pelko_json_simulated(line text) returns boolean
language plpgsql immutable as $$
begin
    return coalesce((line::json -> 'simulated')::text = 'true', false);
exception when others then
    -- A line the server's JSON type refuses (the reader took it): not
    -- simulated.
    return false;
end $$;
-- A database made before the two columns gets them here, in one rewrite of
-- the table (an update of every row would leave the table twice its size):
-- "minute" computes itself, "simulated" is read from the JSON once.
do $$
begin
    if not exists (select 1 from information_schema.columns
                   where table_schema = current_schema() and table_name = 'pelko_records' and column_name = 'minute') then
        alter table pelko_records add column simulated boolean;
        alter table pelko_records
            add column minute smallint generated always as
                (substr(local_time, 12, 2)::smallint * 60 + substr(local_time, 15, 2)::smallint) stored,
            alter column simulated type boolean using case when is_start then pelko_json_simulated(json) end;
    end if;
end $$;
-- STARTs that an older program stored since.
update pelko_records set simulated = pelko_json_simulated(json) where is_start and simulated is null;
-- A program from before the column stores no "simulated": its STARTs get it
-- the same way as they arrive.
create or replace function pelko_records_simulated() returns trigger
language plpgsql as $$
begin
    new.simulated := pelko_json_simulated(new.json);
    return new;
end $$;
drop trigger if exists pelko_records_simulated on pelko_records;
create trigger pelko_records_simulated before insert on pelko_records
    for each row when (new.is_start and new.simulated is null) execute function pelko_records_simulated();

-- Every iteration's timed scan of a START, with the START's grouping copied
-- in so that the percentiles read this table alone.
create table if not exists pelko_scans (
    rid       bigint not null references pelko_records (rid) on delete cascade,
    iteration integer not null,           -- position in "iterations", from 1
    ms        double precision not null,
    speed     smallint not null,
    station   text not null,
    day       date not null,
    minute    smallint,                   -- the START's local time of day (pelko_records.minute)
    simulated boolean,                    -- the START's pelko_records.simulated
    primary key (rid, iteration)
);
-- Scans stored before the two columns get them in one rewrite of the table,
-- those of a program from before them as they arrive.
create or replace function pelko_start_minute(start bigint) returns smallint
language sql stable as 'select minute from pelko_records where rid = start';
create or replace function pelko_start_simulated(start bigint) returns boolean
language sql stable as 'select coalesce(simulated, false) from pelko_records where rid = start';
do $$
begin
    if (select count(*) from information_schema.columns
        where table_schema = current_schema() and table_name = 'pelko_scans'
          and column_name in ('minute', 'simulated')) < 2 then
        alter table pelko_scans add column if not exists minute smallint,
                                add column if not exists simulated boolean;
        alter table pelko_scans alter column minute type smallint using pelko_start_minute(rid),
                                alter column simulated type boolean using pelko_start_simulated(rid);
    end if;
end $$;
update pelko_scans set minute = pelko_start_minute(rid), simulated = pelko_start_simulated(rid)
where minute is null or simulated is null;
create or replace function pelko_scans_minute() returns trigger
language plpgsql as $$
begin
    new.minute := pelko_start_minute(new.rid);
    new.simulated := pelko_start_simulated(new.rid);
    return new;
end $$;
drop trigger if exists pelko_scans_minute on pelko_scans;
create trigger pelko_scans_minute before insert on pelko_scans
    for each row when (new.minute is null or new.simulated is null) execute function pelko_scans_minute();

-- A unit's STARTs in its order, step by step: the walk of pelko_attempts and
-- pelko_groups, with every column they read (the earlier forms, by step and
-- then unit, and without minute and simulated, are replaced).
drop index if exists pelko_records_step_unit;
drop index if exists pelko_records_unit_step;
create index if not exists pelko_records_unit_walk on pelko_records (unit, step, utc, rid)
    include (clean, station, day, minute, speed, operator, simulated) where is_start;
create index if not exists pelko_records_station_seq on pelko_records (station, seq) where seq is not null;
-- The scans by speed in ms order, with their START's simulated flag for
-- pelko.no_simulated (the form before, without it, is replaced).
drop index if exists pelko_scans_speed;
create index if not exists pelko_scans_by_speed on pelko_scans (speed, ms) include (simulated);
-- A station's scans by local date and time of day: a day by any day's start
-- is two ranges of it (pelko_drift). (The form before, by station, day and
-- ms, is replaced.)
drop index if exists pelko_scans_station_day;
drop index if exists pelko_scans_station_day_minute;
create index if not exists pelko_scans_by_day on pelko_scans (station, day, minute) include (ms, simulated);

-- The day's start the reader chose (pelko.day_starts, HH:MM), in minutes
-- after local midnight: 0 when unset or ''. The views read it once per query,
-- as (select pelko_day_starts()), and a START of minute m on local date d
-- belongs to the day d - (m < start). Parallel safe (a worker sees the
-- leader's settings): a view that names it may still scan in parallel.
create or replace function pelko_day_starts() returns integer
language plpgsql stable parallel safe as $$
declare
    v text := current_setting('pelko.day_starts', true);
begin
    if v is null or v = '' then
        return 0;
    end if;
    if v !~ '^([01][0-9]|2[0-3]):[0-5][0-9]$' then
        raise exception 'pelko.day_starts is "%": it takes the local time a day begins, HH:MM (00:00 to 23:59), or '''' for midnight', v;
    end if;
    return substr(v, 1, 2)::integer * 60 + substr(v, 4, 2)::integer;
end $$;

-- Whether the reader leaves the simulated STARTs out (pelko.no_simulated,
-- as --summary's --no-simulated): on or true; unset, '', off or false keep
-- them; anything else is an error. Read once per query, as the day's start.
create or replace function pelko_no_simulated() returns boolean
language plpgsql stable parallel safe as $$
declare
    v text := lower(current_setting('pelko.no_simulated', true));
begin
    if v is null or v in ('', 'off', 'false') then
        return false;
    end if;
    if v in ('on', 'true') then
        return true;
    end if;
    raise exception 'pelko.no_simulated is "%": it takes on or off', current_setting('pelko.no_simulated', true);
end $$;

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

-- One row per START record; "day" is the day by the day's start chosen
-- (pelko.day_starts), "local_date" the plain local date stored; without the
-- simulated STARTs when pelko.no_simulated is on. The views below read the
-- STARTs here, so that a day and a START mean the same in all of them.
create view pelko_starts as
select rid, id, seq, station, unit, operator, step, utc, local_time,
       day - (minute < (select pelko_day_starts()))::integer as day, day as local_date, minute,
       speed, clean, kind, diagnosis_kind, cause, station_fault, duration_ms, source, line,
       coalesce(simulated, false) as simulated
from pelko_records
where is_start and not (coalesce(simulated, false) and (select pelko_no_simulated()));

-- Each START of a unit at its step, in the unit's order there (by time,
-- equal times in arrival order): whether it is the unit's first START at
-- the step, whether a START of the unit at the step that was not clean came
-- before it (then it is a retest: it comes after the first that was not
-- clean), and whether the unit's last START at the step was clean. One walk
-- of pelko_records_unit_walk and one window frame for all three (the order
-- as one number: the time's second and the arrival number below it).
create view pelko_attempts as
select s.rid, s.step, s.unit, s.station, s.day, s.speed, s.operator, s.clean, s.utc, s.simulated,
       row_number() over w = 1 as first,
       coalesce(extract(epoch from s.utc)::bigint::numeric * 10000000000 + s.rid
                > min(case when not s.clean then extract(epoch from s.utc)::bigint::numeric * 10000000000 + s.rid end)
                  over w, false) as retest,
       last_value(s.clean) over w as last_clean
from pelko_starts s
where s.unit is not null
window w as (partition by s.unit, s.step order by s.utc, s.rid rows between unbounded preceding and unbounded following);

-- Every START with those flags; a START of no unit is neither a unit's
-- first nor a retest.
create view pelko_start_flags as
select step, unit, station, day, speed, operator, clean, utc, simulated, first, retest, last_clean from pelko_attempts
union all
select step, unit, station, day, speed, operator, clean, utc, simulated, false, false, false
from pelko_starts where unit is null;

-- Per step and station, day or speed: STARTs, clean STARTs, STARTs of no
-- unit and retests where they ran; a unit counts in the group of its first
-- START at the step (which ran there), with its first-pass result (that
-- START's) and its final result (its last START's at the step). Grouping
-- 'step' (name '') is the step as a whole. "simulated": the STARTs of the
-- simulator among the STARTs.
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
           as final_yield,
       count(*) filter (where simulated) as simulated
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
    select s.step, s.unit, s.station, s.day, s.speed, s.clean, s.utc, s.rid, s.simulated,
           row_number() over w = 1 as first, last_value(s.clean) over w as last_clean
    from pelko_starts s
    where s.unit is not null
    window w as (partition by s.unit, s.step order by s.utc, s.rid rows between unbounded preceding and unbounded following)
), f as (
    select station, day, speed, step, false as no_unit, simulated, first, clean, last_clean,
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
    select station, day, speed, step, true, simulated, false, clean, false, null, null, null, null, null, null, null,
           null, null, null, null, null, null
    from pelko_starts where unit is null
), c as (
    -- array_position finds a null as well: a group of no station is a group too.
    select grouping(station, day, speed) as g, station, day, speed, count(*) as starts,
           count(*) filter (where no_unit) as no_unit, count(*) filter (where simulated) as simulated,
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
    select g, station, day, speed, starts, no_unit, simulated, retests,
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
       round(100.0 * final_pass / nullif(units, 0), 1) as final_yield,
       simulated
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
           as final_yield,
       count(*) filter (where simulated) as simulated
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
    from (select distinct operator, unit from pelko_starts where unit is not null) d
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
where not (coalesce(simulated, false) and (select pelko_no_simulated()))
group by speed
order by speed;

-- Scan times per station and day (by the day's start chosen): the median
-- and 90th percentile, and whether the median drifted. A day is judged once
-- the station has five earlier days with scans (earlier_days): it drifted
-- when its median lies outside mean_before +/- 3 sd_before, the mean and the
-- sample standard deviation (n - 1) of those days' medians; drift is null
-- while a day is not judged. The figures are --summary's to the last bit: the
-- mean is the sum of the medians in day order over their number, the
-- deviation the sum of each median's squared distance from that mean (again
-- in day order) over n - 1, so stddev_samp's running form is not used.
--
-- The scans of one station's day D are those of local date D from the day's
-- start on and those of date D + 1 before it: two ranges of
-- pelko_scans_by_day each, read once, rather than a sort of all
-- the scans by a computed day.
create view pelko_drift as
with recursive dates as (
    -- The station's local dates with scans, one index probe each.
    (select station, day from pelko_scans order by station, day limit 1)
    union all
    select n.station, n.day
    from dates p
    cross join lateral (select station, day from pelko_scans x
                        where (x.station, x.day) > (p.station, p.day)
                        order by x.station, x.day limit 1) n
), start as (
    select pelko_day_starts() as m, pelko_no_simulated() as no_simulated
), days as (
    -- Each date gives the day it starts, when it has scans from the day's
    -- start on, and the day before, when it has scans before it (its first
    -- and last time of day: one index probe each).
    select distinct t.station, t.day - k.before as day
    from dates t cross join start
    cross join lateral (select min(x.minute) as first, max(x.minute) as last
                        from pelko_scans x
                        where x.station = t.station and x.day = t.day
                          and (not start.no_simulated or x.simulated is not true)) f
    cross join lateral (values (0), (1)) as k(before)
    where case k.before when 0 then f.last >= start.m else f.first < start.m end
), d as (
    select g.station, g.day, v.scans, v.p50, v.p90
    from days g cross join start
    cross join lateral (
        select count(*) as scans,
               percentile_disc(0.5) within group (order by ms) as p50,
               percentile_disc(0.9) within group (order by ms) as p90
        from (select ms from pelko_scans x
              where x.station = g.station and x.day = g.day and x.minute >= start.m
                and (not start.no_simulated or x.simulated is not true)
              union all
              select ms from pelko_scans x
              where x.station = g.station and x.day = g.day + 1 and x.minute < start.m
                and (not start.no_simulated or x.simulated is not true)) r
    ) v
), e as (
    select station, day, scans, p50, p90, count(*) over w as earlier_days, sum(p50) over w / count(*) over w as mean
    from d
    window w as (partition by station order by day rows between unbounded preceding and 1 preceding)
)
select e.station, e.day, e.scans, e.p50, e.p90, e.earlier_days,
       case when e.earlier_days >= 5 then e.mean end as mean_before, v.sd_before,
       case when e.earlier_days >= 5 then e.p50 > e.mean + 3 * v.sd_before or e.p50 < e.mean - 3 * v.sd_before end
           as drift
from e
left join lateral (
    select sqrt(sum((b.p50 - e.mean) * (b.p50 - e.mean) order by b.day) / (e.earlier_days - 1)) as sd_before
    from d b
    where e.earlier_days >= 5 and b.station = e.station and b.day < e.day
) v on true
order by e.station collate "C", e.day;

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

-- What was stored from each file: records, START records among them, the
-- simulator's among those.
create view pelko_read as
select source, count(*) as records, count(*) filter (where is_start) as starts,
       count(*) filter (where not is_start) as other_records,
       count(*) filter (where is_start and simulated) as simulated
from pelko_records
group by source;
