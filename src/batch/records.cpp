// The records of listed modules, one a line in the batch's folder of DIR:
//
//   key  module: device inode size modified changed  options
//   brindle: device inode size modified changed  listing: device inode size
//   samples: device inode  log: device inode
//   listing: modified  samples: size modified entries bytes  log: size modified
//
// tab-separated, the key and the options escaped as the report's fields are,
// times as "seconds.nanoseconds", "-" for a sample folder or log that is not
// there. A record of a batch from before the last line's fields ends after
// the log's inode, and is written back so until its module is listed again.
// The first line names the format; a journal of the same lines grows
// while a batch runs, so that a batch that is killed loses no record of what
// it finished.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch.h"

namespace batch {

namespace {

constexpr std::string_view records_header = "brindle-batch records 2";
constexpr std::string_view identities_only_header = "brindle-batch records 1";
constexpr std::size_t identities_only_fields = 19;
constexpr std::size_t record_fields = 26;
constexpr std::string_view none = "-";

void add_field(std::string& line, std::string_view field)
{
    line += '\t';
    line += field;
}

void add_stamp(std::string& line, const file_stamp& stamp)
{
    add_field(line, decimal(static_cast<unsigned long long>(stamp.device)));
    add_field(line, decimal(static_cast<unsigned long long>(stamp.inode)));
    add_field(line, decimal(stamp.size));
    add_field(line, stamp.modified);
    add_field(line, stamp.changed);
}

void add_identity(std::string& line, const std::optional<file_identity>& id)
{
    add_field(line, id ? decimal(static_cast<unsigned long long>(id->device)) : std::string(none));
    add_field(line, id ? decimal(static_cast<unsigned long long>(id->inode)) : std::string(none));
}

void add_size_and_time(std::string& line, const std::optional<output_stamp>& stamp)
{
    add_field(line, stamp ? decimal(stamp->size) : std::string(none));
    add_field(line, stamp ? stamp->modified : std::string(none));
}

template <typename number>
bool read_number(std::string_view text, number& value)
{
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && at == end;
}

bool read_stamp(const std::vector<std::string_view>& f, std::size_t at, file_stamp& stamp)
{
    stamp.modified = f[at + 3];
    stamp.changed = f[at + 4];
    return read_number(f[at], stamp.device) && read_number(f[at + 1], stamp.inode) &&
           read_number(f[at + 2], stamp.size) && !stamp.modified.empty() && !stamp.changed.empty();
}

bool read_identity(const std::vector<std::string_view>& f, std::size_t at, std::optional<file_identity>& id)
{
    if (f[at] == none && f[at + 1] == none) {
        id.reset();
        return true;
    }
    file_identity value;
    if (!read_number(f[at], value.device) || !read_number(f[at + 1], value.inode))
        return false;
    id = value;
    return true;
}

// A size and time for an output whose identity the record holds, or "-"
// for both where it holds none.
bool read_size_and_time(const std::vector<std::string_view>& f, std::size_t at, bool present, output_stamp& stamp)
{
    if (!present)
        return f[at] == none && f[at + 1] == none;
    stamp.modified = f[at + 1];
    return read_number(f[at], stamp.size) && stamp.size >= 0 && !stamp.modified.empty() && stamp.modified != none;
}

bool read_summary(const std::vector<std::string_view>& f, std::size_t at, bool present, folder_summary& summary)
{
    if (!present)
        return f[at] == none && f[at + 1] == none;
    return read_number(f[at], summary.entries) && read_number(f[at + 1], summary.bytes);
}

// The fields after the log's inode, for the outputs whose identities the
// record holds.
bool read_sizes_and_times(const std::vector<std::string_view>& f, module_record& record)
{
    record.listing.modified = f[19];
    output_stamp no_stamp;
    folder_summary no_summary;
    return !record.listing.modified.empty() && record.listing.modified != none &&
           read_size_and_time(f, 20, record.samples.has_value(), record.samples ? record.samples->folder : no_stamp) &&
           read_summary(f, 22, record.samples.has_value(), record.samples ? record.samples->summary : no_summary) &&
           read_size_and_time(f, 24, record.log.has_value(), record.log ? *record.log : no_stamp);
}

std::vector<std::string_view> split_fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos)
            return fields;
        at = tab + 1;
    }
}

} // namespace

std::string options_field(const std::vector<std::string>& options)
{
    std::string all;
    for (const std::string& option : options) {
        all += '\0';
        all += option;
    }
    return escaped(all);
}

std::string record_line(const std::string& escaped_key, const module_record& record)
{
    std::string line = escaped_key;
    add_stamp(line, record.module);
    add_field(line, record.options);
    add_stamp(line, record.brindle);
    add_identity(line, record.listing.id);
    add_field(line, decimal(record.listing.size));
    add_identity(line, record.samples ? std::optional<file_identity>(record.samples->folder.id) : std::nullopt);
    add_identity(line, record.log ? std::optional<file_identity>(record.log->id) : std::nullopt);
    if (!record.identities_only) {
        add_field(line, record.listing.modified);
        add_size_and_time(line, record.samples ? std::optional<output_stamp>(record.samples->folder) : std::nullopt);
        add_field(line, record.samples ? decimal(record.samples->summary.entries) : std::string(none));
        add_field(line, record.samples ? decimal(record.samples->summary.bytes) : std::string(none));
        add_size_and_time(line, record.log);
    }
    line += '\n';
    return line;
}

void read_records(const std::string& text, record_table& records)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        // A line cut short by a kill has no line end: it is no record.
        if (end == std::string::npos)
            return;
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (line == records_header || line == identities_only_header)
            continue;
        const std::vector<std::string_view> f = split_fields(line);
        if ((f.size() != record_fields && f.size() != identities_only_fields) || f[0].empty() || !unescaped(f[0]) ||
            !unescaped(f[6]))
            continue;
        module_record record;
        std::optional<file_identity> listing, samples, log;
        record.options = f[6];
        if (!read_stamp(f, 1, record.module) || !read_stamp(f, 7, record.brindle) || !read_identity(f, 12, listing) ||
            !listing || !read_number(f[14], record.listing.size) || !read_identity(f, 15, samples) ||
            !read_identity(f, 17, log))
            continue;
        record.listing.id = *listing;
        if (samples)
            record.samples = sample_folder_stamp{{*samples, 0, {}}, {}};
        if (log)
            record.log = output_stamp{*log, 0, {}};
        record.identities_only = f.size() == identities_only_fields;
        if (!record.identities_only && !read_sizes_and_times(f, record))
            continue;
        records[std::string(f[0])] = std::move(record);
    }
}

std::string records_text(const record_table& records)
{
    std::vector<const record_table::value_type*> sorted;
    sorted.reserve(records.size());
    for (const auto& entry : records)
        sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string text(records_header);
    text += '\n';
    for (const auto* entry : sorted)
        text += record_line(entry->first, entry->second);
    return text;
}

} // namespace batch
