// The demo driver: start-up, the frame loop, shut-down, and the scene
// timeline.
//
// Start-up brings the music system up (with the user's sound set-up), clears
// the text screen, shows the loading screen while the pictures are read,
// starts the song and sets the demo's display mode. Then one loop pass per
// display frame: the key test, the scene of the last polled song position and
// row drawn into the FrameBuffer, the end point (position 13 past row 50,
// before that frame is shown), presentFrame (the loop's only pacing) and the
// poll for the next pass. The scene depends on the song position and row
// alone, never on time, so a slow frame cannot put pictures and music out of
// step.
#include "main/demo_driver.h"

#include "effects/wobble.h"
#include "image/picture_set.h"
#include "music/music_player.h"
#include "platform/console.h"
#include "platform/frame_trace.h"
#include "video/vga_display.h"

namespace {

constexpr uint32_t kEndPosition = 13;
constexpr uint32_t kEndAfterRow = 50;

const Picture& pictureFor(Scene scene) {
    switch (scene) {
        case Scene::isologo: return PictureSet.isologo;
        case Scene::ihmis: return PictureSet.ihmis;
        case Scene::soppa0: return PictureSet.soppa0;
        case Scene::soppa1: return PictureSet.soppa1;
        case Scene::soppa2: return PictureSet.soppa2;
        case Scene::soppa3: return PictureSet.soppa3;
        case Scene::soppa4: return PictureSet.soppa4;
        case Scene::soppa5: return PictureSet.soppa5;
        case Scene::soppaC: return PictureSet.soppaC;
        case Scene::aika0: return PictureSet.aika0;
        case Scene::aika1: return PictureSet.aika1;
        case Scene::aika2: return PictureSet.aika2;
        case Scene::isomaku:
        case Scene::wobble: break;
    }
    return PictureSet.isomaku;
}

// Position 8: the three aika pictures twice, on spans of 8, 4, 5, then 3, 2
// and 10 rows, then soppa4 from row 32.
Scene sceneAtPosition8(uint32_t row) {
    if (row <= 7) return Scene::aika0;
    if (row <= 11) return Scene::aika1;
    if (row <= 16) return Scene::aika2;
    if (row <= 19) return Scene::aika0;
    if (row <= 21) return Scene::aika1;
    if (row <= 31) return Scene::aika2;
    return Scene::soppa4;
}

}  // namespace

Scene sceneFor(uint32_t songPosition, uint32_t row) {
    switch (songPosition) {
        case 0: return Scene::isologo;
        case 1: return Scene::ihmis;
        case 2: return Scene::soppa0;
        case 3: return Scene::soppa1;
        case 4: return Scene::soppa2;
        case 5: return Scene::soppa3;
        case 6:
        case 7: return Scene::soppaC;
        case 8: return sceneAtPosition8(row);
        case 9: return Scene::soppa5;
        case 10:
        case 11: return Scene::wobble;
        default: return Scene::isomaku;
    }
}

const char* sceneName(Scene scene) {
    switch (scene) {
        case Scene::isologo: return "isologo";
        case Scene::ihmis: return "ihmis";
        case Scene::soppa0: return "soppa0";
        case Scene::soppa1: return "soppa1";
        case Scene::soppa2: return "soppa2";
        case Scene::soppa3: return "soppa3";
        case Scene::soppa4: return "soppa4";
        case Scene::soppa5: return "soppa5";
        case Scene::soppaC: return "soppaC";
        case Scene::aika0: return "aika0";
        case Scene::aika1: return "aika1";
        case Scene::aika2: return "aika2";
        case Scene::isomaku: return "isomaku";
        case Scene::wobble: return "wobble";
    }
    return "isomaku";
}

void drawScene(uint32_t songPosition, uint32_t row) {
    const Scene scene = sceneFor(songPosition, row);
    if (scene == Scene::wobble) {
        drawWobbleFrame();
        return;
    }
    // Every frame loads the whole palette and the whole picture, also when
    // the scene has not changed since the frame before.
    showPicture(pictureFor(scene), 256);
}

int demoMain() {
    platform::consoleSetUnbuffered();
    if (!startMusicSystem()) {
        // The user left the sound set-up: nothing else happens.
        return 0;
    }
    platform::consoleClearScreen();
    platform::consolePrintf("Please wait...");
    loadPictureSet();
    startSong();
    setVideoMode(0x13);
    setTiming60Hz();

    for (;;) {
        if (platform::consoleKeyWaiting()) break;  // the key stays unread
        const uint32_t songPosition = PlayStatus.songPosition;
        const uint32_t row = PlayStatus.row;
        platform::traceSetScene(songPosition, row, sceneName(sceneFor(songPosition, row)));
        drawScene(songPosition, row);
        if (songPosition == kEndPosition && row > kEndAfterRow) break;  // not presented
        presentFrame();
        pollPlayStatus();
    }

    // The last presented frame stays on screen while the music shuts down.
    stopMusicSystem();
    setVideoMode(0x03);
    return 0;
}
