-- The line database of pelko_tstr's records: every START of every station,
-- one JSON object each, and views with the same figures as
-- `pelko_tstr --summary` (the same rules for which lines are START records,
-- the same yields, Pareto, percentiles). PostgreSQL 13 or later.
--
--   psql -d DB -f pelko_records.sql              (again at any time: keeps the records)
--
-- Loading one report or history file (psql; see docs/line-database.md):
--
--   \copy pelko_staging(line) from 'station1.jsonl' with (format csv, delimiter E'\x1f', quote E'\x1e')
--   select pelko_load('station1.jsonl');
--
-- CSV with a delimiter and a quote that a JSON line cannot hold (JSON writes
-- control characters escaped) takes each line as it is: the text format of
-- \copy would read the backslashes of the JSON escapes as its own.

create table if not exists pelko_records (
    id     bigserial primary key,     -- load order: breaks ties of equal times
    source text not null,             -- the file it came from
    line   integer not null,          -- its line there, from 1
    loaded timestamptz not null default now(),
    rec    jsonb                      -- null: the line was not JSON
);

create unlogged table if not exists pelko_staging (n bigserial primary key, line text);

-- The line as JSON, or null when it is not JSON (a cut-short line).
create or replace function pelko_jsonb(t text) returns jsonb
language plpgsql immutable as $$
begin
    return t::jsonb;
exception when others then
    return null;
end $$;

-- "YYYY-MM-DDTHH:MM:SS+hh:mm" as a moment, or null when it is not a real date
-- and time in that form.
create or replace function pelko_time(t text) returns timestamptz
language plpgsql immutable as $$
begin
    if t is null or t !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}$'
       or substr(t, 18, 2)::int > 59 or substr(t, 21, 2)::int > 15 or substr(t, 24, 2)::int > 59
       or substr(t, 1, 4)::int < 1 then
        return null;
    end if;
    return t::timestamptz;
exception when others then
    return null;
end $$;

-- True for a START record: the rules of --summary (test_station/summary/records.h).
create or replace function pelko_is_start(r jsonb) returns boolean
language plpgsql immutable as $$
declare
    e jsonb;
begin
    if r is null or jsonb_typeof(r) <> 'object' or r ? 'survey' then return false; end if;
    if jsonb_typeof(r->'time') is distinct from 'string' or pelko_time(r->>'time') is null then return false; end if;
    if jsonb_typeof(r->'clean') is distinct from 'boolean' then return false; end if;
    if jsonb_typeof(r->'kind') is distinct from 'string' then return false; end if;
    if jsonb_typeof(r->'speed') is distinct from 'number' or r->>'speed' !~ '^[0-7]$' then return false; end if;
    if r ? 'station' and jsonb_typeof(r->'station') <> 'string' then return false; end if;
    if r ? 'host' and jsonb_typeof(r->'host') <> 'string' then return false; end if;
    if not (r ? 'station' or r ? 'host') then return false; end if;
    if r ? 'unit' and not (jsonb_typeof(r->'unit') = 'null'
                           or (jsonb_typeof(r->'unit') = 'string' and r->>'unit' <> '')) then
        return false;
    end if;
    if r ? 'iterations' then
        if jsonb_typeof(r->'iterations') <> 'array' then return false; end if;
        for e in select * from jsonb_array_elements(r->'iterations') loop
            if jsonb_typeof(e) <> 'object' then return false; end if;
            if e ? 'scan_ms' and jsonb_typeof(e->'scan_ms') <> 'number' then return false; end if;
        end loop;
    end if;
    return true;
end $$;

-- Moves the staged lines of one file into pelko_records (empty lines hold no
-- record) and empties the staging table. Answers the lines kept.
create or replace function pelko_load(file text) returns bigint
language plpgsql as $$
declare
    kept bigint;
begin
    insert into pelko_records (source, line, rec)
    select file, numbered.line_no, pelko_jsonb(numbered.line)
    from (select line, row_number() over (order by n) as line_no from pelko_staging) numbered
    where numbered.line is not null and numbered.line !~ '^[ \t]*$'
    order by numbered.line_no;
    get diagnostics kept = row_count;
    truncate pelko_staging;
    return kept;
end $$;

