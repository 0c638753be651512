#include "TolvanAppModel/ShellClient.hpp"

namespace tolvan {

ShellClient* ShellShared::client = nullptr;

} // namespace tolvan
