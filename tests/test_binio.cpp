// Unit tests of the checked binary transfers: byte orders, padded strings,
// the piece sizes of the block transfers, and the way every failed read or
// write ends the process.
//
// Every block call that binio.cpp makes on a watched stream is recorded
// (support/stream_calls.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/types.h>

#include "misc/binio.h"
#include "support/stream_calls.h"

namespace {

using streamcalls::calls;
using streamcalls::stream_call;
using streamcalls::watch;

const char read_message[] = "^Premature EOF while reading file\\.\n$";
const char write_message[] = "^Error writing file\\.  You are probably out of disk space\\.\n$";

// A temporary file holding the given bytes, positioned at its start.
std::FILE* file_with(const std::vector<std::uint8_t>& bytes)
{
    std::FILE* f = std::tmpfile();
    if (f == nullptr)
        return nullptr;
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

// Everything in the stream from its start.
std::vector<std::uint8_t> contents(std::FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    std::vector<std::uint8_t> bytes;
    for (int c = std::getc(f); c != EOF; c = std::getc(f))
        bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

// Bytes of a recognisable pattern, different at every position of a piece.
std::vector<std::uint8_t> pattern_bytes(std::size_t n)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8) + (i >> 16) * 13);
    return bytes;
}

// A stream on /dev/full: every write that reaches the device fails.
std::FILE* full_device(int buffering)
{
    std::FILE* f = std::fopen("/dev/full", "wb");
    if (f != nullptr)
        std::setvbuf(f, nullptr, buffering, buffering == _IONBF ? 0 : 4096);
    return f;
}

// A write-only stream that accepts `budget` bytes in all and fails every
// write after them.
struct limited_sink {
    std::size_t budget;
    std::vector<std::uint8_t> taken;
};

ssize_t limited_write(void* cookie, const char* data, std::size_t n)
{
    auto* sink = static_cast<limited_sink*>(cookie);
    if (sink->budget == 0)
        return -1;
    const std::size_t take = n < sink->budget ? n : sink->budget;
    sink->taken.insert(sink->taken.end(), data, data + take);
    sink->budget -= take;
    return static_cast<ssize_t>(take);
}

