/*
 * Builds the JSON description of a command from its public fields, leaving out optional keys that
 * hold nothing.
 */
#include "commands/Command.h"

Json::Value Command::getDescription() {
    Json::Value cmd;
    cmd["name"] = name;
    if (!description.empty())
        cmd["description"] = description;
    for (const auto& a : args) {
        Json::Value arg;
        arg["name"] = a.name;
        arg["type"] = a.type;
        arg["description"] = a.description;
        arg["optional"] = a.optional;
        // Both limits start at -1, so equal limits mean that no range was set.
        if (a.min != a.max) {
            arg["min"] = a.min;
            arg["max"] = a.max;
        }
        // A list URL takes the place of fixed contents; an argument with both shows the URL alone.
        if (!a.contentListUrl.empty()) {
            arg["contentListUrl"] = a.contentListUrl;
            arg["allowBlanks"] = a.allowBlanks;
        } else {
            for (const auto& c : a.contents)
                arg["contents"].append(c);
        }
        if (!a.defaultValue.empty())
            arg["default"] = a.defaultValue;
        if (a.adjustable) {
            arg["adjustable"] = true;
            if (!a.adjustableGetValueURL.empty())
                arg["adjustableGetValueURL"] = a.adjustableGetValueURL;
        }
        cmd["args"].append(arg);
    }
    return cmd;
}
