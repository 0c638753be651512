#pragma once

// The orders of every list the mixer shows. Each is a stable sort: elements
// that compare equal on every key keep their input order.

#include <string>
#include <utility>
#include <vector>

namespace tolvan {

struct AppLiveStatus;
struct AudioOnset;
struct DeviceLiveStatus;
struct InstalledApp;

namespace MixerListOrder {

// displayRank (absent last), then name ignoring case in the user's locale, then id.
void applicationDisplayOrder(std::vector<AppLiveStatus>& apps);
// secondsSinceAudio ascending (absent last), then id.
void recentlyHeardOrder(std::vector<AppLiveStatus>& apps);
// displayRank (absent last), then name, then id. A nickname takes no part.
void deviceDisplayOrder(std::vector<DeviceLiveStatus>& devices);
// useCount descending (absent is 0), lastUsedAt descending (absent is 0.0), then id.
void deviceUsageOrder(std::vector<DeviceLiveStatus>& devices);
// startedAt descending; equal times keep their input order.
void onsetOrder(std::vector<AudioOnset>& onsets);
// name, then id.
void searchOrder(std::vector<InstalledApp>& apps);
// (id, name) pairs about to receive a display rank: name, then id.
void newRankOrder(std::vector<std::pair<std::string, std::string>>& idsAndNames);

} // namespace MixerListOrder
} // namespace tolvan
