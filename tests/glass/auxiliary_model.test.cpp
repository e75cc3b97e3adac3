/*
 * Checks how a JSON document and a window size become a list of glass pieces. Each document is
 * parsed into a configuration, which is applied to an AuxiliaryGlass; the tests then compare the
 * frames, mask keys, tint, opacity and hidden flags it holds. The glass keeps its pieces between
 * calls, so the order of apply calls within a test matters, and the result of apply tells whether
 * anything changed. The last checks cover the native entry point and a zoomed page.
 */
#include <gtest/gtest.h>

#include "bridges/glass/auxiliary_model.h"
#include "bridges/glass/glass.h"

namespace {

using namespace bridges::glass;

// A refused document fails the test but still yields an empty configuration, so the caller runs on
// instead of reading an absent value.
AuxiliaryConfiguration read(const char* document, double width = 300, double height = 200) {
    auto c = read_auxiliary_configuration(document, width, height);
    EXPECT_TRUE(c) << document;
    return c.value_or(AuxiliaryConfiguration{});
}

// Flags come in piece order, so one comparison shows both how many pieces exist and which of them
// are hidden.
std::vector<bool> hidden(const AuxiliaryGlass& glass) {
    std::vector<bool> out;
    for (const auto& b : glass.backdrops()) out.push_back(b.hidden);
    return out;
}

TEST(AuxiliaryModel, FullWindowKinds) {
    AuxiliaryGlass panel;
    // A panel keeps its glass without a glass source, always in the dark tint.
    EXPECT_TRUE(panel.apply(read(R"({"glass":false,"light":true,"kind":"panel","regions":[]})")));
    ASSERT_EQ(panel.backdrops().size(), 1u);
    const Backdrop& b = panel.backdrops()[0];
    EXPECT_EQ(b.frame, (Frame{0, 0, 300, 200}));
    // A key with a single number is the corner radius alone.
    EXPECT_EQ(b.mask_key, std::vector<double>{20});
    EXPECT_TRUE(b.follows_window);
    EXPECT_FALSE(b.light);
    EXPECT_EQ(b.alpha, 1);
    EXPECT_FALSE(b.hidden);

    AuxiliaryGlass management;
    EXPECT_TRUE(management.apply(read(R"({"glass":false,"kind":"management","regions":[{"width":5,"height":5}]})")));
    // With glass off and no earlier piece nothing is built, and the listed region is ignored, yet
    // this first apply still counts as a change.
    EXPECT_TRUE(management.backdrops().empty());
    EXPECT_TRUE(management.apply(read(R"({"glass":true,"light":true,"kind":"management"})")));
    ASSERT_EQ(management.backdrops().size(), 1u);
    EXPECT_EQ(management.backdrops()[0].mask_key, std::vector<double>{0});
    EXPECT_TRUE(management.backdrops()[0].light);
    EXPECT_TRUE(management.apply(read(R"({"glass":false,"kind":"management"})")));
    // Turning glass off hides the existing piece and leaves it in the list.
    EXPECT_EQ(hidden(management), std::vector<bool>{true});

    // A resized window asks again with the same document: the region follows.
    AuxiliaryGlass resized;
    EXPECT_TRUE(resized.apply(read(R"({"glass":true,"kind":"panel"})", 300, 200)));
    // Same document and same size: nothing to do. The next call differs only in size, which is
    // enough to count as a change.
    EXPECT_FALSE(resized.apply(read(R"({"glass":true,"kind":"panel"})", 300, 200)));
    EXPECT_TRUE(resized.apply(read(R"({"glass":true,"kind":"panel"})", 320, 240)));
    EXPECT_EQ(resized.backdrops()[0].frame, (Frame{0, 0, 320, 240}));
}

// A panel inside a page's transparent margin: its glass keeps the margin
// clear at any window size, and nothing but a positive inset moves it.
TEST(AuxiliaryModel, InsetPanelsKeepTheirMarginWhenTheWindowResizes) {
    // An inset of 10 takes 20 off each dimension: 300 x 200 becomes 280 x 180, and 460 x 620
    // becomes 440 x 600. Negative and string insets count as 0. At 400 the size would be negative,
    // 300 - 800, so it stops at 0 while the origin stays at 400.
    struct Case {
        const char* document;
        Frame applied, resized;
    } cases[] = {
        {R"({"kind":"panel","inset":10})", {10, 10, 280, 180}, {10, 10, 440, 600}},
        {R"({"kind":"panel","inset":-4})", {0, 0, 300, 200}, {0, 0, 460, 620}},
        {R"({"kind":"panel","inset":"10"})", {0, 0, 300, 200}, {0, 0, 460, 620}},
        {R"({"kind":"panel","inset":400})", {400, 400, 0, 0}, {400, 400, 0, 0}},
    };
    for (const auto& c : cases) {
        AuxiliaryGlass panel;
        EXPECT_TRUE(panel.apply(read(c.document)));
        ASSERT_EQ(panel.backdrops().size(), 1u) << c.document;
        EXPECT_EQ(panel.backdrops()[0].frame, c.applied) << c.document;
        // Asks for the frame at another window size without applying again, so the margin has to
        // be kept by the piece itself and not only by the frame worked out at 300 x 200.
        EXPECT_EQ(panel.backdrops()[0].frame_in(460, 620), c.resized) << c.document;
    }
}

TEST(AuxiliaryModel, RegionsReuseTheirPiecesAndUnchangedDocumentsChangeNothing) {
    const char* three = R"({"glass":true,"light":true,"kind":"launcher","regions":[
        {"x":1,"y":2,"width":40,"height":40,"radius":20,"alpha":1},
        {"x":50,"y":2,"width":40,"height":20,"radius":30,"alpha":0.5},
        {"x":90,"y":2,"width":10,"height":10,"radius":-4,"alpha":0}]})";
    const char* one = R"({"glass":true,"light":true,"kind":"launcher","regions":[
        {"x":5,"y":6,"width":70,"height":30,"radius":8,"alpha":1}]})";
    AuxiliaryGlass glass;
    EXPECT_TRUE(glass.apply(read(three)));
    ASSERT_EQ(glass.backdrops().size(), 3u);
    EXPECT_EQ(glass.backdrops()[1].mask_key, std::vector<double>{10}); // half the smaller side
    EXPECT_EQ(glass.backdrops()[2].mask_key, std::vector<double>{-4}); // square corners, placed
    EXPECT_EQ(glass.backdrops()[2].alpha, 0);
    EXPECT_FALSE(glass.backdrops()[0].follows_window);

    EXPECT_TRUE(glass.apply(read(one)));
    // Going from three regions to one keeps all three pieces: the first takes the new region, the
    // spare two are hidden.
    EXPECT_EQ(glass.backdrops().size(), 3u);
    EXPECT_EQ(glass.backdrops()[0].frame, (Frame{5, 6, 70, 30}));
    EXPECT_EQ(glass.backdrops()[0].mask_key, std::vector<double>{8});
    EXPECT_EQ(hidden(glass), (std::vector<bool>{false, true, true}));
    EXPECT_FALSE(glass.apply(read(one)));

    // The spare pieces come back into use, so the count stays 3 and their frames are again those
    // of the document.
    EXPECT_TRUE(glass.apply(read(three)));
    EXPECT_EQ(glass.backdrops().size(), 3u);
    EXPECT_EQ(hidden(glass), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(glass.backdrops()[1].frame, (Frame{50, 2, 40, 20}));
}

