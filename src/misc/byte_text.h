// The decimal texts of the 256 signed sample byte values, made once at
// compile time: the listing shows each byte as " %d," and a text sample file
// as "%d\n". Both are indexed by the byte as stored, so 0x80 gives -128.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

struct byte_text {
    char text[8];       // the text, unterminated
    std::uint8_t size;  // its length, 2 to 6
};

constexpr std::array<byte_text, 256> make_byte_texts(char before, char after)
{
    std::array<byte_text, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const int value = b < 128 ? b : b - 256;
        const int magnitude = value < 0 ? -value : value;
        byte_text& t = table[static_cast<std::size_t>(b)];
        int n = 0;
        if (before != '\0')
            t.text[n++] = before;
        if (value < 0)
            t.text[n++] = '-';
        if (magnitude >= 100)
            t.text[n++] = static_cast<char>('0' + magnitude / 100);
        if (magnitude >= 10)
            t.text[n++] = static_cast<char>('0' + magnitude / 10 % 10);
        t.text[n++] = static_cast<char>('0' + magnitude % 10);
        t.text[n++] = after;
        t.size = static_cast<std::uint8_t>(n);
    }
    return table;
}

// " %d," for the listing's sample data lines.
inline constexpr std::array<byte_text, 256> listing_byte_texts = make_byte_texts(' ', ',');
// "%d\n" for the lines of a text sample file.
inline constexpr std::array<byte_text, 256> text_file_byte_texts = make_byte_texts('\0', '\n');

static_assert(listing_byte_texts[0x80].size == 6 && listing_byte_texts[0x00].size == 3);
static_assert(text_file_byte_texts[0xFF].text[0] == '-' && text_file_byte_texts[0xFF].size == 3);

// Writes the texts of `count` bytes one after another from `at` and returns
// the end of the last.
//
// A text goes out as one 8-byte copy of its table entry when at least three
// texts follow it: every text is 2 bytes or more, so the following texts
// write over the up to 6 bytes that the copy puts past its own text. The
// last three are copied at their exact size, so nothing is ever written
// past the end.
inline char* put_byte_texts(char* at, const std::array<byte_text, 256>& table, const unsigned char* bytes,
                            std::size_t count)
{
    constexpr std::size_t exact_tail = 3;
    static_assert(sizeof(byte_text{}.text) - 2 <= exact_tail * 2);
    const std::size_t wide = count > exact_tail ? count - exact_tail : 0;
    std::size_t i = 0;
    for (; i < wide; ++i) {
        const byte_text& t = table[bytes[i]];
        std::memcpy(at, t.text, sizeof t.text);
        at += t.size;
    }
    for (; i < count; ++i) {
        const byte_text& t = table[bytes[i]];
        std::memcpy(at, t.text, t.size);
        at += t.size;
    }
    return at;
}
