// Test support: a private VORM_ROOT and a freshly seeded suite database behind VORMDB, reached
// through unixODBC with the real driver (SQLite by default, PostgreSQL when DAX_TEST_DB says so).
#pragma once

#include <string>
#include <vector>

namespace dbtest {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// Creates the private root once per process (provisioned for SQLite), points VORM_ROOT, ODBCINI
// and ODBCSYSINI at it and makes it the working directory (with translate.bin).
void PrepareEnvironment();

// True when the database behind VORMDB is the PostgreSQL server.
bool OnPostgreSql();

// Native path of the private root.
std::string Root();

// Drops every table of the schema and loads schema and seed again; removes old dump files.
void ResetDatabase();

// Runs one statement on a connection of its own; the rows as texts ("NULL" for null).
Rows Query(const std::string& sql);

// Runs statements that return no rows; fails the test on an error.
void Execute(const std::vector<std::string>& statements);

// The whole content of a file, empty when it cannot be read.
std::string ReadFile(const std::string& path);

// The piece times over.
std::string Repeated(const std::string& piece, int times);

// Writes bytes to a file, replacing it.
void WriteFile(const std::string& path, const std::string& bytes);

} // namespace dbtest
