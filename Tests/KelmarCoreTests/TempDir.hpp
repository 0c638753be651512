#pragma once
#include "Support/TempDir.hpp"
