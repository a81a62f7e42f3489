/*
 * Shows channel data on HUB75 panels through the rpi-rgb-led-matrix library. Init first lets the
 * panel layout read the config, then builds the library's matrix from the sizes the layout worked
 * out, so the two steps cannot trade places. For each frame PrepData writes gamma-corrected pixels
 * into the off-screen canvas, and SendData exchanges that canvas for the one on show. The canvas
 * pointer ties them together: while it is null, neither touches the panels.
 */
#include "channeloutput/RGBMatrixOutput.h"

#include <cstdlib>
#include <string_view>

#include "SafeJson.h"
#include "Warnings.h"
#include "led-matrix.h"
#include "log.h"
#include "pins/RaspberryPiModel.h"

namespace {

// The one being drawn and the one on show.
constexpr int CANVASES = 2;

// The boards the library's GPIO code knows (Pi 1, 2, 3 and 4 families; the Pi 5's GPIO is elsewhere), as their
// device trees name them, with the names the mainline kernel gives some of them.
constexpr std::string_view SUPPORTED_MODELS[] = {
    "Raspberry Pi Model A",
    "Raspberry Pi Model B",
    "Raspberry Pi Model A Plus",
    "Raspberry Pi Model A+",
    "Raspberry Pi Model B Plus",
    "Raspberry Pi Model B+",
    "Raspberry Pi Compute Module",
    "Raspberry Pi Zero",
    "Raspberry Pi Zero W",
    "Raspberry Pi Zero 2 W",
    "Raspberry Pi 2 Model B",
    "Raspberry Pi 3 Model B",
    "Raspberry Pi 3 Model B Plus",
    "Raspberry Pi 3 Model B+",
    "Raspberry Pi 3 Model A Plus",
    "Raspberry Pi 3 Model A+",
    "Raspberry Pi Compute Module 3",
    "Raspberry Pi Compute Module 3 Plus",
    "Raspberry Pi Compute Module 3+",
    "Raspberry Pi 4 Model B",
    "Raspberry Pi 400",
    "Raspberry Pi Compute Module 4",
};

// Depths outside 6 to 11 become 11, so 5 and 12 both give 11; 8 is the fallback when the config
// names none.
int colorDepth(const Json::Value& config) {
    int bits = intOf(memberOf(config, "panelColorDepth"), 8);
    return bits < 6 || bits > 11 ? 11 : bits;
}

// The library's multiplexing type: "panelInterleave", except that a scan of 0 or of half the panel's rows is the
// plain one.
int multiplexing(const Json::Value& config, int panelHeight) {
    if (!config.isMember("panelInterleave"))
        return 0;
    // atoi gives 0 for text that does not start with a number, which is the plain type again.
    int type = atoi(textOf(memberOf(config, "panelInterleave")).c_str());
    int scan = intOf(memberOf(config, "panelScan"), 0);
    // With 32-row panels a scan of 16 gives 0 whatever the interleave says, while a scan of 8 with
    // interleave "2" gives 2.
    return scan == 0 || scan == panelHeight / 2 ? 0 : type;
}

} // namespace

RGBMatrixOutput::RGBMatrixOutput(unsigned int start, unsigned int count, RaspberryPiModel::Reader readModel)
    : ChannelOutput(start, count), readModel(std::move(readModel)) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "RGBMatrixOutput::RGBMatrixOutput(%u, %u)\n", start, count);
}

// Defined here because the unique_ptr needs the complete RGBMatrix type to delete it, and the
// header only forward declares it. The matrix is freed here when Close has not run.
RGBMatrixOutput::~RGBMatrixOutput() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "RGBMatrixOutput::~RGBMatrixOutput()\n");
}

int RGBMatrixOutput::Init(Json::Value config) {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "RGBMatrixOutput::Init(JSON)\n");
    if (!layout.Configure(config, startChannel, {2.2f, "RGB", false, CANVASES}))
        return 0;
    // The layout's count replaces the one given to the constructor, and SendData reports it.
    channelCount = layout.channelCount();
    if (!CreateMatrix(config))
        return 0;
    layout.CreateAutoOverlayModel(config, channelCount);
    return ChannelOutput::Init(config);
}