TEST(AuxiliaryModel, RotatedShapesGetTheirOwnMask) {
    // A rotated shape's key is radius, rotation, frame width and height, then shape width and
    // height. The radius limit comes from the frame and not the shape: 50 becomes 30, half of 60,
    // where the shape's 40 would give 20. A rotation as small as 0.005, or a shape side of 0,
    // falls back to the plain radius key.
    struct Case {
        const char* region;
        std::vector<double> key;
    } cases[] = {
        {R"({"width":106,"height":60,"radius":12,"rotation":0.005,"shapeWidth":100,"shapeHeight":40})", {12}},
        {R"({"width":106,"height":60,"radius":50,"rotation":12,"shapeWidth":100,"shapeHeight":40})",
         {30, 12, 106, 60, 100, 40}},
        {R"({"width":106,"height":60,"radius":12,"rotation":-12,"shapeWidth":100,"shapeHeight":40})",
         {12, -12, 106, 60, 100, 40}},
        {R"({"width":106,"height":60,"radius":12,"rotation":12,"shapeWidth":0,"shapeHeight":40})", {12}},
    };
    for (const auto& c : cases) {
        AuxiliaryGlass glass;
        // The joined string is a temporary that lives until the end of this statement, long enough
        // for read to parse it.
        glass.apply(read((std::string(R"({"glass":true,"kind":"menu","regions":[)") + c.region + "]}").c_str()));
        ASSERT_EQ(glass.backdrops().size(), 1u) << c.region;
        EXPECT_EQ(glass.backdrops()[0].mask_key, c.key) << c.region;
    }
}

