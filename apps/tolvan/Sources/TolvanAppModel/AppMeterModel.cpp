#include "TolvanAppModel/AppMeterModel.hpp"
