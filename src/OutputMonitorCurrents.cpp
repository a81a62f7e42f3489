/*
 * Turns raw sensor readings into scaled port currents and limits them to one group while a group
 * is locked.
 */
#include "OutputMonitor.h"

#include <algorithm>

#include "Sensors.h"

// Port currents and the port groups the current-based pixel-count tester walks.

float OutputMonitor::portCurrent(const PortPinInfo& port) {
    if (!port.currentMonitor)
        return 0;
    const CurrentMonitorBase& m = *port.currentMonitor;
    // Readings below the offset count as 0; raw 120 with offset 20 and scale 0.5 gives 50.
    return std::max(port.currentMonitor->getRawValue() - m.offset, 0.0f) * m.scale;
}

std::vector<float> OutputMonitor::GetPortCurrentValues() {
    sensors.updateSensorSources(true);
    int locked = lockedGroup;
    std::vector<float> currents;
    for (auto& port : ports)
        currents.push_back(locked != -1 && locked != port->group ? 0 : portCurrent(*port));
    return currents;
}

void OutputMonitor::lockToGroup(int group) {
    lockedGroup = group;
    sensors.lockToGroup(group);
}

bool OutputMonitor::isPortInGroup(int group, int port) {
    // The cast makes a negative port a huge index, so one comparison rejects both ends.
    return (size_t)(unsigned)port < ports.size() && ports[port]->group == group;
}
