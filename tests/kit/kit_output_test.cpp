// The kit's outputs on the virtual clock: the set-up's list of a run that
// opens no device, made without asking any sound server; the list where a
// server answers (its sinks by their descriptions, opened by their names,
// a pick in the menu reaching the open by name); and through the
// stand-in device, a device that goes away and comes back. While it is away the rows go on exactly
// as with a device that never left; the kit says so once, tries the same output (by its name)
// again once a second, and the device that comes back (at once, or starting late) starts with
// the sample the picture shows and is in step from then on. And the status of a song started again,
// heard well after it is mixed.
#include "kit/kit_output.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <compare>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kit/kit_menu_testing.h"
#include "kit/kit_testing.h"
#include "kit_fixture.h"
#include "support/temp_folder.h"

namespace {

using platform::TimeNs;
using namespace kit_test;

constexpr TimeNs kMs = platform::kNsPerMs;
// A frame of the picture, and the first one off the tick grid of the song
// (ticks of 20 ms) so that no sample falls on a tick's first sample.
constexpr TimeNs kFrameNs = 16'666'667;
constexpr TimeNs kFirstSampleNs = 3 * kMs;
constexpr TimeNs kRunNs = 12 * platform::kNsPerSecond;
constexpr TimeNs kLatencyNs = 47 * kMs;

struct Heard {
    uint32_t position = 0;
    uint32_t row = 0;
    auto operator<=>(const Heard&) const = default;
};

struct Played {
    std::vector<Heard> rows;  // the status at each sample time
    platform::KitFakeOutputLog log;
    std::vector<platform::KitTickRecord> ticks;
    std::string said;  // standard error
};

TimeNs sampleNs(size_t i) {
    return kFirstSampleNs + static_cast<TimeNs>(i) * kFrameNs;
}

class KitOutputAway : public ::testing::Test {
  protected:
    void TearDown() override { platform::kitHostReset(); }

    // The test song from kitInit at clock time 0, through the stand-in
    // standing for the output `settings` choose.
    Played play(const platform::KitFakeOutput& fake, const platform::KitSettings& settings = {}) {
        freshMachine();
        writeSong(dir_.path() / "DEMO.XM", TestSong{{64, 64, 64, 64}, {0, 1, 2, 3}});
        platform::kitHostUseFakeOutput(fake);
        platform::kitStartup();
        platform::kitHostScriptSetup(platform::KitSetupAnswer::Accept, settings);
        EXPECT_TRUE(platform::kitSetupMenu());
        EXPECT_TRUE(platform::kitInit());
        platform::KitModuleHandle module = platform::kitLoadModule("DEMO.XM");
        EXPECT_NE(module, nullptr);
        const platform::KitPlayHandle play = platform::kitPlayModule(module, 1);
        Played run;
        testing::internal::CaptureStderr();
        for (size_t i = 0; sampleNs(i) < kRunNs; ++i) {
            runUntil(sampleNs(i));
            platform::KitPlayStatus s;
            EXPECT_TRUE(platform::kitGetPlayStatus(play, &s));
            run.rows.push_back(Heard{s.position, s.row});
        }
        run.said = testing::internal::GetCapturedStderr();
        run.log = platform::kitHostFakeOutputLog();
        run.ticks = platform::kitHostTickHistory();
        platform::kitHostReset();
        return run;
    }

    support::TempFolder dir_{support::TempFolder::Enter::Yes};
};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The row of the tick that holds `frame`.
Heard rowOf(const std::vector<platform::KitTickRecord>& ticks, int64_t frame) {
    Heard heard;
    for (const platform::KitTickRecord& t : ticks) {
        if (t.start_sample > frame) break;
        heard = Heard{t.position, t.row};
    }
    return heard;
}

// A sound server's socket that only counts who knocks: PULSE_SERVER points
// libpulse at it for the life of the object.
class ListeningServer {
  public:
    explicit ListeningServer(const std::filesystem::path& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd_, 8), 0);
        const char* old = std::getenv("PULSE_SERVER");
        had_old_ = old != nullptr;
        if (had_old_) old_ = old;
        setenv("PULSE_SERVER", ("unix:" + path.string()).c_str(), 1);
    }
    ~ListeningServer() {
        if (had_old_)
            setenv("PULSE_SERVER", old_.c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
        close(fd_);
    }
    ListeningServer(const ListeningServer&) = delete;
    ListeningServer& operator=(const ListeningServer&) = delete;
    bool knocked() const {
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return false;
        close(client);
        return true;
    }

  private:
    int fd_ = -1;
    bool had_old_ = false;
    std::string old_;
};

