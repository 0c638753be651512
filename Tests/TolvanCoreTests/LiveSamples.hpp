#pragma once

// Live-status records with every field set to a value that differs from its
// default, and the same records with every optional absent.

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanStatus.hpp"

namespace samples {

inline tolvan::AppLiveStatus fullApp()
{
    tolvan::AppLiveStatus a;
    a.id = "com.example.player";
    a.displayName = "Player";
    a.pid = 4242;
    a.isRunning = true;
    a.isPlayingAudio = true;
    a.isCapturingAudio = false;
    a.hasRecentAudioSignal = true;
    a.secondsSinceAudio = 12.5;
    a.engaged = true;
    a.directLocked = false;
    a.level = 0.1f;
    a.addedLatencyMS = 10.666666666666666;
    a.addedLatencySamples = 512;
    a.volume = 0.75;
    a.muted = true;
    a.boost = 2.5;
    a.redirectUID = "BuiltInSpeakerDevice";
    a.tapSourceUID = "BuiltInSpeakerDevice";
    a.tapOutputUID = "USB-DAC";
    a.displayRank = -3;
    a.userControlled = true;
    a.steadyVolume = false;
    a.isUserApp = true;
    a.audioCapable = true;
    a.soloed = false;
    a.controlIssue = "Audio control could not attach. Sound is on the direct path; Tolvan is retrying.";
    return a;
}

inline tolvan::AppLiveStatus bareApp()
{
    tolvan::AppLiveStatus a = fullApp();
    a.pid.reset();
    a.isCapturingAudio.reset();
    a.hasRecentAudioSignal.reset();
    a.secondsSinceAudio.reset();
    a.tapSourceUID.reset();
    a.tapOutputUID.reset();
    a.displayRank.reset();
    a.userControlled.reset();
    a.steadyVolume.reset();
    a.audioCapable.reset();
    a.soloed.reset();
    a.controlIssue.reset();
    return a;
}

inline tolvan::DeviceLiveStatus fullDevice()
{
    tolvan::DeviceLiveStatus d;
    d.id = "BT-Headphones";
    d.name = "Headphones";
    d.nickname = "Cans";
    d.transport = tolvan::DeviceLiveStatus::Transport::bluetooth;
    d.isInput = true;
    d.isOutput = true;
    d.isDefaultOutput = true;
    d.isDefaultInput = false;
    d.volume = 0.5;
    d.muted = false;
    d.sampleRate = 44100;
    d.channels = 2;
    d.level = 0;
    d.batteryPercent = 80;
    d.codec = "AAC";
    d.connectionQuality = "good";
    d.hasVolume = true;
    d.hidden = false;
    d.displayRank = 1;
    d.useCount = 7;
    d.lastUsedAt = 1700000000.25;
    return d;
}

inline tolvan::DeviceLiveStatus bareDevice()
{
    tolvan::DeviceLiveStatus d = fullDevice();
    d.transport = tolvan::DeviceLiveStatus::Transport::usb;
    d.batteryPercent.reset();
    d.codec.reset();
    d.connectionQuality.reset();
    d.hidden.reset();
    d.displayRank.reset();
    d.useCount.reset();
    d.lastUsedAt.reset();
    return d;
}

inline tolvan::TolvanStatus fullStatus()
{
    tolvan::TolvanStatus s;
    s.stageMode = false;
    s.anyEngaged = true;
    s.engagedCount = 1;
    s.apps = {fullApp(), bareApp()};
    s.apps[1].id = "com.example.other";
    s.devices = {fullDevice(), bareDevice()};
    s.devices[1].id = "USB-DAC";
    s.defaultOutputUID = "BT-Headphones";
    s.defaultInputUID = "USB-DAC";
    s.soundEffectsUID = "";
    s.outputVolume = 0.5;
    s.outputMuted = false;
    s.outputVolumeIsSoft = true;
    s.manualDuckOn = true;
    s.sampleRate = 48000;
    s.bufferFrames = 512;
    s.health = {{"6F9619FF-8B86-4011-B42D-00C04FC964FF", 1700000001.5, "tap-released", "com.example.player"}};
    s.recentOnsets = std::vector<tolvan::AudioOnset>{
        {"com.example.player", 1700000002, tolvan::AudioOnset::Kind::app, std::nullopt, std::nullopt},
        {"alert:macos", 1700000003, tolvan::AudioOnset::Kind::alert, "com.example.editor", "System alert sound"},
        {"output:USB-DAC", 1700000004, std::nullopt, std::nullopt, "USB DAC"},
    };
    s.smartLive = tolvan::SmartLiveStatus{"com.example.player", "Player", true, "Headphones", true, {"Call"}, 2, "Mic"};
    s.soloAppIDs = std::vector<std::string>{"com.example.player"};
    s.soloUnmutedAppIDs = std::vector<std::string>{};
    s.frontmostReportsWanted = true;
    s.reportedFrontmostPID = 4242;
    s.audioSystemGone = true;
    s.restartDue = true;
    return s;
}

inline tolvan::TolvanStatus bareStatus()
{
    tolvan::TolvanStatus s = fullStatus();
    s.recentOnsets.reset();
    s.smartLive.reset();
    s.soloAppIDs.reset();
    s.soloUnmutedAppIDs.reset();
    s.frontmostReportsWanted = false;
    s.reportedFrontmostPID.reset();
    s.audioSystemGone = false;
    s.restartDue = false;
    return s;
}

} // namespace samples
