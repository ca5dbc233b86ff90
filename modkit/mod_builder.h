// Builds MOD images byte by byte for the tests, the demo module, the
// benchmarks and the fuzz corpus. The defaults give a valid 31-instrument
// "M.K." module with one empty pattern and no sample data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace modbuild {

// The stored fields of one instrument record.
struct record {
    std::string name;             // up to 22 bytes are stored; the rest is cut
    std::uint16_t length = 0;     // in words, as stored
    std::uint8_t finetune = 0;    // the stored byte
    std::uint8_t volume = 64;
    std::uint16_t rpt_offset = 0; // in words, as stored
    std::uint16_t rpt_length = 0; // in words, as stored

    record() = default;
    record(std::string name_, std::uint16_t length_, std::uint8_t finetune_ = 0, std::uint8_t volume_ = 64,
           std::uint16_t rpt_offset_ = 0, std::uint16_t rpt_length_ = 0)
        : name(std::move(name_)), length(length_), finetune(finetune_), volume(volume_), rpt_offset(rpt_offset_),
          rpt_length(rpt_length_)
    {
    }
};

struct instrument : record {
    // The sample bytes written for this instrument. When `auto_data` is on
    // (the default), 2 x length bytes of a fixed ramp are written instead.
    std::vector<std::uint8_t> data;
    bool auto_data = true;
};

class mod_builder {
public:
    // 31 instruments with a tag at 1080, or 15 with a tag at 600 (or none).
    explicit mod_builder(int instruments = 31, int channels = 4, std::string tag = "M.K.")
        : instruments_(instruments), channels_(channels), tag_(std::move(tag)),
          samples_(static_cast<std::size_t>(instruments > 0 ? instruments : 0))
    {
        patterns(1);
        song({0});
    }

    mod_builder& song_name(std::string name) { song_name_ = std::move(name); return *this; }
    // Raw 20 bytes of song name, for names with bytes after the first NUL.
    mod_builder& song_name_bytes(std::vector<std::uint8_t> raw) { song_name_raw_ = std::move(raw); return *this; }
    mod_builder& tag(std::string tag) { tag_ = std::move(tag); return *this; }

    instrument& sample(int i) { return samples_.at(static_cast<std::size_t>(i)); }
    mod_builder& sample(int i, std::string name, std::uint16_t length, std::uint8_t finetune = 0,
                        std::uint8_t volume = 64, std::uint16_t rpt_offset = 0, std::uint16_t rpt_length = 0)
    {
        return sample(i, record(std::move(name), length, finetune, volume, rpt_offset, rpt_length));
    }
    // The record's fields; the sample bytes stay as they were.
    mod_builder& sample(int i, const record& fields)
    {
        static_cast<record&>(sample(i)) = fields;
        return *this;
    }
    mod_builder& sample_data(int i, std::vector<std::uint8_t> data)
    {
        sample(i).data = std::move(data);
        sample(i).auto_data = false;
        return *this;
    }

    // The song order: its length is the number of entries given (or set it
    // apart with song_length()); the rest of the 128 entries stay 0.
    mod_builder& song(const std::vector<int>& order)
    {
        order_.assign(128, 0);
        for (std::size_t i = 0; i < order.size() && i < 128; ++i)
            order_[i] = static_cast<std::uint8_t>(order[i]);
        song_length_ = static_cast<std::uint8_t>(order.size());
        return *this;
    }
    mod_builder& song_length(std::uint8_t n) { song_length_ = n; return *this; }
    mod_builder& order_entry(int position, std::uint8_t pattern) { order_.at(static_cast<std::size_t>(position)) = pattern; return *this; }
    mod_builder& restart(std::uint8_t position) { restart_ = position; return *this; }

    // Number of stored patterns (all notes empty).
    mod_builder& patterns(int count)
    {
        pattern_count_ = count;
        pattern_bytes_.assign(static_cast<std::size_t>(count) * pattern_size(), 0);
        return *this;
    }
    int pattern_count() const { return pattern_count_; }
    std::size_t pattern_size() const { return static_cast<std::size_t>(256 * channels_); }

    // One note: instrument 0 to 255, period 0 to 4095, effect 0 to 15, parameter.
    mod_builder& note(int pattern, int row, int channel, int sample, int period, int effect = 0, int parameter = 0)
    {
        const std::uint8_t b[4] = {
            static_cast<std::uint8_t>((sample & 0xF0) | ((period >> 8) & 0x0F)),
            static_cast<std::uint8_t>(period & 0xFF),
            static_cast<std::uint8_t>(((sample & 0x0F) << 4) | (effect & 0x0F)),
            static_cast<std::uint8_t>(parameter & 0xFF),
        };
        return raw_note(pattern, row, channel, b);
    }
    mod_builder& raw_note(int pattern, int row, int channel, const std::uint8_t (&b)[4])
    {
        const std::size_t at = static_cast<std::size_t>(pattern) * pattern_size() +
                               4 * static_cast<std::size_t>(channels_ * row + channel);
        for (std::size_t k = 0; k < 4; ++k)
            pattern_bytes_.at(at + k) = b[k];
        return *this;
    }

