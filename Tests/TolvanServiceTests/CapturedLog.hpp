#pragma once

#include "TolvanCore/Log.hpp"

#include "Support/FileIO.hpp"
#include "TestSupport/TempDir.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tolvan::test {

// Routes this process's service log to a temporary file for one test and
// reads back the messages (without their time stamps).
class CapturedLog {
public:
    CapturedLog()
        : file_(std::make_shared<LogFile>(dir_ / "Tolvan-service.log", [] { return 0.0; }, -1)),
          saved_(Log::exchangeFile(file_))
    {
    }
    ~CapturedLog() { Log::exchangeFile(saved_); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        std::string text;
        try {
            text = kelmar::FileIO::readFile(file_->path());
        } catch (const kelmar::Error&) {
            return out;
        }
        const std::string prefix = "1970-01-01T00:00:00Z  ";
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = text.substr(start, end - start);
            if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
            out.push_back(std::move(line));
        }
        return out;
    }

    bool contains(const std::string& message) const
    {
        const auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }

    std::size_t count(const std::string& message) const
    {
        const auto all = messages();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
    }

private:
    TempDir dir_;
    std::shared_ptr<LogFile> file_;
    std::shared_ptr<LogFile> saved_;
};

} // namespace tolvan::test
