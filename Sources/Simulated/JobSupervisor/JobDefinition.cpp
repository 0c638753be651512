#include "Simulated/JobSupervisor/JobDefinition.hpp"

#include "PropertyLists/PropertyListSerialization.hpp"
#include "Simulated/JobSupervisor/LaunchdError.hpp"
#include "Support/FileIO.hpp"

#include <iterator>

namespace simulated::jobsupervisor {

using kelmar::PropertyListDictionary;
using kelmar::PropertyListValue;

namespace {

const PropertyListValue* find(const PropertyListDictionary& d, const char* key)
{
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

bool readBool(const PropertyListDictionary& d, const char* key, bool fallback)
{
    const auto* v = find(d, key);
    if (v == nullptr) return fallback;
    if (const auto* b = v->get<bool>()) return *b;
    throw LaunchdError(std::string("the key ") + key + " is not a Boolean");
}

std::string readString(const PropertyListDictionary& d, const char* key)
{
    const auto* v = find(d, key);
    if (v == nullptr) return {};
    if (const auto* s = v->get<std::string>()) return *s;
    throw LaunchdError(std::string("the key ") + key + " is not a string");
}

} // namespace

JobDefinition JobDefinition::fromPropertyList(const PropertyListValue& plist)
{
    const auto* d = plist.dictionary();
    if (d == nullptr) throw LaunchdError("the property list is not a dictionary");
    JobDefinition job;
    job.label = readString(*d, "Label");
    if (job.label.empty()) throw LaunchdError("the key Label is missing");
    if (const auto* args = find(*d, "ProgramArguments")) {
        const auto* list = args->array();
        if (list == nullptr) throw LaunchdError("the key ProgramArguments is not an array");
        for (const auto& a : *list) {
            const auto* s = a.get<std::string>();
            if (s == nullptr) throw LaunchdError("the key ProgramArguments holds a value that is not a string");
            job.programArguments.push_back(*s);
        }
    }
    const std::string program = readString(*d, "Program");
    if (!program.empty()) {
        if (job.programArguments.empty()) job.programArguments.push_back(program);
        else job.programArguments.front() = program;
    }
    if (job.programArguments.empty() || job.programArguments.front().empty())
        throw LaunchdError("the key ProgramArguments is missing");
    if (job.programArguments.front().front() != '/')
        throw LaunchdError("the program path is not absolute: " + job.programArguments.front());
    job.runAtLoad = readBool(*d, "RunAtLoad", false);
    job.keepAlive = readBool(*d, "KeepAlive", false);
    if (const auto* t = find(*d, "ThrottleInterval")) {
        double seconds = 0;
        if (!t->number(seconds) || !(seconds >= 0) || seconds > 86400)
            throw LaunchdError("the key ThrottleInterval is not a number of seconds");
        job.throttleInterval = seconds;
    }
    job.processType = readString(*d, "ProcessType");
    job.standardOutPath = readString(*d, "StandardOutPath");
    job.standardErrorPath = readString(*d, "StandardErrorPath");
    if (const auto* env = find(*d, "EnvironmentVariables")) {
        const auto* dict = env->dictionary();
        if (dict == nullptr) throw LaunchdError("the key EnvironmentVariables is not a dictionary");
        for (const auto& [name, value] : *dict) {
            const auto* s = value.get<std::string>();
            if (s == nullptr) throw LaunchdError("the environment variable " + name + " is not a string");
            if (name.empty() || name.find('=') != std::string::npos)
                throw LaunchdError("the environment variable name " + name + " is not usable");
            job.environmentVariables[name] = *s;
        }
    }
    return job;
}

JobDefinition JobDefinition::load(const std::filesystem::path& path)
{
    PropertyListValue plist;
    try {
        plist = kelmar::PropertyListSerialization::readFile(path);
    } catch (const kelmar::FileIO::FileError& e) {
        throw LaunchdError(e.what());
    } catch (const kelmar::PropertyListError& e) {
        throw LaunchdError(path.string() + ": " + e.what());
    }
    return fromPropertyList(plist);
}

} // namespace simulated::jobsupervisor
