// Even pixels, as seen in an output: a line of a black-and-white picture
// scaled up (the window's, a capture's) is walked pixel by pixel, and each
// run of equal source pixels gets the output it covers, a mixed output pixel
// counting for both of its neighbours by its brightness. Scaled evenly,
// every run covers its length times the scale, to within a mixed pixel's
// rounding; nearest-pixel scaling at an odd ratio makes some runs a whole
// pixel short or long.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace support {

struct RunReport {
    int runs = 0;                // runs of the source line found in the output
    double worst_error_px = 0;   // the largest |footprint - length * scale|
    std::string first_mismatch;  // "" or a description of the first bad run
};

// `source` holds 0x000000 and 0xFFFFFF only; `output` the same line scaled
// (any stride: pixels taken every `step`).
RunReport measureRuns(const std::vector<uint32_t>& source, const uint32_t* output, int output_px,
                      int step = 1);

}  // namespace support
