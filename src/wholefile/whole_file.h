// The whole-file output: a file that takes its name only once it is whole
// (through a hidden temporary file in its folder, renamed at the close), or
// a FIFO or device written directly, after the checks that keep the input,
// the listing, the log and the files a run reads unwritten. brindle's sample
// files and brindle-as's module are written through it; the registry of
// those protected files is here too.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "misc/files.h"


// Files that no sample file may replace: the input module, and the listing
// and the log when standard output or standard error is a regular file.
void remember_input_file(dev_t device, ino_t inode);
void remember_listing_file(dev_t device, ino_t inode);
void remember_log_file(dev_t device, ino_t inode);
// Whether a file at a sample name is written into directly, as a stream: a
// FIFO or a character device.
bool written_as_stream(const struct stat& status);
// Standard output's and standard error's FIFO or character device: a sample
// name that is that very FIFO or device (not a link to it) is refused as the
// listing's or the log's file is.
void remember_listing_stream(dev_t device, ino_t inode);
void remember_log_stream(dev_t device, ino_t inode);
// The assembler's sample files, which it reads: its output may replace none
// of them either. forget_source_files() starts the list afresh.
void remember_source_file(dev_t device, ino_t inode);
void forget_source_files();

// The message for a file that cannot be opened, which differs between the
// raw and text files and the WAVE files (and the assembler's module file);
// the refusals of a protected file call the module file the output file.
enum class open_message { sample_file, wave_file, module_file };

// Opens the stream for the sample file `name`, with the sample files' stream
// buffer, after refusing the input, the listing and the log (links
// followed). Everything goes through a descriptor of the name's folder, as
// it is found now. What the name is now, looked at without following a
// link, decides how:
// - absent, a regular file or a symbolic link: a new temporary file in the
//   same folder, never more open than the file it replaces, which takes the
//   name when close_sample_file succeeds, so a run never leaves a partial
//   file under the name, and a link is replaced, not followed; a replaced
//   file's permission bits are carried over, and its group where the user
//   may give it (else the group bits are not). An existing regular file that
//   cannot be replaced (its folder may not be written, or is sticky and
//   neither it nor the file is the user's) is written in place;
// - a FIFO or a character device: written directly, as the stream asked for
//   (the open waits for a FIFO's reader), but for a FIFO of a stranger in a
//   sticky folder that everyone may write;
// - anything else: refused with the open message.
// An existing file is written only if the file opened is the one looked at;
// anything put at the name in between is refused with the open message.
std::FILE* open_sample_output(const std::string& name, open_message message);
// The same, with the folder part of `name` already opened as `opened_folder`
// (a descriptor opened with folder_open_flags, which it takes over; -1 for
// one that could not be opened): for a caller that opens the folder its own
// way.
std::FILE* open_sample_output_in(int opened_folder, const std::string& name, open_message message);
// Closes a finished sample file and gives it its name; a buffer that never
// reached the disk ends the run with the write message, a failed rename, or
// a name whose folder part no longer leads to the folder the file was begun
// in, before the rename or after it, with the open message; so does the
// folder part of a file finished before that no longer leads to its folder.
void close_sample_file(std::FILE* out);
// Forgets the sample file in progress and removes its temporary file, and
// the folders of the files finished, for a run that ended early in a harness
// that goes on.
void discard_sample_file();
