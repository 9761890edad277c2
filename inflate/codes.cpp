// Symbol decoding of fixed and dynamic blocks.
//
// Two paths decode the same symbols.  The exact path fetches input with NextByte only when it
// needs bits, tests InputExhausted before every literal/length symbol and flushes the window
// exactly when it fills.  The fast path runs while the current chunk holds at least
// FastInputMargin bytes and the window has room: it takes input words straight from the chunk
// into a wide bit buffer and copies matches a word at a time.  It never refills, never runs
// out of input and never crosses the window's end by itself, so what it changes is only how
// early bytes of the current chunk are taken; when it leaves, it gives back the whole bytes it
// took but did not use.  Refills, InputExhausted, the output and the window contents are
// therefore the same as if every symbol had been decoded by the exact path.
#include <cstring>

#include "inflate/inflater.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the fast path loads input words in little-endian order"
#endif

namespace {

// The fast path's bit buffer: a machine word, 64 bits on x86-64, 32 bits on i686.  Host builds
// with INFLATE_NARROW_BUFFER take the 32-bit buffer too, so that the unit tests run the path
// the stub decodes with.
#ifdef INFLATE_NARROW_BUFFER
using FastBits = uint32_t;
#else
using FastBits = uintptr_t;
#endif
constexpr uint32_t FastWordBits = sizeof(FastBits) * 8;
// Bits the buffer holds at least after a refill: all but one byte of the word.
constexpr uint32_t FastRefillBits = FastWordBits - 8;

// Longest steps of one symbol, in bits: a code (15), length extra bits (16 in Deflate64),
// distance extra bits (14).
constexpr uint32_t LongestCode = 15;
constexpr uint32_t LongestExtra = 16;
constexpr uint32_t LongestDistanceExtra = 14;
// The longest length extra bits of Deflate (16 are Deflate64's alone).
constexpr uint32_t LongestDeflateExtra = 5;
// The fixed codes: length symbols 280..287 have the longest length codes, 8 bits; every
// distance code is 5 bits.
constexpr uint32_t FixedLongestLengthCode = 8;
constexpr uint32_t FixedDistanceCode = 5;
// A wide buffer holds a length code, its extra bits and a distance code after one refill; a
// narrow one holds one symbol with its extra bits, unless it is a long code with many.
constexpr bool WideBuffer = FastRefillBits >= 2 * LongestCode + LongestExtra;

// Input the fast path leaves unread at the end of the chunk.  One pass of its loop consumes one
// literal (at most 15 bits) or one match (15 + 16 + 15 + 14 = 60 bits): less than 8 bytes.  The
// input pointer runs less than a word ahead of the consumed bits, and a refill reads one word
// at the input pointer, so a pass reads less than 8 + 2 words past its start: 24 bytes on the
// 64-bit buffer, 16 on the 32-bit one.
constexpr int32_t FastInputMargin = 8 + 2 * int32_t(sizeof(FastBits));

// The fast path starts a pass only below this window position, so that the literal of a pass
// never fills the window; matches check their own room (see CopyMatchFast).
constexpr uint32_t FastWindowLimit = WindowSize - 1;

// Fast copies (see CopyMatchFast) move 8-byte words and need CopySlack bytes of room past a
// match.  Each first writes a lead of CopyLead bytes without a test, in units of the bit
// buffer's width, and at the end puts back the two units past the match, which cover every byte
// it wrote there.  The lead is two words on the 64-bit buffer.  On the 32-bit one it is 11
// bytes, as far as the two 4-byte units put back reach for the shortest match (3 bytes), stored
// as three units, the last overlapping: with so few registers, putting back 16 bytes costs more
// than the tests a 16-byte lead saves.
constexpr uint32_t CopyWord = 8;
constexpr uint32_t CopySlack = 2 * CopyWord;
constexpr uint32_t CopyUnit = sizeof(FastBits);
constexpr uint32_t ShortestMatch = 3;
constexpr uint32_t CopyLead =
    2 * CopyUnit + ShortestMatch < CopySlack ? 2 * CopyUnit + ShortestMatch : CopySlack;
static_assert(CopyWord - 1 <= 2 * CopyUnit, "a word's overrun fits in the units put back");

enum class FastExit {
    Leave,      // a condition of the fast path failed; continue on the exact path
    EndOfBlock, // the end-of-block code was decoded
    Invalid,    // an invalid code was met
};

inline FastBits FastMask(uint32_t n) {
    return (FastBits(1) << n) - 1;
}

// TakenMask[n] = 2^n - 1 for the n bits a symbol takes with its extra bits (n = 1..31): a load
// is cheaper than computing it where registers are few.
constexpr uint32_t MostTakenBits = LongestCode + LongestExtra;
const uint32_t TakenMask[MostTakenBits + 1] = {
    0x0,      0x1,       0x3,       0x7,       0xF,       0x1F,       0x3F,       0x7F,
    0xFF,     0x1FF,     0x3FF,     0x7FF,     0xFFF,     0x1FFF,     0x3FFF,     0x7FFF,
    0xFFFF,   0x1FFFF,   0x3FFFF,   0x7FFFF,   0xFFFFF,   0x1FFFFF,   0x3FFFFF,   0x7FFFFF,
    0xFFFFFF, 0x1FFFFFF, 0x3FFFFFF, 0x7FFFFFF, 0xFFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF};

// Unaligned loads and stores of a unit (FastBits) or a word (uint64_t).
template <typename Word> inline Word LoadAt(const uint8_t *at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}
template <typename Word> inline void StoreAt(uint8_t *at, Word word) {
    std::memcpy(at, &word, sizeof word);
}

// PatternPeriod[d] for d = 2..7: the smallest multiple of d that is at least a word.
const uint8_t PatternPeriod[CopyWord] = {0, 0, 8, 9, 8, 10, 12, 14};

// Copies a match with a lead and whole words.  The destination ends at least CopySlack bytes
// before the window's end.  The source either lies below the destination (an overlapping source
// repeats its pattern) or above it and ends at least CopySlack bytes before the window's end; a
// source above is read front to back ahead of every write, so it gives the old window bytes even
// where it overlaps the destination.
//
// The writes reach past the match, by at most CopyLead - 3 bytes for the lead, 7 for a word and
// 5 for a short pattern, which is never more than the two units past the match; the copy puts
// those back, so that outside a copy every window byte is the one the exact path would hold.
// Given that before a copy, it holds after it: the two units are saved before the first write;
// every byte written into the match comes from the source as it was (a source above is read
// ahead of the writes) or from a byte of this match already written (an overlapping source
// below, a repeated pattern), never from past the match; and the saved units are written last.
//
// The bytes past the match are the previous round's, and a distance of 65,536 - k reads the one
// k places ahead of the output before the output reaches it.  No distance of the current block
// may reach that far, but one of the next block may (any fixed block; a dynamic block with
// distance symbol 31), or one of a later stream, which reads the window from before its start.
// They cannot be repaired later instead: only the copy that first overwrites a byte sees its
// old value, and one copy's overrun can reach past the end of the next one, so the bytes the
// last copy of a block would save may already be another copy's overrun.
inline void CopyMatchFast(uint8_t *to, const uint8_t *from, uint32_t length) {
    uint8_t *const end = to + length;
    const FastBits after0 = LoadAt<FastBits>(end);
    const FastBits after1 = LoadAt<FastBits>(end + CopyUnit);
    // A source above the destination gives a huge distance: a plain front-to-back copy.
    const uintptr_t distance = uintptr_t(to - from);
    if (distance >= CopyWord) {
        for (uint32_t i = 0; i + CopyUnit < CopyLead; i += CopyUnit)
            StoreAt(to + i, LoadAt<FastBits>(from + i));
        StoreAt(to + CopyLead - CopyUnit, LoadAt<FastBits>(from + CopyLead - CopyUnit));
        to += CopyLead;
        from += CopyLead;
        while (to < end) {
            StoreAt(to, LoadAt<uint64_t>(from));
            to += CopyWord;
            from += CopyWord;
        }
    } else if (distance == 1) {
        const FastBits lane = FastBits(*from) * (~FastBits(0) / 0xFF); // the byte in every lane
        for (uint32_t i = 0; i + CopyUnit < CopyLead; i += CopyUnit) StoreAt(to + i, lane);
        StoreAt(to + CopyLead - CopyUnit, lane);
        to += CopyLead;
        const uint64_t pattern = uint64_t(lane) * (~uint64_t(0) / ~FastBits(0));
        while (to < end) {
            StoreAt(to, pattern);
            to += CopyWord;
        }
    } else {
        // Lay down one word byte by byte, then copy words from the nearest earlier copy of the
        // pattern at least a word back (a multiple of the distance).
        for (uint32_t i = 0; i < CopyWord; ++i) to[i] = from[i];
        from = to + CopyWord - PatternPeriod[distance];
        to += CopyWord;
        while (to < end) {
            StoreAt(to, LoadAt<uint64_t>(from));
            to += CopyWord;
            from += CopyWord;
        }
    }
    StoreAt(end, after0);
    StoreAt(end + CopyUnit, after1);
}

// The fast path's bit state: the buffer, the bits it holds, and the input pointer.
struct FastBitState {
    FastBits bits;
    uint32_t count;
    const uint8_t *in;
};

// Tops the buffer up to at least FastRefillBits bits with one word load.  The bits above
// `count` either are zero or already hold the same input bits, so OR-ing is exact; afterwards
// every bit of the buffer is an input bit, counted or not.
inline void Refill(FastBitState &s) {
    s.bits |= LoadAt<FastBits>(s.in) << s.count;
    s.in += (s.count ^ (FastWordBits - 1)) >> 3; // (63 - count) / 8 for count <= 63
    s.count |= FastRefillBits;
}

inline void Ensure(FastBitState &s, uint32_t n) {
    if (s.count < n) Refill(s);
}

// Consumes the bits a symbol takes, its extra bits included (the entry's low byte; the shift
// masks the rest off).
inline void Consume(FastBitState &s, HuffmanEntry entry) {
    s.bits >>= entry & (FastWordBits - 1);
    s.count -= EntryTakes(entry);
}

// The value of a length or distance symbol whose code and extra bits the buffer holds: its base
// plus the extra bits that follow the code.  Consumes both.
inline uint32_t SymbolValue(FastBitState &s, HuffmanEntry entry) {
    const uint32_t extra =
        (uint32_t(s.bits) & TakenMask[EntryTakes(entry)]) >> EntryCodeBits(entry);
    Consume(s, entry);
    return EntryBase(entry) + extra;
}

// For a length or distance symbol whose code and extra bits a narrow buffer does not hold
// together after a refill (a long code with many extra bits): takes the code, refills, and
// leaves in `entry` only the extra bits to take, for SymbolValue.
inline void TakeCodeAndRefill(FastBitState &s, HuffmanEntry &entry) {
    const uint32_t codeBits = EntryCodeBits(entry);
    s.bits >>= codeBits;
    s.count -= codeBits;
    Refill(s);
    entry -= codeBits << 8 | codeBits; // the code's bits out of both fields: takes >= codeBits
}

// The final entry of a code longer than the root, from the root's link entry `link` (the
// buffer holds at least LongestCode bits).
template <uint32_t RootBits>
inline HuffmanEntry WalkLongCode(const HuffmanEntry *table, HuffmanEntry link, FastBits bits) {
    return table[EntryLink(link) + ((bits >> RootBits) & FastMask(EntrySubtableBits(link)))];
}

// Decodes symbols with the fast path from the reader's current chunk (the caller checked that
// it holds at least FastInputMargin bytes), with the literal/length and distance tables at
// LiteralTable and DistanceTable.  Takes over and hands back the exact path's bit state; on the
// way out gives back the whole bytes it took but did not use, never more than it took from this
// chunk.  `LongLengths`: the codes are a Deflate64 block's own, whose length code 285 may take
// 15 + 16 bits; in Deflate every length code with its extra bits fits a buffer just refilled,
// and so does the fixed code's 285 in Deflate64 (8 + 16 bits).
template <const HuffmanEntry *LiteralTable, const HuffmanEntry *DistanceTable, bool LongLengths>
FastExit DecodeFast(uint32_t *bitsInOut, uint32_t *countInOut, uint32_t *positionInOut) {
    FastBitState s = {*bitsInOut, *countInOut, InputPointer};
    const uint8_t *const first = s.in;
    const uint8_t *const limit = s.in + (InputAvailable - FastInputMargin);
    uint8_t *const window = DecodeWindow;
    uint8_t *out = window + *positionInOut;
    uint8_t *const outLimit = window + FastWindowLimit;
    constexpr FastBits literalMask = (FastBits(1) << LiteralRootBits) - 1;
    constexpr FastBits distanceMask = (FastBits(1) << DistanceRootBits) - 1;
    FastExit exit = FastExit::Leave;

    // Every pass decodes one literal or one match.  It starts just after a refill, so that the
    // buffer holds at least FastRefillBits bits and all of its bits are input bits, with the
    // entry of its first code looked up.  After a literal the next entry is looked up before the
    // refill that ends the pass: the buffer still holds at least FastWordBits - LongestCode >=
    // LongestCode input bits, enough for it, and the refill changes none of them.  After a
    // match it is looked up before the copy, so that the lookup is under way during the copy.
    Refill(s);
    HuffmanEntry entry = LiteralTable[s.bits & literalMask];
    while (s.in <= limit && out < outLimit) {
        // Literals in a loop of their own, so that the compiler keeps its few values in
        // registers.
        while (EntryIsLiteral(entry)) {
            Consume(s, entry);
            *out++ = uint8_t(EntryLiteral(entry));
            entry = LiteralTable[s.bits & literalMask];
            Refill(s);
            if (s.in > limit || out >= outLimit) goto leave;
        }
        if (EntryIsSpecial(entry)) {
            if (EntryIsLink(entry)) {
                entry = WalkLongCode<LiteralRootBits>(LiteralTable, entry, s.bits);
                if (EntryIsLiteral(entry)) {
                    Consume(s, entry);
                    *out++ = uint8_t(EntryLiteral(entry));
                    entry = LiteralTable[s.bits & literalMask];
                    Refill(s);
                    continue;
                }
            }
            if (EntryIsInvalid(entry)) {
                exit = FastExit::Invalid;
                break;
            }
            if (EntryIsEnd(entry)) {
                Consume(s, entry);
                exit = FastExit::EndOfBlock;
                break;
            }
        }
        // A length code, then a distance code, each with its extra bits.  A wide buffer holds
        // the length code with its extra bits (31) and the distance code with its extra bits
        // (29) after one refill unless the length had 16 extra bits; a narrow one holds one
        // code with its extra bits after a refill unless it is long and has many, which only a
        // Deflate64 length or a distance can be.
        static_assert(LongestCode + LongestDeflateExtra <= FastRefillBits, "");
        if (!WideBuffer && LongLengths && EntryTakes(entry) > s.count) TakeCodeAndRefill(s, entry);
        const uint32_t length = SymbolValue(s, entry);
        // A wide buffer refills only when it holds too few bits for the distance.  A narrow one
        // refills always, and looks the distance code's root up first, so that the refill runs
        // alongside: the pass started with a buffer of input bits only, and a Deflate length
        // took at most 20 of its 32, which leaves the root's 9.  The fixed code's 285 of
        // Deflate64 takes 24 and leaves 8: with the fixed distance codes' 5 bits in them, the
        // entry looked up is the code's, as in every slot its bits start.  A Deflate64 block's
        // own length may leave fewer: the refill comes first there.  (Looking up first on the
        // wide buffer measured slower.)
        static_assert(LongestCode + LongestDeflateExtra + DistanceRootBits <= FastWordBits, "");
        static_assert(FixedLongestLengthCode + LongestExtra <= FastRefillBits &&
                          FixedLongestLengthCode + LongestExtra + FixedDistanceCode <= FastWordBits,
                      "");
        if (WideBuffer) {
            Ensure(s, LongestCode + LongestDistanceExtra);
            entry = DistanceTable[s.bits & distanceMask];
        } else if (LongLengths) {
            Refill(s);
            entry = DistanceTable[s.bits & distanceMask];
        } else {
            entry = DistanceTable[s.bits & distanceMask];
            Refill(s);
        }
        if (EntryIsSpecial(entry)) {
            if (EntryIsLink(entry))
                entry = WalkLongCode<DistanceRootBits>(DistanceTable, entry, s.bits);
            if (EntryIsInvalid(entry)) {
                exit = FastExit::Invalid;
                break;
            }
        }
        if (!WideBuffer && EntryTakes(entry) > s.count) TakeCodeAndRefill(s, entry);
        const uint32_t back = SymbolValue(s, entry);

        // A match may have taken more than LongestCode bits since the last refill.
        Refill(s);
        entry = LiteralTable[s.bits & literalMask];
        const uint32_t position = uint32_t(out - window);
        const uint32_t start = (position - back) & WindowMask;
        if (position + length + CopySlack <= WindowSize &&
            (back <= position || start + length + CopySlack <= WindowSize)) {
            CopyMatchFast(out, window + start, length);
            out += length;
        } else {
            out = window + CopyMatch(length, start, position);
        }
    }
leave:
    uint32_t unused = s.count >> 3;
    if (unused > uint32_t(s.in - first)) unused = uint32_t(s.in - first);
    s.in -= unused;
    s.count -= unused * 8;
    const int32_t taken = int32_t(s.in - first);
    InputPointer = s.in;
    InputAvailable -= taken;
    CompressedRemaining -= taken;
    *bitsInOut = uint32_t(s.bits & FastMask(s.count));
    *countInOut = s.count;
    *positionInOut = uint32_t(out - window);
    return exit;
}

} // namespace

