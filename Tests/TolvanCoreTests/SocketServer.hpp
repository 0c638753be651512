#pragma once
#include "Support/SocketServer.hpp"
