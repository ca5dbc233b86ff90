// The catalogue that brindle-batch --catalog keeps: the facts of every
// module it looks at (those brindle-info tells, gathered with the same
// reader) in an SQLite database, with the schema of docs/catalogue.sql.
// The modules are read in a few child processes, module after module (the
// reader ends a process when it refuses a file); the batch alone writes the
// database, in transactions that each hold
// whole modules, so that a batch stopped at any moment leaves it as it
// was after the last module committed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "batch/batch.h"

namespace batch {

// Whether this brindle-batch was built with the catalogue (it needs SQLite
// and nettle).
bool catalogue_built();

// Checks the catalogue's path before any module runs: what is at it, and
// at its rollback journal beside it, must be absent or a regular file.
// Returns "" or the refusal.
std::string check_catalogue_path(const std::string& path);

// Checks that the catalogue's path is none of the batch's own outputs in
// DIR (`output_fd`, as given `output`): its report, its records folder, a
// folder of listings, or anything inside them, which the batch replaces or
// clears. Returns "" or the refusal.
std::string check_catalogue_place(const std::string& path, int output_fd, const std::string& output,
                                  const std::vector<source_tree>& sources);

struct catalogue_counts {
    std::size_t read = 0;       // modules read again, and their rows replaced
    std::size_t kept = 0;       // unchanged modules, whose rows were kept
    std::size_t refused = 0;    // of those read, the modules brindle refuses
    std::size_t broken = 0;     // of those read, the modules whose reading broke
    std::size_t stale = 0;      // rows marked stale by this batch
};

// Brings the catalogue up to date with the modules of this batch: reads
// each new or changed module (every one with --force), keeps the rows of
// the unchanged ones, and marks stale the rows of modules gone from this
// batch's sources. Returns the stop signal that cut it short, or 0; sets
// `trouble` when the database could not be opened or written (what was
// committed before stays).
int update_catalogue(const batch_setup& setup, const std::vector<module_entry>& modules, catalogue_counts& counts,
                     std::string& trouble);

// "brindle-batch: catalogue FILE: R modules read (F refused), K kept, S
// marked stale\n".
std::string catalogue_summary_line(const catalogue_counts& counts, const std::string& path);

} // namespace batch
