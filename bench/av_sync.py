"""The analysis of bench/av_sync.sh: when a row's first frame is shown
against when its sound leaves the sound server, in real time, compared with
the offline run where the model is exact.

Inputs (all times CLOCK_MONOTONIC nanoseconds of this host):
  offline.wav      the offline run's audio, sample 0 at its clock time 0
  offline.tsv      the offline run's trace (virtual clock)
  monitor.N.raw    the null sink's monitor as parec delivered it (s16le
                   stereo), one a run of the server (N = 0, and 1 after a restart)
  monitor.N.stamps "arrival_ns total_bytes" per chunk read from parec
  server           the server: pulseaudio or pipewire
  server_down.ns, server_up.ns  when the server died and was back (a restart run)
  realtime.stamps  "arrival_ns<TAB>trace line" per line of the real-time trace

For the k-th row of the show (the k-th change of position or row in a
trace), with f the time of its first frame and S(x) the host time at which
the offline audio's time x left the server in the real-time run:
  offset_k = f_realtime(k) - S(f_offline(k))
The time of the row's own sound cancels out; what is left is how much later
(positive) or earlier than in the exact model the picture comes in real
time. S is not a constant shift: the sink keeps its own time, which drifts
against the host's. The per-row spread (p10, p90) is largely the frame grid:
a row's first frame comes at the first retrace after it is heard, and the
two runs' grids lie at different phases, so even an exact kit would give
two values a frame apart (frame_grid below); over many rows the grid
averages out of the mean.
"""
import sys
import wave

import numpy as np

RATE = 48000