    // Bytes appended after the sample data (positive) or cut from the end of
    // the file (negative).
    mod_builder& trailing(long bytes) { trailing_ = bytes; return *this; }

    // Offsets of the layout, for tests that look at the file itself.
    std::size_t header_size() const
    {
        return static_cast<std::size_t>(30 * (instruments_ + 5)) + (tag_.empty() ? 0 : 4);
    }
    std::size_t sample_data_offset() const { return header_size() + pattern_bytes_.size(); }

    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> out;
        if (!song_name_raw_.empty()) {
            put_fixed(out, song_name_raw_, 20);
        } else {
            put_fixed(out, std::vector<std::uint8_t>(song_name_.begin(), song_name_.end()), 20);
        }
        for (const instrument& s : samples_) {
            put_fixed(out, std::vector<std::uint8_t>(s.name.begin(), s.name.end()), 22);
            put_word(out, s.length);
            out.push_back(s.finetune);
            out.push_back(s.volume);
            put_word(out, s.rpt_offset);
            put_word(out, s.rpt_length);
        }
        out.push_back(song_length_);
        out.push_back(restart_);
        out.insert(out.end(), order_.begin(), order_.end());
        if (!tag_.empty())
            put_fixed(out, std::vector<std::uint8_t>(tag_.begin(), tag_.end()), 4);
        out.insert(out.end(), pattern_bytes_.begin(), pattern_bytes_.end());
        for (std::size_t i = 0; i < samples_.size(); ++i) {
            const instrument& s = samples_[i];
            if (s.auto_data) {
                for (std::size_t k = 0; k < 2u * s.length; ++k)
                    out.push_back(ramp_byte(i, k));
            } else {
                out.insert(out.end(), s.data.begin(), s.data.end());
            }
        }
        if (trailing_ > 0)
            out.insert(out.end(), static_cast<std::size_t>(trailing_), 0);
        else if (trailing_ < 0)
            out.resize(out.size() - std::min(out.size(), static_cast<std::size_t>(-trailing_)));
        return out;
    }

    // The stored bytes of instrument i past its first word: what the listing
    // and every sample file carry.
    std::string emitted(int i) const
    {
        const instrument& s = samples_.at(static_cast<std::size_t>(i));
        std::string out;
        if (s.auto_data) {
            for (std::size_t k = 2; k < 2u * s.length; ++k)
                out.push_back(static_cast<char>(ramp_byte(static_cast<std::size_t>(i), k)));
        } else if (s.data.size() > 2) {
            out.assign(s.data.begin() + 2, s.data.end());
        }
        return out;
    }

    // Every stored byte of instrument i, its first word included: what a
    // whole-sample file carries.
    std::string stored(int i) const
    {
        const instrument& s = samples_.at(static_cast<std::size_t>(i));
        if (!s.auto_data)
            return std::string(s.data.begin(), s.data.end());
        std::string out;
        for (std::size_t k = 0; k < 2u * s.length; ++k)
            out.push_back(static_cast<char>(ramp_byte(static_cast<std::size_t>(i), k)));
        return out;
    }

    // The byte that auto_data writes at position k of instrument i.
    static std::uint8_t ramp_byte(std::size_t i, std::size_t k)
    {
        return static_cast<std::uint8_t>(k * 3 + i * 17 + (k >> 8));
    }

    bool write(const std::string& path) const
    {
        const std::vector<std::uint8_t> b = bytes();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr)
            return false;
        const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
        return std::fclose(f) == 0 && ok;
    }

private:
    static void put_word(std::vector<std::uint8_t>& out, std::uint16_t v)
    {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    static void put_fixed(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& text, std::size_t size)
    {
        for (std::size_t k = 0; k < size; ++k)
            out.push_back(k < text.size() ? text[k] : 0);
    }

    int instruments_;
    int channels_;
    std::string tag_;
    std::string song_name_;
    std::vector<std::uint8_t> song_name_raw_;
    std::vector<instrument> samples_;
    std::vector<std::uint8_t> order_;
    std::uint8_t song_length_ = 1;
    std::uint8_t restart_ = 127;
    int pattern_count_ = 0;
    std::vector<std::uint8_t> pattern_bytes_;
    long trailing_ = 0;
};

// The tests' module for cut, shrinking and unwritable files: two stored
// patterns of which the song plays the first, and two instruments of 1000
// and 10 words; 1084 + 2048 + 2020 = 5152 bytes.
inline mod_builder two_pattern_module()
{
    mod_builder m;
    m.song_name("two patterns").patterns(2).song({0});
    m.sample(0, "long", 1000).sample(1, "short", 10);
    m.note(0, 0, 0, 1, 428).note(1, 5, 3, 2, 214, 15, 6);
    return m;
}

} // namespace modbuild
