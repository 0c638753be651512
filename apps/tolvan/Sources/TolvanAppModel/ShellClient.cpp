#include "TolvanAppModel/ShellClient.hpp"

namespace tolvan {

ShellClient* AppShared::client = nullptr;

} // namespace tolvan
