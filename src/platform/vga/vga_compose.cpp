// The picture a monitor shows, composed once per display frame.
//
// A frame is composed when the beam reaches the start of vertical blanking,
// the end of everything the monitor shows of it: the picture lines and the
// overscan border above and below them. At that moment the model reads video
// memory and the DAC as they are, and takes the border colour, and whether
// the attribute controller shows the picture at all, per scanline from the
// state in force when the beam drew that line's right-hand border. So border
// colour changes show as bands on the lines where the beam was.
//
// Geometry (one picture column per two dots, one row per scanline):
//  * columns: 8 dots of border, the displayed dots, 8 dots of border;
//  * rows: every line the adapter does not blank, from the end of vertical
//    blanking round to its start (the top border, the displayed lines, the
//    bottom border);
//  * with the 480-line sync polarity (Miscellaneous Output bits 6-7 both set)
//    the monitor's frame is 480 lines high and these rows sit in its middle
//    between black bands; with any other polarity they fill the frame.
//
// On the virtual clock an event on the clock composes every frame at its
// time, also while the program sleeps. On the real clock the model catches up
// when the program touches the adapter or waits for the retrace, composing
// only the latest frame when several ended unseen.
//
// Most frames show what the one before showed: the program copies the same
// picture into video memory frame after frame, and only the border bands
// move. So the model keeps, with the picture it composes into, what each
// row's picture columns were made of (the DAC, the geometry, the row's
// video memory bytes in a shadow copy, the picture on or off), and a row
// whose sources compare equal byte for byte keeps its pixels; the border
// columns, border rows and black bands are written every frame. What the
// sinks get is the same as a whole composition, byte for byte.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "monitor_sinks.h"
#include "vga_state.h"

namespace platform::vga::detail {
namespace {

constexpr int kBorderDots = 8;
constexpr int kDotsPerColumn = 2;
constexpr int kLineBytes = 320;
constexpr int kFrameBandLines = 480;

uint32_t dacToXrgb(const uint8_t* rgb6) {
    auto widen = [](uint8_t v) -> uint32_t {
        const uint32_t c = v & 0x3F;
        return (c << 2) | (c >> 4);
    };
    return widen(rgb6[0]) << 16 | widen(rgb6[1]) << 8 | widen(rgb6[2]);
}

// A row whose source is not known: composed whole.
constexpr int32_t kUnknownRow = -3;

bool sameGeometry(const MonitorGeometry& a, const MonitorGeometry& b) {
    return a.width_px == b.width_px && a.height_px == b.height_px &&
           a.border_columns == b.border_columns && a.picture_columns == b.picture_columns &&
           a.first_line == b.first_line && a.shown_lines == b.shown_lines &&
           a.top_band_rows == b.top_band_rows;
}

int wrapLine(int line, int total_lines) {
    const int r = line % total_lines;
    return r < 0 ? r + total_lines : r;
}

// Drop attribute states older than `cutoff_ns`, keeping the one in force then.
void foldHistory(Adapter& a, TimeNs cutoff_ns) {
    auto& history = a.attribute_history;
    size_t keep = 0;
    while (keep + 1 < history.size() && history[keep + 1].time_ns <= cutoff_ns) ++keep;
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(keep));
}

}  // namespace

MonitorGeometry monitorGeometry(const Timing& t, uint8_t misc_output) {
    MonitorGeometry g;
    g.border_columns = kBorderDots / kDotsPerColumn;
    g.picture_columns = t.horizontal_display_chars * t.dots_per_char / kDotsPerColumn;
    g.width_px = g.picture_columns + 2 * g.border_columns;
    int shown = wrapLine(t.blank_start_line - t.blank_end_line, t.total_lines);
    if (shown == 0) shown = t.total_lines;
    g.first_line = wrapLine(t.blank_end_line, t.total_lines);
    g.shown_lines = shown;
    if (((misc_output >> 6) & 3) == 3) {
        g.height_px = kFrameBandLines;
        if (shown > kFrameBandLines) {
            g.first_line = wrapLine(g.first_line + (shown - kFrameBandLines) / 2, t.total_lines);
            g.shown_lines = kFrameBandLines;
        }
        g.top_band_rows = (kFrameBandLines - g.shown_lines) / 2;
    } else {
        g.height_px = shown;
    }
    return g;
}

void noteAttributeState(Adapter& a, TimeNs now_ns) {
    AttributeState state;
    state.time_ns = now_ns;
    state.overscan = a.regs.attribute[kOverscanRegister];
    state.picture_on = (a.regs.attribute_index & kPaletteAddressSourceBit) != 0;
    auto& history = a.attribute_history;
    if (!history.empty()) {
        const AttributeState& last = history.back();
        if (last.overscan == state.overscan && last.picture_on == state.picture_on) return;
        if (last.time_ns >= now_ns) history.pop_back();
    }
    history.push_back(state);
}

