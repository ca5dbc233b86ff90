#include "reader/repairs.h"

repeat_reading read_repeat(std::uint16_t length, std::uint16_t offset, std::uint16_t stored_length)
{
    repeat_reading r{offset, stored_length};
    r.zero_length = stored_length == 0;

    // Most trackers store the loop length one word longer than the program
    // counts it; a loop that ends exactly one word before the sample's end
    // was written by one that does not.
    const std::uint32_t n = length;
    if (r.rpt_length != 0 && n == std::uint32_t{r.rpt_offset} + r.rpt_length + 1)
        r.ends_early = true;
    else if (r.rpt_length != 0)
        --r.rpt_length;

    // A loop that starts past the end cannot play: switch it off.
    if (n <= r.rpt_offset) {
        r.offset_too_far = true;
        r.rpt_offset = length;
        r.rpt_length = 0;
    }

    // A loop that runs past the end: cut it at the sample's last word.
    if (r.rpt_length != 0 && std::uint32_t{r.rpt_offset} + r.rpt_length >= n) {
        r.length_cut = true;
        r.length_before_cut = r.rpt_length;
        r.rpt_length = static_cast<std::uint16_t>(n - r.rpt_offset - 1);
    }
    return r;
}

void fit_repeat_to_cut(std::uint16_t length, std::uint16_t& rpt_offset, std::uint16_t& rpt_length)
{
    if (std::uint32_t{rpt_offset} + rpt_length < length)
        return;
    const long fitted = long{length} - rpt_offset - 1;
    if (fitted < 1) {
        rpt_offset = 0;
        rpt_length = 0;
    } else {
        rpt_length = static_cast<std::uint16_t>(fitted);
    }
}

played_loop played_repeat(std::uint16_t length, std::uint16_t offset, std::uint16_t stored_length)
{
    if (length == 0)
        return {};
    const repeat_reading r = read_repeat(length, offset, stored_length);
    // The reading counts a loop one word shorter than it plays, but in the
    // QAV case, where it keeps the stored length so as to reach the end; a
    // player loops the stored length there as everywhere.
    const std::uint32_t words = r.ends_early ? r.rpt_length : r.rpt_length + 1u;
    if (r.rpt_length == 0 || words < 2)
        return {};
    return {r.rpt_offset, static_cast<std::uint16_t>(words)};
}

size_reading read_sizes(std::uint64_t file_size, std::uint64_t header_size, std::uint64_t pattern_size,
                        const std::uint16_t* lengths, int instruments, int zeroed_count)
{
    size_reading r;
    std::uint64_t sample_bytes = 0;
    for (int i = 0; i < instruments; ++i)
        sample_bytes += 2u * std::uint64_t{lengths[i]};
    const std::uint64_t zeroed_bytes = 2u * static_cast<std::uint64_t>(zeroed_count > 0 ? zeroed_count : 0);

    if (file_size < header_size + sample_bytes) {
        r.too_short = true;
        return r;
    }
    r.pattern_count = (file_size - sample_bytes - header_size) / pattern_size;
    if (r.pattern_count < 1 || r.pattern_count > max_stored_patterns) {
        r.count_out_of_range = true;
        return r;
    }
    std::uint64_t patterns = r.pattern_count;

    const std::uint64_t total = header_size + pattern_size * patterns + sample_bytes;
    if (total != file_size && total + zeroed_bytes != file_size) {
        r.excess = file_size - total;
        // Ripped modules often cut the last sample by a word or two: the
        // file then holds one pattern more than the division gives, with
        // the sample data a few bytes short at the end. An odd shortfall
        // cannot come from cutting whole words; and with every instrument
        // empty there is nothing to shorten, so the excess stays ignored.
        if (r.excess >= pattern_size - 4) {
            const auto missing = static_cast<std::uint32_t>(pattern_size - r.excess);
            int last = -1;
            for (int i = instruments - 1; i >= 0 && last < 0; --i)
                last = lengths[i] != 0 ? i : -1;
            if (missing % 2 == 0 && last >= 0) {
                r.truncated = true;
                r.truncated_sample = last;
                r.missing = missing;
                ++patterns;
                sample_bytes -= missing;
            }
        }
    }
    r.zeroed_in_file = zeroed_bytes != 0 && header_size + pattern_size * patterns + sample_bytes + zeroed_bytes == file_size;
    return r;
}
