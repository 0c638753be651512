#pragma once

// The client's import of the other mixer's settings: it reads them with the
// importer, asks the service to take them and keeps the summary the setup
// assistant shows of the last import.

#include "TolvanAppModel/SoundSourceImportOutcome.hpp"

#include "TolvanCore/AutoDirectList.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <functional>
#include <string>

namespace tolvan {

class TolvanClientImport {
public:
    // What the import reaches of the client.
    class Port {
    public:
        virtual ~Port() = default;
        // The local copy of the configuration, and the one way to change it.
        virtual const TolvanConfig& localConfig() const = 0;
        virtual void editLocalConfig(const std::function<void(TolvanConfig&)>& edit) = 0;
        // The stored list of applications left on the direct path; throws
        // with a readable text when it cannot be read.
        virtual AutoDirectList storedAutoDirect() = 0;
        // Shows a failure in the banner.
        virtual void reportFailure(const std::string& text) = 0;
        virtual void changed() = 0;
        virtual void syncLocalConfigSoon() = 0;
        virtual void send(const TolvanRequest& request, std::function<void()> onSuccess,
                          std::function<void()> rollback) = 0;
    };
    // Reads the other mixer's settings; throws with a readable text.
    using Importer = std::function<SoundSourceImportOutcome(const TolvanConfig& base, const AutoDirectList& existing)>;

    TolvanClientImport(Port& port, Importer importer);

    void run(std::function<void(bool)> completion);
    const std::string& summary() const { return summary_; }
    // Whether the import the summary tells of succeeded.
    bool succeeded() const { return succeeded_; }

private:
    Port& port_;
    Importer importer_;
    std::string summary_;
    bool succeeded_ = false;
};

} // namespace tolvan