TEST(AuxiliaryModel, OddDocuments) {
    EXPECT_FALSE(read_auxiliary_configuration("[]", 10, 10));
    EXPECT_FALSE(read_auxiliary_configuration("null", 10, 10));
    EXPECT_FALSE(read_auxiliary_configuration("{\"glass\":", 10, 10));
    // Odd values are not refused: non-array regions are none, odd numbers 0.
    EXPECT_TRUE(read(R"({"glass":true,"kind":"launcher","regions":{"x":1}})").regions.empty());
    // The string "3" and the null alpha both read as 0, a light value of "yes" is not light, and a
    // numeric kind is not a full-window one. Only the width survives.
    auto odd = read(R"({"glass":true,"light":"yes","kind":7,"regions":[{"x":"3","width":4,"alpha":null}]})");
    EXPECT_FALSE(odd.light);
    EXPECT_FALSE(odd.full);
    EXPECT_EQ(odd.regions, (std::vector<SurfaceRegion>{{.width = 4}}));
    // Dark unless the document asks for glass and light.
    EXPECT_FALSE(read(R"({"glass":false,"light":true,"kind":"menu"})").light);
    // Outside the panel kind, glass off drops the regions even when they are well formed.
    EXPECT_TRUE(read(R"({"glass":false,"light":true,"kind":"menu","regions":[{"width":4}]})").regions.empty());
}

TEST(AuxiliaryEntry, RefusesWithoutAWindowOrADisplay) {
    EXPECT_FALSE(QVSetAuxiliaryMaterial(nullptr, R"({"glass":true,"kind":"menu"})"));
    // A made-up handle that is not null, so the refusal has to come from something other than the
    // null check.
    EXPECT_FALSE(QVSetAuxiliaryMaterial(reinterpret_cast<void*>(0x400001), R"({"glass":true,"kind":"menu"})"));
}

} // namespace

namespace {

// A page zoomed by the desktop's font DPI measures its glass in CSS pixels,
// each 1.5 of the window's here: the panel's edge, its corners and a region
// all land where the page draws them.
TEST(AuxiliaryModel, APageZoomedByTheFontDpiGetsItsGlassWhereItDrawsIt) {
    // The window size is already in window pixels and is not scaled; the inset is, 10 x 1.5 = 15,
    // leaving 540 - 30 = 510 by 600 - 30 = 570. The panel's radius of 20 becomes 30.
    auto panel = read_auxiliary_configuration(R"({"glass":1,"kind":"panel","inset":10})", 540, 600, 1.5);
    ASSERT_TRUE(panel);
    AuxiliaryGlass full;
    full.apply(*panel);
    EXPECT_EQ(full.backdrops()[0].frame, (Frame{15, 15, 510, 570}));
    EXPECT_EQ(full.backdrops()[0].mask_key, std::vector<double>{30});

    // Position, size and radius are all multiplied by 1.5, while alpha is a ratio and stays 0.5.
    // The number 1 is accepted as a true glass value, and the regions are used without any kind.
    auto popover = read_auxiliary_configuration(
        R"({"glass":1,"regions":[{"x":10,"y":20,"width":100,"height":40,"radius":8,"alpha":0.5}]})", 540, 600, 1.5);
    ASSERT_TRUE(popover);
    AuxiliaryGlass regions;
    regions.apply(*popover);
    EXPECT_EQ(regions.backdrops()[0].frame, (Frame{15, 30, 150, 60}));
    EXPECT_EQ(regions.backdrops()[0].mask_key, std::vector<double>{12});
    EXPECT_EQ(regions.backdrops()[0].alpha, 0.5);
}

} // namespace
