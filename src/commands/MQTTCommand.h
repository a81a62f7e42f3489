#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/Command.h"

// "MQTT": publishes a message on any topic through the daemon's MQTT client.
class MQTTCommand : public Command {
public:
    MQTTCommand();
    std::unique_ptr<Result> run(const std::vector<std::string>& args) override;
};
