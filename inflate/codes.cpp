// Symbol decoding of fixed and dynamic blocks.
//
// Two paths decode the same symbols.  The exact path fetches input with NextByte only when it
// needs bits, tests InputExhausted before every literal/length symbol and flushes the lap
// exactly when it fills.  The fast path runs while the current chunk holds at least
// FastInputMargin bytes and the lap has room: it takes input words straight from the chunk
// into a wide bit buffer and copies matches a unit at a time.  It never refills, never runs
// out of input and never crosses the lap's end by itself, so what it changes is only how
// early bytes of the current chunk are taken, and the bytes of the lap ahead of the output; when
// it leaves, it gives back the whole bytes it took but did not use.  Refills, InputExhausted,
// the output and the window contents are therefore the same as if every symbol had been
// decoded by the exact path.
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

// The fast path starts a pass only below this lap index, so that the literal of a pass never
// fills the lap; matches check their own room (see CopyMatchFast).
constexpr uint32_t FastLapLimit = LapEnd - 1;

// Fast copies (see CopyMatchFast) move units of the bit buffer's width, or 8-byte words for a
// short repeated pattern.  Each first writes a lead of CopyLeadUnits units without a test, which
// covers most matches, then two units at a time, or words, up to the match's end.
constexpr uint32_t CopyWord = 8;
constexpr uint32_t CopyUnit = sizeof(FastBits);
constexpr uint32_t CopyLeadUnits = CopyUnit == 4 ? 5 : 3;
constexpr uint32_t CopyLead = CopyLeadUnits * CopyUnit;
// Room a fast copy needs in the lap past a match: the writes past its end reach at most
// CopyLead - 3 bytes for the lead, 2 * CopyUnit - 1 for two units and CopyWord - 1 for a word.
constexpr uint32_t CopySlack = CopyLead > CopyWord ? CopyLead : CopyWord;
static_assert(CopySlack >= 2 * CopyUnit - 1 && CopySlack >= CopyWord - 1, "room past a match");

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

// Copies a match of `length` bytes from `distance` bytes back to `to`, in the lap, with at least
// CopySlack bytes of the lap past the match.  Every byte written into the match comes from the
// source as the match has laid it down so far: a unit or word is read only from bytes before
// the one it is written to (distance at least its width), or the pattern of a shorter distance
// is repeated.  The writes past the match land in the lap ahead of the output, where no
// distance reads before the output has reached it.
inline void CopyMatchFast(uint8_t *to, uint32_t distance, uint32_t length) {
    const uint8_t *from = to - distance;
    uint8_t *const end = to + length;
    if (distance >= CopyUnit) {
#pragma GCC unroll 8
        for (uint32_t i = 0; i < CopyLead; i += CopyUnit)
            StoreAt(to + i, LoadAt<FastBits>(from + i));
        if (length > CopyLead) {
            to += CopyLead;
            from += CopyLead;
            do {
                StoreAt(to, LoadAt<FastBits>(from));
                StoreAt(to + CopyUnit, LoadAt<FastBits>(from + CopyUnit));
                to += 2 * CopyUnit;
                from += 2 * CopyUnit;
            } while (to < end);
        }
    } else if (distance == 1) {
        const FastBits lane = FastBits(*from) * (~FastBits(0) / 0xFF); // the byte in every lane
#pragma GCC unroll 8
        for (uint32_t i = 0; i < CopyLead; i += CopyUnit) StoreAt(to + i, lane);
        if (length > CopyLead) {
            to += CopyLead;
            do {
                StoreAt(to, lane);
                to += CopyUnit;
            } while (to < end);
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
    uint8_t *const outLimit = window + FastLapLimit;
    uint8_t *const lapEnd = window + LapEnd;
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
        if (out + length + CopySlack <= lapEnd) {
            CopyMatchFast(out, back, length);
            out += length;
        } else {
            out = window + CopyMatch(length, back, uint32_t(out - window));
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

uint32_t CopyMatch(uint32_t length, uint32_t distance, uint32_t position) {
    uint8_t *const window = DecodeWindow;
    while (length > 0) {
        uint32_t piece = LapEnd - position;
        if (piece > length) piece = length;
        uint8_t *const to = window + position;
        const uint8_t *const from = to - distance;
        if (distance >= piece) {
            std::memcpy(to, from, piece);
        } else {
            // Overlapping the source: the copy repeats the distance's pattern, as a byte by
            // byte copy front to back would.  Each step copies the pattern laid down so far (a
            // whole number of periods) and so doubles it.
            for (uint32_t done = 0; done < piece;) {
                uint32_t step = done + distance < piece - done ? done + distance : piece - done;
                std::memcpy(to + done, from, step);
                done += step;
            }
        }
        position += piece;
        length -= piece;
        position = FlushLapIfFull(position);
    }
    return position;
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
    // An invalid code ends the block with the state saved, so that the window keeps the bytes
    // decoded before it.
    int result = 0;
    for (;;) {
        if (InputAvailable >= FastInputMargin && !InputExhausted && position < FastLapLimit) {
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
            if (exit == FastExit::Invalid) result = 1;
            if (exit != FastExit::Leave) break;
        }
        if (InputExhausted) return EndExhausted(position);
        HuffmanEntry entry = DecodeExact(literalTable, LiteralRootBits, bits, count);
        if (EntryIsInvalid(entry)) {
            result = 1;
            break;
        }
        if (EntryIsLiteral(entry)) {
            DecodeWindow[position++] = uint8_t(EntryLiteral(entry));
            position = FlushLapIfFull(position);
            continue;
        }
        if (EntryIsEnd(entry)) break;
        const uint32_t length = ExactSymbolValue(entry, bits, count);

        entry = DecodeExact(distanceTable, DistanceRootBits, bits, count);
        if (EntryIsInvalid(entry)) {
            result = 1;
            break;
        }
        position = CopyMatch(length, ExactSymbolValue(entry, bits, count), position);
    }
    Inflater.bitBuffer = bits;
    Inflater.bitCount = count;
    Inflater.windowPosition = position;
    return result;
}
