// The scene timeline as a table: song position and row to scene.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "main/demo_driver.h"

namespace {

// Checks the mapping from song position and row to scene, and from scene to name. A table probes
// the mapping at the edges of its spans, and a sweep over positions and rows shows where the row
// has no influence. The name test pins the texts that the table test relies on when it compares
// scenes by name.
struct TimelineCase {
    uint32_t position;
    uint32_t row;
    Scene scene;
};

void PrintTo(const TimelineCase& c, std::ostream* os) {
    *os << "position " << c.position << " row " << c.row;
}

class SceneTimelineTest : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(SceneTimelineTest, GivesTheSceneOfThePositionAndRow) {
    const TimelineCase& c = GetParam();
    // Comparing names makes a failure readable. One side is a std::string so that the characters
    // are compared and not two pointers.
    EXPECT_EQ(sceneName(sceneFor(c.position, c.row)), std::string(sceneName(c.scene)))
        << "position " << c.position << ", row " << c.row;
}

// For position 8 both ends of a span are listed: the first round changes at rows 8 and 12, the
// second begins at 17 and changes at 20 and 22, and soppa4 holds from 32 on. The huge values check
// that nothing wraps or turns negative.
const TimelineCase kTimelineCases[] = {
    {0, 0, Scene::isologo},
    {0, 255, Scene::isologo},
    {1, 0, Scene::ihmis},
    {2, 10, Scene::soppa0},
    {3, 10, Scene::soppa1},
    {4, 10, Scene::soppa2},
    {5, 10, Scene::soppa3},
    {6, 0, Scene::soppaC},
    {7, 63, Scene::soppaC},
    // Position 8: the aika pictures twice on uneven spans, then soppa4.
    {8, 0, Scene::aika0},
    {8, 7, Scene::aika0},
    {8, 8, Scene::aika1},
    {8, 11, Scene::aika1},
    {8, 12, Scene::aika2},
    {8, 16, Scene::aika2},
    {8, 17, Scene::aika0},
    {8, 19, Scene::aika0},
    {8, 20, Scene::aika1},
    {8, 21, Scene::aika1},
    {8, 22, Scene::aika2},
    {8, 31, Scene::aika2},
    {8, 32, Scene::soppa4},
    {8, 255, Scene::soppa4},
    {8, 4294967295u, Scene::soppa4},
    {9, 0, Scene::soppa5},
    {10, 0, Scene::wobble},
    {11, 63, Scene::wobble},
    {12, 0, Scene::isomaku},
    {13, 50, Scene::isomaku},
    {13, 51, Scene::isomaku},
    {14, 0, Scene::isomaku},
    {255, 0, Scene::isomaku},
    {2147483648u, 0, Scene::isomaku},
    {4294967295u, 4294967295u, Scene::isomaku},
};

INSTANTIATE_TEST_SUITE_P(Table, SceneTimelineTest, ::testing::ValuesIn(kTimelineCases),
                         [](const auto& case_info) {
                             // Gives names such as Position8Row17, so a position and row pair may
                             // stand in the table only once.
                             return "Position" + std::to_string(case_info.param.position) + "Row" +
                                    std::to_string(case_info.param.row);
                         });

// Outside position 8 the row plays no part.
TEST(SceneTimelineRowTest, OnlyPositionEightLooksAtTheRow) {
    for (uint32_t position = 0; position < 20; ++position) {
        if (position == 8) continue;
        const Scene first = sceneFor(position, 0);
        for (uint32_t row = 1; row < 256; ++row) {
            // Stops at the first difference, as one wrong position could otherwise report 255
            // failures.
            ASSERT_EQ(sceneFor(position, row), first) << "position " << position << ", row " << row;
        }
    }
}

TEST(SceneNameTest, NamesEveryPictureByItsFileStemAndTheWobble) {
    const std::pair<Scene, const char*> names[] = {
        {Scene::isologo, "isologo"}, {Scene::ihmis, "ihmis"},   {Scene::soppa0, "soppa0"},
        {Scene::soppa1, "soppa1"},   {Scene::soppa2, "soppa2"}, {Scene::soppa3, "soppa3"},
        {Scene::soppa4, "soppa4"},   {Scene::soppa5, "soppa5"}, {Scene::soppaC, "soppaC"},
        {Scene::aika0, "aika0"},     {Scene::aika1, "aika1"},   {Scene::aika2, "aika2"},
        {Scene::isomaku, "isomaku"}, {Scene::wobble, "wobble"},
    };
    // Two scenes sharing a name would collapse into one entry and leave the set smaller than the
    // table. A new scene needs a row above to be covered.
    std::set<std::string> seen;
    for (const auto& [scene, name] : names) {
        EXPECT_STREQ(sceneName(scene), name);
        seen.insert(sceneName(scene));
    }
    EXPECT_EQ(seen.size(), std::size(names));
}

}  // namespace