bool RGBMatrixOutput::CreateMatrix(const Json::Value& config) {
    // The library maps the Pi's GPIO through /dev/mem: on any other machine that would be its memory.
    const std::string refusal = RaspberryPiModel::RefusalReason(readModel(), SUPPORTED_MODELS, "rpi-rgb-led-matrix");
    if (!refusal.empty()) {
        RefuseInit("RGBMatrix cannot start: " + refusal + "\n", "RGBMatrix: " + refusal);
        return false;
    }
    rgb_matrix::RGBMatrix::Options options;
    std::string pinout = textOf(memberOf(config, "wiringPinout"));
    // The option keeps only the pointer, so pinout has to stay alive and unchanged until
    // CreateFromOptions has run.
    if (!pinout.empty())
        options.hardware_mapping = pinout.c_str();
    options.rows = layout.panelHeight;
    options.cols = layout.panelWidth;
    // The canvas is a rectangle as wide as the longest chain; outputs with fewer panels leave part
    // of their rows unused.
    options.chain_length = layout.longestChain;
    options.parallel = layout.outputCount;
    options.pwm_bits = colorDepth(config);
    options.brightness = intOf(memberOf(config, "brightness"), 100);
    options.multiplexing = multiplexing(config, layout.panelHeight);
    options.disable_hardware_pulsing = intOf(memberOf(config, "cpuPWM"), 0) != 0;
    LogDebug(QLXLogger::INSTANCE.ChannelOut,
             "  chain: %d    parallel: %d   rows: %d     cols: %d    brightness: %d   colordepth: %d\n",
             options.chain_length, options.parallel, options.rows, options.cols, options.brightness, options.pwm_bits);
    if (options.disable_hardware_pulsing)
        LogDebug(QLXLogger::INSTANCE.ChannelOut, "Disabling use of Hardware PWM for OE pin\n");

    // The library runs inside the daemon: it must neither fork into the background nor give up root (its defaults
    // drop privileges to "daemon"), which the daemon's other outputs and its restart need.
    rgb_matrix::RuntimeOptions runtime;
    runtime.gpio_slowdown = intOf(memberOf(config, "gpioSlowdown"), 1);
    runtime.daemon = 0;
    runtime.drop_privileges = 0;
    runtime.do_gpio_init = true;
    std::string invalid;
    // Rejected options leave rgbmatrix null, so they end in the same failure branch as a matrix
    // the library could not create.
    if (!options.Validate(&invalid))
        LogErr(QLXLogger::INSTANCE.ChannelOut, "rpi-rgb-led-matrix: %s\n", invalid.c_str());
    else
        rgbmatrix.reset(rgb_matrix::RGBMatrix::CreateFromOptions(options, runtime));
    if (!rgbmatrix) {
        LogErr(QLXLogger::INSTANCE.ChannelOut, "Unable to create RGBMatrix instance\n");
        WarningHolder::AddWarning("Unable to create RGBMatrix instance from options");
        return false;
    }
    // One canvas is kept for drawing and a second is put on show. SwapOnVSync returns the canvas
    // it takes off the panels, so from here on these two alternate.
    canvas = rgbmatrix->CreateFrameCanvas();
    rgbmatrix->SwapOnVSync(rgbmatrix->CreateFrameCanvas(), 1);
    return true;
}

int RGBMatrixOutput::Close() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "RGBMatrixOutput::Close()\n");
    // Deleting the matrix also frees its canvases, so the pointer must be cleared with it;
    // otherwise a later PrepData would draw into freed memory.
    rgbmatrix.reset();
    canvas = nullptr;
    return ChannelOutput::Close();
}

void RGBMatrixOutput::PrepData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "RGBMatrixOutput::PrepData(%p)\n", (void*)channelData);
    if (!canvas)
        return;
    // The sub-matrices are merged into the channel data first, because the loop below reads its
    // pixels from there.
    layout.matrix->OverlaySubMatrices(channelData);
    const unsigned char* matrix = channelData + startChannel;
    const unsigned char* gamma = layout.gammaTable.data();
    int pw = layout.panelWidth, ph = layout.panelHeight;
    layout.ForEachPanel([&](int o, const LEDPanel& panel) {
        const int* map = panel.pixelMap.data();
        // Panel 0 sits at the right end of the canvas: with a longest chain of 4 and 64-pixel
        // panels it starts at x 192 and panel 3 at x 0. Each output takes its own band of rows, so
        // output 1 with 32-row panels covers y 32 to 63.
        int x0 = (layout.longestChain - 1 - panel.panelNumber) * pw;
        for (int r = 0; r < ph; r++) {
            // The map holds three channel offsets per pixel, row by row and relative to
            // startChannel, so it advances by 3 for each column without restarting at a new row.
            for (int c = 0; c < pw; c++, map += 3)
                canvas->SetPixel(x0 + c, o * ph + r, gamma[matrix[map[0]]], gamma[matrix[map[1]]],
                                 gamma[matrix[map[2]]]);
        }
    });
}

int RGBMatrixOutput::SendData(unsigned char* channelData) {
    LogExcess(QLXLogger::INSTANCE.ChannelOut, "RGBMatrixOutput::RawSendData(%p)\n", (void*)channelData);
    // Waits for the panels' next refresh. The canvas that comes back still holds an older frame,
    // so PrepData has to redraw each panel pixel rather than just the changed ones.
    if (canvas)
        canvas = rgbmatrix->SwapOnVSync(canvas, 1);
    return channelCount;
}

void RGBMatrixOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    layout.GetRequiredChannelRanges(addRange);
}

// The percentage of the cycle is ignored; only the cycle number and the test type are passed on.
void RGBMatrixOutput::OverlayTestData(unsigned char* channelData, int cycleNum, float, int testType) {
    layout.DrawTestImages(channelData, cycleNum, testType, [](int, int j, const LEDPanel&) { return j; });
}

void RGBMatrixOutput::DumpConfig() {
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "RGBMatrixOutput::DumpConfig()\n");
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    panels : %d\n", layout.panelCount());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    width  : %d\n", layout.width());
    LogDebug(QLXLogger::INSTANCE.ChannelOut, "    height : %d\n", layout.height());
    ChannelOutput::DumpConfig();
}
