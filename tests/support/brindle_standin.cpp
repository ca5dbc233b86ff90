// A stand-in for brindle that the batch tests give to brindle-batch with
// --brindle, so that a run can be caught at a point of the test's choosing.
// It runs the real program (BRINDLE_BINARY) with its own arguments, except:
//
// - STANDIN_DELAY_MS: each run first waits that many milliseconds, so that
//   a batch takes long enough for its progress line to be redrawn;
// - STANDIN_HOLD: for a module whose path holds this text, it writes the
//   start of a listing and, with -p, a part of a first sample file, then
//   writes its process id and a line end into the FIFO STANDIN_GATE (which
//   blocks until the test opens it), and waits there to be ended; or, with
//   STANDIN_GO, until the test has opened that FIFO and closed it again, and
//   then runs the real program as if nothing had been written;
// - STANDIN_FDS: each run first adds a line to that file with the numbers of
//   the descriptors it was started with beyond standard input, output and
//   error (an empty line when there are none);
// - STANDIN_BACKGROUND: each run first leaves a child running in the
//   background, and that child a child of its own, both holding the run's
//   standard output and error and waiting to be ended; their process ids
//   are added to that file, a line each, before the run goes on.
#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef BRINDLE_BINARY
#error "BRINDLE_BINARY must name the real program"
#endif

namespace {

void note_descriptors(const char* path)
{
    const int note = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    DIR* open_ones = ::opendir("/proc/self/fd");
    std::string line;
    while (open_ones != nullptr) {
        const dirent* entry = ::readdir(open_ones);
        if (entry == nullptr)
            break;
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd <= 2 || fd == note || fd == ::dirfd(open_ones))
            continue;
        if (!line.empty())
            line += ' ';
        line += entry->d_name;
    }
    if (open_ones != nullptr)
        ::closedir(open_ones);
    line += '\n';
    if (note >= 0 && ::write(note, line.data(), line.size()) < 0)
        ::_exit(3);
    ::close(note);
}

void leave_background(const char* note)
{
    int ready[2];
    if (::pipe(ready) != 0)
        ::_exit(3);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::close(ready[1]);
            for (;;)
                ::pause();
        }
        const std::string line = std::to_string(::getpid()) + "\n" + std::to_string(grandchild) + "\n";
        const int fd = ::open(note, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, line.data(), line.size()) < 0)
            ::_exit(3);
        ::close(fd);
        ::close(ready[1]);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    // The end of the pipe comes once the child has noted both.
    char byte = 0;
    while (::read(ready[0], &byte, 1) > 0) {
    }
    ::close(ready[0]);
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* fds = std::getenv("STANDIN_FDS"))
        note_descriptors(fds);
    if (const char* note = std::getenv("STANDIN_BACKGROUND"))
        leave_background(note);
    if (const char* delay = std::getenv("STANDIN_DELAY_MS")) {
        const long ms = std::atol(delay);
        struct timespec t {ms / 1000, (ms % 1000) * 1000000L};
        ::nanosleep(&t, nullptr);
    }
    const char* hold = std::getenv("STANDIN_HOLD");
    const char* gate = std::getenv("STANDIN_GATE");
    const char* module = argc > 1 ? argv[argc - 1] : "";
    if (hold != nullptr && *hold != '\0' && gate != nullptr && std::strstr(module, hold) != nullptr) {
        std::printf("mod_filename %s\nmod_name half a listing\n", module);
        std::fflush(stdout);
        for (int i = 1; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "-p") != 0)
                continue;
            const std::string part = std::string(argv[i + 1]) + "0.wav";
            if (std::FILE* f = std::fopen(part.c_str(), "wb")) {
                std::fputs("RIFF", f);
                std::fclose(f);
            }
        }
        const int fd = ::open(gate, O_WRONLY);
        if (fd >= 0) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::write(fd, pid.data(), pid.size()) < 0)
                return 3;
            ::close(fd);
        }
        if (const char* go = std::getenv("STANDIN_GO")) {
            const int wait = ::open(go, O_RDONLY);
            char byte;
            while (wait >= 0 && ::read(wait, &byte, 1) > 0) {
            }
            if (wait >= 0)
                ::close(wait);
            if (::ftruncate(STDOUT_FILENO, 0) != 0 || ::lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)
                return 3;
            ::execv(BRINDLE_BINARY, argv);
            return 127;
        }
        for (;;)
            ::pause();
    }
    ::execv(BRINDLE_BINARY, argv);
    std::perror("brindle stand-in: cannot run " BRINDLE_BINARY);
    return 127;
}
