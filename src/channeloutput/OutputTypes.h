/*
 * Ties together type names, plug-in names and output classes at compile time. One macro list is
 * expanded twice: into an array searched by type name, and into template specialisations looked up
 * by class. A second table maps older configured names to current types, and a compile-time check
 * keeps its targets within the first. Everything here is constexpr, so lookups also work in static
 * assertions.
 */
#pragma once

#include <string_view>

// Every output type the build makes a plug-in library for: the type the set-up loads it by (library
// "libqlx-co-" + type + ".so"; panel drivers are "matrix-" + their "subType"), the name its plug-in object carries,
// and the output class the plug-in makes. A type added here without its library, or the reverse, fails the tests.
#define QLX_OUTPUT_TYPES(X)                                                                                            \
    X("UDPOutput", "UDP", UDPOutput)                                                                                   \
    X("GenericUDP", "GenericUDP", GenericUDPOutput)                                                                    \
    X("USBDMX", "USBDMX", USBDMXOutput)                                                                                \
    X("LOR", "LOR", LOROutput)                                                                                         \
    X("LOREnhanced", "LOREnhanced", LOREnhancedOutput)                                                                 \
    X("USBRenard", "USBRenard", USBRenardOutput)                                                                       \
    X("USBPixelnet", "USBPixelnet", USBPixelnetOutput)                                                                 \
    X("USBRelay", "USBRelay", USBRelayOutput)                                                                          \
    X("GenericSerial", "GenericSerial", GenericSerialOutput)                                                           \
    X("UDMX", "UDMX", UDMXOutput)                                                                                      \
    X("MQTT", "MQTT", MQTTOutput)                                                                                      \
    X("ControlChannelOutput", "ControlChannelOutput", ControlChannelOutput)                                            \
    X("Debug", "Debug", DebugOutput)                                                                                   \
    X("GPIO", "GPIO", GPIOOutput)                                                                                      \
    X("GPIO595", "GPIO595", GPIO595Output)                                                                             \
    X("MCP23017", "MCP23017", MCP23017Output)                                                                          \
    X("PCF8574", "PCF8574", PCF8574Output)                                                                             \
    X("PCA9685", "PCA9685", PCA9685Output)                                                                             \
    X("GenericSPI", "GenericSPI", GenericSPIOutput)                                                                    \
    X("SPIws2801", "SPIws2801", SPIws2801Output)                                                                       \
    X("MAX7219Matrix", "MAX7219Matrix", MAX7219MatrixOutput)                                                           \
    X("ILI9488", "ILI9488", ILI9488Output)                                                                             \
    X("DPIPixels", "DPIPixels", DPIPixelsOutput)                                                                       \
    X("RPIWS281x", "RPIWS281x", RPIWS281xOutput)                                                                       \
    X("Spixels", "Spixels", SpixelsOutput)                                                                             \
    X("ModelPixelStrings", "ModelPixelStrings", ModelPixelStringsOutput)                                               \
    X("matrix-RGBMatrix", "RGBMatrix", RGBMatrixOutput)                                                                \
    X("matrix-ColorLight5a75", "ColorLight5a75", ColorLight5a75Output)                                                 \
    X("matrix-X11PanelMatrix", "X11PanelMatrix", X11PanelMatrixOutput)                                                 \
    X("HTTPVirtualDisplay", "HTTPVirtualDisplay", HTTPVirtualDisplayOutput)                                            \
    X("VirtualDisplay", "VirtualDisplay", VirtualDisplayOutput)                                                        \
    X("FBMatrix", "FBMatrix", FBMatrixOutput)                                                                          \
    X("X11Matrix", "X11Matrix", X11MatrixOutput)

// One table row without its class, which cannot be stored as a value. The views point at string
// literals, so rows can be copied freely. The two names may differ: type "matrix-RGBMatrix" has
// plugin "RGBMatrix".
struct OutputType {
    std::string_view type;
    std::string_view plugin;
};

// The trailing comma separates the array elements, as the list itself has no separators. The class
// argument is dropped here.
#define QLX_OUTPUT_TYPE_ROW(type, plugin, Output) OutputType{type, plugin},
inline constexpr OutputType OUTPUT_TYPES[] = {QLX_OUTPUT_TYPES(QLX_OUTPUT_TYPE_ROW)};
#undef QLX_OUTPUT_TYPE_ROW

// The row of an output class. Only the classes of the table have one, so a plug-in or harness naming another class
// does not build.
template <class Output> constexpr OutputType outputTypeOf() {
    // The size of a pointer is never zero, so this fails whenever it is instantiated. The
    // condition depends on Output to hold the failure back until then; a plain false could be
    // rejected even if no one used the template.
    static_assert(!sizeof(Output*), "an output class the output type table does not list");
    return {};
}

// The forward declaration is enough, since a specialisation needs only the class name. Including
// this header therefore pulls in no output's own header or board library. A class listed twice
// would be specialised twice and not compile.
#define QLX_OUTPUT_TYPE_OF(type, plugin, Output)                                                                       \
    class Output;                                                                                                      \
    template <> constexpr OutputType outputTypeOf<Output>() {                                                          \
        return {type, plugin};                                                                                         \
    }
// Must follow the primary template, which these specialise, and come before any use of
// outputTypeOf for a listed class.
QLX_OUTPUT_TYPES(QLX_OUTPUT_TYPE_OF)
#undef QLX_OUTPUT_TYPE_OF

// The row of a type, or an empty row.
constexpr OutputType findOutputType(std::string_view type) {
    // The match is exact, including case and any "matrix-" prefix: "RGBMatrix" finds nothing,
    // "matrix-RGBMatrix" does. If two rows shared a type, the first would win.
    for (const OutputType& row : OUTPUT_TYPES) {
        if (row.type == type)
            return row;
    }
    // Callers recognise a miss by the empty type, as the assertion below does.
    return {};
}

// Older configuration type names and the type that replaces them.
struct OutputRemap {
    // The name as written in the configuration, then the current type, which must be a type in
    // OUTPUT_TYPES rather than another older name.
    std::string_view configured;
    std::string_view type;
};

// Several older names may share one successor, as both DMX names do, but a configured name should
// appear once because the first match is used.
inline constexpr OutputRemap OUTPUT_REMAPS[] = {
    {"VirtualMatrix", "FBMatrix"},    {"DMX-Pro", "USBDMX"},
    {"DMX-Open", "USBDMX"},           {"Pixelnet-Lynx", "USBPixelnet"},
    {"Pixelnet-Open", "USBPixelnet"}, {"universes", "UDPOutput"},
};

// The lambda is called on the spot by the compiler, so a misspelt successor stops the build
// instead of failing when an output is loaded.
static_assert(
    [] {
        for (const OutputRemap& remap : OUTPUT_REMAPS) {
            if (findOutputType(remap.type).type.empty())
                return false;
        }
        return true;
    }(),
    "an older type name is replaced by a type without a plug-in");

// The type a configured type name loads: its successor when it is an older name, else the name itself.
constexpr std::string_view remappedOutputType(std::string_view configured) {
    // Replacement is a single step: "universes" gives "UDPOutput", which is not looked up again.
    // The assertion above makes that enough.
    for (const OutputRemap& remap : OUTPUT_REMAPS) {
        if (remap.configured == configured)
            return remap.type;
    }
    // Unknown names also come back unchanged, so a result is no proof that the type exists. This
    // view refers to the caller's text, which must outlive it; a replacement refers to a literal.
    return configured;
}
