#include "commands/MQTTCommand.h"

#include "MosquittoClient.h"

MQTTCommand::MQTTCommand() : Command("MQTT") {
    args.emplace_back("topic", "string", "Topic");
    args.emplace_back("message", "string", "Message");
    args.emplace_back("retain", "bool", "Retain");
    args.back().defaultValue = "false";
}

// The topic is used as given, not under the player's base topic. A failed publish is logged by the client.
std::unique_ptr<Command::Result> MQTTCommand::run(const std::vector<std::string>& args) {
    if (args.size() < 2)
        return std::make_unique<ErrorResult>("MQTT Requires two arguments");
    bool retain = args.size() > 2 && (args[2] == "true" || args[2] == "1");
    if (mqtt)
        mqtt->PublishRaw(args[0], args[1], retain, 1);
    return std::make_unique<Result>("OK");
}
