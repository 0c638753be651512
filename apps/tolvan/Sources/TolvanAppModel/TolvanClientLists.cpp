#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanAppModel/TolvanClientParts.hpp"

#include "TolvanCore/TolvanConfigStore.hpp"

#include "Support/JSONCoding.hpp"

#include <exception>

namespace tolvan {

using namespace clientparts;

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

// A listed payload that replaces one of the client's lists when it decodes.
template <class Element>
std::function<std::function<void(TolvanClient&)>(const std::vector<std::uint8_t>&)> replacingList(
    std::vector<Element> TolvanClient::*member)
{
    return [member](const std::vector<std::uint8_t>& bytes) -> std::function<void(TolvanClient&)> {
        auto list = listDecoder<Element>()(bytes);
        if (!list) return {};
        return [member, list = std::move(*list)](TolvanClient& client) {
            client.*member = list;
            Q_EMIT client.changed();
        };
    };
}

} // namespace

// ---- Lists

void TolvanClient::requestPayload(
    const TolvanRequest& request,
    std::function<std::function<void(TolvanClient&)>(const std::vector<std::uint8_t>&)> decode)
{
    const auto unanswered = [](TolvanClient& client) {
        client.reportRequestFailure(std::string("the service did not answer this request in time"));
    };
    detached([send = environment_.send, back = hop(), request, decode = std::move(decode), unanswered] {
        auto reply = TolvanClientCommands::exchange(send, request, TolvanClientCommands::timeout).reply;
        if (!reply) reply = TolvanClientCommands::exchange(send, request, listRetryTimeout).reply;
        if (!reply) {
            back(unanswered);
            return;
        }
        if (!reply->ok) {
            back([detail = TolvanClientCommands::refusalDetail(*reply)](TolvanClient& client) { client.reportRequestFailure(detail); });
            return;
        }
        std::function<void(TolvanClient&)> apply;
        if (reply->payload) apply = decode(*reply->payload);
        if (!apply) {
            back([](TolvanClient& client) {
                client.reportRequestFailure(std::string("the audio service returned an invalid response"));
            });
            return;
        }
        back([apply = std::move(apply)](TolvanClient& client) {
            client.setConnected(true);
            client.clearLastError();
            apply(client);
        });
    }, [this, unanswered] { unanswered(*this); });
}

void TolvanClient::loadInstalledApps()
{
    requestPayload(TolvanRequest::ListInstalledApps{}, replacingList(&TolvanClient::installedApps_));
}

void TolvanClient::rescanAudioUnits()
{
    requestPayload(TolvanRequest::ScanAudioUnits{}, replacingList(&TolvanClient::audioUnits_));
}

void TolvanClient::loadConfigNames()
{
    requestPayload(TolvanRequest::ListConfigs{}, replacingList(&TolvanClient::configNames_));
    try {
        quickConfigs_ = store_->listQuickConfigs();
    } catch (const std::exception&) {
        // An unreadable scenes folder keeps the list it had.
    }
    Q_EMIT changed();
}

} // namespace tolvan
