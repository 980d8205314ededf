// The XM writer, read back by libxmp: header fields, patterns and cells,
// sample data and loops, the format's limits, note names, and the row
// timing that tests rely on against libxmp's own tick-by-tick mixing.
#include "xm_writer.h"

#include <gtest/gtest.h>
#include <xmp.h>

#include <memory>
#include <stdexcept>

#include "support/files.h"
#include "support/temp_folder.h"

namespace {

// Owns a libxmp context and the module loaded into it. Callers check load_result before using
// mod() or event(), because a failed load leaves no module to look at.
struct LoadedModule {
    xmp_context ctx = xmp_create_context();
    int load_result = -1;
    explicit LoadedModule(const std::vector<uint8_t>& bytes) {
        load_result =
            xmp_load_module_from_memory(ctx, bytes.data(), static_cast<long>(bytes.size()));
    }
    ~LoadedModule() {
        // Only a successful load leaves a module to release, and it has to go before its context
        // is freed.
        if (load_result == 0) xmp_release_module(ctx);
        xmp_free_context(ctx);
    }
    // A copy would free the same context twice.
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    // The pointer belongs to the context and must not be used after this object is gone.
    const xmp_module* mod() {
        xmp_module_info info{};
        xmp_get_module_info(ctx, &info);
        return info.mod;
    }
    // A pattern holds one track number for each channel, and the track holds the rows. Nothing is
    // range-checked here, so the indices must fit the module.
    const xmp_event& event(int pattern, int row, int channel) {
        const xmp_module* m = mod();
        return m->xxt[m->xxp[pattern]->index[channel]]->event[row];
    }
};

// Gives a valid module that the tests then change. Channels are set before the patterns are added,
// because addPattern copies the channel count, and the one instrument lets cells name instrument
// 1.
xmw::Module simpleModule(int channels, std::vector<int> rows, std::vector<uint8_t> orders) {
    xmw::Module m;
    m.channels = channels;
    m.orders = std::move(orders);
    m.instruments.push_back(xmw::synthInstrument("lead", xmw::Wave::Square));
    for (int r : rows) m.addPattern(r);
    return m;
}

struct HeaderCase {
    const char* name;
    int channels;
    int speed;
    int bpm;
    int restart;
    std::vector<int> rows;
    std::vector<uint8_t> orders;
};

class XmHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(XmHeader, LibxmpReadsWhatWasWritten) {
    const HeaderCase& c = GetParam();
    xmw::Module m = simpleModule(c.channels, c.rows, c.orders);
    m.speed = c.speed;
    m.bpm = c.bpm;
    m.restart = c.restart;
    LoadedModule loaded(xmw::writeXm(m));
    ASSERT_EQ(loaded.load_result, 0);
    const xmp_module* mod = loaded.mod();
    EXPECT_EQ(mod->chn, c.channels);
    EXPECT_EQ(mod->spd, c.speed);
    EXPECT_EQ(mod->bpm, c.bpm);
    EXPECT_EQ(mod->rst, c.restart);
    // Stops here on a mismatch, as the loop below would read orders that are not there.
    ASSERT_EQ(mod->len, static_cast<int>(c.orders.size()));
    for (size_t i = 0; i < c.orders.size(); ++i)
        EXPECT_EQ(mod->xxo[i], c.orders[i]) << "order " << i;
    for (size_t p = 0; p < c.rows.size(); ++p)
        EXPECT_EQ(mod->xxp[p]->rows, c.rows[p]) << "pattern " << p;
}

// The cases sit on the limits: speeds 1 and 31, BPM 32 and 255, patterns of 1 and 256 rows, 1 and
// 32 channels. Restart 3 with four orders is the last position allowed.
INSTANTIATE_TEST_SUITE_P(
    Modules, XmHeader,
    ::testing::Values(HeaderCase{"one_row_one_channel", 1, 1, 32, 0, {1}, {0}},
                      HeaderCase{"longest_pattern", 4, 6, 125, 0, {256}, {0}},
                      HeaderCase{"restart_inside", 8, 3, 140, 2, {64, 32, 16}, {0, 1, 2, 1, 0}},
                      HeaderCase{"restart_at_last", 2, 31, 255, 3, {8, 8}, {1, 0, 1, 0}},
                      HeaderCase{"thirty_two_channels", 32, 6, 125, 0, {64}, {0, 0, 0}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(XmCells, NotesInstrumentsVolumesAndEffectsReadBack) {
    xmw::Module m = simpleModule(3, {8}, {0});
    // A second instrument, so that the cell in row 7 may name number 2.
    m.instruments.push_back(xmw::synthInstrument("noise", xmw::Wave::Noise));
    xmw::Pattern& p = m.patterns[0];
    p.at(0, 0) = xmw::Cell{xmw::note("C-0"), 1, xmw::volumeColumn(32), xmw::kFxSetSpeed, 0x10};
    p.at(1, 1) = xmw::Cell{xmw::kKeyOff};
    p.at(7, 2) = xmw::Cell{xmw::note("B-7"), 2, 0, xmw::kFxPatternBreak, 0};
    p.at(3, 1) = xmw::Cell{0, 0, 0, xmw::kFxVolumeSlide, 0x0F};  // a parameter with no note
    LoadedModule loaded(xmw::writeXm(m));
    ASSERT_EQ(loaded.load_result, 0);
    // libxmp numbers notes from C-0 = 13 and gives key-off its own code.
    const xmp_event& e0 = loaded.event(0, 0, 0);
    EXPECT_EQ(e0.note, 13);
    EXPECT_EQ(e0.ins, 1);
    // libxmp stores the volume plus one, so that 0 can mean no volume: 32 reads back as 33.
    EXPECT_EQ(e0.vol, 33);
    EXPECT_EQ(e0.fxt, 0xF);
    EXPECT_EQ(e0.fxp, 0x10);
    EXPECT_EQ(loaded.event(0, 1, 1).note, XMP_KEY_OFF);
    // B-7 is note 96 in the file, and libxmp's numbering adds 12.
    EXPECT_EQ(loaded.event(0, 7, 2).note, 96 + 12);
    EXPECT_EQ(loaded.event(0, 7, 2).ins, 2);
    EXPECT_EQ(loaded.event(0, 3, 1).fxt, 0xA);
    EXPECT_EQ(loaded.event(0, 3, 1).fxp, 0x0F);
    // Row 5 was never set, so its cells were packed as a lone flag byte and must come back with
    // each field zero.
    const xmp_event& empty = loaded.event(0, 5, 0);
    EXPECT_EQ(empty.note + empty.ins + empty.vol + empty.fxt + empty.fxp, 0);
}

TEST(XmSamples, DataLoopsAndDepthReadBack) {
    xmw::Module m = simpleModule(1, {4}, {0});
    // Two cycles of 16 frames give 32 frames, the length expected below.
    xmw::Sample eight = xmw::synthSample(xmw::Wave::Saw, 16, 2);
    // The data stays 16-bit in memory; the writer stores just the high byte of each value.
    eight.sixteen_bit = false;
    eight.loop = xmw::Loop::PingPong;
    eight.loop_start = 4;
    eight.loop_length = 20;
    xmw::Instrument ins;
    ins.name = "eight";
    ins.samples.push_back(eight);
    // Three points given as tick and value, with the sustain at point 1 and no loop.
    ins.volume_envelope = {{{0, 64}, {8, 32}, {32, 0}}, 1, -1, -1};
    m.instruments.push_back(ins);
    // Without samples the instrument takes the writer's short 29-byte header.
    m.instruments.push_back(xmw::Instrument{"empty", {}, {}, {}, 0, 0, 0, 0, 0});
    LoadedModule loaded(xmw::writeXm(m));
    ASSERT_EQ(loaded.load_result, 0);
    const xmp_module* mod = loaded.mod();
    ASSERT_EQ(mod->ins, 3);
    ASSERT_GE(mod->smp, 2);

    // libxmp numbers samples through the whole module, so index 0 belongs to the first instrument
    // and index 1 to the second.
    const xmp_sample& s16 = mod->xxs[0];
    const xmw::Sample& written16 = m.instruments[0].samples[0];
    // The length comes back in frames, although the file stores it in bytes.
    EXPECT_EQ(s16.len, static_cast<int>(written16.data.size()));
    EXPECT_TRUE(s16.flg & XMP_SAMPLE_16BIT);
    EXPECT_TRUE(s16.flg & XMP_SAMPLE_LOOP);
    const auto* d16 = reinterpret_cast<const int16_t*>(s16.data);
    for (size_t i = 0; i < written16.data.size(); i += 7) ASSERT_EQ(d16[i], written16.data[i]) << i;

    const xmp_sample& s8 = mod->xxs[1];
    EXPECT_EQ(s8.len, 32);
    EXPECT_EQ(s8.lps, 4);
    // The loop end is exclusive: start 4 plus length 20 gives 24.
    EXPECT_EQ(s8.lpe, 24);
    EXPECT_TRUE(s8.flg & XMP_SAMPLE_LOOP_BIDIR);
    EXPECT_FALSE(s8.flg & XMP_SAMPLE_16BIT);
    const auto* d8 = reinterpret_cast<const int8_t*>(s8.data);
    // libxmp rewrites what follows a ping-pong loop, so compare up to its end.
    for (size_t i = 0; i < 24; ++i) ASSERT_EQ(d8[i], eight.data[i] >> 8) << i;

    const xmp_envelope& env = mod->xxi[1].aei;
    EXPECT_EQ(env.npt, 3);
    EXPECT_TRUE(env.flg & XMP_ENVELOPE_ON);
    EXPECT_TRUE(env.flg & XMP_ENVELOPE_SUS);
    EXPECT_EQ(env.sus, 1);
    // Ticks and values alternate in this array, so point 1 sits at indices 2 and 3.
    EXPECT_EQ(env.data[2], 8);   // second point's tick
    EXPECT_EQ(env.data[3], 32);  // and value
    EXPECT_EQ(mod->xxi[2].nsm, 0);
}

// The change is applied to a module that is valid before it, so the exception can only come from
// that change.
struct BadCase {
    const char* name;
    std::function<void(xmw::Module&)> spoil;
};

class XmLimits : public ::testing::TestWithParam<BadCase> {};

TEST_P(XmLimits, AModuleOutsideTheFormatIsRefused) {
    xmw::Module m = simpleModule(2, {8, 8}, {0, 1});
    GetParam().spoil(m);
    EXPECT_THROW(xmw::writeXm(m), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, XmLimits,
    ::testing::Values(
        BadCase{"no_orders", [](xmw::Module& m) { m.orders.clear(); }},
        BadCase{"order_names_missing_pattern", [](xmw::Module& m) { m.orders.push_back(2); }},
        BadCase{"restart_past_end", [](xmw::Module& m) { m.restart = 2; }},
        BadCase{"speed_zero", [](xmw::Module& m) { m.speed = 0; }},
        BadCase{"bpm_too_low", [](xmw::Module& m) { m.bpm = 31; }},
        BadCase{"pattern_too_long", [](xmw::Module& m) { m.addPattern(257); }},
        BadCase{"pattern_of_other_width",
                [](xmw::Module& m) {
                    // addPattern takes its width from the module, so the count is raised for one
                    // call and then put back. The module ends with 2 channels and one pattern of
                    // 3.
                    m.channels = 3;
                    m.addPattern(4);
                    m.channels = 2;
                }},
        BadCase{"cell_names_missing_instrument",
                [](xmw::Module& m) { m.patterns[0].at(0, 0).instrument = 2; }},
        BadCase{"loop_outside_sample",
                [](xmw::Module& m) {
                    xmw::Sample& s = m.instruments[0].samples[0];
                    // The loop starts just past the last frame, so a length of 1 already reaches
                    // outside the data.
                    s.loop_start = static_cast<uint32_t>(s.data.size());
                    s.loop_length = 1;
                }},
        BadCase{"thirteen_envelope_points",
                [](xmw::Module& m) { m.instruments[0].volume_envelope.points.resize(13); }}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(XmCellsAccess, OutsideThePatternThrows) {
    xmw::Module m = simpleModule(2, {8}, {0});
    EXPECT_THROW(m.patterns[0].at(8, 0), std::out_of_range);
    // Channel 2 of row 0 would compute index 2, which is a real cell of row 1. Only the check on
    // the channel itself catches it.
    EXPECT_THROW(m.patterns[0].at(0, 2), std::out_of_range);
    EXPECT_THROW(m.patterns[0].at(-1, 0), std::out_of_range);
}

struct NoteCase {
    const char* text;
    uint8_t note;
};

// C-4 is 4 * 12 + 0 + 1 = 49. Cb0 falls to 0, below the first note, and B#7 would reach 97, the
// key-off code, so both must give 0.
TEST(XmNotes, NamesGiveNoteNumbers) {
    const NoteCase cases[] = {{"C-0", 1},  {"C#0", 2},  {"Db0", 2},  {"B-0", 12}, {"C-4", 49},
                              {"A-4", 58}, {"a-4", 58}, {"B-7", 96}, {"Cb0", 0},  {"B#7", 0},
                              {"H-4", 0},  {"C-8", 0},  {"C4", 0},   {"", 0},     {"C+4", 0}};
    for (const NoteCase& c : cases) EXPECT_EQ(xmw::note(c.text), c.note) << c.text;
    EXPECT_EQ(xmw::note(9, 4), xmw::note("A-4"));
}

struct TimingCase {
    int speed;
    int bpm;
    int rate_hz;
};

class XmRowTiming : public ::testing::TestWithParam<TimingCase> {};

// The row start the helpers give is where libxmp's own tick-by-tick mixing puts it.
TEST_P(XmRowTiming, RowStartsMatchLibxmpMixing) {
    const TimingCase& c = GetParam();
    // Orders 0, 1, 0 play 16 + 8 + 16 = 40 rows, so the crossings between patterns are measured
    // too.
    xmw::Module m = simpleModule(1, {16, 8}, {0, 1, 0});
    m.speed = c.speed;
    m.bpm = c.bpm;
    LoadedModule loaded(xmw::writeXm(m));
    ASSERT_EQ(loaded.load_result, 0);
    ASSERT_EQ(xmp_start_player(loaded.ctx, c.rate_hz, 0), 0);
    int64_t mixed = 0;
    // Starts at -1, as do the last row and position, so that the first frame counts as the start
    // of row 0.
    int64_t song_row = -1;
    int last_row = -1, last_pos = -1;
    while (song_row < 16 + 8 + 16 - 1) {
        ASSERT_EQ(xmp_play_frame(loaded.ctx), 0);
        xmp_frame_info info{};
        xmp_get_frame_info(loaded.ctx, &info);
        // A row lasts several ticks, so frames that repeat the same row and position are not
        // counted again.
        if (info.row != last_row || info.pos != last_pos) {
            ++song_row;
            last_row = info.row;
            last_pos = info.pos;
            // At this point the total covers only the frames before this one, which is the sample
            // where the row begins.
            ASSERT_EQ(mixed, xmw::rowStartSample(song_row, c.speed, c.bpm, c.rate_hz))
                << "row " << song_row;
        }
        // One frame is one tick of 16-bit stereo, 4 bytes per sample frame. At 133 BPM and 44100
        // Hz the exact 828.9 is cut to 828.
        ASSERT_EQ(info.buffer_size / 4, xmw::tickSamples(c.bpm, c.rate_hz));
        mixed += info.buffer_size / 4;
    }
    xmp_end_player(loaded.ctx);
    EXPECT_DOUBLE_EQ(xmw::rowStartSeconds(4, c.speed, c.bpm), 4.0 * c.speed * 2.5 / c.bpm);
}

INSTANTIATE_TEST_SUITE_P(Rates, XmRowTiming,
                         ::testing::Values(TimingCase{6, 125, 48000}, TimingCase{3, 125, 11025},
                                           TimingCase{4, 150, 44100}, TimingCase{1, 255, 22050},
                                           TimingCase{31, 32, 32000}, TimingCase{5, 133, 44100}),
                         [](const auto& case_info) {
                             // The name is built from the numbers, because the case has no name of
                             // its own; only letters, digits and underscores are used, as
                             // GoogleTest requires.
                             const TimingCase& c = case_info.param;
                             return "speed" + std::to_string(c.speed) + "_bpm" +
                                    std::to_string(c.bpm) + "_" + std::to_string(c.rate_hz) + "hz";
                         });

TEST(XmSave, WritesTheSameBytesToAFile) {
    xmw::Module m = simpleModule(2, {8}, {0});
    const support::TempFolder dir;
    const std::string path = dir / "xmwriter-save.xm";
    ASSERT_TRUE(xmw::saveXm(m, path));
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(support::readFileBytes(path), xmw::writeXm(m));
    // The module is valid, so false here means the file could not be opened; an invalid module
    // would throw instead.
    EXPECT_FALSE(xmw::saveXm(m, dir / "no-such-dir/x.xm"));
}

}  // namespace
