// The demo's song as libxmp sees it: the positions, rows, speed and length
// the generator meant, every instrument sounding, and the accents of
// position 8 standing out on the rows where the clock pictures flash.
#include "song.h"

#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "main/demo_driver.h"
#include "song_instruments.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace {

using contentgen::kSongPositions;
using contentgen::kSongRowsPerPosition;

// Composes the song in memory, loads it with libxmp and compares its layout, timing and sound with
// the generator's constants. songBytes() supplies the same bytes throughout; LoadedSong owns the
// libxmp context for tests that look at the module's structure, while rendering() plays the song
// once and keeps the loudness and order of its rows for tests that judge the sound. The last tests
// write the song to disk and compare it with those bytes.
class LoadedSong {
  public:
    // libxmp returns 0 on success, and only then is info_ filled. Its mod pointer refers to data
    // held by the context, so it must not outlive this object.
    explicit LoadedSong(const std::vector<uint8_t>& bytes) : context_(xmp_create_context()) {
        loaded_ = xmp_load_module_from_memory(context_, bytes.data(),
                                              static_cast<long>(bytes.size())) == 0;
        if (loaded_) xmp_get_module_info(context_, &info_);
    }
    // The module has to be released before the context that holds it is freed, and only if loading
    // succeeded.
    ~LoadedSong() {
        if (loaded_) xmp_release_module(context_);
        xmp_free_context(context_);
    }
    // A copy would free the same context a second time.
    LoadedSong(const LoadedSong&) = delete;
    LoadedSong& operator=(const LoadedSong&) = delete;

    bool loaded() const { return loaded_; }
    // Call only after loaded() has returned true; until then info_.mod is null.
    const xmp_module& module() const { return *info_.mod; }
    const xmp_module_info& info() const { return info_; }
    xmp_context context() const { return context_; }

  private:
    xmp_context context_;
    xmp_module_info info_{};
    bool loaded_ = false;
};

const std::vector<uint8_t>& songBytes() {
    static const std::vector<uint8_t> bytes = xmw::writeXm(contentgen::composeSong());
    return bytes;
}

// One pass through the song at 44.1 kHz: the loudness of every row and the
// order in which positions and rows came.
struct Rendering {
    // Keyed by position and row; full scale is 1.0, so a constant sample of 16384 gives 0.5.
    std::map<std::pair<int, int>, double> row_rms;
    // A row is entered once for its run of consecutive frames, but again if playback comes back to
    // it later.
    std::vector<std::pair<int, int>> rows_in_order;
};

// Returns an empty result when the song does not load; row_rms.at() then throws in the tests that
// use it.
const Rendering& rendering() {
    static const Rendering result = [] {
        Rendering r;
        LoadedSong song(songBytes());
        if (!song.loaded()) return r;
        // Format 0 means signed 16-bit stereo, which the int16_t cast below relies on.
        xmp_start_player(song.context(), 44100, 0);
        std::map<std::pair<int, int>, std::pair<double, long>> sums;
        xmp_frame_info frame{};
        while (xmp_play_frame(song.context()) == 0) {
            xmp_get_frame_info(song.context(), &frame);
            // libxmp starts over at the end of the song, so this ends the loop. It comes before
            // the summing, or the second pass would be mixed into the first rows.
            if (frame.loop_count > 0) break;
            const std::pair<int, int> key{frame.pos, frame.row};
            if (r.rows_in_order.empty() || r.rows_in_order.back() != key)
                r.rows_in_order.push_back(key);
            const auto* samples = static_cast<const int16_t*>(frame.buffer);
            auto& [sum, count] = sums[key];
            // buffer_size is in bytes, two per sample; left and right go into the same sum.
            for (int i = 0; i < frame.buffer_size / 2; ++i) {
                const double v = samples[i] / 32768.0;
                sum += v * v;
                ++count;
            }
        }
        xmp_end_player(song.context());
        for (const auto& [key, total] : sums)
            r.row_rms[key] =
                std::sqrt(total.first / static_cast<double>(std::max(1L, total.second)));
        return r;
    }();
    return result;
}

TEST(Song, LoadsWithTheLayoutTheGeneratorMeant) {
    LoadedSong song(songBytes());
    ASSERT_TRUE(song.loaded());
    const xmp_module& m = song.module();
    EXPECT_EQ(m.len, kSongPositions);
    // Has to be an ASSERT, since the next check uses kEndPosition as an index into the order list.
    ASSERT_GT(m.len, static_cast<int>(kEndPosition))
        << "the demo ends in position " << kEndPosition;
    EXPECT_GT(m.xxp[m.xxo[kEndPosition]]->rows, static_cast<int>(kEndAfterRow))
        << "the demo ends past row " << kEndAfterRow;
    EXPECT_EQ(m.rst, 0);
    EXPECT_EQ(m.chn, contentgen::kSongChannels);
    EXPECT_EQ(m.spd, contentgen::kSongSpeed);
    EXPECT_EQ(m.bpm, contentgen::kSongBpm);
    for (int position = 0; position < m.len; ++position) {
        const int pattern = m.xxo[position];
        ASSERT_LT(pattern, m.pat);
        EXPECT_EQ(m.xxp[pattern]->rows, kSongRowsPerPosition) << "position " << position;
    }
}

