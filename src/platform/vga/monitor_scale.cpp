// Area scaling of the monitor picture, one axis at a time: every source row
// is scaled across into a row of the output's width (kept, so that a frame
// whose rows changed only in a band redoes only that band), then every
// output row is made from the one or few scaled rows it covers.
//
// Weights are fixed point (1/65536) and add up exactly to one for every
// output pixel, so a flat area stays exactly its colour and the result is
// the same on every machine. An output pixel between two source pixels (all
// of them when scaling up) is mixed at 1/256 steps, two channels at a time.
#include "vga/monitor_scale.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// The weighted sum of up to a few pixels, per channel, rounded.
class Mix {
  public:
    void add(uint32_t xrgb, uint32_t weight) {
        // Red goes to bits 32 and up, blue stays at 0: with weights adding
        // up to 1 << 16, their sums stay below bit 24 of their own places.
        const uint64_t red_blue = (static_cast<uint64_t>(xrgb & 0xFF0000u) << 16) | (xrgb & 0xFFu);
        red_blue_ += red_blue * weight;
        green_ += static_cast<uint64_t>(xrgb & 0x00FF00u) * weight;
    }
    uint32_t result() const {
        constexpr uint64_t kHalf = MonitorScaler::kWeightOne / 2;
        const uint64_t red = ((red_blue_ >> 32) + kHalf) >> 16;
        const uint64_t green = ((green_ >> 8) + kHalf) >> 16;
        const uint64_t blue = ((red_blue_ & 0xFFFFFFFFu) + kHalf) >> 16;
        return static_cast<uint32_t>(red << 16 | green << 8 | blue);
    }

  private:
    uint64_t red_blue_ = 0;
    uint64_t green_ = 0;
};

// Two pixels mixed, the first weighing first_256 / 256: both channel pairs
// at once in 32 bits (red and blue 16 bits apart, green alone).
inline uint32_t mixTwo(uint32_t a, uint32_t b, uint32_t first_256) {
    const uint32_t second_256 = 256 - first_256;
    const uint32_t red_blue =
        (((a & 0xFF00FFu) * first_256 + (b & 0xFF00FFu) * second_256 + 0x800080u) >> 8) & 0xFF00FFu;
    const uint32_t green =
        (((a & 0x00FF00u) * first_256 + (b & 0x00FF00u) * second_256 + 0x008000u) >> 8) & 0x00FF00u;
    return red_blue | green;
}

// A weight of 1/65536 as one of 1/256.
inline uint32_t toWeight256(uint32_t weight) {
    return (weight + 128) >> 8;
}

}  // namespace

PixelSize largestFourByThree(int box_width_px, int box_height_px) {
    const int units = std::max(0, std::min(box_width_px / 4, box_height_px / 3));
    return PixelSize{units * 4, units * 3};
}

MonitorScaler::Axis MonitorScaler::makeAxis(int source_px, int output_px) {
    Axis axis;
    axis.source_px = source_px;
    axis.output_px = output_px;
    axis.spans.resize(static_cast<size_t>(std::max(0, output_px)));
    if (source_px <= 0 || output_px <= 0) return axis;
    // In units of 1/(source*output) of the axis: output pixel i covers
    // [i*source, (i+1)*source), source pixel j covers [j*output, (j+1)*output).
    const int64_t src = source_px;
    const int64_t out = output_px;
    for (int64_t i = 0; i < out; ++i) {
        const int64_t begin = i * src;
        const int64_t end = begin + src;
        Span& span = axis.spans[static_cast<size_t>(i)];
        span.first = static_cast<int>(axis.taps.size());
        uint32_t total = 0;
        size_t largest = axis.taps.size();
        for (int64_t j = begin / out; j * out < end && j < src; ++j) {
            const int64_t overlap = std::min(end, (j + 1) * out) - std::max(begin, j * out);
            if (overlap <= 0) continue;
            const auto weight = static_cast<uint32_t>((overlap * kWeightOne + src / 2) / src);
            if (weight == 0) continue;
            if (largest == axis.taps.size() || weight > axis.taps[largest].weight)
                largest = axis.taps.size();
            axis.taps.push_back(Tap{static_cast<int>(j), weight});
            total += weight;
        }
        // Rounding may leave the sum a little off one: the largest share
        // takes the difference.
        axis.taps[largest].weight += kWeightOne - total;
        span.count = static_cast<int>(axis.taps.size()) - span.first;
    }
    return axis;
}

void MonitorScaler::prepare(int src_w, int src_h, int out_w, int out_h) {
    if (across_.source_px != src_w || across_.output_px != out_w) {
        across_ = makeAxis(src_w, out_w);
        across_whole_ = false;
    }
    if (down_.source_px != src_h || down_.output_px != out_h) {
        down_ = makeAxis(src_h, out_h);
        across_whole_ = false;
    }
    across_rows_.resize(static_cast<size_t>(out_w) * src_h);
}