uint32_t CopyMatch(uint32_t length, uint32_t start, uint32_t position) {
    uint8_t *const window = DecodeWindow;
    uint32_t to = position;
    while (length > 0) {
        uint32_t piece = WindowSize - (start > to ? start : to);
        if (piece > length) piece = length;
        const uint32_t gap = to - start;
        if (gap >= piece) {
            std::memmove(window + to, window + start, piece);
        } else if (gap > 0) {
            // Overlapping with the source first: the copy repeats the gap's pattern, as a byte
            // by byte copy front to back would.  Each step copies the pattern laid down so far
            // (a whole number of periods) and so doubles it.
            for (uint32_t done = 0; done < piece;) {
                uint32_t step = done + gap < piece - done ? done + gap : piece - done;
                std::memcpy(window + to + done, window + start, step);
                done += step;
            }
        } // a gap of 0 (distance 65,536) copies each byte onto itself
        to += piece;
        start = (start + piece) & WindowMask;
        length -= piece;
        if (to == WindowSize) {
            FlushWindow(WindowSize);
            to = 0;
        }
    }
    return to;
}

// Decodes one code from the tables `table` (root `rootBits` wide) on the exact path and
// consumes its code bits (not its extra bits); returns its final entry, or an invalid entry
// (nothing consumed then).  Fetches a byte only while the entry looked up with the bits at hand
// claims more code bits than there are, so it never takes a byte past the code's last bit: a
// stream may end right after any code.
static HuffmanEntry DecodeExact(const HuffmanEntry *table, uint32_t rootBits, uint32_t &bits,
                                uint32_t &count) {
    // The bits above `count` are zero: an entry whose bits are all at hand is the code's own.
    HuffmanEntry entry = table[bits & LowMask(rootBits)];
    while (EntryCodeBits(entry) > count) {
        NeedBits(bits, count, count + 1);
        entry = table[bits & LowMask(rootBits)];
    }
    if (EntryIsLink(entry)) {
        // A link's code bits are the root's width, all at hand now.
        const HuffmanEntry *subtable = table + EntryLink(entry);
        const uint32_t subMask = LowMask(EntrySubtableBits(entry));
        entry = subtable[(bits >> rootBits) & subMask];
        while (EntryCodeBits(entry) > count) {
            NeedBits(bits, count, count + 1);
            entry = subtable[(bits >> rootBits) & subMask];
        }
    }
    if (!EntryIsInvalid(entry)) DropBits(bits, count, EntryCodeBits(entry));
    return entry;
}

