#pragma once
#include "GenICam/CLock.h"
#include "GenICam/CLog.h"
#include "GenICam/GCException.h"
#include "GenICam/GCString.h"
