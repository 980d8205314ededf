// The demo driver: start-up, the frame loop and shut-down.
//
// Start-up brings the music system up (with the user's sound set-up), clears
// the text screen, shows the loading screen while the pictures are read,
// starts the song and sets the demo's display mode. Then one loop pass per
// display frame: the key test, the scene of the last polled song position and
// row drawn into the FrameBuffer, the end point (kEndPosition past
// kEndAfterRow, before that frame is shown), presentFrame (the loop's only pacing) and the
// poll for the next pass. The scene (scene_timeline.cpp) depends on the
// song position and row alone, never on time, so a slow frame cannot put
// pictures and music out of step.
#include "main/demo_driver.h"

#include "console/console.h"
#include "effects/wobble.h"
#include "image/picture_set.h"
#include "music/music_player.h"
#include "trace/frame_trace.h"
#include "video/vga_display.h"

namespace {

const Picture& pictureFor(Scene scene) {
    switch (scene) {
        case Scene::isologo:
            return PictureSet.isologo;
        case Scene::ihmis:
            return PictureSet.ihmis;
        case Scene::soppa0:
            return PictureSet.soppa0;
        case Scene::soppa1:
            return PictureSet.soppa1;
        case Scene::soppa2:
            return PictureSet.soppa2;
        case Scene::soppa3:
            return PictureSet.soppa3;
        case Scene::soppa4:
            return PictureSet.soppa4;
        case Scene::soppa5:
            return PictureSet.soppa5;
        case Scene::soppaC:
            return PictureSet.soppaC;
        case Scene::aika0:
            return PictureSet.aika0;
        case Scene::aika1:
            return PictureSet.aika1;
        case Scene::aika2:
            return PictureSet.aika2;
        case Scene::isomaku:
        case Scene::wobble:
            break;
    }
    return PictureSet.isomaku;
}

}  // namespace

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