std::FILE* limited_stream(limited_sink& sink)
{
    cookie_io_functions_t io{};
    io.write = limited_write;
    std::FILE* f = fopencookie(&sink, "wb", io);
    if (f != nullptr)
        std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

class Binio : public ::testing::Test {
protected:
    void SetUp() override { ::testing::GTEST_FLAG(death_test_style) = "threadsafe"; }
    void TearDown() override { watch(nullptr); }
};

// ---- byte orders -------------------------------------------------------

struct read_case {
    const char* name;
    std::function<std::uint32_t(std::FILE*)> read;
    std::vector<std::uint8_t> bytes;
    std::uint32_t value;
};

TEST_F(Binio, ReadersAssembleBytesInTheirOrder)
{
    const std::vector<read_case> cases = {
        {"read_word_be", read_word_be, {0x01, 0x02}, 258},
        {"read_word_le", read_word_le, {0x01, 0x02}, 513},
        {"read_long_be", read_long_be, {0x01, 0x02, 0x03, 0x04}, 1u * 16777216 + 2u * 65536 + 3u * 256 + 4},
        {"read_long_le", read_long_le, {0x01, 0x02, 0x03, 0x04}, 4u * 16777216 + 3u * 65536 + 2u * 256 + 1},
        // Every byte counts as unsigned: no sign spreads into the others.
        {"read_word_be", read_word_be, {0xFF, 0x80}, 0xFF80},
        {"read_word_le", read_word_le, {0xFF, 0x80}, 0x80FF},
        {"read_long_be", read_long_be, {0x80, 0xFE, 0x7F, 0xFF}, 0x80FE7FFF},
        {"read_long_le", read_long_le, {0x80, 0xFE, 0x7F, 0xFF}, 0xFF7FFE80},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = c.bytes;
        bytes.push_back(0x5A); // the next read must find this byte untouched
        std::FILE* f = file_with(bytes);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(c.read(f), c.value);
        EXPECT_EQ(std::getc(f), 0x5A);
        std::fclose(f);
    }
}

TEST_F(Binio, ReadersTakeTheLastBytesOfTheFile)
{
    // Exactly the bytes of the value left: the read completes.
    std::FILE* f = file_with({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_long_le(f), 0x78563412u);
    EXPECT_EQ(read_word_be(f), 0x9ABCu);
    EXPECT_EQ(std::getc(f), EOF);
    std::fclose(f);
}

struct write_case {
    const char* name;
    std::function<void(std::FILE*)> write;
    std::vector<std::uint8_t> bytes;
};

const std::vector<write_case>& write_cases()
{
    static const std::vector<write_case> cases = {
        {"write_word_le", [](std::FILE* f) { write_word_le(f, 258); }, {0x02, 0x01}},
        {"write_word_be", [](std::FILE* f) { write_word_be(f, 258); }, {0x01, 0x02}},
        {"write_long_le", [](std::FILE* f) { write_long_le(f, 1u * 16777216 + 2u * 65536 + 3u * 256 + 4); },
         {0x04, 0x03, 0x02, 0x01}},
        {"write_long_be", [](std::FILE* f) { write_long_be(f, 1u * 16777216 + 2u * 65536 + 3u * 256 + 4); },
         {0x01, 0x02, 0x03, 0x04}},
    };
    return cases;
}

TEST_F(Binio, WritersPutBytesInTheirOrder)
{
    std::vector<write_case> cases = write_cases();
    cases.push_back({"write_word_le", [](std::FILE* f) { write_word_le(f, 0xFF80); }, {0x80, 0xFF}});
    cases.push_back({"write_word_be", [](std::FILE* f) { write_word_be(f, 0xFF80); }, {0xFF, 0x80}});
    cases.push_back({"write_long_le", [](std::FILE* f) { write_long_le(f, 0x80FE7FFF); }, {0xFF, 0x7F, 0xFE, 0x80}});
    cases.push_back({"write_long_be", [](std::FILE* f) { write_long_be(f, 0x80FE7FFF); }, {0x80, 0xFE, 0x7F, 0xFF}});
    cases.push_back({"chunk identifier", [](std::FILE* f) { write_long_le(f, fourcc("RIFF")); }, {'R', 'I', 'F', 'F'}});
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        c.write(f);
        EXPECT_EQ(contents(f), c.bytes);
        std::fclose(f);
    }
}

// ---- padded strings ----------------------------------------------------

TEST_F(Binio, PaddedStringsAlwaysTakeAnEvenCount)
{
    struct padded_case {
        const char* text;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<padded_case> cases = {
        {"abc", {'a', 'b', 'c', 0}},
        {"abcd", {'a', 'b', 'c', 'd', 0, 0}},
        {"", {0, 0}},
        {"x", {'x', 0}},
    };
    for (const padded_case& c : cases) {
        SCOPED_TRACE(c.text);
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        write_padded_string(f, c.text);
        EXPECT_EQ(contents(f), c.bytes);
        std::fclose(f);
    }
}

TEST_F(Binio, PaddedStringGoesOutInOneBlockWrite)
{
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    watch(f);
    write_padded_string(f, "abcd");
    const std::vector<stream_call> seen = calls;
    watch(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].size, 1u);
    EXPECT_EQ(seen[0].count, 5u);
    std::fclose(f);
}

// ---- block transfers ---------------------------------------------------

TEST_F(Binio, EmptyBlocksMakeNoStreamCall)
{
    std::FILE* f = file_with({1, 2, 3});
    ASSERT_NE(f, nullptr);
    std::uint8_t buffer[4] = {9, 9, 9, 9};
    watch(f);
    EXPECT_EQ(read_block(buffer, 1, 0, f), 0u);
    EXPECT_EQ(write_block(buffer, 1, 0, f), 0u);
    EXPECT_EQ(read_block(buffer, 3, 0, f), 0u);
    EXPECT_EQ(write_block(buffer, 3, 0, f), 0u);
    EXPECT_TRUE(calls.empty());
    watch(nullptr);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
}

struct piece_case {
    std::uint16_t size;
    std::uint32_t count;
    std::vector<std::uint32_t> pieces; // elements per stream call
};

const std::vector<piece_case>& piece_cases()
{
    static const std::vector<piece_case> cases = {
        {1, 1, {1}},
        {1, 4096, {4096}},
        {1, 65520, {65520}},
        {1, 65521, {65520, 1}},
        {1, 3 * 65520 + 17, {65520, 65520, 65520, 17}},
        // A third of 65520 elements of 3 bytes: each full piece 65520 bytes.
        {3, 21840, {21840}},
        {3, 21841, {21840, 1}},
        {3, 2 * 21840 + 5, {21840, 21840, 5}},
        // 65520 is not a multiple of 11: a piece holds 5956 elements, 65516
        // bytes, and the largest sizes move one element per call.
        {11, 5957, {5956, 1}},
        {65519, 2, {1, 1}},
        {65520, 2, {1, 1}},
    };
    return cases;
}

std::string describe(const piece_case& c)
{
    return "element size " + std::to_string(c.size) + ", count " + std::to_string(c.count);
}

// One stream call for each piece of the case, each of elements of its size.
void expect_pieces(const std::vector<stream_call>& seen, const piece_case& c)
{
    ASSERT_EQ(seen.size(), c.pieces.size());
    for (std::size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(seen[k].size, c.size) << "call " << k;
        EXPECT_EQ(seen[k].count, c.pieces[k]) << "call " << k;
    }
}

TEST_F(Binio, ReadBlockMovesPiecesOfAtMost65520Bytes)
{
    for (const piece_case& c : piece_cases()) {
        SCOPED_TRACE(describe(c));
        const std::size_t total = std::size_t{c.size} * c.count;
        const std::vector<std::uint8_t> data = pattern_bytes(total + 1);
        std::FILE* f = file_with(data);
        ASSERT_NE(f, nullptr);
        std::vector<std::uint8_t> buffer(total + 8, 0xEE);
        watch(f);
        EXPECT_EQ(read_block(buffer.data(), c.size, c.count, f), c.count);
        const std::vector<stream_call> seen = calls;
        watch(nullptr);
        expect_pieces(seen, c);
        // Every piece lands right behind the one before it, and nothing
        // past the block is touched, in the buffer or in the file.
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(total), data.begin()));
        EXPECT_EQ(buffer[total], 0xEE);
        EXPECT_EQ(std::getc(f), data[total]);
        std::fclose(f);
    }
}

