#pragma once

// A graph the daemon tells by hand, as the service's mirror (the whole
// graph) and a tap worker's (its application's view of it) each read it:
// clients, streams as the registry announces them and the news of their
// properties, and the worker's pass over each batch of news. Nothing is
// connected; a stream the worker binds anew is told all it states again, as
// the daemon does.

#include "Platform/PipeWire/StreamOwners.hpp"
#include "Platform/PipeWire/WorkerView.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace test {

class ToldGraph {
public:
    // The whole graph, or the view of the worker of `application`;
    // `relay` is the process of the audio system's PulseAudio server, which
    // relays its clients' streams.
    explicit ToldGraph(std::optional<std::string> application = std::nullopt, std::int32_t relay = 0)
        : table_({[](std::int32_t pid) { return pid > 0; }, [relay](std::int32_t pid) { return pid == relay; }}),
          owners_(mirror_, {}, table_),
          scope_{application ? "Tolvan " + *application : "", application.value_or("")}
    {
        if (application)
            mirror_.view = platform::pipewire::workerView(owners_,
                [this]() -> const platform::audio::AudioHardware::WorkerScope& { return scope_; });
    }
    ToldGraph(const ToldGraph&) = delete;
    ToldGraph& operator=(const ToldGraph&) = delete;

    // A client whose process the daemon found is `pid`, with what it states.
    void client(std::uint32_t id, std::int32_t pid, platform::pipewire::Properties stated = {})
    {
        if (mirror_.clients.count(id) == 0) {
            auto c = object(id, PW_TYPE_INTERFACE_Client, {});
            c->infoSeen = true;
            mirror_.byHand().clients[id] = std::move(c);
        }
        stated["pipewire.sec.pid"] = std::to_string(pid);
        tellClient(id, stated);
    }
    bool hasClient(std::uint32_t id) const { return mirror_.clients.count(id) != 0; }
    // A stream of client `client`, the `serial`-th object the daemon made,
    // as the registry announces it; its own properties come with `tell`.
    void stream(std::uint32_t id, std::int64_t serial, std::uint32_t client,
        const std::string& mediaClass = "Stream/Output/Audio")
    {
        auto n = object(id, PW_TYPE_INTERFACE_Node,
            {{"media.class", mediaClass}, {"client.id", std::to_string(client)}, {"object.serial", std::to_string(serial)},
                {"node.name", "stream." + std::to_string(id)}});
        n->interest = mirror_.view ? Interest::judged : Interest::own;
        n->viewStream = mirror_.view.has_value();
        announced_[id] = n->props;
        mirror_.byHand().nodes[id] = std::move(n);
        mirror_.changed();
    }
    bool hasStream(std::uint32_t id) const { return mirror_.nodes.count(id) != 0; }
    // The daemon tells the stream's properties: all it states, as a
    // binding's first news and every later one does.
    void tell(std::uint32_t id, const platform::pipewire::Properties& stated)
    {
        auto& all = announced_[id];
        for (const auto& [key, value] : stated) all[key] = value;
        info(id, all);
    }
    void tellClient(std::uint32_t id, const platform::pipewire::Properties& stated)
    {
        std::vector<spa_dict_item> items;
        for (const auto& [key, value] : stated) items.push_back(SPA_DICT_ITEM_INIT(key.c_str(), value.c_str()));
        spa_dict dict = SPA_DICT_INIT(items.data(), static_cast<std::uint32_t>(items.size()));
        pw_client_info news{};
        news.id = id;
        news.change_mask = PW_CLIENT_CHANGE_MASK_PROPS;
        news.props = &dict;
        mirror_.tellClientInfo(*mirror_.byHand().clients.at(id), &news);
    }
    // What the worker does once per batch of the daemon's news.
    void batch()
    {
        mirror_.judge();
        for (const auto& [id, n] : mirror_.nodes)
            if (n->interest == Interest::judged && !n->infoSeen && told_.count(id) != 0) info(id, announced_[id]);
    }

    std::optional<std::string> applicationOf(std::uint32_t id) const { return owners_.applicationOf(*mirror_.nodes.at(id)); }
    std::vector<std::uint32_t> tapped(std::vector<std::int32_t> pids) const
    {
        platform::pipewire::TapScope scope;
        scope.pids = std::move(pids);
        return platform::pipewire::tappedStreams(owners_, scope);
    }
    std::map<std::int32_t, std::string> processes() const
    {
        std::map<std::int32_t, std::string> named;
        for (const auto& [pid, naming] : owners_.processes()) named[pid] = naming.bundleID;
        return named;
    }
    // Whether a worker's mirror holds the stream as its application's.
    bool kept(std::uint32_t id) const { return mirror_.nodes.at(id)->interest == Interest::own; }
    // Whether its news came, and its client's (what the worker waits for).
    bool told(std::uint32_t id) const
    {
        const auto client = platform::pipewire::integerProperty(announced_.at(id), "client.id");
        return told_.count(id) != 0 && client && hasClient(static_cast<std::uint32_t>(*client));
    }
    const platform::pipewire::Properties& held(std::uint32_t id) const { return mirror_.nodes.at(id)->props; }
    std::vector<std::uint32_t> streams() const
    {
        std::vector<std::uint32_t> ids;
        for (const auto& [id, n] : mirror_.nodes) ids.push_back(id);
        return ids;
    }

private:
    using Interest = platform::pipewire::GraphMirror::Interest;

    std::unique_ptr<platform::pipewire::GraphMirror::Object> object(std::uint32_t id, const char* type,
        platform::pipewire::Properties props)
    {
        auto made = std::make_unique<platform::pipewire::GraphMirror::Object>();
        made->id = id;
        made->type = type;
        made->props = std::move(props);
        return made;
    }
    void info(std::uint32_t id, const platform::pipewire::Properties& stated)
    {
        told_.insert(id);
        std::vector<spa_dict_item> items;
        for (const auto& [key, value] : stated) items.push_back(SPA_DICT_ITEM_INIT(key.c_str(), value.c_str()));
        spa_dict dict = SPA_DICT_INIT(items.data(), static_cast<std::uint32_t>(items.size()));
        pw_node_info news{};
        news.id = id;
        news.change_mask = PW_NODE_CHANGE_MASK_PROPS;
        news.props = &dict;
        mirror_.tellNodeInfo(*mirror_.byHand().nodes.at(id), &news);
    }

    platform::pipewire::GraphMirror mirror_{platform::pipewire::GraphMirror::Events{}};
    platform::pipewire::ProcessTable table_;
    platform::pipewire::StreamOwners owners_;
    platform::audio::AudioHardware::WorkerScope scope_;
    std::map<std::uint32_t, platform::pipewire::Properties> announced_;
    std::set<std::uint32_t> told_;
};

} // namespace test
