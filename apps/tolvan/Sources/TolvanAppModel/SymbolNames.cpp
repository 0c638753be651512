#include "TolvanAppModel/SymbolNames.hpp"

namespace tolvan {

const std::vector<SymbolEntry>& symbolTable()
{
    static const std::vector<SymbolEntry> table{
        {"speaker.slash.fill", {"audio-volume-muted-symbolic"}},
        {"speaker.slash", {"audio-volume-muted-symbolic"}},
        // Papirus draws "audio-volume-off" struck through, which reads as muted.
        {"speaker.fill", {"audio-speakers-symbolic", "audio-volume-off"}},
        {"speaker.wave.1.fill", {"audio-volume-low-symbolic"}},
        {"speaker.wave.2.fill", {"audio-volume-medium-symbolic"}},
        {"speaker.wave.3.fill", {"audio-volume-high-symbolic"}},
        {"speaker.wave.2.circle.fill", {"audio-speakers-symbolic"}},
        {"bolt.shield.fill", {"security-high-symbolic"}},
        {"bolt.shield", {"security-high-symbolic"}},
        {"hifispeaker", {"audio-speakers-symbolic"}},
        {"hifispeaker.fill", {"audio-speakers-symbolic"}},
        {"hifispeaker.2", {"audio-speakers-symbolic"}},
        {"airpods.gen3", {"audio-headphones-symbolic"}},
        {"airplay.audio", {"network-wireless-symbolic"}},
        // A trace, not the music note: both sit side by side in the scene icons and the accents.
        {"waveform", {"utilities-system-monitor-symbolic", "network-cellular-signal-excellent-symbolic",
                         "audio-x-generic-symbolic"}},
        // The mark of a mixer: sliders, not the music note of a single song.
        {"waveform.circle.fill", {"multimedia-equalizer-symbolic", "audio-x-generic-symbolic"}},
        // Sound that the system plays and is heard; the plain microphone is "mic".
        {"waveform.badge.mic", {"audio-volume-high-symbolic", "audio-input-microphone-symbolic"}},
        {"waveform.badge.plus", {"list-add-symbolic"}},
        {"waveform.path.ecg", {"utilities-system-monitor-symbolic", "emblem-system-symbolic"}},
        {"xmark", {"window-close-symbolic"}},
        {"xmark.circle.fill", {"edit-clear-symbolic"}},
        {"exclamationmark.triangle", {"dialog-warning-symbolic"}},
        {"exclamationmark.triangle.fill", {"dialog-warning-symbolic"}},
        {"exclamationmark.circle.fill", {"emblem-important-symbolic"}},
        // The offline arrows are two-tone and blur into a blot once tinted.
        {"bolt.horizontal.circle.fill", {"action-unavailable-symbolic", "network-offline-symbolic"}},
        {"pin", {"view-pin-symbolic"}},
        {"pin.fill", {"view-pin-symbolic"}},
        {"arrow.down.right.and.arrow.up.left", {"view-restore-symbolic"}},
        {"arrow.up.left.and.arrow.down.right", {"view-fullscreen-symbolic"}},
        {"power", {"system-shutdown-symbolic"}},
        {"shield.checkered", {"security-high-symbolic"}},
        {"wand.and.stars", {"tools-wizard", "starred-symbolic"}},
        {"slider.horizontal.3", {"view-media-equalizer", "preferences-system-symbolic"}},
        {"plus", {"list-add-symbolic"}},
        {"checkmark", {"object-select-symbolic"}},
        {"checkmark.circle", {"emblem-ok-symbolic"}},
        {"checkmark.circle.fill", {"emblem-ok-symbolic"}},
        {"square.grid.2x2", {"view-grid-symbolic"}},
        {"gearshape", {"preferences-system-symbolic"}},
        {"ellipsis.circle", {"view-more-symbolic"}},
        {"arrow.left.arrow.right", {"network-transmit-receive-symbolic"}},
        {"chevron.up.chevron.down", {"pan-down-symbolic"}},
        {"chevron.up", {"pan-up-symbolic"}},
        {"chevron.down", {"pan-down-symbolic"}},
        {"chevron.right", {"pan-end-symbolic"}},
        {"mic", {"audio-input-microphone-symbolic"}},
        {"mic.fill", {"audio-input-microphone-symbolic"}},
        {"mic.circle.fill", {"audio-input-microphone-symbolic"}},
        {"mic.and.signal.meter", {"microphone-sensitivity-high-symbolic"}},
        {"bell.circle.fill", {"notification-symbolic", "preferences-system-notifications-symbolic"}},
        {"bell.badge", {"notification-new-symbolic", "preferences-system-notifications-symbolic"}},
        {"arrow.triangle.swap", {"exchange-positions", "media-playlist-shuffle-symbolic"}},
        {"info.circle", {"dialog-information-symbolic"}},
        {"line.3.horizontal", {"format-justify-fill-symbolic", "open-menu-symbolic"}},
        {"arrow.up.arrow.down", {"view-sort", "view-sort-ascending-symbolic"}},
        {"arrow.up.to.line", {"go-top-symbolic"}},
        {"arrow.up", {"go-up-symbolic"}},
        {"arrow.down", {"go-down-symbolic"}},
        {"arrow.down.to.line", {"go-bottom-symbolic"}},
        {"arrow.down.circle.fill", {"software-update-available-symbolic"}},
        {"star", {"non-starred-symbolic"}},
        {"star.fill", {"starred-symbolic"}},
        {"arrow.triangle.2.circlepath", {"view-refresh-symbolic"}},
        {"play.circle", {"media-playback-start-symbolic"}},
        {"app.dashed", {"application-x-executable-symbolic"}},
        {"arrow.triangle.branch", {"audio-card-symbolic"}},
        // Full-colour device pictures tint into solid blocks; the outlined ones come first.
        {"laptopcomputer", {"laptop-symbolic", "computer-laptop", "computer-symbolic"}},
        {"cable.connector", {"audio-card-usb-symbolic", "drive-harddisk-usb-symbolic", "drive-removable-media-usb"}},
        {"wave.3.right.circle", {"bluetooth-symbolic"}},
        {"square.stack.3d.up", {"view-paged-symbolic"}},
        {"arrow.uturn.backward.circle", {"edit-undo-symbolic"}},
        {"arrow.clockwise", {"view-refresh-symbolic"}},
        {"arrow.clockwise.circle", {"view-refresh-symbolic"}},
        {"pencil", {"document-edit-symbolic"}},
        {"macwindow", {"window-new", "window-new-symbolic"}},
        {"macwindow.badge.minus", {"window-close-symbolic"}},
        {"trash", {"user-trash-symbolic"}},
        {"circle.lefthalf.filled", {"contrast", "preferences-desktop-theme", "preferences-desktop-appearance-symbolic"}},
        {"music.note", {"audio-x-generic-symbolic"}},
        {"record.circle", {"media-record-symbolic"}},
        // Colour-only emblems turn into a plain disc once tinted; these keep a shape.
        {"sparkles", {"starred-symbolic", "tool-magic-symbolic"}},
        {"headphones", {"audio-headphones-symbolic"}},
        {"graduationcap", {"applications-education", "accessories-dictionary-symbolic"}},
        {"video", {"camera-video-symbolic"}},
        {"moon", {"weather-clear-night-symbolic"}},
        {"sun.max", {"weather-clear-symbolic"}},
        {"bolt", {"weather-storm-symbolic"}},
        {"figure.walk.motion", {"user-available-symbolic"}},
        {"ear", {"preferences-desktop-accessibility-symbolic"}},
        {"hand.raised", {"process-stop-symbolic"}},
        {"minus.circle", {"list-remove-symbolic"}},
        {"accessibility", {"preferences-desktop-accessibility-symbolic"}},
        {"lock.shield", {"security-high-symbolic"}},
        {"keyboard", {"input-keyboard-symbolic"}},
        {"questionmark.circle", {"help-about-symbolic"}},
        {"checklist", {"view-list-details", "checkbox-checked-symbolic"}},
        {"square.and.arrow.up", {"document-export-symbolic", "document-send-symbolic"}},
        {"envelope", {"mail-message-new-symbolic"}},
        {"wrench.and.screwdriver", {"preferences-other-symbolic", "applications-engineering-symbolic", "applications-utilities-symbolic"}},
    };
    return table;
}

std::vector<std::string_view> iconCandidates(std::string_view symbol)
{
    for (const auto& entry : symbolTable())
        if (entry.symbol == symbol) return entry.iconNames;
    return {};
}

} // namespace tolvan