TEST_F(Binio, WriteBlockMovesPiecesOfAtMost65520Bytes)
{
    for (const piece_case& c : piece_cases()) {
        SCOPED_TRACE(describe(c));
        const std::size_t total = std::size_t{c.size} * c.count;
        const std::vector<std::uint8_t> data = pattern_bytes(total + 8);
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        watch(f);
        EXPECT_EQ(write_block(data.data(), c.size, c.count, f), c.count);
        const std::vector<stream_call> seen = calls;
        watch(nullptr);
        expect_pieces(seen, c);
        const std::vector<std::uint8_t> written = contents(f);
        ASSERT_EQ(written.size(), total);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), data.begin()));
        std::fclose(f);
    }
}

// ---- failed reads ------------------------------------------------------

TEST_F(Binio, ShortReadsEndTheRun)
{
    struct short_read {
        const char* name;
        std::function<void(std::FILE*)> read;
        std::size_t bytes_left;
    };
    std::uint8_t buffer[65536 + 16];
    const std::vector<short_read> cases = {
        {"word be, one byte left", [](std::FILE* f) { read_word_be(f); }, 1},
        {"word be, none left", [](std::FILE* f) { read_word_be(f); }, 0},
        {"word le, one byte left", [](std::FILE* f) { read_word_le(f); }, 1},
        {"word le, none left", [](std::FILE* f) { read_word_le(f); }, 0},
        {"long be, three bytes left", [](std::FILE* f) { read_long_be(f); }, 3},
        {"long le, three bytes left", [](std::FILE* f) { read_long_le(f); }, 3},
        {"long le, one byte left", [](std::FILE* f) { read_long_le(f); }, 1},
        {"long be, none left", [](std::FILE* f) { read_long_be(f); }, 0},
        {"block, end in the only piece", [&](std::FILE* f) { read_block(buffer, 1, 11, f); }, 10},
        {"block, end in the first piece", [&](std::FILE* f) { read_block(buffer, 1, 65521, f); }, 100},
        {"block, end in the second piece", [&](std::FILE* f) { read_block(buffer, 1, 65530, f); }, 65525},
        {"block, end inside an element", [&](std::FILE* f) { read_block(buffer, 3, 21841, f); }, 65522},
    };
    for (const short_read& c : cases) {
        SCOPED_TRACE(c.name);
        // A byte before the last ones, already consumed, shows that the test
        // is of the end of the file and not of its position.
        std::FILE* f = file_with(pattern_bytes(c.bytes_left + 1));
        ASSERT_NE(f, nullptr);
        std::getc(f);
        EXPECT_EXIT(c.read(f), ::testing::ExitedWithCode(1), read_message);
        std::fclose(f);
    }
}

