// PPMd variant I revision 1 (Zip method 98) decoding from the archive reader into the output
// stage.  Portable.
#pragma once

#include <cstdint>

// Codes DecodePpmd returns.  0 is success; every other code is shown to the user in the message
// "PPMd compression decode error %d detected; unzip operation cancelled.".
constexpr int PpmdErrorBadParameters = 50;  // order field 0 or restoration method above 2
constexpr int PpmdErrorWriteFailed = 50;    // WriteBlock reported a failure
constexpr int PpmdErrorShortInput = 51;     // fewer than two bytes for the parameter word
constexpr int PpmdErrorNoMemory = 52;       // the model memory could not be reserved
constexpr int PpmdErrorDamaged = 53;        // the model followed a reference that fails its check
constexpr int PpmdErrorInputExhausted = 54; // the input ran out before the end of the stream
constexpr int PpmdErrorPastSize = 55;       // the output went on beyond the entry's declared
                                            // size (OutputRoom)

// Decodes one PPMd entry: the two-byte parameter word, then symbols until the escape out of the
// root context.  Compressed bytes come from NextByte; output is staged in DecodeWindow and leaves
// in 65,536-byte blocks through WriteBlock.  The model memory is reserved for the entry and
// released before returning, also on failure.  Returns 0 or one of the codes above.
int DecodePpmd();

// Fills the decoder's constant tables and the root escape estimator.  Runs once during static
// initialisation, before main; it needs nothing from the rest of the program.
void InitPpmdTables();