void composeFrameEndingAt(Adapter& a, TimeNs blank_start_ns) {
    if (blank_start_ns <= a.last_composed_ns) return;
    a.last_composed_ns = blank_start_ns;
    const Timing& t = a.timing;
    const TimeNs frame_ns = static_cast<TimeNs>(t.line_ns) * t.total_lines;
    if (!a.sinks_attached) {
        foldHistory(a, blank_start_ns - frame_ns);
        return;
    }
    const MonitorGeometry g = monitorGeometry(t, a.regs.misc_output);
    MonitorPicture& picture = a.picture;
    picture.width_px = g.width_px;
    picture.height_px = g.height_px;
    // Every shown line's row is written below (its picture columns unless
    // they stay); only the black bands of a taller monitor frame are cleared
    // here, not the whole picture.
    const size_t width = static_cast<size_t>(g.width_px);
    picture.pixels_xrgb.resize(width * g.height_px);
    const auto band_end =
        picture.pixels_xrgb.begin() + static_cast<std::ptrdiff_t>(width * g.top_band_rows);
    std::fill(picture.pixels_xrgb.begin(), band_end, 0u);
    std::fill(band_end + static_cast<std::ptrdiff_t>(width * g.shown_lines),
              picture.pixels_xrgb.end(), 0u);

    std::array<uint32_t, 256> colours{};
    for (int i = 0; i < 256; ++i) colours[i] = dacToXrgb(&a.regs.dac[i * 3]);

    // The rows' picture pixels of the last frame stay where their sources
    // (the DAC, the geometry, each row's video memory bytes and picture-on
    // state) are the same; the border columns and whole border rows, which
    // move with the border colour from frame to frame, are written always.
    ComposedFrom& from = a.composed_from;
    const bool rows_may_stay = a.compose_reuse && from.valid && sameGeometry(from.geometry, g) &&
                               from.dac == a.regs.dac &&
                               picture.row_changed_at.size() == static_cast<size_t>(g.height_px);
    // Which rows change, for the sinks that keep a copy (copyMonitorPicture).
    const uint64_t frame_number = ++a.frames_composed;
    picture.frame_number = frame_number;
    if (!rows_may_stay) {
        from.geometry = g;
        from.dac = a.regs.dac;
        from.row_sources.assign(static_cast<size_t>(g.shown_lines), kUnknownRow);
        from.row_borders.assign(static_cast<size_t>(g.shown_lines), kUnknownBorder);
        picture.row_changed_at.assign(static_cast<size_t>(g.height_px), frame_number);
    }
    from.valid = true;
    bool memory_read = false;

    const uint8_t max_scan = a.regs.crtc[0x09];
    const int lines_per_row = ((max_scan & 0x1F) + 1) * ((max_scan & 0x80) ? 2 : 1);
    const int64_t display_dots = static_cast<int64_t>(t.horizontal_display_chars) * t.dots_per_char;
    const int64_t first_dot = dotAt(a.beam, blank_start_ns) - g.shown_lines * a.beam.line_dots;
    const auto picture_bytes = static_cast<size_t>(g.picture_columns);

    const auto& history = a.attribute_history;
    size_t in_force = 0;
    int32_t last_source = kUnknownRow;
    bool last_source_changed = true;
    for (int i = 0; i < g.shown_lines; ++i) {
        const int line = wrapLine(g.first_line + i, t.total_lines);
        const int64_t line_dot = first_dot + i * a.beam.line_dots;
        const TimeNs drawn_ns = timeOfDot(a.beam, line_dot + display_dots);
        while (in_force + 1 < history.size() && history[in_force + 1].time_ns <= drawn_ns)
            ++in_force;
        const AttributeState& state = history[in_force];
        uint32_t* row = &picture.pixels_xrgb[static_cast<size_t>(g.top_band_rows + i) * g.width_px];
        const uint32_t border = colours[state.overscan];
        int32_t& row_source = from.row_sources[static_cast<size_t>(i)];
        uint32_t& row_border = from.row_borders[static_cast<size_t>(i)];
        uint64_t& changed_at = picture.row_changed_at[static_cast<size_t>(g.top_band_rows + i)];
        if (row_border != border) changed_at = frame_number;
        row_border = border;
        if (line >= t.display_end_line) {
            std::fill(row, row + g.width_px, border);
            if (row_source != kBorderRow) changed_at = frame_number;
            row_source = kBorderRow;
            continue;
        }
        std::fill(row, row + g.border_columns, border);
        std::fill(row + g.border_columns + g.picture_columns, row + g.width_px, border);
        uint32_t* pixels = row + g.border_columns;
        const int memory_row = line / lines_per_row;
        const int64_t offset = static_cast<int64_t>(memory_row) * kLineBytes;
        if (!state.picture_on || offset + g.picture_columns > kVideoMemoryBytes) {
            if (row_source != kBlankRow) {
                std::fill(pixels, pixels + g.picture_columns, 0u);
                changed_at = frame_number;
            }
            row_source = kBlankRow;
            continue;
        }
        const auto source = static_cast<int32_t>(offset);
        const uint8_t* bytes = a.video_memory.data() + offset;
        // Scanlines of one memory row come one after the other: the first
        // one's comparison serves the rest.
        if (source != last_source) {
            last_source = source;
            last_source_changed =
                std::memcmp(bytes, from.video_memory.data() + offset, picture_bytes) != 0;
        }
        if (row_source == source && !last_source_changed) continue;
        row_source = source;
        memory_read = true;
        changed_at = frame_number;
        for (int x = 0; x < g.picture_columns; ++x) pixels[x] = colours[bytes[x]];
    }
    // Every row composed just now read video memory as it is; a row kept
    // found its bytes the same here, so the copy leaves them as they were.
    if (memory_read) from.video_memory = a.video_memory;
    picture.frame_start_ns = timeOfDot(a.beam, first_dot);
    picture.retrace_start_ns =
        nextLineStartNs(a.beam, wrapLine(t.retrace_start_line, t.total_lines), blank_start_ns - 1);
    if (picture.retrace_start_ns < blank_start_ns) picture.retrace_start_ns = blank_start_ns;
    picture.blank_start_ns = blank_start_ns;
    picture.frame_rate_mhz = static_cast<uint32_t>(std::llround(t.frame_rate_hz * 1000.0));
    foldHistory(a, blank_start_ns - frame_ns);
    deliverMonitorPicture(picture);
}

