// The fixture of the whole-program tests of the ways a run ends: a folder
// of its own holding a song that loops for ever, so that a run goes on until
// something ends it, and what the run left in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "xm_writer.h"

namespace ways_out {

namespace fs = std::filesystem;

// A song that loops for ever without reaching the end point.
inline xmw::Module endlessSong() {
    xmw::Module song;
    song.channels = 1;
    song.speed = 3;
    song.bpm = 125;
    song.instruments.push_back(xmw::synthInstrument("tone", xmw::Wave::Square));
    song.addPattern(8).at(0, 0) = xmw::Cell{xmw::note("C-4"), 1};
    song.orders = {0, 0, 0};
    return song;
}

class WaysOut : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/demo-ways-out-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        ASSERT_TRUE(xmw::saveXm(endlessSong(), (folder_ / "DEMO.XM").string()));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // Names in the folder other than the song and the child's own files.
    std::vector<std::string> madeByTheRun() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            const std::string name = entry.path().filename();
            if (name != "DEMO.XM" && !name.starts_with(".running-child")) names.push_back(name);
        }
        return names;
    }

    fs::path folder_;
};

}  // namespace ways_out