// The value of a length or distance symbol on the exact path: its base plus its extra bits,
// fetched and consumed.
static uint32_t ExactSymbolValue(HuffmanEntry entry, uint32_t &bits, uint32_t &count) {
    const uint32_t extraBits = EntryExtraBits(entry);
    NeedBits(bits, count, extraBits);
    const uint32_t value = EntryBase(entry) + (bits & LowMask(extraBits));
    DropBits(bits, count, extraBits);
    return value;
}

int InflateCodes(bool fixedCodes) {
    const HuffmanEntry *const literalTable = fixedCodes ? FixedLiteralArena : LiteralArena;
    const HuffmanEntry *const distanceTable = fixedCodes ? FixedDistanceArena : DistanceArena;
    uint32_t bits = Inflater.bitBuffer, count = Inflater.bitCount;
    uint32_t position = Inflater.windowPosition;
    for (;;) {
        if (InputAvailable >= FastInputMargin && !InputExhausted && position < FastWindowLimit) {
            // A wide buffer holds every length code with its extra bits, and the fixed codes'
            // fit a narrow one (see DecodeFast): one loop for both modes there.
            constexpr bool longLengths = !WideBuffer;
            FastExit exit;
            if (fixedCodes)
                exit = DecodeFast<FixedLiteralArena, FixedDistanceArena, false>(&bits, &count,
                                                                                &position);
            else if (longLengths && Inflater.deflate64)
                exit = DecodeFast<LiteralArena, DistanceArena, true>(&bits, &count, &position);
            else
                exit = DecodeFast<LiteralArena, DistanceArena, false>(&bits, &count, &position);
            if (exit == FastExit::Invalid) return 1;
            if (exit == FastExit::EndOfBlock) break;
        }
        if (InputExhausted) {
            FlushWindow(position);
            return 1;
        }
        HuffmanEntry entry = DecodeExact(literalTable, LiteralRootBits, bits, count);
        if (EntryIsInvalid(entry)) return 1;
        if (EntryIsLiteral(entry)) {
            DecodeWindow[position++] = uint8_t(EntryLiteral(entry));
            if (position == WindowSize) {
                FlushWindow(WindowSize);
                position = 0;
            }
            continue;
        }
        if (EntryIsEnd(entry)) break;
        const uint32_t length = ExactSymbolValue(entry, bits, count);

        entry = DecodeExact(distanceTable, DistanceRootBits, bits, count);
        if (EntryIsInvalid(entry)) return 1;
        const uint32_t start = (position - ExactSymbolValue(entry, bits, count)) & WindowMask;
        position = CopyMatch(length, start, position);
    }
    Inflater.bitBuffer = bits;
    Inflater.bitCount = count;
    Inflater.windowPosition = position;
    return 0;
}
