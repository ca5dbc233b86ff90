// The catalogue of a brindle-batch built without SQLite or nettle: the
// option is known, and refused.
#include "batch/catalogue.h"

namespace batch {

bool catalogue_built() { return false; }

std::string check_catalogue_path(const std::string&)
{
    return "--catalog is not available: this brindle-batch was built without SQLite or nettle";
}

std::string check_catalogue_place(const std::string&, int, const std::string&, const std::vector<source_tree>&)
{
    return {};
}

int update_catalogue(const batch_setup&, const std::vector<module_entry>&, catalogue_counts&, std::string& trouble)
{
    trouble = check_catalogue_path({});
    return 0;
}

std::string catalogue_summary_line(const catalogue_counts&, const std::string&) { return {}; }

} // namespace batch
