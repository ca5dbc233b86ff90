#!/usr/bin/env python3
"""Reads a WAVE sample file with Python's own wave module.

Usage: check_wav.py file.wav expected.u8

Prints one line with what the reader found: channels, sample width in
bytes, rate, frame count and compression, and whether the decoded frames
equal the bytes of expected.u8 (unsigned 8-bit samples). Exits with 0 when
the file could be read, 2 when the reader refused it.
"""
import sys
import wave


def main(argv):
    if len(argv) != 3:
        print("usage: check_wav.py file.wav expected.u8", file=sys.stderr)
        return 2
    try:
        with wave.open(argv[1], "rb") as w:
            channels = w.getnchannels()
            width = w.getsampwidth()
            rate = w.getframerate()
            frames = w.getnframes()
            comptype = w.getcomptype()
            # Ask for more than the header claims: a reader must stop at the
            # end of the data chunk, not run on into the LIST chunk.
            data = w.readframes(frames + 1000)
    except (wave.Error, EOFError, OSError) as e:
        print("refused: %s" % e)
        return 2
    with open(argv[2], "rb") as f:
        expected = f.read()
    if data == expected:
        samples = "match"
    else:
        at = next((i for i, (a, b) in enumerate(zip(data, expected)) if a != b), min(len(data), len(expected)))
        samples = "differ at %d (read %d bytes, expected %d)" % (at, len(data), len(expected))
    print("channels=%d width=%d rate=%d frames=%d comptype=%s samples=%s"
          % (channels, width, rate, frames, comptype, samples))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
