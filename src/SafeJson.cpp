/*
 * Reads JSON members and scalars with a fallback in place of an exception, testing the kind of a
 * value before converting it. memberOf answers null for a missing member, which the other readers
 * turn into their default.
 */
#include "SafeJson.h"

const Json::Value& memberOf(const Json::Value& value, const char* key) {
    // Static because the function returns a reference, which must outlive the call.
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
    // jsoncpp calls null convertible to 0; a missing member must give the default.
    return !value.isNull() && value.isConvertibleTo(Json::intValue) ? value.asInt() : dflt;
}

float floatOf(const Json::Value& value, float dflt) {
    return !value.isNull() && value.isConvertibleTo(Json::realValue) ? value.asFloat() : dflt;
}
