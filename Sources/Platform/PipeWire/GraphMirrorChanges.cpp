#include "Platform/PipeWire/GraphMirror.hpp"

#include "Platform/PipeWire/GraphMirrorShared.hpp"

namespace platform::pipewire {

// ---- changing the graph -------------------------------------------------------------

pw_proxy* GraphMirror::createLink(std::uint32_t outputPort, std::uint32_t inputPort, bool passive)
{
    return linkWatches_.create(outputPort, inputPort, passive);
}

bool GraphMirror::linkStalled(pw_proxy* link) const { return linkWatches_.stalled(link); }

bool GraphMirror::linkReady(pw_proxy* link) const { return linkWatches_.ready(link); }

pw_core* GraphMirror::linkCore() const { return core; }

std::uint32_t GraphMirror::nodeOfPort(std::uint32_t port) const { return ports.at(port).node; }

bool GraphMirror::nodeRunning(std::uint32_t id) const
{
    const Object* n = node(id);
    return n != nullptr && n->state == PW_NODE_STATE_RUNNING;
}

void GraphMirror::linkChanged() { changed(); }

bool GraphMirror::writeDefault(std::uint32_t subject, const char* key, const char* type, const char* value)
{
    if (defaultMetadata == nullptr) return false;
    ++revision_;
    pw_metadata_set_property(reinterpret_cast<pw_metadata*>(defaultMetadata), subject, key, type, value);
    if (rereading_ != nullptr && key != nullptr)
        writtenDuringReread_[{subject, key}] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    return true;
}

std::uint64_t GraphMirror::rereadDefaults()
{
    if (rereading_ != nullptr) {
        rereadAgain_ = true;
        return rereadsBegun_ + 1;
    }
    ++rereadsBegun_;
    if (connected && registry != nullptr && defaultMetadata != nullptr && defaultMetadataID_ != SPA_ID_INVALID)
        rereading_ = static_cast<pw_proxy*>(
            pw_registry_bind(registry, defaultMetadataID_, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (rereading_ == nullptr) {
        // Nothing to read: what the mirror holds is all there is to know.
        defaultsReread = rereadsBegun_;
        return rereadsBegun_;
    }
    pw_proxy_add_object_listener(rereading_, &rereadHook_, &rereadEvents, this);
    rereadSync_ = pw_core_sync(core, PW_ID_CORE, rereadSync_);
    return rereadsBegun_;
}

void GraphMirror::finishReread()
{
    auto read = std::move(reread_);
    reread_.clear();
    // What this process wrote after the reading began and has not heard
    // back yet stands: the echo comes later.
    for (const auto& [at, value] : writtenDuringReread_) {
        if (value) read[at.first][at.second] = *value;
        else if (const auto it = read.find(at.first); it != read.end()) it->second.erase(at.second);
    }
    writtenDuringReread_.clear();
    // The binding that heard every key is the mirror's from now on.
    spa_hook_remove(&defaultMetadataHook_);
    pw_proxy_destroy(defaultMetadata);
    spa_hook_remove(&rereadHook_);
    defaultMetadata = rereading_;
    rereading_ = nullptr;
    pw_proxy_add_object_listener(defaultMetadata, &defaultMetadataHook_, &defaultMetadataEvents, this);
    std::swap(defaults, read);
    ++defaultsReread;
    // The owners hear what the reading says as if just set, and what went
    // missing as cleared.
    if (events_.defaultSet) {
        for (const auto& [subject, keys] : read) {
            const auto now = defaults.find(subject);
            for (const auto& [key, value] : keys)
                if (now == defaults.end() || now->second.count(key) == 0) events_.defaultSet(subject, key.c_str(), nullptr);
        }
        for (const auto& [subject, keys] : defaults)
            for (const auto& [key, value] : keys) events_.defaultSet(subject, key.c_str(), value.c_str());
    }
    changed();
    if (rereadAgain_) {
        rereadAgain_ = false;
        rereadDefaults();
    }
}

void GraphMirror::dropReread()
{
    if (rereading_ != nullptr) {
        spa_hook_remove(&rereadHook_);
        pw_proxy_destroy(rereading_);
        rereading_ = nullptr;
    }
    reread_.clear();
    writtenDuringReread_.clear();
    // Whoever waits for a reading, begun or asked for, reads the mirror as
    // it is: the metadata it would read has gone (and its next one is read
    // whole as it comes).
    if (rereadAgain_) ++rereadsBegun_;
    rereadAgain_ = false;
    defaultsReread = rereadsBegun_;
}

bool GraphMirror::mirrorsSubject(std::uint32_t subject) const
{
    return !view || subject == PW_ID_CORE || nodes.count(subject) != 0;
}

} // namespace platform::pipewire
