#pragma once

// The engine's inter-process interface: each method answers through its
// reply callback, possibly later and on another thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelmar {

class KelmarXPCProtocol {
public:
    using BoolReply = std::function<void(bool)>;
    // The JSON text of a status or a measurement.
    using DataReply = std::function<void(std::vector<std::uint8_t>)>;

    virtual ~KelmarXPCProtocol() = default;

    virtual void panic(BoolReply reply) = 0;
    virtual void release(BoolReply reply) = 0;
    virtual void muteAll(BoolReply reply) = 0;
    virtual void loadTemplate(const std::string& name, BoolReply reply) = 0;
    virtual void statusJSON(DataReply reply) = 0;
    virtual void measureJSON(DataReply reply) = 0;
};

} // namespace kelmar
