-- The rows a new station starts with.

-- System messages of the DAX logger; language 1 and 3 carry the same texts.
INSERT INTO messages (number, lang, mess, type, typeLogging) VALUES
    (1450, 1, 'DAX log file %s cannot be opened', 2, 4),
    (1450, 3, 'DAX log file %s cannot be opened', 2, 4),
    (1453, 1, 'DAX logger process parameters cannot be read', 2, 4),
    (1453, 3, 'DAX logger process parameters cannot be read', 2, 4),
    (1455, 1, 'No DAX data received', 3, 5),
    (1455, 3, 'No DAX data received', 3, 5),
    (1457, 1, 'DAX log stream cannot be created', 2, 4),
    (1457, 3, 'DAX log stream cannot be created', 2, 4),
    (1459, 1, '%d DAX datagrams lost since last report: kernel %d, queue %d, write %d', 3, 5),
    (1459, 3, '%d DAX datagrams lost since last report: kernel %d, queue %d, write %d', 3, 5),
    (1461, 1, 'Free space for DAX log files: %d MiB, %s', 3, 5),
    (1461, 3, 'Free space for DAX log files: %d MiB, %s', 3, 5),
    (1463, 1, 'Interrupted DAX log file %s sealed: %d whole datagrams kept, %d bytes cut off', 3, 5),
    (1463, 3, 'Interrupted DAX log file %s sealed: %d whole datagrams kept, %d bytes cut off', 3, 5),
    (1465, 1, 'DAX recording interrupted at %s resumed into %s', 3, 5),
    (1465, 3, 'DAX recording interrupted at %s resumed into %s', 3, 5);

-- The station's user and its logging settings.
INSERT INTO users (id, name) VALUES (1, 'VT user');

INSERT INTO daduvavu_param (id, logging_enabled, logging_selected, dir_value_enabled, dir_value,
                            file_value, browse_enabled, browse_selected,
                            line_interval_value_enabled, line_interval_value, apply_enabled,
                            apply_selected) VALUES
    (1, 1, 0, 1, 'C:\ormdata\common\dax', 'DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax', 1, 0,
     1, '30', 1, 0);

-- Tokens of the DAX logger.
INSERT INTO token_value (value_id, token, description_id) VALUES
    (1, 'DAX_DATAPORT', 1),
    (2, 'RUNT_PARAM_DAX_INTERVAL_TIME', 2),
    (3, 'RUNT_PARAM_DAX_MAX_WAIT_TIME', 3),
    (4, 'DAX_CORR_DIR', 4),
    (5, 'DAX_FILE', 5),
    (6, 'MAIN_W_LOGGING_STATUS_ON_OFF', 6),
    (7, 'RUNT_PARAM_DAX_EXPECTED_RATE', 7),
    (8, 'RUNT_PARAM_DAX_RATE_PERCENT', 8),
    (9, 'RUNT_PARAM_DAX_SYNC_PERIOD', 9),
    (10, 'RUNT_PARAM_DAX_QUEUE_LIMIT_MB', 10),
    (11, 'RUNT_PARAM_DAX_ALIGN_TO_CLOCK', 11),
    (12, 'RUNT_PARAM_DAX_MIN_FREE_MB', 12),
    (13, 'RUNT_PARAM_DAX_CHECKSUM', 13),
    (14, 'RUNT_PARAM_DAX_RESUME', 14);

-- 0 leaves the rate monitor off, as an absent token does; the open file is synced every second.
INSERT INTO integer_values (id, value) VALUES
    (1, 3041),
    (2, 30),
    (3, 20),
    (6, 0),
    (7, 0),
    (8, 80),
    (9, 1),
    (10, 256),
    (11, 0),
    (12, 1024),
    (13, 1),
    (14, 1);

INSERT INTO varchar_values (id, value) VALUES
    (4, 'C:\ormdata\common\dax'),
    (5, 'DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax');

INSERT INTO descriptions_language (id, language, description_id) VALUES
    (1, 3, 101),
    (2, 3, 102),
    (3, 3, 103),
    (4, 3, 104),
    (5, 3, 105),
    (6, 3, 106),
    (7, 3, 107),
    (8, 3, 108),
    (9, 3, 109),
    (10, 3, 110),
    (11, 3, 111),
    (12, 3, 112),
    (13, 3, 113),
    (14, 3, 114);

INSERT INTO descriptions (id, description) VALUES
    (101, 'UDP port the DAX logger receives datagrams on'),
    (102, 'Minutes between two DAX log files'),
    (103, 'Seconds without DAX data before an error is reported'),
    (104, 'Directory of the DAX log files'),
    (105, 'File-name pattern of the DAX log files'),
    (106, 'Message types follow the logging status when 1'),
    (107, 'Expected DAX datagrams per second, 0 for no rate monitor'),
    (108, 'Rate monitor threshold in percent of the expected rate'),
    (109, 'Seconds between syncs of the open DAX log file to disk, 0 for only at close'),
    (110, 'MiB of DAX datagrams that may wait for the disk before they are dropped'),
    (111, 'DAX log files change at clock multiples of the interval from UTC midnight when 1'),
    (112, 'Free MiB for DAX log files below which a warning is given, 0 for no watch'),
    (113, 'Each closed DAX log file gets a SHA-256 checksum file beside it when 1, none when 0'),
    (114, 'A recording that a crash, a kill or a service restart cut resumes when the logger starts again when 1, the logger starts idle when 0');

INSERT INTO orm_version (current_version, current_versionname) VALUES (1, 'VORM suite database 1');
