#include "TolvanAppModel/TolvanClientLists.hpp"

#include "TolvanCore/TolvanConfigStore.hpp"

#include "Support/JSONCoding.hpp"

#include <algorithm>
#include <exception>
#include <span>
#include <type_traits>
#include <utility>

namespace tolvan {

namespace {

constexpr double listRetryTimeout = 12.0;

template <class T>
std::function<std::optional<std::vector<T>>(const std::vector<std::uint8_t>&)> listDecoder()
{
    return [](const std::vector<std::uint8_t>& bytes) -> std::optional<std::vector<T>> {
        try {
            const auto document = kelmar::json::parse(std::span<const std::uint8_t>(bytes));
            if (!document.is_array()) return std::nullopt;
            std::vector<T> out;
            for (const auto& element : document) {
                if constexpr (std::is_same_v<T, std::string>) {
                    if (!element.is_string()) return std::nullopt;
                    out.push_back(element.template get<std::string>());
                } else {
                    out.push_back(T::fromJSON(element));
                }
            }
            return out;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
}

} // namespace

// A listed payload that replaces one of the lists when it decodes.
template <class Element>
TolvanClientLists::Decode TolvanClientLists::replacing(std::vector<Element> TolvanClientLists::*member)
{
    return [this, member](const std::vector<std::uint8_t>& bytes) -> std::function<void()> {
        auto list = listDecoder<Element>()(bytes);
        if (!list) return {};
        return [this, member, list = std::move(*list)] {
            this->*member = list;
            port_.changed();
        };
    };
}

// ---- Lists

void TolvanClientLists::requestPayload(const TolvanRequest& request, Decode decode)
{
    const auto unanswered = [this] {
        port_.reportRequestFailure(std::string("the service did not answer this request in time"));
    };
    port_.detached(
        [this, send = port_.sender(), back = port_.back(), request, decode = std::move(decode), unanswered] {
            auto reply = TolvanClientCommands::exchange(send, request, TolvanClientCommands::timeout).reply;
            if (!reply) reply = TolvanClientCommands::exchange(send, request, listRetryTimeout).reply;
            if (!reply) {
                back(unanswered);
                return;
            }
            if (!reply->ok) {
                back([this, detail = TolvanClientCommands::refusalDetail(*reply)] {
                    port_.reportRequestFailure(detail);
                });
                return;
            }
            std::function<void()> apply;
            if (reply->payload) apply = decode(*reply->payload);
            if (!apply) {
                back([this] {
                    port_.reportRequestFailure(std::string("the audio service returned an invalid response"));
                });
                return;
            }
            back([this, apply = std::move(apply)] {
                port_.setConnected(true);
                port_.clearLastError();
                apply();
            });
        },
        unanswered);
}

void TolvanClientLists::loadInstalledApps()
{
    requestPayload(TolvanRequest::ListInstalledApps{}, replacing(&TolvanClientLists::installedApps_));
}

void TolvanClientLists::rescanAudioUnits()
{
    requestPayload(TolvanRequest::ScanAudioUnits{}, replacing(&TolvanClientLists::audioUnits_));
}

void TolvanClientLists::loadConfigNames()
{
    requestPayload(TolvanRequest::ListConfigs{}, replacing(&TolvanClientLists::configNames_));
    try {
        quickConfigs_ = port_.store().listQuickConfigs();
    } catch (const std::exception&) {
        // An unreadable scenes folder keeps the list it had.
    }
    port_.changed();
}

void TolvanClientLists::readQuickConfigs()
{
    try {
        quickConfigs_ = port_.store().listQuickConfigs();
    } catch (const std::exception&) {
        quickConfigs_.clear();
    }
}

void TolvanClientLists::listInstalled(const std::string& id, const std::string& name)
{
    const bool listed = std::any_of(installedApps_.begin(), installedApps_.end(),
                                    [&](const InstalledApp& app) { return app.id == id; });
    if (!listed) installedApps_.push_back(InstalledApp{id, name, "", true});
}

} // namespace tolvan
