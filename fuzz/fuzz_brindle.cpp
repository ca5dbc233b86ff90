// Coverage-guided fuzzing of a whole run: command line, detection, header,
// listing and sample files, in-process. The first bytes of each input choose
// the options (fuzz_options.h), the rest is the module. Every run must end
// with status 0 or 1 and leave no temporary sample file; a run that ends
// with 0 must leave a consistent module record and complete sample files; no
// run may change the input module. For every module that lists, the
// assembler's round trips must hold: the exact listing's byte for byte, the
// other listings' line for line (round_trip.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modkit/fuzz_options.h"
#include "as/as.h"
#include "listing/listing.h"
#include "misc/fatal.h"
#include "reader/mod_state.h"
#include "reader/repairs.h"
#include "round_trip.h"
#include "run/run.h"
#include "wholefile/whole_file.h"

namespace {

// How a run ends in this harness: the fatal idiom's exit, as an exception
// that unwinds back to the fuzz entry.
struct run_ended {
    int status;
};

std::string work_dir;
// The folder the fuzzer was started in: its corpus and artifacts live there,
// the runs happen in work_dir.
int home_dir = -1;

// Standard error as it was at the start: libFuzzer's -close_fd_mask=2 sends
// the program's own messages to /dev/null, not the harness's.
int report_fd = 2;

[[noreturn]] void broken(const char* what, const std::string& detail = {})
{
    const std::string text = std::string("fuzz_brindle: ") + what + (detail.empty() ? "" : ": ") + detail + "\n";
    [[maybe_unused]] const ssize_t n = write(report_fd, text.data(), text.size());
    std::abort();
}

std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr)
        return names;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    closedir(d);
    return names;
}

// Everything the run may have written: files in the work folder but the
// input and the sub-folder, and files in the sub-folder.
std::vector<std::string> outputs()
{
    std::vector<std::string> found;
    for (const std::string& name : files_in("."))
        if (name != fuzzopt::input_name && name != fuzzopt::sub_folder)
            found.push_back(name);
    for (const std::string& name : files_in(fuzzopt::sub_folder))
        found.push_back(std::string(fuzzopt::sub_folder) + "/" + name);
    return found;
}

void remove_outputs()
{
    for (const std::string& name : outputs())
        if (std::remove(name.c_str()) != 0)
            rmdir(name.c_str());
}

void remove_work_dir()
{
    if (chdir(work_dir.c_str()) != 0)
        return;
    remove_outputs();
    std::remove(fuzzopt::input_name);
    rmdir(fuzzopt::sub_folder);
    if (!work_dir.empty())
        rmdir(work_dir.c_str());
}

