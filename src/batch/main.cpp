// brindle-batch: the set-up, the runs, the report, the summary, and the
// exit status (0 none failed, 1 some failed, 2 the batch could not start),
// or the signal that stopped it.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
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

// Gives the caller the status to return, so that each refusal in batch_main is a single return
// statement. The usage text follows only when the command line itself was at fault.
int refuse(const std::string& why, bool with_usage)
{
    say(std::string(program_name) + ": " + why + "\n" + (with_usage ? usage_text() : std::string()));
    return status_set_up;
}

// An empty result means failure, with errno still telling why. ERANGE means that the buffer was
// too small: it doubles from 4096 bytes, the last try being 2 MiB, and any other error gives up at
// once.
std::string current_folder()
{
    std::string folder(4096, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE || folder.size() > (1u << 20))
            return {};
        folder.resize(folder.size() * 2);
    }
    // getcwd ends the path with a null byte inside the larger buffer; the string is cut there, or
    // the padding would become part of every path joined to it.
    folder.resize(folder.find('\0'));
    return folder;
}

// Ends the process as the signal would have ended it.
[[noreturn]] void end_by_signal(int sig)
{
    // The default action comes first, then the raise, then the unblocking: a signal that is
    // blocked stays pending after raise and is delivered when it is unblocked. The _exit is
    // reached only if the signal did not end the process; for SIGINT, 2, it would give 130.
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

// With listings, the catalogue is kept by a process of the batch's own,
// started before the runs, so that it reads the modules while brindle
// lists them; it answers with the line the batch ends with (its summary or
// its trouble), and ends with 0, 2 on trouble, or 128 + the stop signal
// that cut it short.
struct catalogue_keeper {
    pid_t pid = -1;
    unique_fd answer;
};

catalogue_keeper start_catalogue(const batch_setup& setup, const std::vector<module_entry>& modules,
                                 std::string& trouble)
{
    catalogue_keeper keeper;
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        trouble = "cannot start the catalogue: cannot make a pipe: " + error_text(errno);
        return keeper;
    }
    keeper.answer.reset(ends[0]);
    unique_fd answer_end(ends[1]);
    keeper.pid = ::fork();
    if (keeper.pid < 0) {
        trouble = "cannot start the catalogue: " + error_text(errno);
        return keeper;
    }
    if (keeper.pid == 0) {
        // A batch that is killed takes its catalogue's process with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        keeper.answer.reset();
        catalogue_counts counts;
        std::string why;
        const int stopped_by = update_catalogue(setup, modules, counts, why);
        const std::string line = !why.empty() ? std::string(program_name) + ": " + why + "\n"
                                 : stopped_by != 0 ? std::string()
                                                   : catalogue_summary_line(counts, *setup.line.catalogue);
        write_all(answer_end.get(), line);
        ::_exit(!why.empty() ? status_set_up : stopped_by != 0 ? 128 + stopped_by : 0);
    }
    return keeper;
}

// Waits for the catalogue's process, passing on a stop signal that the
// batch gets meanwhile (or got during the runs); its line, and whether it
// failed. Returns the stop signal of the batch.
int finish_catalogue(catalogue_keeper& keeper, int stopped_by, std::string& line, bool& failed)
{
    if (stopped_by != 0)
        ::kill(keeper.pid, stopped_by);
    for (;;) {
        pollfd p{keeper.answer.get(), POLLIN, 0};
        ::poll(&p, 1, 50);
        if (p.revents != 0) {
            char buffer[4096];
            const ssize_t n = ::read(keeper.answer.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        const int sig = take_stop_signal();
        if (sig != 0 && stopped_by == 0) {
            stopped_by = sig;
            ::kill(keeper.pid, sig);
        }
    }
    int wait_status = 0;
    while (::waitpid(keeper.pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    failed = !WIFEXITED(wait_status) || WEXITSTATUS(wait_status) == status_set_up;
    if (WIFSIGNALED(wait_status))
        line = std::string(program_name) + ": the catalogue's process ended by signal " +
               decimal(static_cast<long long>(WTERMSIG(wait_status))) + "\n";
    else if (failed && line.empty())
        line = std::string(program_name) + ": the catalogue's process failed\n";
    return stopped_by;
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
    // --help and --version end with status 0 only when their text was written.
    if (line.help || line.version) {
        const std::string text =
            line.help ? help_text() : std::string(program_name) + " " + BRINDLE_VERSION + "\n";
        if (write_all(STDOUT_FILENO, text))
            return status_all_listed;
        say(std::string(program_name) + ": cannot write to standard output: " + std::strerror(errno) + "\n");
        return status_set_up;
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
    // Other trackers' tags are read unless --strict says not to, by a
    // brindle that knows -t; one that does not runs without it, as before.
    if (!line.strict && !setup.scan.other_tags) {
        std::vector<std::string> with_tags = line.brindle_options;
        with_tags.emplace_back("-t");
        const probe_answer tags_probe = probe_brindle(setup.brindle, with_tags);
        if (!tags_probe.trouble.empty())
            return refuse(tags_probe.trouble, false);
        if (tags_probe.refused)
            say(std::string(program_name) + ": brindle " + setup.brindle +
                " does not take -t: modules with the tags of other trackers are listed as brindle reads them without it\n");
        else
            setup.line.brindle_options = std::move(with_tags);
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
    if (trouble.empty() && line.catalogue)
        trouble = check_catalogue_place(*line.catalogue, setup.output_fd, setup.output, setup.sources);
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
    catalogue_keeper keeper;
    if (line.catalogue) {
        keeper = start_catalogue(setup, modules, trouble);
        if (!trouble.empty())
            return refuse(trouble, false);
    }
    int stopped_by = run_modules(setup, modules, records, trouble);
    if (!trouble.empty()) {
        ::unlinkat(setup.records_fd, ("journal-" + setup.id).c_str(), 0);  // empty: nothing ran
        if (keeper.pid > 0) {
            ::kill(keeper.pid, SIGKILL);
            int ignored = 0;
            while (::waitpid(keeper.pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }
        return refuse(trouble, false);
    }
    std::string catalogue_line;
    bool catalogue_failed = false;
    if (keeper.pid > 0)
        stopped_by = finish_catalogue(keeper, stopped_by, catalogue_line, catalogue_failed);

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
    say(catalogue_line);
    if (catalogue_failed)
        status = status_set_up;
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