TEST(KitOutputList, ARunOnTheVirtualClockListsTheDefaultWithoutAskingAServer) {
    freshMachine();
    support::TempFolder dir;
    const ListeningServer server(dir.path() / "native");
    const std::vector<platform::kit::MenuDevice> devices = platform::kit::listOutputDevices();
    EXPECT_FALSE(server.knocked()) << "the listing connected to the sound server";
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].device, platform::KitDevice::SystemDefault);
    EXPECT_EQ(devices[1].device, platform::KitDevice::NoSound);
    platform::kitHostReset();
}

// The outputs offered where a sound server answers: its default stream(s),
// then each sink labelled as the desktop calls it and opened by its name.
struct ServerListCase {
    const char* name;
    const char* server_name;
    bool pipewire;
    std::vector<platform::kit::ServerSink> sinks;
    // label, device, name for each choice
    std::vector<std::tuple<std::string, platform::KitDevice, std::string>> choices;
};

class KitOutputServerList : public ::testing::TestWithParam<ServerListCase> {};

TEST_P(KitOutputServerList, SinksAreOfferedByDescriptionAndOpenedByName) {
    const ServerListCase& c = GetParam();
    const std::vector<platform::kit::OutputChoice> choices =
        platform::kit::serverOutputChoices(c.server_name, c.pipewire, c.sinks);
    ASSERT_EQ(choices.size(), c.choices.size());
    for (size_t i = 0; i < choices.size(); ++i) {
        EXPECT_EQ(choices[i].label, std::get<0>(c.choices[i])) << i;
        EXPECT_EQ(choices[i].device, std::get<1>(c.choices[i])) << i;
        EXPECT_EQ(choices[i].name, std::get<2>(c.choices[i])) << i;
    }
}

constexpr platform::KitDevice kDefault = platform::KitDevice::SystemDefault;
constexpr platform::KitDevice kNamed = platform::KitDevice::Named;
INSTANTIATE_TEST_SUITE_P(
    Servers, KitOutputServerList,
    ::testing::Values(
        ServerListCase{
            "pulseaudio_two_sinks",
            "pulseaudio",
            false,
            {{"alsa_output.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo"},
             {"null", "Null Output"}},
            {{"System default output (pulseaudio)", kDefault, ""},
             {"Built-in Audio Analog Stereo", kNamed, "alsa_output.pci-0000_00_1f.3.analog-stereo"},
             {"Null Output", kNamed, "null"}}},
        ServerListCase{
            "pipewire_both_defaults_then_sinks",
            "PulseAudio (on PipeWire 0.3.65)",
            true,
            {{"bluez_output.headset", "Headphones"}},
            {{"System default output (PipeWire)", kDefault, ""},
             {"System default output through PulseAudio (on PipeWire 0.3.65)", kDefault, "pulse"},
             {"Headphones", kNamed, "bluez_output.headset"}}},
        ServerListCase{"a_sink_without_description_by_its_name",
                       "pulseaudio",
                       false,
                       {{"tunnel.remote", ""}},
                       {{"System default output (pulseaudio)", kDefault, ""},
                        {"tunnel.remote", kNamed, "tunnel.remote"}}},
        ServerListCase{"no_sinks_the_default_only",
                       "pulseaudio",
                       false,
                       {},
                       {{"System default output (pulseaudio)", kDefault, ""}}}),
    [](const ::testing::TestParamInfo<ServerListCase>& param) { return param.param.name; });

// A sink picked in the set-up by its label reaches the device's open by the
// sink's name.
TEST_F(KitOutputAway, ASinkPickedByItsLabelIsOpenedByItsName) {
    std::vector<platform::kit::MenuDevice> devices;
    for (const platform::kit::OutputChoice& choice : platform::kit::serverOutputChoices(
             "pulseaudio", false,
             {{"alsa_output.analog", "Built-in Audio"}, {"null", "Null Output"}}))
        devices.push_back({choice.label, choice.device, choice.name});
    devices.push_back({"No sound", platform::KitDevice::NoSound, {}});
    platform::kit::SetupMenu menu(devices);
    menu.press(platform::kit::MenuKey::Right);
    menu.press(platform::kit::MenuKey::Right);
    ASSERT_EQ(menu.press(platform::kit::MenuKey::Enter), platform::kit::MenuOutcome::Accepted);

    const Played run = play(platform::KitFakeOutput{}, menu.settings());
    EXPECT_EQ(run.log.outputs_tried, std::vector<std::string>{"null"});
    EXPECT_EQ(run.log.started_ns.size(), 1u);
}