std::string read_whole(const char* path)
{
    std::string text;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

std::uint32_t long_le(const std::string& b, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::size_t even(std::size_t x) { return x + (x & 1u); }

// What the reader promises once read_header has returned.
void check_module_record()
{
    if (mod.num_patterns < 1 || mod.num_patterns > 257)
        broken("pattern count out of range", std::to_string(mod.num_patterns));
    if (mod.num_patterns_in_song < 1 || mod.num_patterns_in_song > 128)
        broken("song length out of range");
    for (const std::uint8_t entry : mod.pattern_table)
        if (entry >= mod.num_patterns)
            broken("order entry beyond the stored patterns");
    if (mod.channels < 1 || mod.channels > 127)
        broken("channel count out of range");
    if (mod.instruments < 0 || mod.instruments > max_instruments)
        broken("instrument count out of range");
    for (int i = 0; i < mod.instruments; ++i) {
        const sample_info& s = mod.samples[i];
        if (s.volume > 64 || s.finetune < -8 || s.finetune > 7)
            broken("volume or finetune not repaired", std::to_string(i));
        if (s.length != 0 && s.rpt_length != 0 && std::uint32_t{s.rpt_offset} + s.rpt_length >= s.length)
            broken("repeat runs past the sample", std::to_string(i));
    }
}

// After a complete run with a file format: one complete file per non-empty
// instrument (none with -ns), and nothing else.
void check_sample_files(const fuzzopt::options& o)
{
    const std::vector<std::string> written = outputs();
    // The last -f decides the format; any -f w1 among them the rate and INFO.
    const std::vector<std::string> values = fuzzopt::format_args(o);
    const std::string format = values.empty() ? "i" : values.back().substr(0, 1);
    bool low_rate = false;
    for (const std::string& v : values)
        low_rate = low_rate || v.rfind("w1", 0) == 0;
    // -nS before the other options skips the samples as -ns does.
    const bool skip_samples = o.skip_samples || (o.odd != nullptr && std::string(o.odd) == "-nS");
    if (format == "i" || skip_samples) {
        if (!written.empty())
            broken("sample file written without a file format or with -ns", written.front());
        return;
    }
    std::size_t expected = 0;
    for (int i = 0; i < mod.instruments; ++i) {
        const sample_info& s = mod.samples[i];
        if (s.length == 0) {
            if (!s.filename.empty())
                broken("empty instrument has a file name", std::to_string(i));
            continue;
        }
        ++expected;
        const std::string bytes = read_whole(s.filename.c_str());
        const bool whole = format == "l";
        const std::size_t data = whole ? 2u * s.length : 2u * (s.length - 1u);
        if (format == "s") {
            if (bytes.size() != data)
                broken("raw sample file has the wrong size", s.filename);
        } else if (format == "a") {
            std::size_t lines = 0;
            for (const char c : bytes)
                lines += c == '\n' ? 1 : 0;
            if (lines != data || (!bytes.empty() && bytes.back() != '\n'))
                broken("text sample file has the wrong number of lines", s.filename);
        } else {
            if (bytes.size() < 44 + data || bytes.compare(0, 4, "RIFF") != 0 ||
                long_le(bytes, 4) != bytes.size() - 8 || long_le(bytes, 40) != data ||
                long_le(bytes, 24) != mod.wav_rate)
                broken("WAVE file sizes do not agree", s.filename);
            if (mod.wav_info == low_rate || mod.wav_rate != (low_rate ? 11025u : 16574u))
                broken("rate or INFO setting does not follow -f", o.format);
            std::size_t smpl = 0;
            if (whole) {
                // The smpl chunk after the data, with the loop that players
                // play, inside the sample.
                const std::size_t loops = played_repeat(s).words != 0 ? 1 : 0;
                smpl = 44 + 24 * loops;
                const std::size_t at = 44 + data;
                if (bytes.size() < at + smpl || bytes.compare(at, 4, "smpl") != 0 || long_le(bytes, at + 4) != smpl - 8 ||
                    long_le(bytes, at + 36) != loops)
                    broken("smpl chunk missing or of the wrong size", s.filename);
                if (loops == 1 && (long_le(bytes, at + 52) > long_le(bytes, at + 56) || long_le(bytes, at + 56) >= data))
                    broken("smpl loop outside the sample", s.filename);
            }
            std::size_t list = 0;
            if (!low_rate) {
                char comment[100];
                const int c = std::snprintf(comment, sizeof comment,
                                            "Volume: %d Finetune: %d RepeatOffset: %u RepeatLength: %u",
                                            int{s.volume}, int{s.finetune}, unsigned{s.rpt_offset},
                                            unsigned{s.rpt_length});
                list = even(s.name.size() + 1) + even(static_cast<std::size_t>(c) + 1) + 56;
            }
            if (bytes.size() != 44 + data + smpl + list)
                broken("WAVE file has the wrong size", s.filename);
        }
    }
    if (written.size() != expected)
        broken("sample files written do not match the instruments", std::to_string(written.size()));
}

// Runs a program's whole run in-process and returns its exit status.
int run_in_process(int (*entry)(int, char**), const std::vector<std::string>& args)
{
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    mod = mod_state{};
    sample_out_reset();
    // The assembler's sample files are protected for its own run only.
    forget_source_files();
    std::clearerr(stdout);
    // The assembler holds the signals that would end it from its module's
    // rename until its process ends; here the process goes on.
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    int status = -1;
    try {
        status = entry(static_cast<int>(copy.size()), argv.data());
    } catch (const run_ended& end) {
        status = end.status;
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    sample_out_reset();
    return status;
}

} // namespace

void end_process(int status)
{
    throw run_ended{status};
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    report_fd = dup(2);
    if (report_fd < 0)
        report_fd = 2;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/brindle-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    home_dir = open(".", O_RDONLY | O_DIRECTORY);
    if (home_dir < 0 || mkdtemp(buf.data()) == nullptr)
        broken("cannot make the work folder");
    work_dir = buf.data();
    if (mkdir((work_dir + "/" + fuzzopt::sub_folder).c_str(), 0755) != 0)
        broken("cannot make the sub-folder");
    std::atexit(remove_work_dir);
    // The listing is not looked at; its writes still go through the stream.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        broken("cannot send standard output to /dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < fuzzopt::option_bytes)
        return 0;
    const fuzzopt::options o = fuzzopt::decode(data);
    const std::string module(reinterpret_cast<const char*>(data + fuzzopt::option_bytes), size - fuzzopt::option_bytes);
    // Sample files land next to the input, in the work folder.
    if (chdir(work_dir.c_str()) != 0)
        broken("cannot enter the work folder");
    {
        std::FILE* f = std::fopen(fuzzopt::input_name, "wb");
        if (f == nullptr || std::fwrite(module.data(), 1, module.size(), f) != module.size() || std::fclose(f) != 0)
            broken("cannot write the module");
    }

    std::vector<std::string> args = fuzzopt::arguments(o);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    mod = mod_state{};
    sample_out_reset();
    std::clearerr(stdout);
    int status = -1;
    try {
        status = brindle_main(static_cast<int>(args.size()), argv.data());
    } catch (const run_ended& end) {
        status = end.status;
    }
    if (status != 0 && status != 1)
        broken("run ended with status", std::to_string(status));
    // However the run ended, the temporary file of a sample file is gone.
    for (const std::string& name : outputs())
        if (name.find(".brindle-") != std::string::npos)
            broken("temporary sample file left behind", name);
    if (status == 0) {
        check_module_record();
        check_sample_files(o);
    }
    sample_out_reset();
    if (read_whole(fuzzopt::input_name) != module)
        broken("the input module was changed");
    mod = mod_state{};
    remove_outputs();
    check_round_trip(o, {[](const std::vector<std::string>& a) { return run_in_process(brindle_main, a); },
                         [](const std::vector<std::string>& a) { return run_in_process(brindle_as_main, a); },
                         [](const char* what, const std::string& detail) { broken(what, detail); }});
    if (read_whole(fuzzopt::input_name) != module)
        broken("the round trip changed the input module");
    mod = mod_state{};
    if (fchdir(home_dir) != 0)
        broken("cannot go back to the starting folder");
    return 0;
}