void MonitorScaler::scale(const uint32_t* src, int src_w, int src_h, uint32_t* dst, int out_w,
                          int out_h) {
    across_whole_ = false;
    scaleRows(src, src_w, src_h, dst, out_w, out_h, 0, src_h);
}

void MonitorScaler::scaleBand(const uint32_t* src, int src_w, int src_h, uint32_t* dst, int out_w,
                              int out_h, int out_first, int out_end) {
    if (src == nullptr || src_w <= 0 || src_h <= 0 || out_w <= 0 || out_h <= 0) return;
    prepare(src_w, src_h, out_w, out_h);
    across_whole_ = false;
    out_first = std::clamp(out_first, 0, out_h);
    out_end = std::clamp(out_end, out_first, out_h);
    if (out_first == out_end) return;
    // The source rows the band's output rows are made of.
    const Span first = down_.spans[static_cast<size_t>(out_first)];
    const Span last = down_.spans[static_cast<size_t>(out_end - 1)];
    const int src_first = down_.taps[static_cast<size_t>(first.first)].source;
    const int src_end = down_.taps[static_cast<size_t>(last.first + last.count - 1)].source + 1;
    scaleAcross(src, src_w, src_first, src_end);
    scaleDown(dst, out_first, out_end);
}

void MonitorScaler::scaleAcross(const uint32_t* src, int src_w, int first_row, int end_row) {
    const size_t out_width = static_cast<size_t>(across_.output_px);
    for (int y = first_row; y < end_row; ++y) {
        const uint32_t* in = src + static_cast<size_t>(y) * src_w;
        uint32_t* row = &across_rows_[static_cast<size_t>(y) * out_width];
        for (size_t x = 0; x < out_width; ++x) {
            const Span span = across_.spans[x];
            const Tap* tap = &across_.taps[static_cast<size_t>(span.first)];
            if (span.count == 1) {
                row[x] = in[tap->source];
                continue;
            }
            if (span.count == 2) {
                row[x] = mixTwo(in[tap[0].source], in[tap[1].source], toWeight256(tap[0].weight));
                continue;
            }
            Mix mix;
            for (int k = 0; k < span.count; ++k) mix.add(in[tap[k].source], tap[k].weight);
            row[x] = mix.result();
        }
    }
}

void MonitorScaler::scaleDown(uint32_t* dst, int out_first, int out_end) {
    const size_t out_width = static_cast<size_t>(across_.output_px);
    for (int y = out_first; y < out_end; ++y) {
        const Span span = down_.spans[static_cast<size_t>(y)];
        const Tap* tap = &down_.taps[static_cast<size_t>(span.first)];
        uint32_t* out = dst + static_cast<size_t>(y) * out_width;
        const uint32_t* a = &across_rows_[static_cast<size_t>(tap[0].source) * out_width];
        if (span.count == 1) {
            std::memcpy(out, a, out_width * sizeof(uint32_t));
            continue;
        }
        if (span.count == 2) {
            const uint32_t* b = &across_rows_[static_cast<size_t>(tap[1].source) * out_width];
            const uint32_t first_256 = toWeight256(tap[0].weight);
            for (size_t x = 0; x < out_width; ++x) out[x] = mixTwo(a[x], b[x], first_256);
            continue;
        }
        for (size_t x = 0; x < out_width; ++x) {
            Mix mix;
            for (int k = 0; k < span.count; ++k)
                mix.add(across_rows_[static_cast<size_t>(tap[k].source) * out_width + x],
                        tap[k].weight);
            out[x] = mix.result();
        }
    }
}

MonitorRows MonitorScaler::scaleRows(const uint32_t* src, int src_w, int src_h, uint32_t* dst,
                                     int out_w, int out_h, int first_row, int end_row) {
    if (out_w <= 0 || out_h <= 0) return {};
    const size_t out_width = static_cast<size_t>(out_w);
    if (src == nullptr || src_w <= 0 || src_h <= 0) {
        std::fill(dst, dst + out_width * out_h, 0u);
        across_whole_ = false;
        return {0, out_h};
    }
    prepare(src_w, src_h, out_w, out_h);
    if (!across_whole_) {
        first_row = 0;
        end_row = src_h;
        across_whole_ = true;
    }
    first_row = std::clamp(first_row, 0, src_h);
    end_row = std::clamp(end_row, first_row, src_h);
    if (first_row == end_row) return {};

    scaleAcross(src, src_w, first_row, end_row);

    // The output rows whose sources include a changed row.
    int out_first = 0;
    while (out_first < out_h) {
        const Span span = down_.spans[static_cast<size_t>(out_first)];
        if (down_.taps[static_cast<size_t>(span.first + span.count - 1)].source >= first_row) break;
        ++out_first;
    }
    int out_end = out_first;
    while (out_end < out_h &&
           down_.taps[static_cast<size_t>(down_.spans[static_cast<size_t>(out_end)].first)].source <
               end_row)
        ++out_end;

    scaleDown(dst, out_first, out_end);
    return {out_first, out_end};
}

}  // namespace platform
