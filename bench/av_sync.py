"""The analysis of bench/av_sync.sh: when a row's first frame is shown
against when its sound leaves the sound server, in real time, compared with
the offline run where the model is exact.

Inputs (all times CLOCK_MONOTONIC nanoseconds of this host):
  offline.wav      the offline run's audio, sample 0 at its clock time 0
  offline.tsv      the offline run's trace (virtual clock)
  monitor.raw      the null sink's monitor as parec delivered it (s16le stereo)
  monitor.stamps   "arrival_ns total_bytes" per chunk read from parec
  realtime.stamps  "arrival_ns<TAB>trace line" per line of the real-time trace

For the k-th row of the show (the k-th change of position or row in a
trace), with f the time of its first frame and D the host time at which the
offline audio's time 0 left the server in the real-time run:
  offset_k = f_realtime(k) - (f_offline(k) + D)
The time of the row's own sound cancels out; what is left is how much later
(positive) or earlier than in the exact model the picture comes in real
time. The per-row spread (p10, p90) is mostly the frame grid: a row's first
frame comes at the first retrace after it is heard, so two runs whose song
starts at different phases of the display differ by up to a frame per row;
over many rows that averages out of the mean.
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


def lag_samples(reference, recorded, max_lag):
    """The lag L (recorded[n] ~ reference[n - L]) by FFT cross-correlation."""
    n = 1
    while n < len(reference) + len(recorded):
        n *= 2
    spectrum = np.fft.rfft(recorded, n) * np.conj(np.fft.rfft(reference, n))
    corr = np.fft.irfft(spectrum, n)
    corr = np.concatenate((corr[-max_lag:], corr[: max_lag + 1]))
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
    return best - max_lag + frac, peak / second if second > 0 else float("inf")


def main(folder, seconds):
    offline_audio, rate = load_wav_mono(f"{folder}/offline.wav")
    assert rate == RATE, f"offline audio at {rate} Hz"
    with open(f"{folder}/offline.tsv") as f:
        offline = row_changes(parse_trace(f))

    recorded = load_raw_mono(f"{folder}/monitor.raw")
    stamps = np.loadtxt(f"{folder}/monitor.stamps", dtype=np.int64, ndmin=2)
    # Host time of recorded sample 0. The sink hands its monitor a block at a
    # time, when it starts playing it, so a chunk's first sample arrives as it
    # leaves and the rest of the block ahead of its time: the lower envelope
    # of (arrival - the chunk's first sample) is the time base.
    end_samples = stamps[:, 1] // 4
    start_samples = np.concatenate(([0], end_samples[:-1]))
    t0_ns = int(np.min(stamps[:, 0] - start_samples * 1e9 / RATE))
    chunk_ms = np.diff(np.concatenate(([0], end_samples))) * 1000.0 / RATE
    print(f"monitor chunks: median {np.median(chunk_ms):.1f} ms, p90 {np.percentile(chunk_ms, 90):.1f} ms")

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

    # Where the offline audio lies in the recording: the first part of the
    # show's sound, searched within 60 s.
    window = min(len(offline_audio), int((seconds + 15) * RATE))
    lag, quality = lag_samples(offline_audio[:window], recorded[: window + 60 * RATE], 60 * RATE)
    d_ns = t0_ns + lag * 1e9 / RATE

    show_start = offline[0][0]
    offsets = []
    for (t_off, p_off, r_off), (t_rt, p_rt, r_rt) in zip(offline, realtime):
        if (p_off, r_off) != (p_rt, r_rt):
            print(f"row sequences part at position {p_off} row {r_off} / {p_rt} {r_rt}")
            break
        if t_off - show_start > seconds * 1000:
            break
        f_rt_ns = epoch_ns + t_rt * 1e6
        f_off_ns = t_off * 1e6 + d_ns
        offsets.append((f_rt_ns - f_off_ns) / 1e6)
    offsets = np.array(offsets)
    if len(offsets) == 0:
        print("no rows to compare")
        return 1
    sem = offsets.std(ddof=1) / np.sqrt(len(offsets)) if len(offsets) > 1 else float("nan")
    print(
        f"rows {len(offsets)} (first {seconds} s of the show): mean {offsets.mean():+.2f} ms, "
        f"p10 {np.percentile(offsets, 10):+.2f} ms, p90 {np.percentile(offsets, 90):+.2f} ms "
        f"(mean's statistical error {sem:.2f} ms; correlation peak {quality:.1f}x the next)"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 40.0))
