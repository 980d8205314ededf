// The kit's error codes and texts, its call log and injected failures, the
// order it insists on, opening a sound device that is not there, and a WAV
// file that cannot be made or written.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/clock_testing.h"
#include "kit/kit_testing.h"
#include "kit_fixture.h"
#include "support/child.h"
#include "support/temp_folder.h"

namespace {

using namespace kit_test;

// Drives the kit into its failures and checks the return value, the last error code and the text
// for each. Kit state, clock and environment belong to the process, so every test starts from a
// fresh machine and teardown puts back what a test changed. The usual path is kitStartup, a
// scripted set-up, kitSetupMenu, then kitInit; the tests break it at one step or script a
// different answer. The parameterised fixtures inherit this set-up and add a table of cases.
class KitErrors : public ::testing::Test {
  protected:
    void SetUp() override { freshMachine(); }
    void TearDown() override {
        platform::kitHostReset();
        platform::useVirtualClock();
        unsetenv("SDL_AUDIODRIVER");
    }
};

TEST_F(KitErrors, EveryCodeHasItsOwnOneLineText) {
    // A set drops duplicates, so two codes sharing a text leave it smaller than the number of
    // codes.
    std::set<std::string> texts;
    for (int code = platform::kKitOk; code <= platform::kKitErrBadModule; ++code) {
        const std::string text = platform::kitErrorText(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text.find('\n'), std::string::npos) << code;
        texts.insert(text);
    }
    // The count holds only while the codes run without gaps from 0 and kKitErrBadModule is the
    // last; a code added after it would not be visited by the loop.
    EXPECT_EQ(texts.size(), static_cast<size_t>(platform::kKitErrBadModule + 1));
    EXPECT_STREQ(platform::kitErrorText(9999), "Unknown sound kit error");
}

TEST_F(KitErrors, TheDetailBelongsToTheLastFailureOnly) {
    platform::kitStartup();
    EXPECT_EQ(platform::kitLastError(), 0);
    EXPECT_EQ(platform::kitLoadModule("NOSUCH.XM"), nullptr);
    // The file name is added because this is the code that just failed; the next check asks for a
    // different code and gets its bare text.
    EXPECT_STREQ(platform::kitErrorText(platform::kKitErrFileNotFound),
                 "Module file not found: NOSUCH.XM");
    EXPECT_STREQ(platform::kitErrorText(platform::kKitErrNotModule), "Not a module file");
}

TEST_F(KitErrors, OperationsOutOfOrderFail) {
    EXPECT_EQ(platform::kitSetupMenu(), 0);
    EXPECT_EQ(platform::kitLastError(), platform::kKitErrNotInitialised);
    platform::kitStartup();
    // Startup alone does not allow kitInit: a set-up must have been accepted first, and none was
    // scripted here.
    EXPECT_EQ(platform::kitInit(), 0) << "no accepted set-up";
    EXPECT_EQ(platform::kitLastError(), platform::kKitErrNotInitialised);
    EXPECT_EQ(platform::kitClose(), 1) << "closing what is not open is fine";
}

TEST_F(KitErrors, CallLogAndInjectedFailures) {
    platform::kitHostClearCallLog();
    // The failure is injected before startup but strikes only at kitInit, so the menu still
    // accepts.
    platform::kitHostFailOperation("kitInit", platform::kKitErrNoDevice);
    platform::kitStartup();
    platform::kitHostScriptSetup(platform::KitSetupAnswer::Accept, offlineSettings());
    EXPECT_EQ(platform::kitSetupMenu(), 1);
    EXPECT_EQ(platform::kitInit(), 0);
    EXPECT_EQ(platform::kitLastError(), platform::kKitErrNoDevice);
    EXPECT_STREQ(platform::kitErrorText(platform::kitLastError()),
                 "Unable to open sound device: injected failure in kitInit");
    platform::kitHostClearFailures();
    // The second try needs no new startup or set-up, so the failed kitInit left the accepted
    // settings in place.
    EXPECT_EQ(platform::kitInit(), 1);
    // The refresh rate has no failure flag: an injected failure reads as 0.
    platform::kitHostFailOperation("kitDisplayRefreshRate", platform::kKitErrUndefined);
    EXPECT_EQ(platform::kitDisplayRefreshRate(), 0u);
    // The code still dates from the first kitInit: neither the successful one after it nor the
    // refresh rate call replaced it.
    EXPECT_EQ(platform::kitLastError(), platform::kKitErrNoDevice) << "left as it was";
    // Failed calls are logged as well, hence kitInit twice, while kitLastError, kitErrorText and
    // the kitHost calls do not appear.
    const std::vector<std::string> expected = {"kitStartup", "kitSetupMenu", "kitInit", "kitInit",
                                               "kitDisplayRefreshRate"};
    EXPECT_EQ(platform::kitHostCallLog(), expected);
}

struct SetupAnswerCase {
    const char* name;
    platform::KitSetupAnswer answer;
    int result;
    // Cancel and fail both return 0 from the menu; only this code tells them apart, being 0 for a
    // cancel.
    int error;
};

class KitSetupAnswers : public KitErrors, public ::testing::WithParamInterface<SetupAnswerCase> {};

TEST_P(KitSetupAnswers, ScriptedSetUpGivesItsAnswer) {
    platform::kitStartup();
    // The rate differs from the default of 48000 in offlineSettings, so reading 22050 back shows
    // that the scripted settings were taken.
    platform::kitHostScriptSetup(GetParam().answer, offlineSettings(22050));
    EXPECT_EQ(platform::kitSetupMenu(), GetParam().result);
    EXPECT_EQ(platform::kitLastError(), GetParam().error);
    if (GetParam().result) {
        EXPECT_EQ(platform::kitHostSettings().rate_hz, 22050);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, KitSetupAnswers,
    ::testing::Values(SetupAnswerCase{"accept", platform::KitSetupAnswer::Accept, 1, 0},
                      SetupAnswerCase{"cancel", platform::KitSetupAnswer::Cancel, 0, 0},
                      SetupAnswerCase{"fail", platform::KitSetupAnswer::Fail, 0,
                                      platform::kKitErrTerminal}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

struct DeviceCase {
    const char* name;
    const char* driver;
    platform::KitDevice device;
    const char* device_name;
    bool opens;
    // One buffer is 2048 / 48000 s, about 42.7 ms. The no-sound case expects 0, and cases that do
    // not open never compare it.
    platform::TimeNs latency_ns;  // the output's latency once open
};

// The default latency of a device is one buffer: 2048 frames at 48 kHz.
constexpr platform::TimeNs kOneBufferNs = 2048 * platform::kNsPerSecond / 48000;

class KitDevices : public KitErrors, public ::testing::WithParamInterface<DeviceCase> {};

// On the real clock the chosen output is opened; when it cannot be, that is a
// failure with SDL's reason, never a quiet fall-back to no sound.
TEST_P(KitDevices, ChosenOutputOpensOrFails) {
    const DeviceCase& c = GetParam();
    platform::useRealClock();
    // SDL reads this variable when it starts its audio, so it has to be set before kitInit.
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    platform::kitStartup();
    platform::KitSettings s = offlineSettings();
    // offlineSettings picks NoSound, which would open without any driver, so the case's own device
    // must replace it.
    s.device = c.device;
    s.device_name = c.device_name;
    platform::kitHostScriptSetup(platform::KitSetupAnswer::Accept, s);
    // The menu accepts even an output that does not exist; the failure shows only when kitInit
    // tries to open it.
    ASSERT_EQ(platform::kitSetupMenu(), 1);
    if (c.opens) {
        ASSERT_EQ(platform::kitInit(), 1) << platform::kitErrorText(platform::kitLastError());
        EXPECT_EQ(platform::kitHostDeviceLatencyNs(), c.latency_ns);
    } else {
        EXPECT_EQ(platform::kitInit(), 0);
        EXPECT_EQ(platform::kitLastError(), platform::kKitErrNoDevice);
        const std::string text = platform::kitErrorText(platform::kitLastError());
        // rfind with position 0 matches only at the start, so this tests for a prefix. The reason
        // after it is SDL's wording, so the next check asks only that there is some.
        EXPECT_EQ(text.rfind("Unable to open sound device: ", 0), 0u) << text;
        EXPECT_GT(text.size(), std::string("Unable to open sound device: ").size());
    }
    // Closing succeeds on both branches, after a failed kitInit too.
    EXPECT_EQ(platform::kitClose(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, KitDevices,
    ::testing::Values(DeviceCase{"dummy_default", "dummy", platform::KitDevice::SystemDefault, "",
                                 true, kOneBufferNs},
                      DeviceCase{"dummy_missing_name", "dummy", platform::KitDevice::Named,
                                 "No Such Output", false, 0},
                      DeviceCase{"driver_missing", "no-such-driver",
                                 platform::KitDevice::SystemDefault, "", false, 0},
                      DeviceCase{"no_sound_needs_no_driver", "no-such-driver",
                                 platform::KitDevice::NoSound, "", true, 0}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

struct WavFailureCase {
    const char* name;
    const char* path;              // in the test's folder, unless absolute
    bool opens;                    // the file is made; the samples cannot be written
    // With 64 * 1024 = 65536 bytes the limit is passed within the second played: 48000 stereo
    // frames are 96000 samples, more than that even at one byte each.
    rlim_t file_size_limit_bytes;  // 0: none
    // The system's own texts for ENOENT, ENOSPC and EFBIG, compared word for word.
    const char* reason;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a case would be printed as raw bytes.
void PrintTo(const WavFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class KitWavFailures : public KitErrors, public ::testing::WithParamInterface<WavFailureCase> {};

// Each failure reads "cannot write the WAV file PATH: REASON": from kitInit
// when the file cannot be made, and from kitHostWavOk, which never reports
// such a file as written. In a child: the file size limit is the process's.
TEST_P(KitWavFailures, TheFailureNamesThePathAndTheReason) {
    const WavFailureCase& c = GetParam();
    const support::TempFolder dir;
    const std::string path = c.path[0] == '/' ? std::string(c.path) : (dir / c.path).string();
    const support::ChildResult result = support::runInChild([&] {
        if (c.file_size_limit_bytes != 0) {
            std::signal(SIGXFSZ, SIG_IGN);  // as the program does: EFBIG, not the signal
            rlimit limit{};
            // Reading the limit first keeps the hard limit as it is; only the soft one is lowered.
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = c.file_size_limit_bytes;
            CHILD_EXPECT(setrlimit(RLIMIT_FSIZE, &limit) == 0);
        }
        // The path is set before kitInit, which is where a file that cannot be made is noticed.
        platform::kitHostSetWavOutput(path);
        platform::kitStartup();
        platform::kitHostScriptSetup(platform::KitSetupAnswer::Accept, offlineSettings());
        CHILD_EXPECT(platform::kitSetupMenu() == 1);
        const bool opened = platform::kitInit() == 1;
        CHILD_EXPECT(opened == c.opens);
        if (opened) {
            // A second of 48 kHz stereo: far more than the stream's buffer.
            runUntil(platform::kNsPerSecond);
            // Closing returns 1 although the samples could not be written; the loss is told by
            // kitHostWavOk below.
            CHILD_EXPECT(platform::kitClose() == 1);
        } else {
            std::printf("%s\n", platform::kitErrorText(platform::kitLastError()));
        }
        std::string error;
        CHILD_EXPECT(!platform::kitHostWavOk(error));
        std::printf("%s\n", error.c_str());
    });
    EXPECT_CHILD_STATUS(result, 0);
    EXPECT_EQ(result.err, "");
    const std::string said = "cannot write the WAV file " + path + ": " + c.reason + "\n";
    // A file that cannot be made gives two lines, kitInit's text with its prefix and then the bare
    // one from kitHostWavOk; a file that opened gives only the second.
    EXPECT_EQ(result.out, (c.opens ? "" : "Unable to open sound device: " + said) + said);
}

INSTANTIATE_TEST_SUITE_P(Files, KitWavFailures,
                         ::testing::Values(WavFailureCase{"missing_folder",
                                                          "no-such-folder/out.wav", false, 0,
                                                          "No such file or directory"},
                                           WavFailureCase{"full_device", "/dev/full", true, 0,
                                                          "No space left on device"},
                                           WavFailureCase{"file_size_limit", "out.wav", true,
                                                          64 * 1024, "File too large"}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
