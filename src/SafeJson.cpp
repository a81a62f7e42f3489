#include "SafeJson.h"

const Json::Value& memberOf(const Json::Value& value, const char* key) {
    static const Json::Value none;
    return value.isObject() && value.isMember(key) ? value[key] : none;
}

std::string textOf(const Json::Value& value, const std::string& dflt) {
    if (value.isNull())
        return dflt;
    if (value.isConvertibleTo(Json::stringValue))
        return value.asString();
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    return Json::writeString(compact, value);
}

int intOf(const Json::Value& value, int dflt) {
    return value.isConvertibleTo(Json::intValue) ? value.asInt() : dflt;
}
