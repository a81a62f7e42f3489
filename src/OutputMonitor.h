#pragma once

// SEAM: the output-port power monitor as far as the channel-output set-up uses it. The monitor with its ports,
// fuses and commands is built elsewhere; until it lands there are no ports to switch, and this unit is replaced.
class OutputMonitor {
public:
    static OutputMonitor INSTANCE;

    // Switch the output ports on and off around sending, unless the setting "AutoEnableOutputs" is 0.
    void AutoEnableOutputs() {}
    void AutoDisableOutputs() {}
};