def load_wav_mono(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2, "16-bit audio expected"
        frames = w.readframes(w.getnframes())
        channels = w.getnchannels()
        rate = w.getframerate()
    data = np.frombuffer(frames, dtype="<i2").astype(np.float64)
    return data.reshape(-1, channels).mean(axis=1), rate


def load_raw_mono(path, channels=2):
    data = np.fromfile(path, dtype="<i2").astype(np.float64)
    data = data[: len(data) // channels * channels]
    return data.reshape(-1, channels).mean(axis=1)


def row_changes(lines):
    """(time_ms, position, row) of the first frame of each row of the show."""
    out = []
    last = None
    for time_ms, position, row, scene in lines:
        if scene == "loading":
            continue
        if (position, row) != last:
            out.append((time_ms, position, row))
            last = (position, row)
    return out


def parse_trace(text_lines):
    lines = []
    for line in text_lines:
        fields = line.rstrip("\n").split("\t")
        if len(fields) < 6 or fields[0] == "frame":
            continue
        lines.append((float(fields[1]), int(fields[2]), int(fields[3]), fields[4]))
    return lines


def lag_samples(reference, recorded, lo, hi):
    """The lag L in [lo, hi] (recorded[n] ~ reference[n - L]) by FFT cross-correlation."""
    n = 1
    while n < len(reference) + len(recorded):
        n *= 2
    spectrum = np.fft.rfft(recorded, n) * np.conj(np.fft.rfft(reference, n))
    corr = np.fft.irfft(spectrum, n)
    lags = np.arange(int(lo), int(hi) + 1)
    corr = corr[lags % n]
    best = int(np.argmax(corr))
    # Parabolic interpolation around the peak, for a fraction of a sample.
    frac = 0.0
    if 0 < best < len(corr) - 1:
        a, b, c = corr[best - 1], corr[best], corr[best + 1]
        denom = a - 2 * b + c
        if denom != 0:
            frac = 0.5 * (a - c) / denom
    peak = corr[best]
    second = np.max(np.concatenate((corr[: max(0, best - 48)], corr[best + 48 :])))
    return lags[best] + frac, peak / second if second > 0 else float("inf")


def monitor_time_base(stamps, pipewire):
    """When each recorded sample left the sink, on the host's clock.

    The null sink renders a block when the block's first sample is due and
    posts it to its monitor at once, so the chunk that starts a render
    arrives just after its first sample left; a chunk that arrives within
    half a millisecond of the one before is the rest of the same render,
    ahead of its time, and is not used. The sink keeps its own time, which
    drifts against the host's by tens of ppm (milliseconds over a run), so
    the time base is a line: fitted to the lowest 5 % of (arrival - the
    chunk's first sample at the nominal rate) in each 2 s of the recording.

    On PipeWire a render is a graph cycle (a quantum), and the null sink's
    monitor hands a cycle's samples to its readers in the cycle after the
    one that took them from the playing streams: the sink's monitor ports
    are written as the cycle ends, after its readers have run, and their
    streams' time reports count no delay for it. A played impulse, stamped
    both ways, arrived 1.0 quantum plus 0.2 to 0.4 ms after the time the
    playing stream's report gives it (at quanta of 256 and 1024 frames). So
    on PipeWire the time base is taken one cycle earlier: the median
    interval between the chunks that start a render.
    """
    end_samples = stamps[:, 1] // 4
    start_samples = np.concatenate(([0], end_samples[:-1]))
    lateness = stamps[:, 0] - start_samples * 1e9 / RATE
    gaps = np.diff(np.concatenate(([stamps[0, 0] - 10**9], stamps[:, 0])))
    starts_render = gaps > 500_000
    elapsed = (stamps[:, 0] - stamps[0, 0]) / 1e9
    centres, floors = [], []
    for at in np.arange(0.0, max(elapsed[-1] - 1.0, 0.0) + 1e-9, 2.0):
        sel = starts_render & (elapsed >= at) & (elapsed < at + 2.0)
        if sel.sum() < 50:
            continue
        centres.append(np.median(start_samples[sel]))
        floors.append(np.percentile(lateness[sel], 5))
    centres, floors = np.array(centres), np.array(floors)
    if len(centres) >= 2:
        slope, intercept = np.polyfit(centres, floors, 1)
    else:
        slope, intercept = 0.0, float(floors[0]) if len(floors) else float(np.min(lateness))
    fit = floors - (slope * centres + intercept) if len(centres) else np.array([0.0])
    render_starts = stamps[starts_render, 0]
    cycle_ns = float(np.median(np.diff(render_starts))) if pipewire and len(render_starts) > 1 else 0.0
    intercept -= cycle_ns
    chunk_ms = np.diff(np.concatenate(([0], end_samples))) * 1000.0 / RATE
    return {
        "time_of": lambda sample: intercept + slope * sample + sample * 1e9 / RATE,
        "drift_ppm": -slope * RATE / 1e9 * 1e6,
        "drift_ms": slope * end_samples[-1] / 1e6,
        "fit_us": float(np.std(fit)) / 1e3,
        "chunk_ms": float(np.median(chunk_ms)),
        "cycle_ms": cycle_ns / 1e6,
    }


def frame_grid(offsets, frame_ms):
    """Where the offsets lie on the frame grid.

    Both runs show frames on grids of the same period T, the real-time one at
    a phase phi after the offline one's as mapped onto the host's clock (phi
    moves slowly with the sink's drift). A row's first frame is the first
    frame of its run's grid after its sound, so every offset lies on the
    lattice phi + nT, and with the kit exact only on phi - T and phi: the
    later with the probability that the row's sound falls in the last
    T - phi of an offline frame. The p10 and p90 are then those two points;
    a row elsewhere is one the kit moved by more than the gap to them.
    """
    angles = np.unwrap(2 * np.pi * offsets / frame_ms)
    rows = np.arange(len(offsets))
    phase = np.polyval(np.polyfit(rows, angles, 1), rows) / (2 * np.pi) * frame_ms % frame_ms
    point = np.round((offsets - phase) / frame_ms).astype(int)
    off_lattice = np.abs(offsets - phase - point * frame_ms)
    return (
        f"frame grid: {frame_ms:.3f} ms; the real-time frames lie {phase[0]:.2f} to "
        f"{phase[-1]:.2f} ms after the offline ones (phi); rows at phi - T: "
        f"{int((point == -1).sum())}, at phi: {int((point == 0).sum())}, elsewhere on the "
        f"lattice: {int(((point != -1) & (point != 0)).sum())}; more than 1 ms off it: "
        f"{int((off_lattice > 1.0).sum())}"
    )


def summary(label, offsets, frame_ms):
    offsets = np.array(offsets)
    if len(offsets) == 0:
        print(f"{label}: no rows")
        return
    sem = offsets.std(ddof=1) / np.sqrt(len(offsets)) if len(offsets) > 1 else float("nan")
    print(
        f"{label}: rows {len(offsets)}: mean {offsets.mean():+.2f} ms, "
        f"p10 {np.percentile(offsets, 10):+.2f} ms, p90 {np.percentile(offsets, 90):+.2f} ms "
        f"(mean's statistical error {sem:.2f} ms)"
    )
    if len(offsets) > 2:
        print("    " + frame_grid(offsets, frame_ms))


def read_ns(path):
    try:
        with open(path) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def read_server(folder):
    """The server av_sync.sh ran (pulseaudio where it does not say)."""
    try:
        with open(f"{folder}/server") as f:
            return f.read().strip()
    except FileNotFoundError:
        return "pulseaudio"


def segment(folder, index, offline_audio, window, lag_range):
    """One recording of the monitor: its time base and where the offline audio lies in it."""
    recorded = load_raw_mono(f"{folder}/monitor.{index}.raw")
    stamps = np.loadtxt(f"{folder}/monitor.{index}.stamps", dtype=np.int64, ndmin=2)
    base = monitor_time_base(stamps, read_server(folder) == "pipewire")
    print(
        f"monitor {index}: chunks of {base['chunk_ms']:.1f} ms (median); the sink plays "
        f"{base['drift_ppm']:+.1f} ppm against the host's clock ({-base['drift_ms']:+.2f} ms over "
        f"the recording); the time base's fit leaves {base['fit_us']:.0f} us (sd)"
        + (f"; taken one graph cycle ({base['cycle_ms']:.2f} ms) earlier" if base["cycle_ms"] else "")
    )
    base["first_ns"] = int(stamps[0, 0])
    base["last_ns"] = int(stamps[-1, 0])
    base["silent"] = len(recorded) == 0 or float(np.max(np.abs(recorded))) < 64
    if base["silent"]:
        print(f"monitor {index}: silent over its {len(recorded) / RATE:.1f} s: no sound to place")
        return base
    lo, hi = lag_range(base)
    lag, quality = lag_samples(offline_audio[:window], recorded[: window + 60 * RATE], lo, hi)
    base["lag"] = lag
    base["quality"] = quality
    # The host time at which the offline audio's time t_ms left the server.
    base["heard_ns"] = lambda t_ms, b=base: b["time_of"](t_ms * RATE / 1000.0 + b["lag"])
    return base


def main(folder, seconds):
    offline_audio, rate = load_wav_mono(f"{folder}/offline.wav")
    assert rate == RATE, f"offline audio at {rate} Hz"
    with open(f"{folder}/offline.tsv") as f:
        offline_lines = parse_trace(f)
    offline = row_changes(offline_lines)
    show_times = np.array([t for t, _, _, scene in offline_lines if scene != "loading"])
    frame_ms = float(np.median(np.diff(show_times)))

    arrivals = []
    lines = []
    with open(f"{folder}/realtime.stamps") as f:
        for line in f:
            stamp, _, rest = line.partition("\t")
            parsed = parse_trace([rest])
            if parsed:
                arrivals.append(int(stamp))
                lines.append(parsed[0])
    # The demo's clock against the host's: the lower envelope of (arrival -
    # the line's own time), a line never arrives before its frame's retrace.
    epoch_ns = min(a - t * 1e6 for a, (t, _, _, _) in zip(arrivals, lines))
    realtime = row_changes(lines)

    # Where the offline audio lies in the first recording: the first part of
    # the show's sound, searched within 2 s either way of where the real-time
    # show's start puts it (the song starts just before the show's first
    # frame in both runs, and the output's latency is well under 2 s). The
    # song repeats itself: a search over the whole recording could take a
    # peak a pattern away.
    window = min(len(offline_audio), int((seconds + 15) * RATE))
    shift_ns = epoch_ns + (realtime[0][0] - offline[0][0]) * 1e6

    def around_show_start(base):
        expected = (shift_ns - base["time_of"](0)) * RATE / 1e9
        return (expected - 2 * RATE, expected + 2 * RATE)

    before = segment(folder, 0, offline_audio, window, around_show_start)
    down_ns = read_ns(f"{folder}/server_down.ns")
    after = None
    if down_ns is not None:
        # After the server's return: searched within 8 s either way of where
        # the sound would be had it gone on, over the whole offline audio.
        def around_expected(base):
            # The offline sample that would have been leaving at the second
            # recording's start, on the first one's time base.
            offline_sample = (base["time_of"](0) - before["time_of"](0)) * RATE / 1e9 - before["lag"]
            return (-offline_sample - 8 * RATE, -offline_sample + 8 * RATE)

        after = segment(folder, 1, offline_audio, len(offline_audio), around_expected)


    show_start = offline[0][0]
    groups = {"before": [], "away": [], "after": [], "after, on the first time base": []}
    # The first row's first frame is the show's first frame, which comes when
    # the loading ends, not when the row is heard: it is left out.
    for (t_off, p_off, r_off), (t_rt, p_rt, r_rt) in zip(offline[1:], realtime[1:]):
        if (p_off, r_off) != (p_rt, r_rt):
            print(f"row sequences part at position {p_off} row {r_off} / {p_rt} {r_rt}")
            break
        if t_off - show_start > seconds * 1000:
            break
        f_rt_ns = epoch_ns + t_rt * 1e6
        on_first = (f_rt_ns - before["heard_ns"](t_off)) / 1e6
        if down_ns is None or f_rt_ns < down_ns:
            groups["before"].append(on_first)
        elif after is None or f_rt_ns < after["first_ns"]:
            groups["away"].append(on_first)
        elif f_rt_ns <= after["last_ns"]:
            if not after["silent"]:
                groups["after"].append((f_rt_ns - after["heard_ns"](t_off)) / 1e6)
            groups["after, on the first time base"].append(on_first)
    if not groups["before"]:
        print("no rows to compare")
        return 1
    print(f"correlation peak {before['quality']:.1f}x the next")
    label = f"rows of the first {seconds:g} s of the show"
    if down_ns is None:
        summary(label, groups["before"], frame_ms)
        return 0
    up_ns = read_ns(f"{folder}/server_up.ns")
    print(
        f"the server died {(down_ns - epoch_ns) / 1e9:.1f} s into the run and was back "
        f"{(up_ns - down_ns) / 1e9:.1f} s later; recorded again from "
        f"{(after['first_ns'] - down_ns) / 1e9:.1f} s after it died"
        + ("; the sound did not come back" if after["silent"] else
           f" (correlation peak {after['quality']:.1f}x the next)")
    )
    summary("before the server died", groups["before"], frame_ms)
    summary("while it was away (the picture on the time base before)", groups["away"], frame_ms)
    summary("after it was back", groups["after"], frame_ms)
    summary("after it was back, on the time base before", groups["after, on the first time base"], frame_ms)
    if groups["after"] and len(groups["after"]) == len(groups["after, on the first time base"]):
        jump = np.mean(np.array(groups["after, on the first time base"]) - np.array(groups["after"]))
        print(f"the sound after the return lies {jump:+.2f} ms from the time line before (positive: later)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 40.0))
