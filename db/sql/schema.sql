-- The suite database: tokens, system messages, arrived messages, users and their logging
-- settings, version. Portable between SQLite and PostgreSQL. Texts the suite maintains are
-- unbounded; the program reads them into fixed buffers and cuts what does not fit.

CREATE TABLE token_value (
    value_id integer PRIMARY KEY,
    token varchar(100) NOT NULL UNIQUE,
    description_id integer
);

CREATE TABLE float_values (
    id integer PRIMARY KEY,
    value double precision
);

CREATE TABLE integer_values (
    id integer PRIMARY KEY,
    value integer
);

CREATE TABLE varchar_values (
    id integer PRIMARY KEY,
    value text
);

CREATE TABLE descriptions_language (
    id integer NOT NULL,
    language integer NOT NULL,
    description_id integer NOT NULL,
    PRIMARY KEY (id, language)
);

CREATE TABLE descriptions (
    id integer PRIMARY KEY,
    description text
);

CREATE TABLE messages (
    number integer NOT NULL,
    lang integer NOT NULL,
    mess text,
    type integer NOT NULL DEFAULT 0,
    typeLogging integer NOT NULL DEFAULT 0,
    PRIMARY KEY (number, lang)
);

-- (dateYYYYMMDD, millisecSinceMidnight) links a text row to its occurrence.
CREATE TABLE arrivedMessages (
    dateYYYYMMDD integer NOT NULL,
    millisecSinceMidnight integer NOT NULL,
    number integer NOT NULL
);

CREATE TABLE arrivedMessagesString (
    dateYYYYMMDD integer NOT NULL,
    millisecSinceMidnight integer NOT NULL,
    lang integer NOT NULL,
    mess varchar(400)
);

CREATE INDEX arrivedMessages_time ON arrivedMessages (dateYYYYMMDD, millisecSinceMidnight);
CREATE INDEX arrivedMessagesString_time
    ON arrivedMessagesString (dateYYYYMMDD, millisecSinceMidnight);

CREATE TABLE users (
    id integer PRIMARY KEY,
    name varchar(100) NOT NULL UNIQUE
);

CREATE TABLE daduvavu_param (
    id integer PRIMARY KEY,
    logging_enabled integer NOT NULL DEFAULT 0,
    logging_selected integer NOT NULL DEFAULT 0,
    dir_value_enabled integer NOT NULL DEFAULT 0,
    dir_value text,
    file_value text,
    browse_enabled integer NOT NULL DEFAULT 0,
    browse_selected integer NOT NULL DEFAULT 0,
    line_interval_value_enabled integer NOT NULL DEFAULT 0,
    line_interval_value varchar(40),
    apply_enabled integer NOT NULL DEFAULT 0,
    apply_selected integer NOT NULL DEFAULT 0
);

CREATE TABLE orm_version (
    current_version integer NOT NULL,
    current_versionname varchar(200)
);
