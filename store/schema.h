#pragma once
// The database schema: the script that creates what is missing, and the numbered
// migration steps that change existing tables.
#include <vector>

namespace SQLite {
class Database;
}

namespace tovra {

// The schema script, run on every start: creates what is missing, leaves the rest.
extern const char* const SCHEMA;

// One migration step. Step n is MIGRATIONS[n - 1]; a database records the last step it
// has had in "PRAGMA user_version" (0 for a database older than the numbering).
using MigrationStep = void (*)(SQLite::Database& c);

// Every step, in order. A new step is appended (never inserted or removed), since
// databases in shops already carry the numbers of the steps before it.
extern const std::vector<MigrationStep> MIGRATIONS;

// The version of a database that has had every step.
int schema_version();

// Runs each step above the database's user_version in order, each in its own immediate
// transaction together with the new user_version, so that a failing step leaves the
// database as the step before it left it. The failure passes on.
void migrate(SQLite::Database& c, const std::vector<MigrationStep>& steps = MIGRATIONS);

}  // namespace tovra
