#pragma once

// The fixed texts of the mixer panel's sections (headings, help and
// accessibility texts); the texts that depend on state come from the
// derivations of MixerPanelModel.

namespace tolvan {

struct PanelTexts {
    static constexpr const char* audioAppsTitle = "AUDIO APPS";
    // What a list the service fills shows until the service answers.
    static constexpr const char* waitingForService = "Waiting for the audio service.";
    static constexpr const char* audioAppsIntro =
        "Playback apps stay available whether silent or active. Microphone-only utilities stay out.";
    static constexpr const char* searchPlaceholder = "Search audio apps";
    static constexpr const char* trailHeading = "WHAT MADE THAT SOUND?";
    static constexpr const char* justNowHeading = "JUST NOW";
    static constexpr const char* playingHeading = "PLAYING";
    static constexpr const char* orderModeAccessibility = "App order";
    static constexpr const char* orderModeHelp =
        "Live Apps keeps running audio apps and saved controls reachable during playback pauses. My Order "
        "keeps your saved positions.";
    static constexpr const char* clearSoloHelp = "Clear every Solo selection and restore the mix";
    static constexpr const char* arrangeHelp = "Open a clear list with Top, Up and Down controls";
    static constexpr const char* arrangeHeading = "ARRANGE APPS";
    static constexpr const char* doneAccessibility = "Finish arranging apps";
    static constexpr const char* compactColumns =
        "MUTE \u00b7 LEVEL \u00b7 BOOST \u00b7 OUTPUT \u00b7 SOLO \u00b7 BYPASS \u00b7 FX";
    static constexpr const char* compactColumnsHelp =
        "Each app's row: the name, Solo, Bypass, FX and Remove on the first line; Mute, the level fader, "
        "Boost and Output on the second.";
    static constexpr const char* compactColumnsAccessibility = "Columns: Mute, Level, Boost, Output, Solo, Bypass, FX";
    static constexpr const char* recordingDetail = "Using audio input \u00b7 no playback detected";
    static constexpr const char* recordingTitle = "RECORDING AUDIO";
    static constexpr const char* recentTitle = "RECENT AUDIO";
    static constexpr const char* allAppsIntro =
        "Claude/ChatGPT, browsers, MuseScore and DAWs are included automatically. Add, remove or restore any "
        "other playback app here.";
    static constexpr const char* duckedHelp =
        "Everything is eased down so you can talk (Ctrl+Alt+Super+D). Click to restore.";
    static constexpr const char* dismissRemoval = "Dismiss removal notice";
    static constexpr const char* outputVolumeAccessibility = "Output volume";
    static constexpr const char* switchingAccessibility = "Output device switch in progress";
    static constexpr const char* soundsHelp =
        "System sound effects (alert sounds). Follows Output unless you pick another device.";
    static constexpr const char* smartNote = "Follow-Me Audio, Loudness Guard and Auto-Duck.";
    static constexpr const char* globalEQNote = "Global EQ, LV2 plug-ins and volume balancing.";
    static constexpr const char* scenesHelp = "Scenes: load a saved setup, or save this one";
    static constexpr const char* moreHelp = "More: Bypass All, Output Groups, Help, Check for Updates, Quit";
    // A copy the package manager updates.
    static constexpr const char* moreHelpPackaged = "More: Bypass All, Output Groups, Help, Quit";
};

} // namespace tolvan
