// The demo's entry and the order of everything: start-up, the frame loop with
// the scene timeline, the end and the shut-down.
#pragma once

#include <cstdint>

// The end point: the show ends at the first frame drawn from song position
// kEndPosition past row kEndAfterRow, before that frame is shown.
constexpr uint32_t kEndPosition = 13;
constexpr uint32_t kEndAfterRow = 50;

// The scenes of the timeline.
enum class Scene {
    isologo,
    ihmis,
    soppa0,
    soppa1,
    soppa2,
    soppa3,
    soppa4,
    soppa5,
    soppaC,
    aika0,
    aika1,
    aika2,
    isomaku,
    wobble,
};

// The timeline as a pure function of song position and row.
Scene sceneFor(uint32_t songPosition, uint32_t row);
const char* sceneName(Scene scene);

// Draw the timeline's scene for the pair into the FrameBuffer.
void drawScene(uint32_t songPosition, uint32_t row);

// The demo program; returns the exit status.
int demoMain();
