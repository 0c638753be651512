#include "KelmarCore/ListeningEQSettings.hpp"

#include "KelmarCore/SettingLimits.hpp"

#include "Support/JSONCoding.hpp"

#include <cmath>
#include <utility>

namespace kelmar {

std::string_view rawValue(ListeningFilterKind kind)
{
    switch (kind) {
    case ListeningFilterKind::highPass: return "highPass";
    case ListeningFilterKind::lowShelf: return "lowShelf";
    case ListeningFilterKind::bell: return "bell";
    case ListeningFilterKind::highShelf: return "highShelf";
    case ListeningFilterKind::lowPass: return "lowPass";
    }
    return "bell";
}

std::optional<ListeningFilterKind> listeningFilterKindFromRawValue(std::string_view text)
{
    for (const auto kind : allListeningFilterKinds)
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

// ---- band ----------------------------------------------------------------

ListeningEQBand::ListeningEQBand(
    std::string bandID, ListeningFilterKind bandKind, double frequency, double gain, double quality, bool isEnabled)
    : id(std::move(bandID))
    , kind(bandKind)
    , frequencyHz(limited(frequency, 20.0, 20000.0, 1000.0))
    , gainDB(limited(gain, -12.0, 12.0, 0.0))
    , q(limited(quality, 0.3, 8.0, 0.707))
    , enabled(isEnabled)
{
}

bool ListeningEQBand::changesAudio() const noexcept
{
    if (!enabled) return false;
    switch (kind) {
    case ListeningFilterKind::highPass:
    case ListeningFilterKind::lowPass: return true;
    case ListeningFilterKind::lowShelf:
    case ListeningFilterKind::bell:
    case ListeningFilterKind::highShelf: return std::fabs(gainDB) > 0.01;
    }
    return false;
}

nlohmann::json ListeningEQBand::toJSON() const
{
    json::Json out = json::Json::object();
    out["id"] = id;
    out["kind"] = std::string(rawValue(kind));
    out["frequencyHz"] = json::encode(frequencyHz);
    out["gainDB"] = json::encode(gainDB);
    out["q"] = json::encode(q);
    out["enabled"] = enabled;
    return out;
}

ListeningEQBand ListeningEQBand::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "ListeningEQBand");
    std::string bandID = json::required<std::string>(value, "id");
    const auto kindText = json::required<std::string>(value, "kind");
    const auto bandKind = listeningFilterKindFromRawValue(kindText);
    if (!bandKind) throw json::DecodingError("kind: unknown filter kind \"" + kindText + "\"");
    return ListeningEQBand(std::move(bandID), *bandKind, json::lenient<double>(value, "frequencyHz", 1000.0),
        json::lenient<double>(value, "gainDB", 0.0), json::lenient<double>(value, "q", 0.707),
        json::lenient<bool>(value, "enabled", true));
}

// ---- equaliser -------------------------------------------------------------

ListeningEQSettings::ListeningEQSettings() : ListeningEQSettings(flat()) {}

ListeningEQSettings::ListeningEQSettings(std::vector<ListeningEQBand> list) : bands(std::move(list))
{
    if (bands.size() > maximumBands) bands.erase(bands.begin() + maximumBands, bands.end());
}

ListeningEQSettings ListeningEQSettings::flat()
{
    using K = ListeningFilterKind;
    return ListeningEQSettings(std::vector<ListeningEQBand>{
        {"high-pass", K::highPass, 35, 0, 0.707, false},
        {"low-shelf", K::lowShelf, 120, 0, 0.707, true},
        {"bell-1", K::bell, 250, 0, 1.0, true},
        {"bell-2", K::bell, 700, 0, 1.0, true},
        {"bell-3", K::bell, 2000, 0, 1.0, true},
        {"bell-4", K::bell, 5000, 0, 1.0, true},
        {"high-shelf", K::highShelf, 10000, 0, 0.707, true},
        {"low-pass", K::lowPass, 18000, 0, 0.707, false},
    });
}

bool ListeningEQSettings::isNeutral() const noexcept
{
    for (const auto& band : bands)
        if (band.changesAudio()) return false;
    return true;
}

double ListeningEQSettings::responseDB(double at, double sampleRate) const noexcept
{
    if (!(sampleRate > 0.0)) return 0.0;
    double total = 0.0;
    for (const auto& band : bands)
        if (band.changesAudio()) total += configuredBiquad(band, sampleRate).magnitudeDB(at, sampleRate);
    return total;
}

nlohmann::json ListeningEQSettings::toJSON() const
{
    json::Json out = json::Json::object();
    out["bands"] = json::encodeArray(bands, [](const ListeningEQBand& b) { return b.toJSON(); });
    return out;
}

ListeningEQSettings ListeningEQSettings::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "ListeningEQSettings");
    auto readBands = [](const json::Json& v) { return json::decodeArray(v, "bands", ListeningEQBand::fromJSON); };
    return ListeningEQSettings(json::lenientWith(value, "bands", flat().bands, readBands));
}

// ---- filters ---------------------------------------------------------------

Biquad configuredBiquad(const ListeningEQBand& band, double sampleRate) noexcept
{
    Biquad filter;
    const double f = band.frequencyHz > 0.45 * sampleRate ? 0.45 * sampleRate : band.frequencyHz;
    switch (band.kind) {
    case ListeningFilterKind::highPass: filter.setHighpass(f, sampleRate, band.q); break;
    case ListeningFilterKind::lowShelf: filter.setLowShelf(f, sampleRate, band.gainDB, band.q); break;
    case ListeningFilterKind::bell: filter.setPeaking(f, sampleRate, band.gainDB, band.q); break;
    case ListeningFilterKind::highShelf: filter.setHighShelf(f, sampleRate, band.gainDB, band.q); break;
    case ListeningFilterKind::lowPass: filter.setLowpass(f, sampleRate, band.q); break;
    }
    return filter;
}

} // namespace kelmar