TEST_F(Binio, ReadOnAFailingStreamEndsTheRun)
{
    // A stream opened for writing only: every read fails with an error.
    std::FILE* f = std::fopen("/dev/null", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EXIT(read_word_le(f), ::testing::ExitedWithCode(1), read_message);
    std::uint8_t buffer[4];
    EXPECT_EXIT(read_block(buffer, 1, 4, f), ::testing::ExitedWithCode(1), read_message);
    std::fclose(f);
}

// ---- failed writes -----------------------------------------------------

TEST_F(Binio, WritersOnAFailedStreamEndTheRun)
{
    for (const write_case& c : write_cases()) {
        SCOPED_TRACE(c.name);
        // Unbuffered: the bytes of the writer itself fail.
        std::FILE* direct = full_device(_IONBF);
        ASSERT_NE(direct, nullptr);
        EXPECT_EXIT(c.write(direct), ::testing::ExitedWithCode(1), write_message);
        std::fclose(direct);

        // Buffered: the writer's own bytes go into the buffer without
        // fault, but an earlier flush left the error indicator set.
        std::FILE* earlier = full_device(_IOFBF);
        ASSERT_NE(earlier, nullptr);
        c.write(earlier); // fits the buffer: no failure yet
        ASSERT_FALSE(std::ferror(earlier));
        std::fputc('x', earlier);
        ASSERT_NE(std::fflush(earlier), 0);
        ASSERT_TRUE(std::ferror(earlier));
        EXPECT_EXIT(c.write(earlier), ::testing::ExitedWithCode(1), write_message);
        std::fclose(earlier);
    }
}

TEST_F(Binio, BlockWritesOnAFailingStreamEndTheRun)
{
    const std::vector<std::uint8_t> data = pattern_bytes(65521 * 2);
    struct failing_write {
        const char* name;
        std::function<void(std::FILE*)> write;
        std::size_t budget; // bytes the stream accepts before it fails
    };
    // Each stream takes part of a block call before it fails, so that the
    // call itself reports fewer elements. (A call of which the stream takes
    // nothing at all is reported complete by some C libraries, with only the
    // error indicator set; the full device below covers that case.)
    const std::vector<failing_write> cases = {
        {"block, part of the only piece", [&](std::FILE* f) { write_block(data.data(), 1, 10, f); }, 9},
        {"block, fails in the first of two pieces", [&](std::FILE* f) { write_block(data.data(), 1, 65521, f); },
         100},
        {"block, fails in the second piece", [&](std::FILE* f) { write_block(data.data(), 1, 65530, f); },
         65523},
        {"block, fails in a piece of 3-byte elements", [&](std::FILE* f) { write_block(data.data(), 3, 21845, f); },
         65521},
        {"padded string, odd length", [](std::FILE* f) { write_padded_string(f, "abc"); }, 3},
        {"padded string, even length", [](std::FILE* f) { write_padded_string(f, "abcd"); }, 4},
        // The string and its terminator go out; the pad byte after them fails
        // and is reported at once.
        {"padded string, only the pad byte fails", [](std::FILE* f) { write_padded_string(f, "ab"); }, 3},
        {"empty padded string, only the pad byte fails", [](std::FILE* f) { write_padded_string(f, ""); }, 1},
    };
    for (const failing_write& c : cases) {
        SCOPED_TRACE(c.name);
        limited_sink sink{c.budget, {}};
        std::FILE* f = limited_stream(sink);
        ASSERT_NE(f, nullptr);
        EXPECT_EXIT(c.write(f), ::testing::ExitedWithCode(1), write_message);
        std::fclose(f);
    }
}

TEST_F(Binio, BlockWritesToAFullDeviceEndTheRun)
{
    const std::uint8_t data[3] = {1, 2, 3};
    std::FILE* f = full_device(_IONBF);
    ASSERT_NE(f, nullptr);
    EXPECT_EXIT(write_block(data, 1, 3, f), ::testing::ExitedWithCode(1), write_message);
    EXPECT_EXIT(write_block(data, 3, 1, f), ::testing::ExitedWithCode(1), write_message);
    for (const char* text : {"", "abc", "name"}) {
        SCOPED_TRACE(text);
        EXPECT_EXIT(write_padded_string(f, text), ::testing::ExitedWithCode(1), write_message);
    }
    std::fclose(f);
}

TEST_F(Binio, ALimitedStreamWithRoomTakesTheWholeString)
{
    // The control for the failing-stream cases: with enough room the same
    // stream carries the whole string and its pad.
    limited_sink sink{6, {}};
    std::FILE* f = limited_stream(sink);
    ASSERT_NE(f, nullptr);
    write_padded_string(f, "abcd");
    std::fclose(f);
    EXPECT_EQ(sink.taken, (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 0, 0}));
}

// ---- element sizes outside 1..65520 -------------------------------------

TEST_F(Binio, ElementSizesOutsideTheRangeAreRefused)
{
    std::uint8_t buffer[16] = {};
    for (const std::uint16_t size : {std::uint16_t{0}, std::uint16_t{65521}, std::uint16_t{65535}}) {
        SCOPED_TRACE(size);
        std::FILE* in = file_with(std::vector<std::uint8_t>(16, 1));
        ASSERT_NE(in, nullptr);
        EXPECT_EXIT(read_block(buffer, size, 1, in), ::testing::ExitedWithCode(1), "^.+\n$");
        std::fclose(in);
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        EXPECT_EXIT(write_block(buffer, size, 1, out), ::testing::ExitedWithCode(1), "^.+\n$");
        std::fclose(out);
    }
}

} // namespace
