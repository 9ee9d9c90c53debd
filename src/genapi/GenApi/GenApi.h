#pragma once
// Everything a program needs of the node-map engine.
#include "GenICam.h"
#include "GenApi/CFeatureBag.h"
#include "GenApi/CNodeCallback.h"
#include "GenApi/CNodeMapRef.h"
#include "GenApi/CSelectorSet.h"
#include "GenApi/Interfaces.h"
#include "GenApi/NodeMapFactory.h"
#include "GenApi/Pointer.h"
#include "GenApi/Types.h"
