-- The catalogue that brindle-batch --catalog keeps: one SQLite database,
-- made with this schema and updated by each batch. Texts are stored as the
-- files and modules hold them (paths, tags and names byte for byte, not
-- necessarily UTF-8); fingerprints are SHA-256 in lower-case hexadecimal.
-- A module's rows in the other tables go with it (ON DELETE CASCADE).

-- One row for each module the batch looked at.
CREATE TABLE IF NOT EXISTS modules (
    id INTEGER PRIMARY KEY AUTOINCREMENT,  -- never used again: a module read again gets a new one
    path TEXT NOT NULL,                  -- SOURCE as given, then the path below it, byte for byte (report.tsv escapes it)
    key TEXT NOT NULL UNIQUE,            -- its listing's path in DIR, without ".dis"
    size INTEGER,                        -- in bytes; NULL when the file could not be read
    sha256 TEXT,                         -- of the whole file
    sha256_without_names TEXT,           -- of the layout, the patterns and the samples' fingerprints: re-titled copies share it
    tag TEXT,                            -- as stored; NULL without a known tag, or when read with -c
    channels INTEGER,
    instrument_count INTEGER,            -- instrument records in the file
    instruments_with_data INTEGER,
    song_length INTEGER,
    restart INTEGER,                     -- the position played after the last; NULL = none
    played_patterns INTEGER,
    stored_patterns INTEGER,
    bytes_after_samples INTEGER,
    period_min INTEGER,                  -- of the notes played; NULL without notes
    period_max INTEGER,
    notes_outside_octaves INTEGER,       -- notes outside ProTracker's three octaves
    duration_ms INTEGER,                 -- the main sequence's play time (from position 0)
    sequence_count INTEGER,              -- the song's sequences (tunes)
    vblank_duration_ms INTEGER,          -- the main sequence under VBlank timing; NULL where it is the same
    refusal TEXT,                        -- NULL, or the message brindle ends with when it refuses the file
    stale INTEGER NOT NULL DEFAULT 0,    -- 1: no longer found in its source
    -- What the batch knows the file by, to keep the rows of an unchanged
    -- module: its device, inode, modification and change times, and the
    -- reader's options (-c and -i after --).
    file_device INTEGER NOT NULL,
    file_inode INTEGER NOT NULL,
    file_modified TEXT NOT NULL,
    file_changed TEXT NOT NULL,
    reader_options TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS modules_sha256 ON modules (sha256);
CREATE INDEX IF NOT EXISTS modules_sha256_without_names ON modules (sha256_without_names);

-- One row for each instrument with sample data.
CREATE TABLE IF NOT EXISTS instruments (
    module INTEGER NOT NULL REFERENCES modules (id) ON DELETE CASCADE,
    instrument INTEGER NOT NULL,         -- from 0, as brindle-info's index
    name TEXT NOT NULL,                  -- as stored, up to the first NUL
    length INTEGER NOT NULL,             -- in bytes
    finetune INTEGER NOT NULL,           -- -8 to 7
    volume INTEGER NOT NULL,             -- 0 to 64
    loop_start INTEGER NOT NULL,         -- in bytes, as players play it; both 0 = no loop
    loop_length INTEGER NOT NULL,
    stored_loop_start INTEGER NOT NULL,  -- in bytes, as the record stores them
    stored_loop_length INTEGER NOT NULL,
    sha256 TEXT NOT NULL,                -- of the sample bytes
    PRIMARY KEY (module, instrument)
);
CREATE INDEX IF NOT EXISTS instruments_sha256 ON instruments (sha256);

-- The song's sequences: the main one (number 0, from position 0), then one
-- from each position that no earlier one reached.
CREATE TABLE IF NOT EXISTS sequences (
    module INTEGER NOT NULL REFERENCES modules (id) ON DELETE CASCADE,
    number INTEGER NOT NULL,
    start_position INTEGER NOT NULL,
    duration_ms INTEGER NOT NULL,
    loops_to INTEGER,                    -- the position it returns to; NULL where it ends
    PRIMARY KEY (module, number)
);

-- The repairs the reader made: each kind, with its instrument (NULL for
-- the module as a whole).
CREATE TABLE IF NOT EXISTS repairs (
    module INTEGER NOT NULL REFERENCES modules (id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    instrument INTEGER                   -- from 0, as brindle-info's index
);
CREATE INDEX IF NOT EXISTS repairs_module ON repairs (module);

-- The effects the played patterns use, each with its count.
CREATE TABLE IF NOT EXISTS effects (
    module INTEGER NOT NULL REFERENCES modules (id) ON DELETE CASCADE,
    name TEXT NOT NULL,                  -- as the listing names it
    count INTEGER NOT NULL,
    PRIMARY KEY (module, name)
);

PRAGMA user_version = 1;