// The index of the tick that holds `frame`, or -1 before the first.
int64_t tickIndexOf(const std::vector<platform::KitTickRecord>& ticks, int64_t frame) {
    int64_t index = -1;
    for (const platform::KitTickRecord& t : ticks) {
        if (t.start_sample > frame) break;
        ++index;
    }
    return index;
}

// A status looks for the tick heard from the one the last status found. A
// song that starts again numbers its ticks from 0, so after it has mixed
// past the number found in the old song, but is heard some rows before it,
// that number must not be taken: the status is still the tick heard.
TEST_F(KitOutputAway, AStatusAfterTheSongStartsAgainIsTheTickHeard) {
    freshMachine();
    writeSong(dir_.path() / "DEMO.XM", TestSong{{64, 64, 64, 64}, {0, 1, 2, 3}});
    // Heard 300 ms after it is mixed: some rows between the two.
    platform::KitFakeOutput fake;
    fake.latency_ns = 300 * kMs;
    platform::kitHostUseFakeOutput(fake);
    platform::KitSettings settings;
    settings.device = platform::KitDevice::SystemDefault;
    platform::kitStartup();
    platform::kitHostScriptSetup(platform::KitSetupAnswer::Accept, settings);
    ASSERT_TRUE(platform::kitSetupMenu());
    ASSERT_TRUE(platform::kitInit());
    platform::KitModuleHandle module = platform::kitLoadModule("DEMO.XM");
    ASSERT_NE(module, nullptr);
    platform::KitPlayHandle play = platform::kitPlayModule(module, 1);
    const TimeNs first_read_ns = 2 * platform::kNsPerSecond + kFirstSampleNs;
    runUntil(first_read_ns);
    platform::KitPlayStatus status;
    ASSERT_TRUE(platform::kitGetPlayStatus(play, &status));
    const int64_t found_before =
        tickIndexOf(platform::kitHostTickHistory(), platform::kitHostAudibleSample(first_read_ns));
    ASSERT_TRUE(platform::kitStopModule(play));
    play = platform::kitPlayModule(module, 1);
    // Mixed past what the first read heard of the old song, heard rows before it.
    const TimeNs read_ns = first_read_ns + first_read_ns - 250 * kMs;
    runUntil(read_ns);
    ASSERT_TRUE(platform::kitGetPlayStatus(play, &status));
    const std::vector<platform::KitTickRecord> ticks = platform::kitHostTickHistory();
    const int64_t heard = platform::kitHostAudibleSample(read_ns);
    ASSERT_GT(static_cast<int64_t>(ticks.size()), found_before + 1) << "mixed past it";
    ASSERT_LT(tickIndexOf(ticks, heard), found_before) << "heard before it";
    EXPECT_EQ((Heard{status.position, status.row}), rowOf(ticks, heard));
    platform::kitHostReset();
}

struct AwayCase {
    const char* name;
    TimeNs away_from_ns;
    TimeNs away_until_ns;  // negative: not back within the run
    bool before_heard = false;
    TimeNs late_start_ns = 0;  // the device that comes back starts this late
};

class KitOutputAwayCases : public KitOutputAway, public ::testing::WithParamInterface<AwayCase> {};

