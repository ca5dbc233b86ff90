// brindle-batch: the set-up, the runs, the report, the summary, and the
// exit status (0 none failed, 1 some failed, 2 the batch could not start),
// or the signal that stopped it.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/catalogue.h"
#include "misc/standard_descriptors.h"

#ifndef BRINDLE_VERSION
#error "BRINDLE_VERSION must give the program's version"
#endif

namespace {

using namespace batch;

void say(const std::string& text)
{
    write_all(STDERR_FILENO, text);
}

int refuse(const std::string& why, bool with_usage)
{
    say(std::string(program_name) + ": " + why + "\n" + (with_usage ? usage_text() : std::string()));
    return status_set_up;
}

std::string current_folder()
{
    std::string folder(4096, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE || folder.size() > (1u << 20))
            return {};
        folder.resize(folder.size() * 2);
    }
    folder.resize(folder.find('\0'));
    return folder;
}

// Ends the process as the signal would have ended it.
[[noreturn]] void end_by_signal(int sig)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::raise(sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + sig);
}

// --no-listings: the catalogue alone; the listings, their records and the
// report stay as they are. Exit status 1 when brindle would refuse some
// module, as a batch with listings fails it.
int catalogue_alone(const batch_setup& setup, const std::vector<module_entry>& modules)
{
    catalogue_counts counts;
    std::string trouble;
    const int stopped_by = update_catalogue(setup, modules, counts, trouble);
    int status = status_all_listed;
    if (!trouble.empty()) {
        say(std::string(program_name) + ": " + trouble + "\n");
        status = status_set_up;
    } else {
        say(catalogue_summary_line(counts, *setup.line.catalogue));
        status = counts.refused + counts.broken > 0 ? status_some_failed : status_all_listed;
    }
    if (stopped_by != 0)
        end_by_signal(stopped_by);
    return status;
}

int batch_main(int argc, char** argv)
{
    const parsed_command_line parsed = parse_command_line(argc, argv);
    if (!parsed.refusal.empty())
        return refuse(parsed.refusal, true);
    const command_line& line = parsed.line;
    if (line.help) {
        write_all(STDOUT_FILENO, help_text());
        return status_all_listed;
    }
    if (line.version) {
        write_all(STDOUT_FILENO, std::string(program_name) + " " + BRINDLE_VERSION + "\n");
        return status_all_listed;
    }

    batch_setup setup;
    setup.line = line;
    setup.scan = scan_brindle_options(line.brindle_options);
    if (!setup.scan.refusal.empty())
        return refuse(setup.scan.refusal, true);
    const std::string here = current_folder();
    if (here.empty())
        return refuse("cannot find the current folder: " + error_text(errno), false);
    std::string trouble;
    setup.brindle = find_brindle(line, here, trouble);
    if (!trouble.empty())
        return refuse(trouble, false);
    const std::optional<file_stamp> brindle_stamp = stamp_of(setup.brindle);
    if (!brindle_stamp)
        return refuse("cannot run brindle " + setup.brindle + ": " + error_text(errno), false);
    setup.brindle_stamp = *brindle_stamp;
    // Options brindle refuses would fail every module: brindle's own
    // answer ends the batch before any.
    const probe_answer probe = probe_brindle(setup.brindle, line.brindle_options);
    if (!probe.trouble.empty())
        return refuse(probe.trouble, false);
    if (probe.refused) {
        say(std::string(program_name) + ": brindle refuses the options after --:\n" + probe.messages);
        return status_set_up;
    }

    // The catalogue's path is looked at before anything is listed.
    if (line.catalogue) {
        trouble = check_catalogue_path(*line.catalogue);
        if (!trouble.empty())
            return refuse(trouble, false);
    }

    setup.output = line.output;
    while (setup.output.size() > 1 && setup.output.back() == '/')
        setup.output.pop_back();
    for (const std::string& given : line.sources)
        setup.sources.push_back({given, {}, {}, false, {}});
    trouble = check_sources(setup.output, here, setup.sources);
    if (!trouble.empty())
        return refuse(trouble, false);
    // DIR is made where missing and opened once; everything inside it is
    // reached from here.
    const unique_fd output_fd = open_output_folder(setup.output, trouble);
    if (!output_fd)
        return refuse(trouble, false);
    setup.output_fd = output_fd.get();
    setup.records = joined(setup.output, records_folder_name);
    const unique_fd records_fd =
        open_folder_at({setup.output_fd, std::string(records_folder_name), setup.records}, true, trouble);
    if (records_fd) {
        setup.records_fd = records_fd.get();
        trouble = lock_output(setup.output_fd, setup.records_fd, setup.records);
    }
    const entry_at report{setup.output_fd, std::string(report_name), joined(setup.output, report_name)};
    if (trouble.empty())
        trouble = check_regular(report, "the report");
    if (!trouble.empty())
        return refuse(trouble, false);
    setup.id = new_batch_id();
    setup.jobs = line.jobs != 0 ? line.jobs : processor_count();
    setup.progress = line.progress == progress_choice::on ||
                     (line.progress == progress_choice::automatic && ::isatty(STDERR_FILENO) == 1);

    record_table records;
    trouble = clear_leftovers(setup, records);
    if (!trouble.empty())
        return refuse(trouble, false);
    std::vector<module_entry> modules;
    for (std::size_t i = 0; i < setup.sources.size(); ++i)
        find_modules(setup.sources[i], i, line.all_files, modules);

    if (line.no_listings)
        return catalogue_alone(setup, modules);
    int stopped_by = run_modules(setup, modules, records, trouble);
    if (!trouble.empty()) {
        ::unlinkat(setup.records_fd, ("journal-" + setup.id).c_str(), 0);  // empty: nothing ran
        return refuse(trouble, false);
    }
    // The catalogue, once the listings are placed; a batch stopped before
    // leaves it as it was.
    catalogue_counts catalogued;
    std::string catalogue_trouble;
    if (line.catalogue && stopped_by == 0)
        stopped_by = update_catalogue(setup, modules, catalogued, catalogue_trouble);

    const std::vector<stale_module> stale = find_stale_modules(setup, modules, records);
    const auto own_file = [&setup](const std::string& name) {
        return entry_at{setup.records_fd, name, joined(setup.records, name)};
    };
    trouble = write_whole_file(report, own_file("report-" + setup.id), "the report", report_text(setup, modules, stale));
    const std::string records_trouble =
        write_whole_file(own_file("records"), own_file("records-" + setup.id), "the records", records_text(records));
    if (records_trouble.empty())
        ::unlinkat(setup.records_fd, ("journal-" + setup.id).c_str(), 0);
    int status = status_all_listed;
    if (!trouble.empty() || !records_trouble.empty()) {
        say(std::string(program_name) + ": " + (trouble.empty() ? records_trouble : trouble) + "\n");
        status = status_set_up;
    } else {
        const batch_counts counts = count_results(modules, stale);
        say(summary_line(counts, setup.output));
        status = counts.failed > 0 ? status_some_failed : status_all_listed;
    }
    if (!catalogue_trouble.empty()) {
        say(std::string(program_name) + ": " + catalogue_trouble + "\n");
        status = status_set_up;
    } else if (line.catalogue && stopped_by == 0) {
        say(catalogue_summary_line(catalogued, *line.catalogue));
    }
    if (stopped_by != 0)
        end_by_signal(stopped_by);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any file is opened: the lock file, a report or a log must not
    // become standard error and get the summary and the messages.
    hold_closed_standard_descriptors();
    return batch_main(argc, argv);
}