namespace {

// The start of the first vertical blanking after the last composed frame,
// worked out again only when the beam, the timing or that frame changes:
// the real clock asks on every port access, the virtual clock on every wait.
TimeNs composeDueNs(Adapter& a) {
    ComposeDue& due = a.compose_due;
    const int line = wrapLine(a.timing.blank_start_line, a.timing.total_lines);
    if (!due.valid || due.origin_ns != a.beam.origin_ns || due.origin_dot != a.beam.origin_dot ||
        due.dot_khz != a.beam.dot_khz || due.frame_dots != a.beam.frame_dots ||
        due.line_dots != a.beam.line_dots || due.line != line ||
        due.last_composed_ns != a.last_composed_ns) {
        due.valid = true;
        due.origin_ns = a.beam.origin_ns;
        due.origin_dot = a.beam.origin_dot;
        due.dot_khz = a.beam.dot_khz;
        due.frame_dots = a.beam.frame_dots;
        due.line_dots = a.beam.line_dots;
        due.line = line;
        due.last_composed_ns = a.last_composed_ns;
        due.at_ns = nextLineStartNs(a.beam, line, a.last_composed_ns);
    }
    return due.at_ns;
}

}  // namespace

TimeNs nextComposeNs(Adapter& a) {
    if (!a.graphics) return -1;
    return composeDueNs(a);
}

void catchUpComposition(Adapter& a, TimeNs now_ns) {
    if (!a.graphics) return;
    // No blanking has begun since the last composed frame.
    if (now_ns < composeDueNs(a)) return;
    const int line = wrapLine(a.timing.blank_start_line, a.timing.total_lines);
    const TimeNs latest_ns = lastLineStartNs(a.beam, line, now_ns);
    if (latest_ns > a.last_composed_ns) composeFrameEndingAt(a, latest_ns);
}

void ensureComposeEvent(Adapter& a) {
    if (!a.compose_token.expired() || !machineClock().is_virtual()) return;
    auto token = std::make_shared<int>(0);
    a.compose_token = token;
    ClockEvent event;
    event.next_ns = [token] {
        (void)token;
        return nextComposeNs(adapter());
    };
    event.run = [token](TimeNs) {
        (void)token;
        Adapter& self = adapter();
        const TimeNs due_ns = nextComposeNs(self);
        if (due_ns >= 0 && due_ns <= machineClock().now_ns()) composeFrameEndingAt(self, due_ns);
    };
    addClockEvent(std::move(event));
}

void resetComposition(Adapter& a, TimeNs now_ns) {
    a.last_composed_ns = std::max(a.last_composed_ns, now_ns);
    ensureComposeEvent(a);
}

}  // namespace platform::vga::detail

namespace platform::vga {

void setComposeReuse(bool reuse) {
    detail::adapter().compose_reuse = reuse;
}

}  // namespace platform::vga