-- One row per START record, its fields typed.
create or replace view pelko_starts as
select r.id, r.source, r.line, r.rec,
       pelko_time(r.rec->>'time') as utc,
       substr(r.rec->>'time', 1, 10) as day,                 -- the station's local date
       case when jsonb_typeof(r.rec->'unit') = 'string' then r.rec->>'unit' end as unit,
       coalesce(r.rec->>'station', r.rec->>'host') as station,
       case when r.rec->>'speed' ~ '^[0-7]$' then (r.rec->>'speed')::int end as speed,
       r.rec->'clean' = 'true'::jsonb as clean,
       r.rec->>'kind' as kind
from pelko_records r
where pelko_is_start(r.rec);

-- What was read of each file: START records, records of other kinds (a chain
-- survey's), bad lines.
create or replace view pelko_read as
select source,
       count(*) as lines,
       count(*) filter (where pelko_is_start(rec)) as starts,
       count(*) filter (where jsonb_typeof(rec) = 'object' and rec ? 'survey') as other_records,
       count(*) filter (where not pelko_is_start(rec) and not coalesce(jsonb_typeof(rec) = 'object' and rec ? 'survey', false)) as bad_lines
from pelko_records
group by source;

-- Yields over all STARTs (grouping 'all') and per station, day and speed. A
-- unit's first and last START within the group, by time, equal times in load
-- order; STARTs without a unit count in starts and no_unit only.
create or replace view pelko_yields as
with g as (
    select 'all' as grouping, '' as name, * from pelko_starts
    union all select 'station', station, * from pelko_starts
    union all select 'day', day, * from pelko_starts
    union all select 'speed', speed::text, * from pelko_starts
), per_unit as (
    select grouping, name, unit, count(*) as starts,
           (array_agg(clean order by utc, id))[1] as first_clean,
           (array_agg(clean order by utc desc, id desc))[1] as last_clean
    from g where unit is not null
    group by grouping, name, unit
), s as (
    select grouping, name, count(*) as starts, count(*) filter (where unit is null) as no_unit
    from g group by grouping, name
), y as (
    select grouping, name, count(*) as units,
           count(*) filter (where first_clean) as first_pass,
           count(*) filter (where last_clean) as final_pass,
           sum(starts - 1) as retests
    from per_unit group by grouping, name
)
select s.grouping, s.name, s.starts, s.no_unit,
       coalesce(y.units, 0) as units,
       coalesce(y.first_pass, 0) as first_pass,
       coalesce(y.final_pass, 0) as final_pass,
       coalesce(y.retests, 0)::bigint as retests,
       round(100.0 * y.first_pass / nullif(y.units, 0), 1) as first_pass_yield,
       round(100.0 * y.final_pass / nullif(y.units, 0), 1) as final_yield
from s left join y using (grouping, name);

-- The failure kinds of the STARTs that were not clean, most first.
create or replace view pelko_pareto as
select kind, count(*) as starts,
       round(100.0 * count(*) / sum(count(*)) over (), 1) as share,
       round(100.0 * sum(count(*)) over (order by count(*) desc, kind collate "C")
             / sum(count(*)) over (), 1) as cumulative
from pelko_starts
where not clean
group by kind
order by starts desc, kind collate "C";

-- Scan times (every iteration's timed scan) per speed: nearest-rank percentiles.
create or replace view pelko_scan_times as
select s.speed, count(*) as scans, min(ms) as min,
       percentile_disc(0.5) within group (order by ms) as p50,
       percentile_disc(0.9) within group (order by ms) as p90,
       percentile_disc(0.99) within group (order by ms) as p99,
       max(ms) as max
from pelko_starts s
cross join lateral (
    select (e->>'scan_ms')::numeric as ms
    from jsonb_array_elements(s.rec->'iterations') e
    where jsonb_typeof(e->'scan_ms') = 'number'
) scans
where jsonb_typeof(s.rec->'iterations') = 'array'
group by s.speed
order by s.speed;

-- Units with no clean START, and the kind of their last.
create or replace view pelko_never_passed as
select unit, count(*) as starts, (array_agg(kind order by utc desc, id desc))[1] as last_kind
from pelko_starts
where unit is not null
group by unit
having not bool_or(clean)
order by unit collate "C";
