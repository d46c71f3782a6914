-- Brings an existing suite database (main) up to the seed (attached as seed): every seeded token
-- it lacks, with its value and descriptions, a value or description missing behind a token it
-- has, and every message text it lacks. A value already there is never changed; the suite's
-- user, logging settings and version stay as they are. A row added takes the seed's id where
-- that id is free, else an id past every one in use, so that it meets nothing of the suite's.
-- Run by the provisioning script inside one transaction; tables the seed has and the database
-- lacks are made before, by the script.

-- Ids in use, before anything is added.
CREATE TEMP TABLE used_value AS
    SELECT value_id AS id FROM main.token_value WHERE value_id IS NOT NULL
    UNION SELECT id FROM main.float_values
    UNION SELECT id FROM main.integer_values
    UNION SELECT id FROM main.varchar_values;
CREATE TEMP TABLE used_descr AS
    SELECT id FROM main.descriptions_language
    UNION SELECT description_id FROM main.token_value WHERE description_id IS NOT NULL;

-- Tokens of the seed that the database lacks, and their value ids.
CREATE TEMP TABLE new_token AS
    SELECT s.token, s.value_id AS seed_value, s.description_id AS seed_descr,
           row_number() OVER (ORDER BY s.value_id, s.token) AS n
    FROM seed.token_value s
    WHERE NOT EXISTS (SELECT 1 FROM main.token_value m WHERE m.token = s.token);
CREATE TEMP TABLE value_map AS
    SELECT token,
           CASE WHEN seed_value IS NOT NULL AND seed_value NOT IN (SELECT id FROM temp.used_value)
                THEN seed_value
                ELSE (SELECT max(coalesce((SELECT max(id) FROM temp.used_value), 0),
                                 coalesce((SELECT max(value_id) FROM seed.token_value), 0))) + n
           END AS value_id
    FROM temp.new_token;

-- Description ids for the new tokens and for tokens of the database that have none.
CREATE TEMP TABLE descr_map AS
    SELECT seed_descr,
           CASE WHEN seed_descr NOT IN (SELECT id FROM temp.used_descr) THEN seed_descr
                ELSE (SELECT max(coalesce((SELECT max(id) FROM temp.used_descr), 0),
                                 coalesce((SELECT max(description_id) FROM seed.token_value), 0)))
                     + row_number() OVER (ORDER BY seed_descr)
           END AS descr
    FROM (SELECT DISTINCT s.description_id AS seed_descr
          FROM seed.token_value s LEFT JOIN main.token_value m ON m.token = s.token
          WHERE s.description_id IS NOT NULL AND (m.token IS NULL OR m.description_id IS NULL));

INSERT INTO main.token_value (value_id, token, description_id)
    SELECT v.value_id, t.token, d.descr
    FROM temp.new_token t JOIN temp.value_map v ON v.token = t.token
    LEFT JOIN temp.descr_map d ON d.seed_descr = t.seed_descr;
UPDATE main.token_value
    SET description_id = (SELECT d.descr FROM seed.token_value s
                          JOIN temp.descr_map d ON d.seed_descr = s.description_id
                          WHERE s.token = token_value.token)
    WHERE description_id IS NULL
      AND token IN (SELECT s.token FROM seed.token_value s
                    JOIN temp.descr_map d ON d.seed_descr = s.description_id);

-- A seeded token's value where the database has none, in the seed's table of its kind.
INSERT INTO main.float_values (id, value)
    SELECT m.value_id, v.value
    FROM seed.token_value s JOIN seed.float_values v ON v.id = s.value_id
    JOIN main.token_value m ON m.token = s.token
    WHERE m.value_id IS NOT NULL
      AND m.value_id NOT IN (SELECT id FROM main.float_values UNION SELECT id FROM main.integer_values
                             UNION SELECT id FROM main.varchar_values);
INSERT INTO main.integer_values (id, value)
    SELECT m.value_id, v.value
    FROM seed.token_value s JOIN seed.integer_values v ON v.id = s.value_id
    JOIN main.token_value m ON m.token = s.token
    WHERE m.value_id IS NOT NULL
      AND m.value_id NOT IN (SELECT id FROM main.float_values UNION SELECT id FROM main.integer_values
                             UNION SELECT id FROM main.varchar_values);
INSERT INTO main.varchar_values (id, value)
    SELECT m.value_id, v.value
    FROM seed.token_value s JOIN seed.varchar_values v ON v.id = s.value_id
    JOIN main.token_value m ON m.token = s.token
    WHERE m.value_id IS NOT NULL
      AND m.value_id NOT IN (SELECT id FROM main.float_values UNION SELECT id FROM main.integer_values
                             UNION SELECT id FROM main.varchar_values);

-- A description in each language the seed has one, where the database has none.
CREATE TEMP TABLE new_text AS
    SELECT DISTINCT m.description_id AS descr, dl.language, dl.description_id AS seed_text
    FROM seed.token_value s JOIN main.token_value m ON m.token = s.token
    JOIN seed.descriptions_language dl ON dl.id = s.description_id
    WHERE m.description_id IS NOT NULL
      AND NOT EXISTS (SELECT 1 FROM main.descriptions_language x
                      WHERE x.id = m.description_id AND x.language = dl.language);
CREATE TEMP TABLE text_map AS
    SELECT descr, language, seed_text,
           CASE WHEN seed_text NOT IN (SELECT id FROM main.descriptions)
                 AND seed_text NOT IN (SELECT description_id FROM main.descriptions_language
                                       WHERE description_id IS NOT NULL)
                THEN seed_text
                ELSE (SELECT max(coalesce((SELECT max(id) FROM main.descriptions), 0),
                                 coalesce((SELECT max(description_id)
                                           FROM main.descriptions_language), 0),
                                 coalesce((SELECT max(id) FROM seed.descriptions), 0)))
                     + row_number() OVER (ORDER BY descr, language)
           END AS text_id
    FROM temp.new_text;
INSERT OR IGNORE INTO main.descriptions_language (id, language, description_id)
    SELECT descr, language, text_id FROM temp.text_map;
INSERT OR IGNORE INTO main.descriptions (id, description)
    SELECT t.text_id, sd.description
    FROM temp.text_map t JOIN seed.descriptions sd ON sd.id = t.seed_text;
-- The text itself, where the database links a description that is not there.
INSERT OR IGNORE INTO main.descriptions (id, description)
    SELECT x.description_id, sd.description
    FROM seed.token_value s JOIN main.token_value m ON m.token = s.token
    JOIN seed.descriptions_language dl ON dl.id = s.description_id
    JOIN main.descriptions_language x ON x.id = m.description_id AND x.language = dl.language
    JOIN seed.descriptions sd ON sd.id = dl.description_id
    WHERE x.description_id IS NOT NULL
      AND x.description_id NOT IN (SELECT id FROM main.descriptions);

-- Message texts: a number and language the database lacks, and a text that is missing.
INSERT INTO main.messages (number, lang, mess, type, typeLogging)
    SELECT s.number, s.lang, s.mess, s.type, s.typeLogging FROM seed.messages s
    WHERE NOT EXISTS (SELECT 1 FROM main.messages m WHERE m.number = s.number AND m.lang = s.lang);
UPDATE main.messages
    SET mess = (SELECT s.mess FROM seed.messages s
                WHERE s.number = messages.number AND s.lang = messages.lang)
    WHERE mess IS NULL
      AND EXISTS (SELECT 1 FROM seed.messages s
                  WHERE s.number = messages.number AND s.lang = messages.lang AND s.mess IS NOT NULL);