TEST(Song, LastsWhatItsTempoSays) {
    LoadedSong song(songBytes());
    ASSERT_TRUE(song.loaded());
    // A tick lasts 2.5 / BPM seconds and a row takes as many ticks as the speed: speed 6 at 125
    // BPM would give 0.12 s a row.
    const double row_s = contentgen::kSongSpeed * 2.5 / contentgen::kSongBpm;
    const int expected_ms =
        static_cast<int>(std::lround(kSongPositions * kSongRowsPerPosition * row_s * 1000.0));
    EXPECT_EQ(song.info().seq_data[0].duration, expected_ms);
    EXPECT_GE(expected_ms, 90 * 1000);
    EXPECT_LE(expected_ms, 150 * 1000);
}

TEST(Song, PlaysEveryPositionInOrderWithAllItsRows) {
    const Rendering& r = rendering();
    ASSERT_FALSE(r.rows_in_order.empty());
    std::vector<std::pair<int, int>> expected;
    for (int p = 0; p < kSongPositions; ++p) {
        for (int row = 0; row < kSongRowsPerPosition; ++row) expected.emplace_back(p, row);
    }
    EXPECT_EQ(r.rows_in_order, expected);
}

TEST(Song, EveryPositionSounds) {
    const Rendering& r = rendering();
    for (int p = 0; p < kSongPositions; ++p) {
        double loudest = 0.0;
        // Takes the loudest row and not the average, so a position may contain rests.
        for (int row = 0; row < kSongRowsPerPosition; ++row)
            loudest = std::max(loudest, r.row_rms.at({p, row}));
        EXPECT_GT(loudest, 0.03) << "position " << p << " is (nearly) silent";
    }
}

TEST(Song, EveryInstrumentHasASampleAndIsPlayed) {
    LoadedSong song(songBytes());
    ASSERT_TRUE(song.loaded());
    const xmp_module& m = song.module();
    std::set<int> used;
    for (int t = 0; t < m.trk; ++t) {
        for (int row = 0; row < m.xxt[t]->rows; ++row) {
            // Instrument numbers in events start at 1, with 0 for none, hence the i + 1 below.
            if (m.xxt[t]->event[row].ins != 0) used.insert(m.xxt[t]->event[row].ins);
        }
    }
    for (int i = 0; i < m.ins; ++i) {
        ASSERT_GE(m.xxi[i].nsm, 1) << "instrument " << i + 1;
        EXPECT_GT(m.xxs[m.xxi[i].sub[0].sid].len, 0) << "instrument " << i + 1 << " has no sound";
        EXPECT_TRUE(used.count(i + 1)) << "instrument " << i + 1 << " is never played";
    }
    // Holds as a count only while kStab is the highest instrument number.
    EXPECT_EQ(m.ins, contentgen::kStab);
}

class AccentRows : public testing::TestWithParam<int> {};

// Each flash of the clock pictures comes with a hit that is clearly louder
// than the rows between the hits.
TEST_P(AccentRows, StandOutFromTheRowsBetween) {
    const Rendering& r = rendering();
    const int accent = GetParam();
    std::vector<double> between;
    for (int row = 1; row < contentgen::kAccentRows.back(); ++row) {
        // Leaves out each accent and the row right after it, where the hit may still ring. Accents
        // on 8 and 16 would leave rows 1 to 7 and 10 to 15.
        if (std::find(contentgen::kAccentRows.begin(), contentgen::kAccentRows.end(), row) ==
                contentgen::kAccentRows.end() &&
            std::find(contentgen::kAccentRows.begin(), contentgen::kAccentRows.end(), row - 1) ==
                contentgen::kAccentRows.end()) {
            between.push_back(r.row_rms.at({contentgen::kAccentPosition, row}));
        }
    }
    ASSERT_FALSE(between.empty());
    std::sort(between.begin(), between.end());
    // The median keeps a single loud row from raising the reference; for an even count this is the
    // upper of the middle two.
    const double median = between[between.size() / 2];
    // Twice the RMS is about 6 dB louder.
    EXPECT_GT(r.row_rms.at({contentgen::kAccentPosition, accent}), median * 2.0);
}

INSTANTIATE_TEST_SUITE_P(Position8, AccentRows, testing::ValuesIn(contentgen::kAccentRows),
                         [](const testing::TestParamInfo<int>& param_info) {
                             return "row" + std::to_string(param_info.param);
                         });

TEST(SongFile, WrittenFileLoadsAndTheBuiltOneIsCurrent) {
    const support::TempFolder dir;
    const std::string path = dir / "generated_DEMO.XM";
    std::string error;
    ASSERT_TRUE(contentgen::writeSong(path, error)) << error;
    // writeSong has to give the same bytes as songBytes(), so composing must not vary from one
    // call to the next.
    EXPECT_EQ(support::readFileBytes(path), songBytes());

    const std::string built_path = std::string(DEMO_CONTENT_DIR) + "/DEMO.XM";
    if (!std::filesystem::exists(built_path))
        GTEST_SKIP() << built_path << " has not been generated (build the demo_content target)";
    const std::vector<uint8_t> built_bytes = support::readFileBytes(built_path);
    EXPECT_TRUE(built_bytes == songBytes())
        << built_path << " differs from what the generator composes";
}

TEST(SongFile, AnUnwritablePathIsReported) {
    std::string error;
    const support::TempFolder dir;
    // The parent folders do not exist, and writeSong is expected to fail instead of creating them.
    EXPECT_FALSE(contentgen::writeSong(dir / "no/such/folder/DEMO.XM", error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
