/*
 * Defines the interface through which commands are described and run. A command can fill args in
 * its constructor to describe what it accepts, while run receives the actual values as text and
 * hands back a Result that the caller owns. That result may still be working, so callers ask
 * isDone before they read get.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

// A unit of action that every control surface runs by name with a list of text arguments.
class Command {
public:
    class CommandArg {
    public:
        CommandArg(const std::string& n, const std::string& t, const std::string& d, bool o = false)
            : name(n), type(t), description(d), optional(o) {}

        std::string name;
        std::string type;
        std::string description;
        bool optional;
        std::string contentListUrl;
        std::vector<std::string> contents;
        bool allowBlanks = false;
        // Equal limits mean no range; getDescription then leaves both out.
        int min = -1;
        int max = -1;
        std::string defaultValue;
        std::string adjustableGetValueURL;
        bool adjustable = false;
    };

    class Result {
    public:
        explicit Result(const std::string& r) : m_result(r), m_contentType("text/plain") {}
        virtual ~Result() = default;

        // A plain result is complete from the start; one with background work overrides this.
        virtual bool isDone() { return true; }
        virtual bool isError() { return false; }
        virtual const std::string& get() { return m_result; }
        virtual const std::string& contentType() { return m_contentType; }
        // Gives up work still going on, so deleting the result next does not wait for it.
        virtual void abandon() {}

    protected:
        std::string m_result;
        std::string m_contentType;
    };

    class ErrorResult : public Result {
    public:
        explicit ErrorResult(const std::string& r) : Result(r) {}
        bool isError() override { return true; }
    };

    explicit Command(const std::string& n) : name(n) {}
    Command(const std::string& n, const std::string& d) : name(n), description(d) {}
    // Virtual because the registry deletes commands through a Command pointer.
    virtual ~Command() = default;

    virtual Json::Value getDescription();
    // A hidden command is left out of the full list but can still be run by name.
    virtual bool hidden() const { return false; }
    virtual std::unique_ptr<Result> run(const std::vector<std::string>& args) = 0;

    std::string name;
    std::vector<CommandArg> args;
    std::string description;
};
