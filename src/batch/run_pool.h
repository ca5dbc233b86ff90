// The runs of brindle, started and waited for by a few threads of the batch,
// one for each run at a time. Starting a program holds up the thread that
// starts it until the program is under way (vfork), which on a busy machine
// takes as long as a fifth of a small module's run: one thread starting
// every run would be slower than a shell per processor. Each thread makes
// its run's files in the staging folder, starts brindle, collects its
// standard error, waits for it, and writes the log when there is one;
// everything that touches the final outputs stays with the batch's main
// thread.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "batch/batch.h"

namespace batch {

// What the batch needs to have room for, beyond what it has open and runs
// when its runs start (the limits of ulimit -n and ulimit -u). Each run at a
// time holds its listing, both ends of its standard error's pipe (its log
// later takes the place of the pipe) and its own folder in its thread, and
// the folder of its outputs and its staging folder in the main thread; and
// it is a thread of the batch's and the run's process. The batch itself adds
// the guard (a pipe and a process) and the files its main thread opens for a
// moment: a folder read or removed, the report, the records, and the
// folders it works in.
inline constexpr unsigned descriptors_a_run = 6;
inline constexpr unsigned descriptors_of_the_batch = 8;
inline constexpr unsigned tasks_a_run = 2;
inline constexpr unsigned tasks_of_the_batch = 1;

// 0 when the limits leave room for `runs` runs at a time; else the error
// number of what is short: EMFILE (descriptors) or EAGAIN (processes).
int room_for_runs(unsigned runs);

// Waits for the program `pid` (a child of the caller's, the leader of a
// process group of its own) to end, without reaping it, so that neither its
// number nor its group's can be taken by another process meanwhile; then
// kills whatever is left in its group.
void end_group_of(pid_t pid);

// Reads a started program's standard error, from the pipe `fd`, until every
// writer has closed it, or, when something the program left running holds
// it after the program itself (`pid`, a child of the caller's, not yet
// reaped) has ended, until what is in the pipe has been read. False when a
// read failed.
bool read_until_exit(int fd, pid_t pid, std::string& text);

// Where a run puts what it makes, in the staging folder `stage`:
// STAGE/N.dis, STAGE/N.log when standard error was not empty, and, for a
// run with a sample folder, its working folder STAGE/N holding
// NAME.samples/. A run without one works in STAGE itself. Every file is
// made through the staging folder's descriptor, and the run enters its
// folder through one.
struct staged_run {
    std::string stage;
    int stage_fd = -1;  // the staging folder, opened by the batch, which keeps it open
    std::string number;
    std::string name;
    bool sample_folder = false;

    std::string listing() const { return joined(stage, number + ".dis"); }
    std::string log() const { return joined(stage, number + ".log"); }
    std::string folder() const { return sample_folder ? joined(stage, number) : stage; }
    std::string samples() const { return joined(folder(), sample_folder_name(name)); }
};

struct run_request {
    std::size_t job = 0;            // the caller's own number for it
    staged_run files;
    std::vector<std::string> args;  // brindle's argument vector
};

struct run_outcome {
    std::size_t job = 0;
    bool ran = false;         // brindle was started (else `trouble` says why, or it was stopped first)
    std::string trouble;      // what kept the run from starting, or its log from being written
    int wait_status = 0;
    long long log_size = 0;   // the bytes of standard error
    std::string error;        // the last line of them that holds anything
    file_identity listing;    // the staged listing
    long long listing_size = 0;
};

struct run_pool_setup {
    std::string program;
    int input = -1;                    // standard input of every run
    pid_t batch = 0;                   // the batch's own process
    sigset_t mask{};                   // the signal mask a run starts with
    struct sigaction pipe_action {};   // and its SIGPIPE disposition
    unsigned threads = 1;
};

class run_pool {
public:
    explicit run_pool(run_pool_setup setup);
    ~run_pool();
    run_pool(const run_pool&) = delete;
    run_pool& operator=(const run_pool&) = delete;

    // The error number that kept the pool from making all its threads, or
    // 0; a pool that could not is of no use.
    int start_error() const { return start_error_; }

    void submit(run_request request);
    // The outcomes so far, waiting up to `seconds` for a first one.
    std::vector<run_outcome> collect(double seconds);
    // No queued request starts any more (each comes back as an outcome that
    // did not run), and every run under way gets the signal.
    void stop(int sig);
    // Sends the signal to every run under way.
    void signal_runs(int sig);

private:
    void close();
    void work(pid_t* guard_slot);
    int start_guard();
    run_outcome perform(const run_request& request, pid_t* guard_slot);
    pid_t start(const run_request& request, int folder_fd, int listing_fd, int log_fd, pid_t* guard_slot);

    const run_pool_setup setup_;
    std::mutex lock_;
    std::condition_variable more_work_;
    std::condition_variable more_outcomes_;
    std::deque<run_request> queue_;
    std::vector<run_outcome> outcomes_;
    std::unordered_map<std::size_t, pid_t> running_;  // by job, while not yet reaped
    bool stopping_ = false;
    int stop_signal_ = 0;
    bool closing_ = false;
    int start_error_ = 0;
    int guard_ = -1;                  // the batch's end of the guard's pipe (run_pool.cpp)
    pid_t* guard_slots_ = nullptr;    // one a thread, shared with the guard
    std::size_t guard_slots_size_ = 0;
    std::vector<std::thread> threads_;
};

} // namespace batch
