#include "reader/stored_forms.h"

stored_repeat stored_repeat_of(const sample_info& s)
{
    if (s.rpt_length != 0)
        return {s.rpt_offset, static_cast<std::uint16_t>(s.rpt_length + 1)};
    // The reader keeps a stored length of 1 as a loop when the sample ends
    // one word after it (the loop of a tracker that stores its length as
    // the reader counts it); 0 is no loop in every reading.
    const bool reads_as_loop = std::uint32_t{s.stored_length} == std::uint32_t{s.rpt_offset} + 2;
    return {s.rpt_offset, static_cast<std::uint16_t>(reads_as_loop ? 0 : 1)};
}

sample_info listed_record(const sample_info& shown, std::uint16_t stored_length)
{
    sample_info r;
    r.name = shown.name;
    r.stored_length = stored_length;
    if (shown.length != 0) {
        r.length = shown.length;
        r.finetune = shown.finetune;
        r.volume = shown.volume;
        // Without a loop the listing shows no offset either.
        r.rpt_offset = shown.rpt_length != 0 ? shown.rpt_offset : 0;
        r.rpt_length = shown.rpt_length;
    }
    return r;
}

stored_record stored_record_of(const sample_info& s)
{
    return {s.stored_length, stored_finetune(s.finetune), s.volume, stored_repeat_of(s)};
}

instrument_record stored_instrument_record(const sample_info& s)
{
    instrument_record r;
    for (std::size_t k = 0; k < sizeof r.name; ++k)
        r.name[k] = k < s.name.size() ? static_cast<std::uint8_t>(s.name[k]) : 0;
    const stored_record fields = stored_record_of(s);
    r.length = fields.length;
    r.finetune = fields.finetune;
    r.volume = fields.volume;
    r.repeat_offset = fields.repeat.offset;
    r.repeat_length = fields.repeat.length;
    return r;
}
