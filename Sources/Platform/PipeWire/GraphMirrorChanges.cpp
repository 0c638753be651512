#include "Platform/PipeWire/GraphMirrorChanges.hpp"

#include <pipewire/extensions/metadata.h>

namespace platform::pipewire {

bool GraphMirrorChanges::writeDefault(std::uint32_t subject, const char* key, const char* type, const char* value)
{
    pw_proxy* binding = graph_.defaultBinding();
    if (binding == nullptr) return false;
    graph_.wrote();
    pw_metadata_set_property(reinterpret_cast<pw_metadata*>(binding), subject, key, type, value);
    if (rereading_ != nullptr && key != nullptr)
        writtenDuringReread_[{subject, key}] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    return true;
}

std::uint64_t GraphMirrorChanges::reread()
{
    if (rereading_ != nullptr) {
        rereadAgain_ = true;
        return rereadsBegun_ + 1;
    }
    ++rereadsBegun_;
    rereading_ = graph_.bindDefaultsAgain();
    if (rereading_ == nullptr) {
        // Nothing to read: what the mirror holds is all there is to know.
        graph_.rereadReached(rereadsBegun_);
        return rereadsBegun_;
    }
    static const pw_metadata_events rereadEvents = [] {
        pw_metadata_events events{};
        events.version = PW_VERSION_METADATA_EVENTS;
        events.property = onRereadDefault;
        return events;
    }();
    pw_proxy_add_object_listener(rereading_, &rereadHook_, &rereadEvents, this);
    rereadSync_ = pw_core_sync(graph_.changesCore(), PW_ID_CORE, rereadSync_);
    return rereadsBegun_;
}

void GraphMirrorChanges::coreDone(int seq)
{
    if (seq == rereadSync_ && rereading_ != nullptr) finish();
}

void GraphMirrorChanges::forget(std::uint32_t id) { reread_.erase(id); }

void GraphMirrorChanges::finish()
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
    spa_hook_remove(&rereadHook_);
    pw_proxy* binding = rereading_;
    rereading_ = nullptr;
    graph_.adoptDefaults(binding, std::move(read));
    if (rereadAgain_) {
        rereadAgain_ = false;
        reread();
    }
}

void GraphMirrorChanges::drop()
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
    graph_.rereadReached(rereadsBegun_);
}

int GraphMirrorChanges::onRereadDefault(void* data, std::uint32_t subject, const char* key, const char*, const char* value)
{
    auto& self = *static_cast<GraphMirrorChanges*>(data);
    if (!self.graph_.keepsSubject(subject)) return 0;
    if (key == nullptr) {
        self.reread_.erase(subject);
        return 0;
    }
    if (value == nullptr) self.reread_[subject].erase(key);
    else self.reread_[subject][key] = value;
    // This process's own write, heard back.
    const auto written = self.writtenDuringReread_.find({subject, key});
    if (written != self.writtenDuringReread_.end()
        && written->second == (value != nullptr ? std::optional<std::string>(value) : std::nullopt))
        self.writtenDuringReread_.erase(written);
    return 0;
}

} // namespace platform::pipewire