TEST_P(KitOutputAwayCases, RowsKeepTimeAndTheSoundComesBackInStep) {
    const AwayCase& c = GetParam();
    platform::KitFakeOutput steady;
    steady.latency_ns = kLatencyNs;
    const Played reference = play(steady);
    ASSERT_TRUE(reference.said.empty()) << reference.said;
    ASSERT_GT(reference.rows.back().position, 1u) << "the song must be heard going on";

    platform::KitFakeOutput leaving = steady;
    leaving.away_from_ns = c.away_from_ns;
    leaving.away_until_ns = c.away_until_ns;
    leaving.late_start_ns = c.late_start_ns;
    // A named output (one SDL plays) is opened again by its name.
    platform::KitSettings named;
    named.device = platform::KitDevice::Named;
    named.device_name = "Speakers";
    const Played away = play(leaving, named);

    EXPECT_EQ(count(away.said, "the sound output went away"), 1u) << away.said;
    const bool back = c.away_until_ns >= 0;
    EXPECT_EQ(count(away.said, "the sound output is back"), back ? 1u : 0u) << away.said;
    ASSERT_EQ(away.log.started_ns.size(), back ? 2u : 1u);

    // Tried again once a second from the loss; back at the first try after its return.
    const std::vector<TimeNs>& tries = away.log.opens_tried_ns;
    for (size_t i = 2; i < tries.size(); ++i)
        EXPECT_EQ(tries[i] - tries[i - 1], platform::kNsPerSecond);
    for (const std::string& output : away.log.outputs_tried) EXPECT_EQ(output, "Speakers");
    EXPECT_EQ(away.log.outputs_tried.size(), tries.size());
    if (back) {
        EXPECT_GE(tries.back(), c.away_until_ns);
        EXPECT_LT(tries.back() - c.away_until_ns, platform::kNsPerSecond + 20 * kMs);
    }

    // Until the device is back the rows are those of the steady device; gone
    // before its first sample was heard, the show cannot know its latency and
    // starts the song as the device goes, early by that latency at most.
    const TimeNs reopened_ns = back ? away.log.started_ns[1] : kRunNs;
    const size_t latency_samples = static_cast<size_t>(kLatencyNs / kFrameNs) + 1;
    for (size_t i = 0; i < away.rows.size() && sampleNs(i) < reopened_ns; ++i) {
        if (!c.before_heard) {
            ASSERT_EQ(away.rows[i], reference.rows[i]) << "at " << sampleNs(i) / kMs << " ms";
            continue;
        }
        const size_t ahead = std::min(i + latency_samples, reference.rows.size() - 1);
        ASSERT_LE(reference.rows[i], away.rows[i]) << "at " << sampleNs(i) / kMs << " ms";
        ASSERT_LE(away.rows[i], reference.rows[ahead]) << "at " << sampleNs(i) / kMs << " ms";
    }
    if (!back) return;

    // The new device starts with the sample the picture shows as it starts
    // (up to the start of the next tick, of 20 ms, when that is as it opens;
    // the very sample, give or take the rounding to whole samples, when it
    // starts late).
    const int rate_hz = 48000;
    const int64_t shown = (reopened_ns - kLatencyNs) * rate_hz / platform::kNsPerSecond;
    if (!c.before_heard) {
        EXPECT_GE(away.log.first_frames[1], shown - 1);
        EXPECT_LE(away.log.first_frames[1], shown + rate_hz / 50);
    }
    const size_t at_reopen = static_cast<size_t>((reopened_ns - kFirstSampleNs) / kFrameNs);
    // From its first heard sample on the rows are those it plays: held for one
    // latency at most (never early), then the very row heard.
    for (size_t i = at_reopen; i < away.rows.size(); ++i) {
        const TimeNs t = sampleNs(i);
        if (t < reopened_ns + kLatencyNs) continue;
        const int64_t played = away.log.first_frames[1] +
                               (t - reopened_ns - kLatencyNs) * rate_hz / platform::kNsPerSecond;
        const Heard playing = rowOf(away.ticks, played);
        if (t < reopened_ns + 2 * kLatencyNs + kFrameNs) continue;
        EXPECT_EQ(away.rows[i], playing) << "at " << t / kMs << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Losses, KitOutputAwayCases,
    ::testing::Values(AwayCase{"BackAfterThreeSeconds", 3 * platform::kNsPerSecond,
                               6 * platform::kNsPerSecond + 250 * kMs},
                      AwayCase{"BackBeforeTheFirstTry", 4 * platform::kNsPerSecond,
                               4 * platform::kNsPerSecond + 300 * kMs},
                      AwayCase{"GoneBeforeTheSongIsHeard", 20 * kMs, 2 * platform::kNsPerSecond,
                               true},
                      AwayCase{"NotBackWithinTheRun", 5 * platform::kNsPerSecond, -1},
                      AwayCase{"BackButStartingASecondLate", 3 * platform::kNsPerSecond,
                               5 * platform::kNsPerSecond, false, 1100 * kMs}),
    [](const ::testing::TestParamInfo<AwayCase>& param_info) {
        return std::string(param_info.param.name);
    });

}  // namespace
