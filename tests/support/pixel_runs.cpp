// Run footprints of a scaled black-and-white line.
#include "support/pixel_runs.h"

#include <cmath>

namespace support {

// Splits the source into runs, then walks the output once, sharing each pixel between the current
// run and the next, and last compares each run's total with its length times the scale.
RunReport measureRuns(const std::vector<uint32_t>& source, const uint32_t* output, int output_px,
                      int step) {
    RunReport report;
    // The runs of equal source pixels, with their colour.
    std::vector<int> lengths;
    std::vector<bool> white;
    for (size_t i = 0; i < source.size(); ++i) {
        const bool w = (source[i] & 0xFF00) != 0;
        if (i == 0 || w != white.back()) {
            lengths.push_back(0);
            white.push_back(w);
        }
        ++lengths.back();
    }
    // The extra slot takes what spills past the last run, so covered[run + 1] always exists.
    std::vector<double> covered(lengths.size() + 1, 0.0);
    size_t run = 0;
    for (int p = 0; p < output_px; ++p) {
        const double v =
            static_cast<double>((output[static_cast<size_t>(p) * step] >> 8) & 0xFF) / 255.0;
        const double own = white[run] ? v : 1.0 - v;
        covered[run] += own;
        // Any share of the other colour moves the walk on: black then white shown as 0x00, 0x80,
        // 0xFF gives the runs about 1.498 and 1.502 pixels, against 1.5 each.
        if (own < 1.0 - 1e-9) {
            covered[run + 1] += 1.0 - own;
            if (run + 1 < lengths.size()) ++run;
        }
    }
    const double scale = static_cast<double>(output_px) / static_cast<double>(source.size());
    report.runs = static_cast<int>(lengths.size());
    for (size_t r = 0; r < lengths.size(); ++r) {
        const double error = std::fabs(covered[r] - lengths[r] * scale);
        if (error > report.worst_error_px) report.worst_error_px = error;
        // The tolerance absorbs 8-bit brightness rounding; later bad runs still raise
        // worst_error_px.
        if (error > 0.05 && report.first_mismatch.empty()) {
            report.first_mismatch = "run " + std::to_string(r) + " of " +
                                    std::to_string(lengths[r]) + " source pixels covers " +
                                    std::to_string(covered[r]) + " output pixels, not " +
                                    std::to_string(lengths[r] * scale);
        }
    }
    if (covered.back() > 0.05 && report.first_mismatch.empty())
        report.first_mismatch = "output past the last run";
    return report;
}

}  // namespace support
