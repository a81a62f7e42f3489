// The image entry with pictures made by GraphicsMagick's gm tool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <Magick++.h>

#include "PlaylistFixture.h"
#include "TestSupport.h"
#include "common.h"
#include "jsonutils.h"
#include "overlays/PixelOverlayManager.h"
#include "playlist/Playlist.h"
#include "playlist/PlaylistEntryImage.h"
#include "settings.h"

namespace {

namespace fs = std::filesystem;

// The comma operator runs the initialisation for its side effect and then yields true. As a
// namespace-scope constant it is set before any test starts. The option keeps GraphicsMagick from
// installing its own signal handlers in the test process.
const bool imageLibraryReady = (MagickLib::InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, nullptr), true);

// A picture of one colour ("red", "#0000ff", ...).
void makePicture(const std::string& path, int w, int h, const std::string& colour) {
    // Lets callers name a file in a folder that does not exist yet, such as "a/pic.png".
    fs::create_directories(fs::path(path).parent_path());
    // Starts as a failure, so a command that never sets it is not taken for a success. The
    // assertion below leaves this helper only; the calling test goes on.
    int status = -1;
    RunCapture("gm convert -size " + std::to_string(w) + "x" + std::to_string(h) + " 'xc:" + colour + "' '" + path +
                   "'",
               &status);
    ASSERT_EQ(status, 0) << path;
}

std::string identify(const std::string& path) {
    // For a missing file gm prints its error to the discarded stream, so the result is an empty
    // string. Tests use that to show that no cache was written.
    std::string out = RunCapture("gm identify -format '%w %h %m' '" + path + "' 2>/dev/null");
    return out.substr(0, out.find('\n'));
}

void setModificationTime(const std::string& path, time_t when) {
    // Sets access and modification time alike, in whole seconds, so tests must keep the times they
    // compare at least a second apart.
    struct utimbuf times = {when, when};
    utime(path.c_str(), &times);
}

// Gives each test a 10x10 overlay model to show pictures on and reads the result back from the
// model's pixels. Both media folders are emptied first, so no cache or picture of an earlier test
// can be picked up.
class ImageEntryTest : public PlaylistFixture {
protected:
    void SetUp() override {
        PlaylistFixture::SetUp();
        // The process id keeps the name distinct between test processes running at the same time.
        model = "img-" + std::to_string(getpid());
        Json::Value config;
        config["Name"] = model;
        config["Type"] = "Rectangle";
        config["Width"] = 10;
        config["Height"] = 10;
        PixelOverlayManager::INSTANCE.addModel(config);
        ASSERT_TRUE(PixelOverlayManager::INSTANCE.getModel(model));
        fs::remove_all(getQLXMediaDir("/cache"));
        fs::remove_all(getQLXMediaDir("/images"));
    }

    // Builds the concrete class instead of going through CreateEntry, because the tests need its
    // CacheFileName.
    std::unique_ptr<PlaylistEntryImage> entry(const std::string& imagePath) {
        Json::Value config;
        config["type"] = "image";
        config["modelName"] = model;
        config["imagePath"] = imagePath;
        auto e = std::make_unique<PlaylistEntryImage>(nullptr);
        EXPECT_TRUE(e->Init(config));
        return e;
    }

