// A JPEG 2000 pixel decoder on OpenJPEG, registered with DCMTK's codec list
// for the JPEG 2000 transfer syntaxes (decoding only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dcmSDK {

void registerJ2kDecoder();
void unregisterJ2kDecoder();

// Decodes one JPEG 2000 code stream (raw J2K or JP2) of the expected size and
// component count into interleaved samples: 1 byte each for bitsAllocated 8,
// 2 bytes (host order, two's complement for signed data) for 16.
// False (with a log line) when code streams of streamBytes bytes declare
// more samples than the decoder is given work for: beyond 1 M samples, one
// byte per 256 samples at least. The decoder checks every frame and the
// frames of a data set together.
bool j2kWorkBounded(uint64_t samples, uint64_t streamBytes);
// Also false for a code stream with more tiles than its bytes can hold.
bool decodeJ2kFrame(const uint8_t* data, size_t size, int columns, int rows, int samples, int bitsAllocated,
                    uint8_t* out);

}  // namespace dcmSDK
