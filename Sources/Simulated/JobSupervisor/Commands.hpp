#pragma once

// The launchctl command grammar over a job table, for one user's domain
// ("gui/<uid>", also accepted as "user/<uid>"):
//   bootstrap DOMAIN PLIST     load a job from its property list
//   bootout TARGET | DOMAIN PLIST
//   print TARGET | DOMAIN
//   enable TARGET, disable TARGET
//   kickstart [-k] [-p] TARGET
// where TARGET is DOMAIN "/" LABEL.

#include "Simulated/JobSupervisor/JobTable.hpp"

#include <string>
#include <vector>

#include <sys/types.h>

namespace simulated::jobsupervisor {

CommandResult performCommand(JobTable& table, const std::vector<std::string>& arguments, uid_t uid, double now);

} // namespace simulated::jobsupervisor