    // Plays the entry until it has finished; false when it still plays after 10 s.
    static bool play(PlaylistEntryImage& e) {
        e.StartPlaying();
        // 1000 rounds of 10 ms make the 10 s. An entry that is finished right after the start is
        // not processed at all.
        for (int i = 0; i < 1000 && !e.IsFinished(); i++) {
            e.Process();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return e.IsFinished();
    }

    std::vector<int> pixel(int x, int y) {
        int r, g, b;
        PixelOverlayManager::INSTANCE.getModel(model)->getPixelValue(x, y, r, g, b);
        return {r, g, b};
    }
    // A row (horizontal) or column of the model as letters: k black, r red, g green, b blue, ? other.
    std::string line(bool row, int at) {
        std::string out;
        for (int i = 0; i < 10; i++) {
            // For a row, "at" is y and i runs along x; for a column it is the other way round.
            // Colours must match exactly: 254,0,0 gives '?', not 'r'.
            std::vector<int> p = row ? pixel(i, at) : pixel(at, i);
            out += p == std::vector<int>{0, 0, 0}     ? 'k'
                   : p == std::vector<int>{255, 0, 0} ? 'r'
                   : p == std::vector<int>{0, 255, 0} ? 'g'
                   : p == std::vector<int>{0, 0, 255} ? 'b'
                                                      : '?';
        }
        return out;
    }

    std::string model;
    TempDir dir;
};

// At the model's width a 20x10 picture is 5 lines high, and the test expects it over six lines
// between bands of two: "kkrrrrrrkk" down the column, red all along the row. A picture that
// already has the model's size needs no scaling and leaves no cache file.
TEST_F(ImageEntryTest, PicturesAreFittedWithBlackBandsAndCachedAsPNG) {
    struct Case {
        int w, h;
        const char* colour;
        std::string middleColumn, middleRow;
        bool cached;
    } cases[] = {
        {20, 10, "#ff0000", "kkrrrrrrkk", "rrrrrrrrrr", true},  // wide: bands above and below
        {10, 20, "#00ff00", "gggggggggg", "kkggggggkk", true},  // tall: bands left and right
        {10, 10, "#0000ff", "bbbbbbbbbb", "bbbbbbbbbb", false}, // exact: as it is
    };
    for (const auto& c : cases) {
        std::string path = dir.file(std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
        makePicture(path, c.w, c.h, c.colour);
        auto e = entry(path);
        ASSERT_TRUE(play(*e)) << path;
        EXPECT_EQ(line(false, 5), c.middleColumn) << path;
        EXPECT_EQ(line(true, 5), c.middleRow) << path;
        EXPECT_EQ(identify(e->CacheFileName(path)), c.cached ? "10 10 PNG" : "") << path;
        EXPECT_EQ(e->GetConfig()["imageFilename"].asString(), fs::path(path).filename().string());
    }
    // Once the entries have finished, no temporary file may be left beside the cached pictures.
    for (const auto& f : fs::directory_iterator(getQLXMediaDir("/cache")))
        EXPECT_EQ(f.path().string().find(".tmp"), std::string::npos) << f.path();
}

TEST_F(ImageEntryTest, TheCacheIsReusedUntilThePictureIsNewer) {
    std::string path = dir.file("wide.png");
    makePicture(path, 20, 10, "#ff0000");
    auto first = entry(path);
    ASSERT_TRUE(play(*first));
    std::string cache = first->CacheFileName(path);
    // A cache holding something else shows that the next use reads it instead of the picture.
    makePicture(cache + ".new.png", 10, 10, "#0000ff");
    // Puts a blue picture in place of the red cache. Blue on the model then means the cache was
    // read, red that the picture was.
    fs::rename(cache + ".new.png", cache);
    time_t now = time(nullptr);
    // The picture is 100 s old and the cache 50 s, so the cache is the newer one and must be used.
    setModificationTime(path, now - 100);
    setModificationTime(cache, now - 50);
    auto second = entry(path);
    ASSERT_TRUE(play(*second));
    EXPECT_EQ(line(true, 5), "bbbbbbbbbb");

    // Now the picture is newer than the cache from 50 s ago. The entry must scale it again, which
    // brings back the red with its bands, and must write the cache anew, which moves its time to
    // now or later.
    setModificationTime(path, now);
    auto third = entry(path);
    ASSERT_TRUE(play(*third));
    EXPECT_EQ(line(false, 5), "kkrrrrrrkk");
    struct stat st;
    ASSERT_EQ(stat(cache.c_str(), &st), 0);
    EXPECT_GE(st.st_mtime, now);
}

// Both files are called pic.png, so a cache named by the file name alone would show the red
// picture for the second entry.
TEST_F(ImageEntryTest, SameNamesInTwoFoldersKeepTheirOwnCache) {
    makePicture(dir.file("a/pic.png"), 20, 10, "#ff0000");
    makePicture(dir.file("b/pic.png"), 20, 10, "#0000ff");
    auto a = entry(dir.file("a/pic.png"));
    ASSERT_TRUE(play(*a));
    auto b = entry(dir.file("b/pic.png"));
    ASSERT_TRUE(play(*b));
    EXPECT_EQ(line(false, 5), "kkbbbbbbkk");
    EXPECT_NE(a->CacheFileName(dir.file("a/pic.png")), b->CacheFileName(dir.file("b/pic.png")));
}

TEST_F(ImageEntryTest, AFolderShowsEachPictureOnceBeforeARepeat) {
    std::string folder = getQLXMediaDir("/images/show");
    makePicture(folder + "/1.png", 10, 10, "#ff0000");
    makePicture(folder + "/2.png", 10, 10, "#00ff00");
    makePicture(folder + "/3.png", 10, 10, "#0000ff");
    // Neither a folder nor a dead link is a picture.
    fs::create_directories(folder + "/empty");
    // The link's target does not exist, so the entry must look past the link itself to leave it
    // out.
    fs::create_symlink(folder + "/gone.png", folder + "/dead.png");
    auto e = entry("show"); // relative to the media's images folder
    std::vector<std::string> shown;
    for (int i = 0; i < 500 && shown.size() < 3; i++) {
        ASSERT_TRUE(play(*e));
        std::string colour = line(true, 0);
        // A row equal to the last one is not counted as a new picture, so only a return to an
        // earlier colour fails: red, green, red. The loop ends at three colours, or after 500
        // plays.
        if (shown.empty() || shown.back() != colour) {
            EXPECT_EQ(std::count(shown.begin(), shown.end(), colour), 0) << colour;
            shown.push_back(colour);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()),
              (std::set<std::string>{"rrrrrrrrrr", "gggggggggg", "bbbbbbbbbb"}));
    // The folder is reported as configured, not as the full path it was resolved to.
    EXPECT_EQ(e->GetConfig()["imagePath"].asString(), "show");
}

// A folder without usable pictures and a path that does not exist behave alike: Init accepts both,
// and the entry warns and finishes when played, so a playlist does not hang on it.
TEST_F(ImageEntryTest, AnEntryWithoutPicturesFinishesWithAWarning) {
    fs::create_directories(dir.file("none/sub"));
    fs::create_symlink(dir.file("none/gone.png"), dir.file("none/dead.png"));
    for (const std::string& path : {dir.file("none"), dir.file("missing")}) {
        LogCapture log;
        auto e = entry(path);
        ASSERT_TRUE(play(*e)) << path;
        EXPECT_NE(log.Text().find("No picture to show"), std::string::npos) << path;
    }
}

TEST_F(ImageEntryTest, InitNeedsAModelAndAPath) {
    for (const char* json :
         {R"({"type":"image","imagePath":"x"})", R"({"type":"image","modelName":"","imagePath":"x"})",
          R"({"type":"image","modelName":"no-such-model","imagePath":"x"})", R"({"type":"image","modelName":"MODEL"})",
          R"({"type":"image","modelName":"MODEL","imagePath":5})"}) {
        std::string text = json;
        // Fills in the model that exists, so that in the last two configs the path is the only
        // thing wrong.
        ReplaceString(text, "MODEL", model);
        Json::Value config = LoadJsonFromString(text);
        EXPECT_FALSE(Playlist::CreateEntry(nullptr, config)) << text;
    }
}

} // namespace
